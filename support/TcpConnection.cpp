/*
 * Opens outgoing IPv4 TCP connections with keep-alive on. Both connectToHost forms resolve through
 * targetAddress, create a close-on-exec socket and end with enableKeepAlive, and any failure gives
 * an empty UniqueDescriptor. The blocking form polls for the outcome when a signal interrupts
 * connect. The timed form connects non-blocking, waits in connectFinishes on the socket and on an
 * eventfd that a stop request writes to, then makes the socket blocking again.
 */
#include "support/TcpConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace {

struct AddressListDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

std::optional<sockaddr_in> firstIPv4Address(const std::string& host) {
    // c_str would cut such a name at the NUL and resolve a different host, so it is refused.
    if (host.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Only the first entry is used; the AF_INET hint makes its ai_addr a sockaddr_in.
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
    return address;
}

std::optional<sockaddr_in> targetAddress(const std::string& host, int port) {
    if (port < 0 || port > 65535) {
        return std::nullopt;
    }
    std::optional<sockaddr_in> address = firstIPv4Address(host);
    if (address) {
        address->sin_port = htons(static_cast<uint16_t>(port));
    }
    return address;
}

bool socketErrorIsClear(int socket) {
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the outcome of a connect that ran in the background; zero means it connected.
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// A connect that a signal interrupts goes on in the background: wait for its
// outcome instead of starting it again.
bool connectCompletes(int socket, const sockaddr_in& address) {
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    if (errno != EINTR) {
        return false;
    }
    // The socket becomes writable once the pending connect ends, whether it succeeded or failed;
    // timeout -1 waits without bound.
    pollfd entry{socket, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && socketErrorIsClear(socket);
}

// Waits for a non-blocking connect to finish, for the deadline to pass or for
// the wake descriptor to become readable (a stop). True when it connected.
bool connectFinishes(int socket, int wake, std::chrono::steady_clock::time_point deadline) {
    pollfd entries[2] = {{socket, POLLOUT, 0}, {wake, POLLIN, 0}};
    for (;;) {
        // Rounding up turns 0.4 ms left into a 1 ms poll instead of 0, which would give up before
        // the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const int ready =
            ::poll(entries, 2, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the poll timed out. A readable wake descriptor means a stop was requested,
        // and it wins even when the socket is writable too.
        if (ready <= 0 || (entries[1].revents & POLLIN) != 0) {
            return false;
        }
        return (entries[0].revents & POLLOUT) != 0 && socketErrorIsClear(socket);
    }
}

bool setBlocking(int socket) {
    const int flags = ::fcntl(socket, F_GETFL);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

bool enableKeepAlive(int socket) {
    const auto set = [socket](int level, int option, int value) {
        return ::setsockopt(socket, level, option, &value, sizeof value) == 0;
    };
    const auto idle = static_cast<int>(keepAliveIdle.count());
    const auto interval = static_cast<int>(keepAliveInterval.count());
    // Unacknowledged data gets as long as unanswered probes take.
    const int patience = (idle + interval * keepAliveProbes) * 1000;
    // With 10 s idle, 5 s interval and 3 probes, patience is (10 + 5 * 3) * 1000 = 25000, since
    // TCP_USER_TIMEOUT counts milliseconds.
    return set(SOL_SOCKET, SO_KEEPALIVE, 1) && set(IPPROTO_TCP, TCP_KEEPIDLE, idle) &&
           set(IPPROTO_TCP, TCP_KEEPINTVL, interval) &&
           set(IPPROTO_TCP, TCP_KEEPCNT, keepAliveProbes) &&
           set(IPPROTO_TCP, TCP_USER_TIMEOUT, patience);
}

UniqueDescriptor connectToHost(const std::string& host, int port) {
    const std::optional<sockaddr_in> address = targetAddress(host, port);
    if (!address) {
        return {};
    }
    UniqueDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket || !connectCompletes(socket.get(), *address)) {
        return {};
    }
    // A socket that refuses the keep-alive options is still returned.
    enableKeepAlive(socket.get());
    return socket;
}

UniqueDescriptor connectToHost(const std::string& host, int port, std::chrono::milliseconds timeout,
                               std::stop_token stop) {
    // The deadline is set before the lookup, so resolver time counts against the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::optional<sockaddr_in> address = targetAddress(host, port);
    if (!address || stop.stop_requested()) {
        return {};
    }
    UniqueDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const UniqueDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!socket || !wake) {
        return {};
    }
    // If a stop was already requested, this runs at once. wake is declared first, so it outlives
    // the callback.
    const std::stop_callback onStop(stop, [&wake] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
    });
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
        0) {
        // With EINPROGRESS or EINTR the connect goes on in the background, so its outcome is
        // awaited.
        if ((errno != EINPROGRESS && errno != EINTR) ||
            !connectFinishes(socket.get(), wake.get(), deadline)) {
            return {};
        }
    }
    if (!setBlocking(socket.get())) {
        return {};
    }
    enableKeepAlive(socket.get());
    return socket;
}
