#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/Clock.h"
#include "support/Settings.h"
#include "support/UniqueDescriptor.h"
#include "tests/testsupport/StreamPeers.h"

// A scripted LX200 hand controller for mount tests, on a pseudo-terminal or on a
// TCP port of 127.0.0.1.
//
// It reads commands (the acknowledge byte 0x06 alone, every other command up to
// and including "#"), records each with the time of the current clock, and
// writes back the bytes its answer table gives for it, as they stand: a reply
// carries its own "#", and a refusal its reason after the digit. A command the
// table does not name gets no answer, so the mount's read times out (tests set
// "serialTimeout" to 1).
//
// Over TCP it accepts any number of connections and serves the newest; over the
// pseudo-terminal the mount may open and close the device as often as it likes.
class LXFakeController {
  public:
    enum class Line { PseudoTerminal, Loopback };

    struct Command {
        std::string text;
        Clock::TimePoint time;
    };

    explicit LXFakeController(Line line);
    ~LXFakeController();
    LXFakeController(const LXFakeController&) = delete;
    LXFakeController& operator=(const LXFakeController&) = delete;

    Line line() const { return line_; }

    // Points the mount settings at this controller: "lxSerial" for the
    // pseudo-terminal, "useRemoteLX", "lxHost" and "lxPort" for TCP.
    void configure(Settings& settings) const;

    // Sets or replaces the answer to a command (bytes written back as they stand).
    void answer(const std::string& command, std::string reply);
    // The command gets no answer from now on.
    void silence(const std::string& command);
    // Ends the line (see hangUp) as soon as the command arrives, instead of answering.
    void hangUpOn(const std::string& command);

    // Every command received so far, in order.
    std::vector<Command> commands() const;
    std::vector<std::string> texts() const;
    // Waits (real time) until `count` commands have been received in all.
    bool waitForCommands(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits (real time) until the command has been received.
    bool waitForCommand(const std::string& command,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Forgets the commands received so far.
    void clear();

    // TCP connections accepted so far (0 on the pseudo-terminal).
    int connections() const;
    // Ends the line: the TCP connection closes, the pseudo-terminal hangs up. The
    // mount's later writes fail.
    void hangUp();

  private:
    void serve(std::stop_token stop);
    int lineDescriptor() const;
    void endLine();
    void take(const char* bytes, size_t count);
    void received(std::string command);

    const Line line_;
    std::optional<PseudoTerminal> terminal_;
    std::optional<LoopbackListener> listener_;
    UniqueDescriptor connection_;  // TCP only; used by the serving thread

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::string> answers_;
    std::optional<std::string> hangUpCommand_;
    std::vector<Command> commands_;
    std::string partial_;  // bytes of a command still without its "#"
    int connections_ = 0;
    bool hangUpRequested_ = false;

    // Declared last: stopped and joined before the fields it uses go.
    std::jthread thread_;
};
