#pragma once

#include <functional>
#include <memory>
#include <thread>

class INDIRequestHandler;
class PXStream;

// One client of the application's INDI server: a thread of its own reads the
// client's XML from the stream and hands each request to the handler
// (INDIRequestReader). When the client closes the connection, or sends XML
// the parser rejects, the thread calls `ended` with this connection and ends;
// nothing is sent to the client. Answers never go through the connection: the
// server writes to the clients' streams itself.
class INDIConnection {
  public:
    using Ended = std::function<void(INDIConnection&)>;

    // Starts the thread. The handler must outlive the connection.
    INDIConnection(INDIRequestHandler& handler, std::shared_ptr<PXStream> stream, Ended ended);
    // Joins the thread: end the stream first (PXStream::shutdown), and never
    // destroy the connection on its own thread.
    ~INDIConnection();
    INDIConnection(const INDIConnection&) = delete;
    INDIConnection& operator=(const INDIConnection&) = delete;

    const std::shared_ptr<PXStream>& stream() const { return stream_; }

  private:
    void run();

    INDIRequestHandler& handler_;
    const std::shared_ptr<PXStream> stream_;
    const Ended ended_;
    std::thread thread_;
};
