#pragma once

#include <chrono>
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

#include "indi/server/INDIClientLog.h"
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
// the client closed its connection is not (a close is no error), and a reset
// is logged by the send or by the connection's read, whichever meets it first.
//
// Texts handed over wait for the sender. A client's requests are answered on
// its connection's thread, which calls waitForRoom() after each: it waits
// there while more than handOverBytes wait for the sender, so a client that
// asks faster than the sender delivers is read no faster than that, whatever
// it asks, and every request is still answered. The application's own
// publishers never wait.
//
// Idle clients. A client is idle while it sends nothing and nothing is
// delivered to it (its socket takes no byte of its queue). A client idle for
// the idle time-out that has never sent anything, or that has output waiting
// (it reads nothing), is dropped. Each drop is logged once ("INDI client
// dropped: ..."), like every line about a client, to the client log given.
// Time comes from the clock given; a warden thread sleeps on it while clients
// are connected.
//
// A full table. A newcomer is let in by dropping one client. Places are
// counted by remote address. A client is settling for settleTime after its
// admission, and the newest settlingPlaces settling clients of each address
// are guarded. The newcomer may take the place of a client whose connection
// has ended (it only waits for its last texts), of any client of another
// address that holds more places than the newcomer's, or of a client of its
// own address that is not guarded. Of those, one that has ended goes first;
// else one of the address that holds the most places (the newcomer counted
// with its own), and of its clients the one silent longest of those that
// never sent anything (input waiting unread counts as sent), else the one
// quiet longest of those settling unguarded, else the one quiet longest of
// those settled, else the guarded one admitted first. When none may go, the
// newcomer is refused.
//
// So one address never keeps another's newcomer out: a newcomer from an
// address that holds fewer places than another is always let in, and a client
// gives its place to another address's newcomer only while its own address
// holds more places than the newcomer's. A burst from the newcomer's own
// address can have it refused only while no address holds more places than
// its own and all of those are guarded, which takes at least clients /
// settlingPlaces addresses; and once let in, it keeps its place against its
// own address's newcomers until settleTime has passed or settlingPlaces
// clients of its address have been let in after it. Of an address's clients
// that are not guarded, those that keep reconnecting without asking for
// anything take one another's places before any that speaks.
//
// A client whose connection ends (it closed its side, or sent what the parser
// rejects) keeps its place until the texts handed over for it before the end
// have been delivered, within its bound and within the idle time-out counted
// from its end, however it reads meanwhile; then its socket is closed. Texts handed over later are
// not for it. One that went beyond a limit of its input, was dropped, or ends while the table stops
// is closed at once.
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
        // Bytes handed over that may wait for the sender before request
        // threads wait (see waitForRoom).
        size_t handOverBytes = size_t{256} << 10;
        // How long a client is settling after its admission, and how many
        // settling clients of one address are guarded (see above).
        Clock::Duration settleTime = std::chrono::seconds(10);
        size_t settlingPlaces = 4;
    };

    INDIBroadcaster(Limits limits, std::shared_ptr<Clock> clock, INDIClientLog log = logMessage);
    // Stops (see stop()).
    ~INDIBroadcaster();
    INDIBroadcaster(const INDIBroadcaster&) = delete;
    INDIBroadcaster& operator=(const INDIBroadcaster&) = delete;

    // Makes a connection and enters it in the table under the table lock, so
    // that its removal can never come first. `address` is the client's remote
    // address (any text that is equal for equal addresses). False, with nothing
    // made, when every place is taken and no client may give its place up (see
    // above), or the table is stopping.
    bool admit(const MakeConnection& make, const std::string& address = {});
    // Takes the connection out of the table and closes its socket, once what
    // was handed over for it is delivered (see above); called by the
    // connection's own thread as it ends. Its thread is joined later.
    void remove(INDIConnection& connection);

    // Queues the text for every client in the table; any thread.
    void send(std::string text);
    // Queues the text for that client alone, in order with the texts for
    // every client; nothing when it has left. Any thread.
    void sendTo(const INDIConnection& connection, std::string text);

    // Waits while more than handOverBytes wait for the sender; returns at once
    // when stopping. For request threads: never call it with a lock held that
    // a publisher takes.
    void waitForRoom();

    // Connections in the table, those being dropped included.
    size_t clientCount() const;

    // For tests: while held, the sender takes no text handed over (it goes on
    // writing what it had taken). The bytes handed over and not yet added to
    // the clients' queues, and the threads in waitForRoom().
    void holdSending(bool held);
    size_t waitingBytes() const;
    size_t waitingRequestThreads() const;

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
        bool leaving = false;            // its connection has ended
        bool ended = false;              // leaving, and every text for it is queued
        Clock::TimePoint lastDelivered;  // admission, then the last byte sent
        Clock::TimePoint admitted;
        Clock::TimePoint left;  // when its connection ended (leaving)
        std::string address;
    };
    // A text handed over, for every client or for one (by its stream); or,
    // without a text, the end of a leaving client's texts.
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
    // Closes and takes out of the table the leaving clients that are done:
    // dropped, or with every text for them delivered (table lock held).
    void retireLeaving();
    std::vector<Client>::iterator retire(std::vector<Client>::iterator client);
    void wake();
    void reapFinished();

    // The warden: drops idle clients as their time-outs come.
    void watch(std::stop_token stop);
    // Since when the client has been idle (table lock held).
    Clock::TimePoint idleSince(const Client& client) const;
    // The client whose place a newcomer from that address takes; none when no
    // client may give its place up. Table lock held.
    Client* placeFor(const std::string& address);
    // Drops the idle clients that must go; the next time one may have to
    // (TimePoint::max() for none). Table lock held.
    Clock::TimePoint dropIdleClients();
    // Wakes the warden to look again (table lock held).
    void rouseWarden();

    const Limits limits_;
    const std::shared_ptr<Clock> clock_;
    const INDIClientLog log_;

    mutable std::mutex pendingMutex_;
    std::condition_variable roomMade_;
    std::deque<Outgoing> pending_;
    // Bytes handed over that the sender has not added to the clients' queues.
    size_t waitingBytes_ = 0;
    size_t waitingThreads_ = 0;
    bool held_ = false;
    bool closing_ = false;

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
