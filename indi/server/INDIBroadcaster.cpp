/*
 * Keeps the client table and runs two threads over it. The sender (run) takes the handed-over
 * texts, adds them to the per-client queues under the table lock, and writes those queues with
 * non-blocking sends; it then polls the wake eventfd and every socket that still has bytes left.
 * The warden (watch) sleeps until the earliest idle deadline, drops clients whose time is up, and
 * retires finished leavers. pendingMutex_ guards the hand-over queue and the byte count that
 * waitForRoom waits on, while tableMutex_ guards the table, finished_ and the warden flag; the
 * sender never holds both. Retired connections wait in finished_ until reapFinished destroys them
 * outside the lock.
 */
#include "indi/server/INDIBroadcaster.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "indi/server/INDIConnection.h"
#include "support/PXStream.h"
#include "support/StringFormat.h"
#include "support/SystemError.h"

namespace {

// Truncates toward zero for log lines, so 59.9 s is logged as 59.
long long wholeSeconds(Clock::Duration duration) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

}  // namespace

// wakeEvent_ is declared before both threads, so it exists before run() first polls it. Being
// non-blocking, the read after each poll returns at once when a socket, not a wake, ended the
// poll.
INDIBroadcaster::INDIBroadcaster(Limits limits, std::shared_ptr<Clock> clock, INDIClientLog log)
    : limits_(limits),
      clock_(std::move(clock)),
      log_(std::move(log)),
      wakeEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The threads start in the body, once every member they use through `this` is initialized.
    sender_ = std::jthread([this](std::stop_token stop) { run(stop); });
    warden_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

INDIBroadcaster::~INDIBroadcaster() {
    stop();
}

bool INDIBroadcaster::admit(const MakeConnection& make, const std::string& address) {
    // Finished connections are destroyed here, outside the table lock, so joining their threads
    // never happens while the lock is held.
    reapFinished();
    const std::lock_guard lock(tableMutex_);
    if (stopping_) {
        return false;
    }
    // A silenced client stays in the table until its thread calls remove(), but it holds no place,
    // so clientCount() may briefly exceed limits_.clients.
    const auto live = std::count_if(clients_.begin(), clients_.end(),
                                    [](const Client& client) { return !client.silenced; });
    if (static_cast<size_t>(live) >= limits_.clients) {
        Client* const place = placeFor(address);
        if (!place) {
            return false;
        }
        const auto heard = place->connection->lastHeard();
        // A client that never spoke is timed from its admission.
        const auto since = heard ? *heard : place->admitted;
        log_(stringPrintf("INDI client dropped: %s for %lld s, its place is taken",
                          heard ? "quiet" : "silent", wholeSeconds(clock_->now() - since)));
        drop(*place);
        // A dropped leaving client goes at once; any other stays, silenced, until its own thread
        // removes it.
        retireLeaving();
    }
    Client client;
    client.connection = make();
    // Clients are matched by this stream pointer for targeted texts and end markers.
    client.stream = client.connection->stream();
    client.admitted = clock_->now();
    client.lastDelivered = client.admitted;
    client.address = address;
    clients_.push_back(std::move(client));
    // The warden may be waiting without a deadline; this makes it take the newcomer's time-out
    // into account.
    rouseWarden();
    return true;
}

