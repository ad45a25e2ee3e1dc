/*
 * Gives tests byte-stream counterparts on this host: a pseudo-terminal pair whose controller side
 * the test plays, a loopback listener, a port that is bound but refuses connections, and a peer
 * that runs a script on one accepted connection in its own thread. Writes go through sendBytes and
 * reads through receiveBytes. receiveBytes polls in 20 ms slices, so a deadline or a stop request
 * ends the wait. LoopbackPeer's thread likewise accepts in 20 ms slices until it is stopped.
 */
#include "tests/testsupport/StreamPeers.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

using namespace std::chrono_literals;

namespace {

// True only when poll reports the descriptor readable within the timeout; a timeout (0) and an
// error (-1) both give false.
bool readableWithin(int descriptor, std::chrono::milliseconds timeout) {
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

bool sendBytes(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal that
        // would end the test program.
        const ssize_t sent = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // The pseudo-terminal controller is not a socket, so send fails there with ENOTSOCK and
        // the same bytes go through write instead.
        const ssize_t count =
            sent < 0 && errno == ENOTSOCK ? ::write(descriptor, bytes.data(), bytes.size()) : sent;
        if (count < 0) {
            // An interrupted call is retried with the same remaining bytes.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // After a partial write the rest stays in the view for the next pass.
        bytes.remove_prefix(static_cast<size_t>(count));
    }
    return true;
}

std::string receiveBytes(int descriptor, size_t count, std::chrono::milliseconds timeout,
                         std::stop_token stop) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The stop request and the deadline are checked on each pass, so neither is noticed more than
    // one 20 ms poll late.
    while (bytes.size() < count && !stop.stop_requested() &&
           std::chrono::steady_clock::now() < deadline) {
        if (!readableWithin(descriptor, 20ms)) {
            continue;
        }
        char buffer[4096];
        // Asks for no more than what is still missing, so bytes beyond count stay on the
        // descriptor for the next reader; with count 10 and 7 received, it reads at most 3.
        const size_t wanted = std::min(sizeof buffer, count - bytes.size());
        const ssize_t piece = ::read(descriptor, buffer, wanted);
        // 0 means the other side closed and a negative value is an error; either way the bytes so
        // far are returned, possibly fewer than count.
        if (piece <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(piece));
    }
    return bytes;
}

PseudoTerminal::PseudoTerminal(Line line) {
    int controller = -1;
    int device = -1;
    char name[256] = {};
    // On failure the descriptors stay empty and the test is marked failed, but construction still
    // returns normally.
    if (::openpty(&controller, &device, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed: " << errno;
        return;
    }
    controller_.reset(controller);
    device_.reset(device);
    devicePath_ = name;
    // Cooked keeps the settings openpty gave the line.
    if (line == Line::Cooked) {
        return;
    }
    termios options{};
    if (::tcgetattr(device, &options) != 0) {
        ADD_FAILURE() << "cannot read the pseudo-terminal settings: " << errno;
        return;
    }
    ::cfmakeraw(&options);
    // cfmakeraw turns off echo, line editing and character translation; TCSANOW applies this to
    // the device side at once.
    if (::tcsetattr(device, TCSANOW, &options) != 0) {
        ADD_FAILURE() << "cannot make the pseudo-terminal raw: " << errno;
    }
}

void PeerConnection::trickle(std::string_view bytes, std::chrono::milliseconds pause) const {
    // The stop is checked before each byte, so a stopped peer sends nothing more.
    for (size_t index = 0; index < bytes.size() && !stop_.stop_requested(); ++index) {
        if (index > 0) {
            std::this_thread::sleep_for(pause);
        }
        send(bytes.substr(index, 1));
    }
}

void PeerConnection::holdOpen() const {
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    // The predicate never holds and nothing else can notify this local variable, so the wait ends
    // only when the stop token is requested.
    stopped.wait(lock, stop_, [] { return false; });
}

bool PseudoTerminal::sendAhead(std::string_view bytes) const {
    int waiting = 0;
    // FIONREAD on the device side counts the bytes that have arrived but not been read; the count
    // taken before sending is the baseline.
    if (::ioctl(device_.get(), FIONREAD, &waiting) != 0 || !send(bytes)) {
        return false;
    }
    // With 3 bytes already waiting and 5 sent, this returns once 8 are waiting.
    const size_t wanted = static_cast<size_t>(waiting) + bytes.size();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (::ioctl(device_.get(), FIONREAD, &waiting) == 0) {
        if (static_cast<size_t>(waiting) >= wanted) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        // Polls every millisecond; an ioctl error or 30 s without reaching the total gives false.
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

LoopbackListener::LoopbackListener(int backlog)
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Value-initialization leaves sin_port at zero, so bind lets the system pick a free port, and
    // getsockname then reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (!socket_ || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(socket_.get(), backlog) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ADD_FAILURE() << "cannot listen on the loopback interface: " << errno;
        // Emptying the socket makes listening() false and makes accept() return no descriptor.
        socket_.reset();
        return;
    }
    port_ = ntohs(address.sin_port);
}

UniqueDescriptor LoopbackListener::accept(std::chrono::milliseconds timeout) const {
    // Waits for a pending connection first, so that accept4 does not block past the timeout.
    if (!socket_ || !readableWithin(socket_.get(), timeout)) {
        return {};
    }
    return UniqueDescriptor(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

RefusingLoopbackPort::RefusingLoopbackPort()
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Unlike LoopbackListener, there is no listen call.
    if (!socket_ || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ADD_FAILURE() << "cannot bind a port on the loopback interface: " << errno;
        socket_.reset();
        return;
    }
    port_ = ntohs(address.sin_port);
}

LoopbackPeer::LoopbackPeer(Script script) {
    // Without a listener no thread starts, so finish() returns at once.
    if (!listener_.listening()) {
        return;
    }
    thread_ = TestThread([this, script = std::move(script)](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // The short accept timeout lets the loop see a stop request within 20 ms.
            UniqueDescriptor socket = listener_.accept(20ms);
            if (!socket) {
                continue;
            }
            PeerConnection connection(std::move(socket), stop);
            script(connection);
            // Only the first connection runs the script; returning destroys the connection and
            // closes its socket.
            return;
        }
    });
}

std::string availableBytes(int socket) {
    std::string bytes;
    char buffer[4096];
    ssize_t count;
    // MSG_DONTWAIT makes recv fail with EAGAIN once nothing more has arrived, and a closed peer
    // gives 0; either ends the loop.
    while ((count = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        bytes.append(buffer, static_cast<size_t>(count));
    }
    return bytes;
}
