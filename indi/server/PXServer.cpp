/*
 * Listens on an IPv4 TCP port, publishes it through the discovery, and runs an accept thread that
 * hands each new client socket, wrapped in a PXStream, to accept(). serverSocket_ is the shared
 * stop signal: shutdown() swaps it to -1 and shuts the socket down so the blocked accept fails,
 * and the thread, seeing -1, returns. socket_ owns the descriptor until the join is done.
 */
#include "indi/server/PXServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "indi/discovery/ServiceDiscovery.h"
#include "indi/discovery/ServiceRecord.h"
#include "support/Log.h"
#include "support/PXStream.h"
#include "support/SystemError.h"
#include "support/TcpConnection.h"

namespace {

constexpr int backlog = 20;
// A failing accept (the descriptor limit reached, say) fails again at once: the
// pause keeps the thread from spinning and the log from flooding.
constexpr auto failurePause = std::chrono::milliseconds(100);

// Logs as "call() failed - text (errno)".
void logFailure(const char* call, int error) {
    logFormat("%s() failed - %s (%d)", call, systemErrorText(error).c_str(), error);
}

}  // namespace

PXServer::PXServer(ServiceDiscovery& discovery) : discovery_(discovery) {}

PXServer::~PXServer() {
    shutdown();
}

bool PXServer::open(int port, const std::string& type, const std::string& name,
                    const std::string& domain) {
    // The UniqueDescriptor closes the socket on every early return below; SOCK_CLOEXEC keeps it
    // out of programs started by exec.
    UniqueDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const int yes = 1;
    // SO_REUSEADDR lets the port be bound again while connections of an earlier listener linger in
    // TIME_WAIT.
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
        logFailure("setsockopt", errno);
        return false;
    }
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        logFailure("bind", errno);
        return false;
    }
    socklen_t length = sizeof address;
    // Reads back the bound address: with port 0 this is where the system's choice is learned.
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    if (::listen(socket.get(), backlog) != 0) {
        logFailure("listen", errno);
        return false;
    }
    port_ = ntohs(address.sin_port);
    // The raw value is published before ownership moves, and both before the thread starts.
    serverSocket_ = socket.get();
    socket_ = std::move(socket);

    ServiceRecord record;
    record.name = name;
    record.type = type;
    record.domain = domain;
    record.port = port_;
    ServiceDiscovery::PublishEvents events;
    events.published = [](const std::string&) {};
    events.failed = [](const std::string& reason) {
        logMessage("Service could not be published.");
        logMessage(reason);
    };
    auto service = discovery_.publish(record, std::move(events));
    // A failed publication does not fail open(): the server listens unpublished.
    if (!service) {
        logMessage("An error occurred initializing the NSNetService object.");
    }
    {
        const std::lock_guard lock(serviceMutex_);
        service_ = std::move(service);
    }
    acceptThread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void PXServer::shutdown() {
    const int socket = serverSocket_.exchange(-1);
    if (socket >= 0) {
        // Closing a listening socket does not wake a blocked accept on Linux;
        // shutting it down does, and the -1 above tells the thread to end.
        ::shutdown(socket, SHUT_RDWR);
    }
    if (acceptThread_.joinable()) {
        acceptThread_.request_stop();
        acceptThread_.join();
    }
    // Closed only after the join, so the thread never accepts on a descriptor that was closed or
    // reused.
    socket_.reset();
    std::shared_ptr<ServicePublication> service;
    {
        const std::lock_guard lock(serviceMutex_);
        // Moved out under the lock and released when the local goes at the end of the function, so
        // the publication is withdrawn outside the mutex.
        service = std::move(service_);
    }
}

std::shared_ptr<ServicePublication> PXServer::service() const {
    const std::lock_guard lock(serviceMutex_);
    return service_;
}

void PXServer::accept(std::unique_ptr<PXStream>) {}

void PXServer::run(std::stop_token stop) {
    // Read once: socket_ is not reset before this thread is joined.
    const int socket = socket_.get();
    while (true) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int client =
            ::accept4(socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (client < 0) {
            const int error = errno;
            // Checked before the error: once shutdown has begun, every failure means stop.
            if (serverSocket_.load() < 0 || stop.stop_requested()) {
                return;
            }
            // An interrupted call or a client gone before acceptance is retried at once, unlogged.
            if (error == EINTR || error == ECONNABORTED) {
                continue;
            }
            logFailure("accept", error);
            if (!pauseAfterFailure(stop)) {
                return;
            }
            continue;
        }
        // A peer that vanishes without closing frees its place in time.
        enableKeepAlive(client);
        accept(PXStream::initWithHandle(client));
    }
}

bool PXServer::pauseAfterFailure(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate never holds, so only the pause running out or a stop request ends the wait;
    // condition_variable_any wakes on the stop token.
    woken.wait_for(lock, stop, failurePause, [] { return false; });
    return !stop.stop_requested();
}