INDIBroadcaster::Client* INDIBroadcaster::placeFor(const std::string& address) {
    const auto now = clock_->now();
    struct Seat {
        Client* client;
        std::optional<Clock::TimePoint> heard;
        bool guarded = false;
    };
    std::map<std::string, size_t> places;
    std::vector<Seat> seats;
    for (auto& client : clients_) {
        if (client.silenced) {
            continue;
        }
        ++places[client.address];
        auto heard = client.connection->lastHeard();
        if (!heard) {
            int unread = 0;
            // Input that has arrived but is not yet parsed makes the client count as heard now, so
            // it does not rank as silent.
            if (::ioctl(client.stream->handle(), FIONREAD, &unread) == 0 && unread > 0) {
                heard = now;
            }
        }
        seats.push_back({&client, heard});
    }
    // The newest settling clients of each address are guarded; the table is
    // in the order of admission.
    std::map<std::string, size_t> guarded;
    for (auto seat = seats.rbegin(); seat != seats.rend(); ++seat) {
        if (now - seat->client->admitted < limits_.settleTime) {
            // For example, with settlingPlaces 4 and five settling clients of one address, the
            // four newest are guarded and the oldest is not.
            seat->guarded = guarded[seat->client->address]++ < limits_.settlingPlaces;
        }
    }
    const auto own = places.find(address);
    const size_t ownPlaces = own == places.end() ? 0 : own->second;
    // Lower ranks give their places up first: a client that has ended, then
    // the busiest address, then by kind, then the longest silent or quiet.
    enum Kind { silent, settlingUnguarded, settled, guardedKind };
    using Rank = std::tuple<bool, size_t, Kind, Clock::TimePoint>;
    Client* chosen = nullptr;
    Rank chosenRank;
    for (const auto& seat : seats) {
        const Client& client = *seat.client;
        const bool sameAddress = client.address == address;
        const size_t held = places[client.address];
        // A leaving client may always go. Otherwise a client of the newcomer's address may go only
        // if it is unguarded, and a client of another address only if that address holds more
        // places than the newcomer's.
        if (!client.leaving && (sameAddress ? seat.guarded : held <= ownPlaces)) {
            continue;
        }
        Kind kind = guardedKind;
        if (!seat.guarded) {
            kind = !seat.heard                                  ? silent
                   : now - client.admitted < limits_.settleTime ? settlingUnguarded
                                                                : settled;
        }
        // Earlier times rank lower, so the longest silent, the longest quiet, or the first
        // admitted goes.
        const auto since = kind == silent || kind == guardedKind ? client.admitted : *seat.heard;
        // The tuple compares element by element, and the lowest rank wins. The newcomer is counted
        // with its own address: if it holds 3 places and another address holds 4, both rank
        // SIZE_MAX - 4, and kind and time decide between them.
        const Rank rank{!client.leaving, SIZE_MAX - (sameAddress ? held + 1 : held), kind, since};
        if (!chosen || rank < chosenRank) {
            chosen = seat.client;
            chosenRank = rank;
        }
    }
    return chosen;
}

void INDIBroadcaster::remove(INDIConnection& connection) {
    std::shared_ptr<PXStream> stream;
    {
        const std::lock_guard lock(tableMutex_);
        const auto found = std::find_if(
            clients_.begin(), clients_.end(),
            [&](const Client& client) { return client.connection.get() == &connection; });
        if (found == clients_.end()) {
            return;
        }
        // These connections get nothing more, so nothing waits to be delivered and the socket is
        // closed now.
        if (stopping_ || found->silenced || connection.wentBeyondLimit()) {
            retire(found);
            return;
        }
        // It goes once the texts handed over for it so far are delivered: the
        // sender learns that they are all queued when it meets this end.
        found->leaving = true;
        found->left = clock_->now();
        stream = found->stream;
        // Its time-out now runs from its end.
        rouseWarden();
    }
    // The end marker is queued after every text already handed over, so when distribute() meets
    // it, the client's queue holds all it is owed.
    queue({nullptr, true, stream});
}

void INDIBroadcaster::send(std::string text) {
    queue({std::make_shared<const std::string>(std::move(text)), false, {}});
}

void INDIBroadcaster::sendTo(const INDIConnection& connection, std::string text) {
    // Only a weak reference to the stream is kept: once the client has left, the text finds no
    // client and is dropped.
    queue({std::make_shared<const std::string>(std::move(text)), true, connection.stream()});
}

void INDIBroadcaster::queue(Outgoing outgoing) {
    // Empty texts never reach a queue, so every send() in flush asks for at least one byte; the
    // end marker has no text and passes.
    if (outgoing.text && outgoing.text->empty()) {
        return;
    }
    bool wasEmpty = false;
    {
        const std::lock_guard lock(pendingMutex_);
        wasEmpty = pending_.empty();
        // waitingBytes_ falls only when the sender has moved texts into the client queues, so
        // waitForRoom measures the hand-over, not delivery.
        waitingBytes_ += outgoing.text ? outgoing.text->size() : 0;
        pending_.push_back(std::move(outgoing));
    }
    // Texts already waiting have woken the sender, which takes them all.
    if (wasEmpty) {
        wake();
    }
}

void INDIBroadcaster::waitForRoom() {
    std::unique_lock lock(pendingMutex_);
    ++waitingThreads_;
    roomMade_.wait(lock, [this] { return waitingBytes_ <= limits_.handOverBytes || closing_; });
    --waitingThreads_;
}

void INDIBroadcaster::holdSending(bool held) {
    {
        const std::lock_guard lock(pendingMutex_);
        held_ = held;
    }
    // The sender reads held_ only at the top of its loop; the wake makes it go round again.
    wake();
}

size_t INDIBroadcaster::waitingBytes() const {
    const std::lock_guard lock(pendingMutex_);
    return waitingBytes_;
}

size_t INDIBroadcaster::waitingRequestThreads() const {
    const std::lock_guard lock(pendingMutex_);
    return waitingThreads_;
}

size_t INDIBroadcaster::clientCount() const {
    const std::lock_guard lock(tableMutex_);
    return clients_.size();
}

