#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "support/UniqueDescriptor.h"
#include "tests/testsupport/TestThread.h"

// Scripted counterparts for the byte streams. All traffic stays on this host.

// Sends bytes on a descriptor (test side); false when the write fails.
bool sendBytes(int descriptor, std::string_view bytes);
// Reads exactly count bytes from a descriptor, giving up after the timeout or
// when stop is requested; returns what arrived.
std::string receiveBytes(int descriptor, size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30),
                         std::stop_token stop = {});
// Reads, without waiting, whatever has arrived on a socket.
std::string availableBytes(int socket);

// A pseudo-terminal pair: the code under test opens devicePath() as its serial
// port, the test plays the device on the controller side.
class PseudoTerminal {
  public:
    // Raw: the line passes bytes unchanged from the start, so bytes sent before
    // the code under test configures the port are not echoed or edited.
    // Cooked: the system's default terminal settings.
    enum class Line { Raw, Cooked };

    explicit PseudoTerminal(Line line = Line::Raw);

    const std::string& devicePath() const { return devicePath_; }
    bool send(std::string_view bytes) const { return sendBytes(controller_.get(), bytes); }
    // Sends the bytes for a reader that starts afterwards, and returns once all of
    // them wait on the device side (the system hands them over in the background),
    // so that a reader that gives up after a short quiet time finds them there.
    // False when they are not there within a generous limit. Not while another
    // reader takes bytes from the device side.
    bool sendAhead(std::string_view bytes) const;
    std::string receive(size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        return receiveBytes(controller_.get(), count, timeout);
    }
    // The controller side, for a peer that waits on it itself.
    int controller() const { return controller_.get(); }
    // Closes the controller side: the device side then reads an error.
    void hangUp() { controller_.reset(); }

  private:
    UniqueDescriptor controller_;
    UniqueDescriptor device_;
    std::string devicePath_;
};

// One accepted connection as seen by a peer script.
class PeerConnection {
  public:
    PeerConnection(UniqueDescriptor socket, std::stop_token stop)
        : socket_(std::move(socket)), stop_(std::move(stop)) {}

    bool send(std::string_view bytes) const { return sendBytes(socket_.get(), bytes); }
    // Sends one byte at a time with the pause before each but the first.
    void trickle(std::string_view bytes, std::chrono::milliseconds pause) const;
    std::string receive(size_t count) const {
        return receiveBytes(socket_.get(), count, std::chrono::seconds(30), stop_);
    }
    // Keeps the connection open and silent until the peer is told to stop.
    void holdOpen() const;
    void close() { socket_.reset(); }

  private:
    UniqueDescriptor socket_;
    std::stop_token stop_;
};

// A TCP socket listening on 127.0.0.1 at a port the system picks. With a
// backlog of 0 the system completes one connection that nobody accepts and
// leaves the next ones hanging in their connect.
class LoopbackListener {
  public:
    explicit LoopbackListener(int backlog = 4);

    bool listening() const { return static_cast<bool>(socket_); }
    int port() const { return port_; }
    // The next connection, or none when none arrives within the timeout.
    UniqueDescriptor accept(std::chrono::milliseconds timeout) const;

  private:
    UniqueDescriptor socket_;
    int port_ = 0;
};

// A TCP port on 127.0.0.1 where nothing listens: a socket is bound to it but does
// not listen, so connections to it are refused, and no other socket (another
// test process's listener included) can take the port while this object lives.
class RefusingLoopbackPort {
  public:
    RefusingLoopbackPort();

    int port() const { return port_; }

  private:
    UniqueDescriptor socket_;
    int port_ = 0;
};

// A TCP peer listening on 127.0.0.1 that accepts one connection and runs the
// script on it in its own thread; the connection closes when the script
// returns. Destruction stops and joins the thread. The waits for the script have
// the tests' safety limit (TestThread).
class LoopbackPeer {
  public:
    using Script = std::function<void(PeerConnection&)>;

    explicit LoopbackPeer(Script script);

    int port() const { return listener_.port(); }
    // Waits until the script has returned (and the connection is closed).
    void finish() { thread_.join("the loopback peer's script did not end"); }

  private:
    LoopbackListener listener_;
    TestThread thread_;
};
