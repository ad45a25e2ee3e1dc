#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/UniqueDescriptor.h"

class PXStream;
class ServiceDiscovery;
class ServicePublication;

// A small TCP server: it listens on an IPv4 port of this computer, publishes
// the port as a network service, and hands every accepted connection, as a
// PXStream, to accept() on its own accept thread. It knows nothing of the
// protocol spoken on the connections.
//
// Two steps, so that the accept thread never meets a half-built subclass:
// construct, then open(). shutdown() stops listening and publishing and joins
// the accept thread; a subclass whose accept() uses its own members calls it
// from its destructor.
class PXServer {
  public:
    // Service events and the publication live on the discovery's main queue;
    // the discovery must outlive the server.
    explicit PXServer(ServiceDiscovery& discovery);
    virtual ~PXServer();
    PXServer(const PXServer&) = delete;
    PXServer& operator=(const PXServer&) = delete;

    // Listens on the port (0: the system picks one) with a backlog of 20,
    // publishes the port under the service type, name and domain ("" for the
    // default domains), and starts the accept thread. False, with the socket
    // closed, when the socket cannot be made, set up, bound, read back or
    // listened on ("setsockopt() failed - ...", "bind() failed - ...",
    // "listen() failed - ..." are logged). Without a discovery daemon the
    // server listens unpublished. Call once, on the main thread.
    bool open(int port, const std::string& type, const std::string& name,
              const std::string& domain);

    // Stops listening, wakes and joins the accept thread, and withdraws the
    // publication. Safe to call more than once; not from the accept thread.
    void shutdown();

    // The listening socket; -1 before open() and after shutdown().
    int serverSocket() const { return serverSocket_.load(); }
    // The port bound, in host byte order (0 before open()).
    int listeningPort() const { return port_; }
    // The publication, or null when the server is not published.
    std::shared_ptr<ServicePublication> service() const;

  protected:
    // Called on the accept thread once per accepted connection. Empty here: the
    // stream goes, and its socket closes, when the call returns.
    virtual void accept(std::unique_ptr<PXStream> stream);

  private:
    void run(std::stop_token stop);
    // Waits up to the pause after a failed accept; false when stopping.
    bool pauseAfterFailure(std::stop_token stop);

    ServiceDiscovery& discovery_;
    UniqueDescriptor socket_;
    std::atomic<int> serverSocket_{-1};
    int port_ = 0;
    mutable std::mutex serviceMutex_;
    std::shared_ptr<ServicePublication> service_;
    std::jthread acceptThread_;
};