void INDIBroadcaster::stop() {
    {
        // Request threads waiting for the sender end with their connections.
        const std::lock_guard lock(pendingMutex_);
        // This frees request threads stuck in waitForRoom, so their connections can end and reach
        // remove().
        closing_ = true;
        roomMade_.notify_all();
    }
    {
        std::unique_lock lock(tableMutex_);
        stopping_ = true;
        for (auto& client : clients_) {
            // Shutting down every stream ends each connection thread, and with stopping_ set each
            // one's remove() retires it at once, which lets the wait below finish.
            client.stream->shutdown();
            // Their connections have ended already: nothing more is sent.
            if (client.leaving) {
                drop(client);
            }
        }
        retireLeaving();
        tableChanged_.wait(lock, [this] { return clients_.empty(); });
    }
    // Connections retired while stopping are destroyed here, which joins their threads before the
    // sender and warden end.
    reapFinished();
    if (sender_.joinable()) {
        sender_.request_stop();
        // Without the wake, poll() would wait with no timeout and the sender would never see the
        // stop request.
        wake();
        sender_.join();
    }
    if (warden_.joinable()) {
        warden_.request_stop();
        {
            const std::lock_guard lock(tableMutex_);
            // wardenRoused_ is guarded by the table lock; setting it under the lock means the
            // warden cannot miss it between checking its predicate and waiting.
            rouseWarden();
        }
        warden_.join();
    }
}

void INDIBroadcaster::wake() {
    const uint64_t one = 1;
    // eventfd adds to its counter, so several wakes before a read still make a single poll return.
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

// Each pass takes the pending texts (unless held), distributes and flushes them under the table
// lock, then releases room for request threads. It then polls the eventfd plus every socket that
// flush left with bytes, and finally drains the eventfd counter.
void INDIBroadcaster::run(std::stop_token stop) {
    std::vector<pollfd> waits;
    std::vector<std::shared_ptr<PXStream>> waitedStreams;
    while (!stop.stop_requested()) {
        std::deque<Outgoing> texts;
        {
            const std::lock_guard lock(pendingMutex_);
            if (!held_) {
                texts.swap(pending_);
            }
        }
        waits.assign(1, pollfd{wakeEvent_.get(), POLLIN, 0});
        waitedStreams.clear();
        {
            const std::lock_guard lock(tableMutex_);
            distribute(texts);
            for (auto& client : clients_) {
                if (!flush(client)) {
                    continue;
                }
                waits.push_back(pollfd{client.stream->handle(), POLLOUT, 0});
                waitedStreams.push_back(client.stream);
                // Output that waits on a client idle for long may end it now.
                if (!wardenRoused_ && clock_->now() - idleSince(client) >= limits_.idleTimeout) {
                    rouseWarden();
                }
            }
            retireLeaving();
        }
        if (!texts.empty()) {
            size_t bytes = 0;
            for (const auto& outgoing : texts) {
                bytes += outgoing.text ? outgoing.text->size() : 0;
            }
            const std::lock_guard lock(pendingMutex_);
            waitingBytes_ -= bytes;
            // Request threads wait in waitForRoom until this count is at or below handOverBytes.
            roomMade_.notify_all();
        }
        ::poll(waits.data(), waits.size(), -1);
        uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wakeEvent_.get(), &count, sizeof count);
    }
}

void INDIBroadcaster::distribute(std::deque<Outgoing>& texts) {
    for (const auto& outgoing : texts) {
        if (!outgoing.text) {
            // A leaving client's end: every text for it is queued now.
            if (const auto target = outgoing.target.lock()) {
                for (auto& client : clients_) {
                    if (client.stream == target) {
                        // After this, enqueue skips the client, so texts handed over after its end
                        // are not for it.
                        client.ended = true;
                    }
                }
            }
        } else if (!outgoing.targeted) {
            for (auto& client : clients_) {
                enqueue(client, outgoing.text);
            }
        } else if (const auto target = outgoing.target.lock()) {
            for (auto& client : clients_) {
                if (client.stream == target) {
                    enqueue(client, outgoing.text);
                }
            }
        }
    }
}

void INDIBroadcaster::enqueue(Client& client, const std::shared_ptr<const std::string>& text) {
    // For example, with a 4 MiB bound, 3.9 MiB queued and a 200 KiB text, the text does not fit;
    // flush runs first and it fits if the socket took at least 100 KiB more.
    const auto fits = [&] { return client.queuedBytes + text->size() <= limits_.queuedBytes; };
    if (client.silenced || client.ended) {
        return;
    }
    if (!fits()) {
        // What the socket takes now does not wait: only the rest counts.
        flush(client);
        if (client.silenced) {
            return;
        }
        if (!fits()) {
            log_(stringPrintf("INDI client dropped: %zu bytes wait unread", client.queuedBytes));
            drop(client);
            return;
        }
    }
    client.queue.push_back(text);
    client.queuedBytes += text->size();
}

