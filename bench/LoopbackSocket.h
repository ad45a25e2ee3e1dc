#pragma once

// TCP sockets on 127.0.0.1 for benchmarks that play the peers of a server or a
// client in the same process: connecting, listening, and a reader that takes
// no notice of what it reads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>

#include "support/DescriptorIO.h"
#include "support/UniqueDescriptor.h"

// A socket connected to the port on 127.0.0.1, or an empty one when the
// connection fails. A receiveBuffer above 0 is set as SO_RCVBUF before it
// connects (a small one makes a peer that stops reading stall sooner). With
// `from` (another loopback address, "127.0.0.2"), the socket is bound to it
// first, so the server sees a peer of that address.
inline UniqueDescriptor connectLoopback(int port, int receiveBuffer = 0,
                                        const char* from = nullptr) {
    UniqueDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receiveBuffer > 0) {
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            ::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            return {};
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    return socket;
}

// Reads and drops whatever arrives until the peer ends the connection, the
// socket is shut down or reading fails. Blocks: run it on a thread of its own.
inline void readUntilEnd(int socket) {
    char buffer[65536];
    while (readSome(socket, buffer, sizeof buffer) > 0) {
    }
}

// A listener on a port of 127.0.0.1 that the system assigns.
class LoopbackListener {
  public:
    LoopbackListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_.get(), 4) != 0 ||
            ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            socket_.reset();
            return;
        }
        port_ = ntohs(address.sin_port);
    }

    // 0 when the listener could not be set up.
    int port() const { return port_; }

    // The next connection, or none within a generous bound (a minute).
    UniqueDescriptor accept() const {
        pollfd entry{socket_.get(), POLLIN, 0};
        if (::poll(&entry, 1, 60000) <= 0) {
            return {};
        }
        return UniqueDescriptor(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

  private:
    UniqueDescriptor socket_;
    int port_ = 0;
};
