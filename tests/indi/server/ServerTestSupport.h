/*
 * Test helpers for the INDI server: TestDeviceServer serves one fixed device and records what it
 * is sent, connectFrom opens a loopback socket from a chosen source address, and RawClient wraps
 * that socket and keeps every byte it reads. RawClient reads only inside waitFor, waitForEnd and
 * endedNow, so received() holds just what those calls have pulled in so far, and once the end of
 * stream is seen it stays seen. The server's two overrides of incoming new vectors and its client
 * log hook append to vectors under one mutex, which the accessors copy out.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"
#include "indi/server/INDIApplicationServer.h"
#include "support/TcpConnection.h"
#include "support/UniqueDescriptor.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/StreamPeers.h"

// Counts non-overlapping matches: each search resumes after the end of the last match, so "aaaa"
// holds "aa" twice, not three times.
inline size_t occurrences(std::string_view text, std::string_view needle) {
    size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// A server with one device: rw number EXPOSURE (0..10), rw text NOTE, rw
// OneOfMany switch MODE (A On, B Off) and ro number STATS. It records the
// messages of the new vectors it receives, and the lines about clients, which
// it logs as the base server does.
class TestDeviceServer final : public INDIApplicationServer {
  public:
    static constexpr const char* deviceName = "Test Device";

    explicit TestDeviceServer(ServiceDiscovery& discovery,
                              std::shared_ptr<Clock> clock = currentClock(),
                              const std::string& name = deviceName)
        : INDIApplicationServer(discovery, std::move(clock)) {
        device_ = std::make_shared<INDIDevice>(nullptr, name, true);
        const auto group = device_->addGroup("Main");
        const auto exposure = group->addProperty<INDINumberProperty>("EXPOSURE", INDIPermission::RW,
                                                                     INDIState::IDLE, "Exposure");
        exposure->addItem<INDINumberItem>("SECONDS", "Seconds", "%5.2f", 0.0, 10.0, 1.0, 1.0);
        const auto note = group->addProperty<INDITextProperty>("NOTE", INDIPermission::RW,
                                                               INDIState::IDLE, std::nullopt);
        note->addItem<INDITextItem>("TEXT", std::nullopt, "hello");
        const auto mode = group->addProperty<INDISwitchProperty>(
            "MODE", INDIPermission::RW, INDIState::IDLE, "Mode", INDIRule::ONE_OF_MANY_RULE);
        mode->addItem<INDISwitchItem>("A", std::nullopt, true);
        mode->addItem<INDISwitchItem>("B", std::nullopt, false);
        const auto stats = group->addProperty<INDINumberProperty>("STATS", INDIPermission::RO,
                                                                  INDIState::IDLE, std::nullopt);
        stats->addItem<INDINumberItem>("RMS", std::nullopt, "%5.2f", 0.0, 100.0, 0.0, 0.5);
    }
    // Stops serving here rather than in the base destructor: device_ and the recorded vectors are
    // destroyed before the base destructor runs, and serving must not reach these overrides or
    // members once they are gone.
    ~TestDeviceServer() override { stopServing(); }

    using INDIApplicationServer::clients;

    std::vector<std::shared_ptr<INDIDevice>> devices() const override { return {device_}; }

    // Records the message, or "-" when there is none, before the base applies the request.
    void newNumberVector(INDIConnection& from, const std::string& device,
                         const std::string& property, const INDINumberRequest& values,
                         const std::optional<std::string>& message) override {
        record(message);
        INDIApplicationServer::newNumberVector(from, device, property, values, message);
    }
    bool newSwitchVector(INDIConnection& from, const std::string& device,
                         const std::string& property, const INDISwitchRequest& values,
                         const std::optional<std::string>& message) override {
        record(message);
        return INDIApplicationServer::newSwitchVector(from, device, property, values, message);
    }

    // The value of an item, read under the model lock.
    std::string valueOf(const std::string& property, const std::string& item) const {
        // Holds the model lock so the read does not race a change made while serving; only the
        // first group is searched, and an unknown property or item yields an empty string.
        const std::lock_guard lock(modelLock());
        for (const auto& candidate : device_->groups().front()->properties()) {
            if (candidate->name() == property) {
                for (const auto& element : candidate->items()) {
                    if (element->name() == item) {
                        return element->valueText();
                    }
                }
            }
        }
        return "";
    }

    std::vector<std::string> messages() const {
        const std::lock_guard lock(messagesMutex_);
        return messages_;
    }

    // The inner scope releases messagesMutex_ before the base logs the line, so the base's logging
    // runs without that lock held.
    void logClientLine(std::string_view line) override {
        {
            const std::lock_guard lock(messagesMutex_);
            clientLines_.emplace_back(line);
        }
        INDIApplicationServer::logClientLine(line);
    }
    std::vector<std::string> clientLines() const {
        const std::lock_guard lock(messagesMutex_);
        return clientLines_;
    }

  private:
    void record(const std::optional<std::string>& message) {
        const std::lock_guard lock(messagesMutex_);
        messages_.push_back(message.value_or("-"));
    }

    std::shared_ptr<INDIDevice> device_;
    // Guards both messages_ and clientLines_.
    mutable std::mutex messagesMutex_;
    std::vector<std::string> messages_;
    std::vector<std::string> clientLines_;
};

// A socket connected to the port on 127.0.0.1 from the loopback address
// `from` ("127.0.0.2": the server sees a peer of that address); empty when
// that fails.
inline UniqueDescriptor connectFrom(const std::string& from, int port) {
    UniqueDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The local port stays zero, so bind picks an ephemeral port and fixes only the source
    // address.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Any failure (no socket, unparsable address text, bind or connect refused) returns an empty
    // descriptor, and the socket made here is closed as it goes out of scope.
    if (!socket || ::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        ::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(socket.get(), reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        return {};
    }
    return socket;
}

// A client of the server on 127.0.0.1, from the loopback address given, that
// keeps everything it receives.
class RawClient {
  public:
    // A failed connection is not an error here; connected() reports it, and sends on it fail.
    explicit RawClient(int port, const std::string& from = "127.0.0.1")
        : socket_(connectFrom(from, port)) {}

    bool connected() const { return static_cast<bool>(socket_); }
    int descriptor() const { return socket_.get(); }
    bool send(std::string_view text) const { return sendBytes(socket_.get(), text); }
    void close() { socket_.reset(); }

    // Reads until the needle has been received `count` times; false at end of
    // stream or after the bound.
    bool waitFor(std::string_view needle, size_t count = 1,
                 std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        // Matches are counted over everything received so far, including bytes read before this
        // call, not only new ones.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        // Counts on from where the last look ended, so that waiting through
        // megabytes costs one pass over them.
        size_t found = 0;
        size_t from = 0;
        while (true) {
            for (auto at = received_.find(needle, from); at != std::string::npos;
                 at = received_.find(needle, from)) {
                ++found;
                from = at + needle.size();
            }
            if (found >= count) {
                return true;
            }
            if (received_.size() >= needle.size()) {
                // Restarts the next search just early enough to catch a match split across reads:
                // with a 5-byte needle and 100 bytes held and no match, from becomes 96, so a
                // match starting in the last four bytes and finished by new data is still found.
                from = std::max(from, received_.size() - needle.size() + 1);
            }
            // readSome fails both at end of stream and at the deadline; either ends the wait with
            // false.
            if (!readSome(deadline)) {
                return false;
            }
        }
    }
    // Reads until the server closes the connection; false after the bound.
    bool waitForEnd(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        // Loops until readSome fails, then ended_ tells the server's close apart from the deadline
        // passing.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (readSome(deadline)) {
        }
        return ended_;
    }
    const std::string& received() const { return received_; }

    // Reads what has arrived, without waiting; true once the server has
    // closed the connection.
    bool endedNow() {
        // Polls with a zero timeout and drains whatever is ready; a read of zero bytes or an error
        // marks the end, after which no further reads happen.
        while (!ended_) {
            pollfd wait{socket_.get(), POLLIN, 0};
            if (::poll(&wait, 1, 0) <= 0) {
                break;
            }
            char buffer[65536];
            const ssize_t got = ::read(socket_.get(), buffer, sizeof buffer);
            if (got <= 0) {
                ended_ = true;
                break;
            }
            received_.append(buffer, static_cast<size_t>(got));
        }
        return ended_;
    }

  private:
    // Waits in 50 ms polls until the deadline and returns after a single successful read; a poll
    // error is treated like a timeout and retried until the deadline.
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd wait{socket_.get(), POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = ::read(socket_.get(), buffer, sizeof buffer);
            if (got <= 0) {
                ended_ = true;
                return false;
            }
            received_.append(buffer, static_cast<size_t>(got));
            return true;
        }
        return false;
    }

    UniqueDescriptor socket_;
    std::string received_;
    // Sticky: set on the first read that returns zero or fails, and never cleared.
    bool ended_ = false;
};