// Returns true only when the socket would block with bytes left, so run() polls that socket for
// POLLOUT. It returns false when the queue has emptied or the client was dropped.
bool INDIBroadcaster::flush(Client& client) {
    // Read before the bytes go: once the client has them, the time they were
    // delivered at is already taken, whatever the clock does next.
    const Clock::TimePoint now = clock_->now();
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
            // A client that closed its connection is no error. A reset is told
            // once, to whichever of this send and its connection's read meets
            // it first: the other then finds the connection closed.
            if (error != EPIPE) {
                log_(stringPrintf("write() failed - %s (%d)", systemErrorText(error).c_str(),
                                  error));
            }
            drop(client);
            return false;
        }
        if (sent > 0) {
            // Only delivered bytes move this time, which idleSince() uses.
            client.lastDelivered = now;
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
    // The stream is shut down, not closed: the connection's thread sees the end and calls
    // remove(), and the socket is closed only when retire() runs.
    client.stream->shutdown();
}

void INDIBroadcaster::retireLeaving() {
    for (auto client = clients_.begin(); client != clients_.end();) {
        if (client->leaving && (client->silenced || (client->ended && client->queue.empty()))) {
            // erase returns the next element, so the loop does not advance here.
            client = retire(client);
        } else {
            ++client;
        }
    }
}

std::vector<INDIBroadcaster::Client>::iterator INDIBroadcaster::retire(
    std::vector<Client>::iterator client) {
    client->stream->close();
    // The connection's thread may still be running (it may be the caller); it is joined when
    // reapFinished() destroys this.
    finished_.push_back(std::move(client->connection));
    // This wakes stop(), which waits for an empty table, and also wakes a warden waiting without a
    // deadline.
    tableChanged_.notify_all();
    return clients_.erase(client);
}

void INDIBroadcaster::watch(std::stop_token stop) {
    // The warden holds the table lock except while waiting, so its pass never overlaps the
    // sender's table work.
    std::unique_lock lock(tableMutex_);
    while (!stop.stop_requested()) {
        const Clock::TimePoint next = dropIdleClients();
        retireLeaving();
        // The flag is cleared after the pass: any rouse before it was already covered, and one
        // during the wait ends the wait.
        wardenRoused_ = false;
        const auto roused = [&] { return wardenRoused_ || stop.stop_requested(); };
        // Without a deadline the warden stays off the clock: a test's manual
        // clock sees no sleeper while no client is connected.
        if (next == Clock::TimePoint::max()) {
            tableChanged_.wait(lock, roused);
        } else {
            wardenClock_.waitUntil(lock, *clock_, next, roused);
        }
    }
}

Clock::TimePoint INDIBroadcaster::idleSince(const Client& client) const {
    // A leaving client has the time-out from its end to take what it is owed,
    // however slowly it reads.
    if (client.leaving) {
        return client.left;
    }
    const auto heard = client.connection->lastHeard();
    // For example, heard at 10 s and last delivered at 30 s gives idle since 30 s; with a 60 s
    // time-out it is due at 90 s.
    return heard ? std::max(*heard, client.lastDelivered) : client.lastDelivered;
}

Clock::TimePoint INDIBroadcaster::dropIdleClients() {
    const auto now = clock_->now();
    Clock::TimePoint next = Clock::TimePoint::max();
    for (auto& client : clients_) {
        if (client.silenced) {
            continue;
        }
        const auto since = idleSince(client);
        const auto due = dueTime(since, limits_.idleTimeout);
        if (due > now) {
            next = std::min(next, due);
            continue;
        }
        if (client.leaving) {
            log_(stringPrintf("INDI client dropped: still unread %lld s after its end",
                              wholeSeconds(now - since)));
            // The dropped leaver is retired by retireLeaving() right after this pass in watch().
            drop(client);
            continue;
        }
        // Idle long enough: it goes if it never spoke or reads nothing. One
        // that only listens while nothing is sent stays (until a newcomer
        // needs its place); output for it rouses the warden again.
        if (!client.connection->lastHeard() || !client.queue.empty()) {
            log_(stringPrintf("INDI client dropped: idle for %lld s", wholeSeconds(now - since)));
            drop(client);
        }
    }
    return next;
}

void INDIBroadcaster::rouseWarden() {
    wardenRoused_ = true;
    tableChanged_.notify_all();
    // Both waits are notified: tableChanged_ for the wait without a deadline, and wardenClock_ for
    // the wait on the clock.
    wardenClock_.notifyAll();
}
