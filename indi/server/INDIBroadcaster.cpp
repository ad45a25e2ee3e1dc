#include "indi/server/INDIBroadcaster.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "indi/server/INDIConnection.h"
#include "support/Log.h"
#include "support/PXStream.h"
#include "support/SystemError.h"

INDIBroadcaster::INDIBroadcaster(size_t maxClients, size_t maxQueuedBytes)
    : maxClients_(maxClients),
      maxQueuedBytes_(maxQueuedBytes),
      wakeEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    sender_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

INDIBroadcaster::~INDIBroadcaster() {
    stop();
}

bool INDIBroadcaster::admit(const MakeConnection& make) {
    reapFinished();
    const std::lock_guard lock(tableMutex_);
    if (stopping_ || clients_.size() >= maxClients_) {
        return false;
    }
    Client client;
    client.connection = make();
    client.stream = client.connection->stream();
    clients_.push_back(std::move(client));
    return true;
}

void INDIBroadcaster::remove(INDIConnection& connection) {
    const std::lock_guard lock(tableMutex_);
    const auto found = std::find_if(clients_.begin(), clients_.end(), [&](const Client& client) {
        return client.connection.get() == &connection;
    });
    if (found == clients_.end()) {
        return;
    }
    found->stream->close();
    finished_.push_back(std::move(found->connection));
    clients_.erase(found);
    tableChanged_.notify_all();
}

void INDIBroadcaster::send(std::string text) {
    if (text.empty()) {
        return;
    }
    auto shared = std::make_shared<const std::string>(std::move(text));
    bool wasEmpty = false;
    {
        const std::lock_guard lock(pendingMutex_);
        wasEmpty = pending_.empty();
        pending_.push_back(std::move(shared));
    }
    // Texts already waiting have woken the sender, which takes them all.
    if (wasEmpty) {
        wake();
    }
}

size_t INDIBroadcaster::clientCount() const {
    const std::lock_guard lock(tableMutex_);
    return clients_.size();
}

void INDIBroadcaster::stop() {
    {
        std::unique_lock lock(tableMutex_);
        stopping_ = true;
        for (auto& client : clients_) {
            client.stream->shutdown();
        }
        tableChanged_.wait(lock, [this] { return clients_.empty(); });
    }
    reapFinished();
    if (sender_.joinable()) {
        sender_.request_stop();
        wake();
        sender_.join();
    }
}

void INDIBroadcaster::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeEvent_.get(), &one, sizeof one);
}

void INDIBroadcaster::reapFinished() {
    std::vector<std::unique_ptr<INDIConnection>> finished;
    {
        const std::lock_guard lock(tableMutex_);
        finished.swap(finished_);
    }
    // Their threads have left the table and end right after; joined here.
    finished.clear();
}

void INDIBroadcaster::run(std::stop_token stop) {
    std::vector<pollfd> waits;
    std::vector<std::shared_ptr<PXStream>> waitedStreams;
    while (!stop.stop_requested()) {
        std::deque<std::shared_ptr<const std::string>> texts;
        {
            const std::lock_guard lock(pendingMutex_);
            texts.swap(pending_);
        }
        waits.assign(1, pollfd{wakeEvent_.get(), POLLIN, 0});
        waitedStreams.clear();
        {
            const std::lock_guard lock(tableMutex_);
            distribute(texts);
            for (auto& client : clients_) {
                if (flush(client)) {
                    waits.push_back(pollfd{client.stream->handle(), POLLOUT, 0});
                    waitedStreams.push_back(client.stream);
                }
            }
        }
        ::poll(waits.data(), waits.size(), -1);
        uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wakeEvent_.get(), &count, sizeof count);
    }
}

void INDIBroadcaster::distribute(std::deque<std::shared_ptr<const std::string>>& texts) {
    for (const auto& text : texts) {
        for (auto& client : clients_) {
            if (client.silenced) {
                continue;
            }
            if (client.queuedBytes + text->size() > maxQueuedBytes_) {
                logFormat("INDI client dropped: %zu bytes wait unread", client.queuedBytes);
                drop(client);
                continue;
            }
            client.queue.push_back(text);
            client.queuedBytes += text->size();
        }
    }
}

bool INDIBroadcaster::flush(Client& client) {
    while (!client.silenced && !client.queue.empty()) {
        const std::string& text = *client.queue.front();
        const ssize_t sent = ::send(client.stream->handle(), text.data() + client.offset,
                                    text.size() - client.offset, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return true;
            }
            // A client that has gone (the ordinary end of a client) is logged once,
            // by its connection's reader; only other failures are logged here.
            if (error != EPIPE && error != ECONNRESET) {
                logFormat("write() failed - %s (%d)", systemErrorText(error).c_str(), error);
            }
            drop(client);
            return false;
        }
        client.offset += static_cast<size_t>(sent);
        client.queuedBytes -= static_cast<size_t>(sent);
        if (client.offset == text.size()) {
            client.queue.pop_front();
            client.offset = 0;
        }
    }
    return false;
}

void INDIBroadcaster::drop(Client& client) {
    client.silenced = true;
    client.queue.clear();
    client.offset = 0;
    client.queuedBytes = 0;
    client.stream->shutdown();
}
