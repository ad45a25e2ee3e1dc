#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "drivers/mounts/MountLink.h"
#include "support/Clock.h"
#include "support/Settings.h"
#include "support/UniqueDescriptor.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestThread.h"

// A scripted hand controller for mount tests, on a pseudo-terminal or on a TCP
// port of 127.0.0.1.
//
// It cuts the bytes it reads into commands by the framing it is given, records
// each with the time of the current clock, and writes back the bytes its answer
// table gives for it, as they stand: a reply carries its own "#". A command the
// table does not name gets no answer, so the mount's read times out (tests set
// "serialTimeout" to a few seconds).
//
// Over TCP it accepts any number of connections and serves the newest; over the
// pseudo-terminal the mount may open and close the device as often as it likes.
class FakeHandController {
  public:
    enum class Line { PseudoTerminal, Loopback };

    struct Command {
        std::string text;
        Clock::TimePoint time;
    };

    // True when the bytes received since the last command form a whole command.
    using Framing = std::function<bool(std::string_view pending)>;

    // `keys` are the mount settings that configure() points at this controller.
    FakeHandController(Line line, Framing framing, MountLinkKeys keys);
    ~FakeHandController();
    FakeHandController(const FakeHandController&) = delete;
    FakeHandController& operator=(const FakeHandController&) = delete;

    Line line() const { return line_; }
    const MountLinkKeys& keys() const { return keys_; }

    // Points the mount settings at this controller: the serial device for the
    // pseudo-terminal, the remote switch, host and port for TCP.
    void configure(Settings& settings) const;
    // The device the mount opens, on the pseudo-terminal (empty on TCP).
    std::string devicePath() const;

    // Sets or replaces the answer to a command (bytes written back as they stand).
    void answer(const std::string& command, std::string reply);
    // The answer to every command that begins with the prefix and has no answer
    // of its own (the longest such prefix wins).
    void answerStartingWith(const std::string& prefix, std::string reply);
    // The command gets no answer of its own from now on.
    void silence(const std::string& command);
    // Ends the line (see hangUp) as soon as the command arrives, instead of answering.
    void hangUpOn(const std::string& command);
    // Answers the command by sending `byte` over and over, one every `pause` (real
    // time), never ending the reply, until the next command arrives.
    void trickleOn(const std::string& command, char byte, std::chrono::milliseconds pause);
    // Waits (real time) until `count` bytes have been trickled in all.
    bool waitForTrickled(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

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
    // Waits (real time) until the mount has closed its end of the last TCP
    // connection and this side has closed it too; at once on the pseudo-terminal.
    bool waitForMountToHangUp(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Ends the line: the TCP connection closes, the pseudo-terminal hangs up. The
    // mount's later writes fail. The test fails should the line not end within
    // the safety limit (kEventuallyLimit).
    void hangUp();

  private:
    void serve(std::stop_token stop);
    int lineDescriptor() const;
    void endLine();
    void take(const char* bytes, size_t count);
    void received(std::string command);
    const std::string* answerTo(const std::string& command) const;

    const Line line_;
    const Framing framing_;
    const MountLinkKeys keys_;
    std::optional<PseudoTerminal> terminal_;
    std::optional<LoopbackListener> listener_;
    UniqueDescriptor connection_;  // TCP only; used by the serving thread

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::string> answers_;
    std::map<std::string, std::string> prefixAnswers_;
    std::optional<std::string> hangUpCommand_;
    struct Trickle {
        char byte;
        std::chrono::milliseconds pause;
    };
    std::map<std::string, Trickle> trickles_;
    // The trickle under way, and when its next byte is due; serving thread only.
    std::optional<Trickle> trickling_;
    std::chrono::steady_clock::time_point nextTrickle_;
    size_t trickled_ = 0;
    std::vector<Command> commands_;
    std::string partial_;  // bytes of a command not yet whole
    int connections_ = 0;
    bool connectionOpen_ = false;
    bool hangUpRequested_ = false;

    // Declared last: stopped and joined before the fields it uses go.
    TestThread thread_;
};

// The LX200 controller: a command is the acknowledge byte 0x06 alone, or bytes
// up to and including "#"; a refusal carries its reason after the digit.
class LXFakeController : public FakeHandController {
  public:
    explicit LXFakeController(Line line);
};

// The NexStar / SynScan controller: commands have no terminator, so they are
// cut by length: "K" and the echo character, "R" or "S" and nine characters,
// eight bytes of a pass-through message (beginning with 0x50), one character
// for every other command ("V", "m", "J", "E", "M", ...).
class NexStarFakeController : public FakeHandController {
  public:
    explicit NexStarFakeController(Line line);

    // Answers as a Celestron hand controller with firmware 4.11 (it guides, syncs
    // and names its model) on a "CGEM DX" (14), aligned, pointing at 12 h / +90
    // degrees; goto, sync, cancel and pass-through messages get a bare "#".
    void answerAsAlignedCelestron();
};

// The bytes of a pass-through message or a binary reply, as the controller sees them.
std::string bytes(std::initializer_list<int> values);
