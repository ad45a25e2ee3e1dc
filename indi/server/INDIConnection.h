#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "indi/server/INDIClientLog.h"
#include "indi/server/INDIRequestBacklog.h"
#include "support/Clock.h"

class INDIRequestHandler;
class PXStream;

// One client of the application's INDI server: a thread of its own reads the
// client's XML from the stream, within the server's limits (INDILimits::server),
// and hands each request to the handler (INDIRequestReader). When the client
// closes the connection, sends XML the parser rejects or goes beyond a limit,
// the thread calls `ended` with this connection and ends; nothing is sent to
// the client. A limit gone beyond ("INDI client dropped: ...") and a read that
// failed ("read: ...") are written to the client log; a client that closes the
// connection is not: that is no error.
// Answers never go through the connection: the server writes to the clients'
// streams itself.
class INDIConnection {
  public:
    using Ended = std::function<void(INDIConnection&)>;

    // Requests of one client that may wait to be carried out at once.
    static constexpr size_t maxWaitingRequests = 64;

    // Starts the thread. The handler must outlive the connection; the clock
    // stamps what the client sends (lastHeard()).
    INDIConnection(INDIRequestHandler& handler, std::shared_ptr<PXStream> stream, Ended ended,
                   std::shared_ptr<Clock> clock = currentClock(), INDIClientLog log = logMessage);
    // Joins the thread: end the stream first (PXStream::shutdown), and never
    // destroy the connection on its own thread.
    ~INDIConnection();
    INDIConnection(const INDIConnection&) = delete;
    INDIConnection& operator=(const INDIConnection&) = delete;

    const std::shared_ptr<PXStream>& stream() const { return stream_; }

    // The client's requests waiting to be carried out on another thread.
    INDIRequestBacklog& backlog() { return backlog_; }

    // Notes that the client sent something now (the reader calls it for every
    // part of an element); any thread.
    void heard();
    // When the client last sent something; none before its first element.
    std::optional<Clock::TimePoint> lastHeard() const;
    // Whether the parse ended because the client went beyond a limit; set
    // before `ended` is called.
    bool wentBeyondLimit() const { return beyondLimit_.load(); }

  private:
    void run();

    INDIRequestHandler& handler_;
    const std::shared_ptr<PXStream> stream_;
    const Ended ended_;
    const std::shared_ptr<Clock> clock_;
    const INDIClientLog log_;
    INDIRequestBacklog backlog_{maxWaitingRequests};
    // The clock's count at the last sign of the client; `never` before any.
    static constexpr Clock::Duration::rep never = INT64_MIN;
    std::atomic<Clock::Duration::rep> lastHeard_{never};
    std::atomic<bool> beyondLimit_{false};
    std::thread thread_;
};
