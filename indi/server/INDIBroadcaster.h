#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/Clock.h"
#include "support/ClockCondition.h"
#include "support/UniqueDescriptor.h"

class INDIConnection;
class PXStream;

// The table of a server's client connections and the one sender that writes
// to them.
//
// send() and sendTo() only queue the text and return at once, whatever the
// clients do. One sender thread takes the texts in the order they were handed
// over, adds each to the queue of every client (or of the one client it is
// for) and writes the queues with non-blocking sends, so every client gets
// its texts whole and in that order, and a client that stops reading holds up
// no one else: once its queue would pass the bound, it is dropped (its stream
// is shut down, so its connection ends and leaves the table). A failed write
// is logged once and the client gets nothing more; a write that fails because
// the client has gone is not, its connection's end being logged already.
//
// Idle clients. A client is idle while it sends nothing and nothing is
// delivered to it (its socket takes no byte of its queue). A client idle for
// the idle time-out that has never sent anything, or that has output waiting
// (it reads nothing), is dropped. When every place is taken, a newcomer takes
// the place of the client idle longest, once that one has been idle for the
// time-out. Each drop is logged once ("INDI client dropped: ..."). Time comes
// from the clock given; a warden thread sleeps on it while clients are
// connected.
//
// The table lock guards the table; a connection leaving the table has its
// socket closed.
class INDIBroadcaster {
  public:
    using MakeConnection = std::function<std::unique_ptr<INDIConnection>()>;

    struct Limits {
        // Clients served at once.
        size_t clients;
        // Bytes that may wait unread for one client.
        size_t queuedBytes;
        Clock::Duration idleTimeout;
    };

    INDIBroadcaster(Limits limits, std::shared_ptr<Clock> clock);
    // Stops (see stop()).
    ~INDIBroadcaster();
    INDIBroadcaster(const INDIBroadcaster&) = delete;
    INDIBroadcaster& operator=(const INDIBroadcaster&) = delete;

    // Makes a connection and enters it in the table under the table lock, so
    // that its removal can never come first. False, with nothing made, when
    // every place is taken (and no idle client gives its place up) or the
    // table is stopping.
    bool admit(const MakeConnection& make);
    // Takes the connection out of the table and closes its socket; called by
    // the connection's own thread as it ends. Its thread is joined later.
    void remove(INDIConnection& connection);

    // Queues the text for every client in the table; any thread.
    void send(std::string text);
    // Queues the text for that client alone, in order with the texts for
    // every client; nothing when it has left. Any thread.
    void sendTo(const INDIConnection& connection, std::string text);

    // Connections in the table, those being dropped included.
    size_t clientCount() const;

    // Shuts down every client's stream, waits until every connection has left
    // the table and joined, then ends the sender and warden threads. Nothing is
    // admitted afterwards. Safe to call more than once.
    void stop();

  private:
    struct Client {
        std::unique_ptr<INDIConnection> connection;
        std::shared_ptr<PXStream> stream;
        std::deque<std::shared_ptr<const std::string>> queue;
        size_t offset = 0;  // bytes of the queue's first text already sent
        size_t queuedBytes = 0;
        bool silenced = false;           // dropped or failed: gets nothing more
        Clock::TimePoint lastDelivered;  // admission, then the last byte sent
    };
    // A text handed over, for every client or for one (by its stream).
    struct Outgoing {
        std::shared_ptr<const std::string> text;
        bool targeted = false;
        std::weak_ptr<PXStream> target;
    };

    void queue(Outgoing outgoing);
    void run(std::stop_token stop);
    // Adds the texts handed over to the clients' queues (table lock held).
    void distribute(std::deque<Outgoing>& texts);
    void enqueue(Client& client, const std::shared_ptr<const std::string>& text);
    // Writes what the socket takes now; true while bytes are left (table lock held).
    bool flush(Client& client);
    void drop(Client& client);
    void wake();
    void reapFinished();

    // The warden: drops idle clients as their time-outs come.
    void watch(std::stop_token stop);
    // Since when the client has been idle (table lock held).
    Clock::TimePoint idleSince(const Client& client) const;
    // Drops the idle clients that must go; the next time one may have to
    // (TimePoint::max() for none). Table lock held.
    Clock::TimePoint dropIdleClients();
    // Wakes the warden to look again (table lock held).
    void rouseWarden();

    const Limits limits_;
    const std::shared_ptr<Clock> clock_;

    std::mutex pendingMutex_;
    std::deque<Outgoing> pending_;

    mutable std::mutex tableMutex_;
    std::condition_variable tableChanged_;
    std::vector<Client> clients_;
    std::vector<std::unique_ptr<INDIConnection>> finished_;
    bool stopping_ = false;
    bool wardenRoused_ = false;
    ClockCondition wardenClock_;

    UniqueDescriptor wakeEvent_;
    std::jthread sender_;
    std::jthread warden_;
};
