#include "support/TcpConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <optional>

namespace {

struct AddressListDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

std::optional<sockaddr_in> firstIPv4Address(const std::string& host) {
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
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
    return address;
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
    pollfd entry{socket, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof error;
    return ready > 0 && ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
           error == 0;
}

}  // namespace

UniqueDescriptor connectToHost(const std::string& host, int port) {
    if (port < 0 || port > 65535) {
        return {};
    }
    std::optional<sockaddr_in> address = firstIPv4Address(host);
    if (!address) {
        return {};
    }
    address->sin_port = htons(static_cast<uint16_t>(port));
    UniqueDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        return {};
    }
    if (!connectCompletes(socket.get(), *address)) {
        return {};
    }
    return socket;
}
