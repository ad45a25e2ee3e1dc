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

#include "support/UniqueDescriptor.h"

class INDIConnection;
class PXStream;

// The table of a server's client connections and the one sender that writes
// to them.
//
// send() only queues the text and returns at once, whatever the clients do.
// One sender thread takes the texts in the order they were handed over, adds
// each to every client's queue and writes the queues with non-blocking sends,
// so every client gets the texts whole and in that order, and a client that
// stops reading holds up no one else: once its queue would pass the bound, it
// is dropped (its stream is shut down, so its connection ends and leaves the
// table). A failed write is logged once and the client gets nothing more; a
// write that fails because the client has gone is not, its connection's end
// being logged already.
//
// The table lock guards the table; a connection leaving the table has its
// socket closed.
class INDIBroadcaster {
  public:
    using MakeConnection = std::function<std::unique_ptr<INDIConnection>()>;

    INDIBroadcaster(size_t maxClients, size_t maxQueuedBytes);
    // Stops (see stop()).
    ~INDIBroadcaster();
    INDIBroadcaster(const INDIBroadcaster&) = delete;
    INDIBroadcaster& operator=(const INDIBroadcaster&) = delete;

    // Makes a connection and enters it in the table under the table lock, so
    // that its removal can never come first. False, with nothing made, when
    // the table is full or stopping.
    bool admit(const MakeConnection& make);
    // Takes the connection out of the table and closes its socket; called by
    // the connection's own thread as it ends. Its thread is joined later.
    void remove(INDIConnection& connection);

    // Queues the text for every client in the table; any thread.
    void send(std::string text);

    size_t clientCount() const;

    // Shuts down every client's stream, waits until every connection has left
    // the table and joined, then ends the sender thread. Nothing is admitted
    // afterwards. Safe to call more than once.
    void stop();

  private:
    struct Client {
        std::unique_ptr<INDIConnection> connection;
        std::shared_ptr<PXStream> stream;
        std::deque<std::shared_ptr<const std::string>> queue;
        size_t offset = 0;  // bytes of the queue's first text already sent
        size_t queuedBytes = 0;
        bool silenced = false;  // dropped or failed: gets nothing more
    };

    void run(std::stop_token stop);
    // Adds the texts handed over to every client's queue (table lock held).
    void distribute(std::deque<std::shared_ptr<const std::string>>& texts);
    // Writes what the socket takes now; true while bytes are left (table lock held).
    bool flush(Client& client);
    void drop(Client& client);
    void wake();
    void reapFinished();

    const size_t maxClients_;
    const size_t maxQueuedBytes_;

    std::mutex pendingMutex_;
    std::deque<std::shared_ptr<const std::string>> pending_;

    mutable std::mutex tableMutex_;
    std::condition_variable tableChanged_;
    std::vector<Client> clients_;
    std::vector<std::unique_ptr<INDIConnection>> finished_;
    bool stopping_ = false;

    UniqueDescriptor wakeEvent_;
    std::jthread sender_;
};
