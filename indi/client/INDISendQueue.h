#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

// The outgoing side of one connection to an INDI server: texts are queued by
// whoever sends (the main thread, the background queue, any parser thread)
// and written, whole and in order, by a thread of the queue's own, so that a
// server that reads slowly or not at all never holds up a sender.
//
// A server that falls behind is given up: when the texts waiting here would
// exceed the queued-bytes bound, or a write makes no progress for the stall
// time-out, or a write fails, the queue logs one line, takes no more texts and
// shuts the socket down in both directions. The connection's parse then ends,
// as it does when the server closes, and the connection's owner reconnects.
// A write that finds the connection closed (by the server, or shut down on
// this side) stops the queue the same way without a line: a close is no
// error, and the parse reports the end.
//
// The descriptor belongs to the caller and must stay open while the queue
// lives. Destruction stops and joins the thread; texts not yet written are
// dropped (a write under way is cut short by shutting the socket down).
class INDISendQueue {
  public:
    struct Limits {
        // Bytes of texts waiting to be written.
        size_t queuedBytes = size_t{4} << 20;
        // How long one write may make no progress at all.
        std::chrono::seconds stallTimeout = std::chrono::seconds(30);
    };

    // where names the server in the log line ("host:port").
    INDISendQueue(int descriptor, std::string where, Limits limits);
    INDISendQueue(int descriptor, std::string where)
        : INDISendQueue(descriptor, std::move(where), Limits()) {}
    ~INDISendQueue();
    INDISendQueue(const INDISendQueue&) = delete;
    INDISendQueue& operator=(const INDISendQueue&) = delete;

    // Queues the text and returns at once; an empty text is ignored. False
    // once the connection has been given up (the text is dropped).
    bool push(std::string_view text);
    // True once the connection has been given up.
    bool failed() const;

  private:
    void run(std::stop_token stop);
    // With mutex_ held: logs the reason once and stops sending.
    void giveUp(const std::string& reason);
    // With mutex_ held: takes no more texts and shuts the socket down.
    void stopSending();

    const int descriptor_;
    const std::string where_;
    const Limits limits_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::string> texts_;
    size_t queued_ = 0;
    bool failed_ = false;
    bool writing_ = false;
    bool stopping_ = false;
    // Last member: started once everything above is ready.
    std::jthread thread_;
};
