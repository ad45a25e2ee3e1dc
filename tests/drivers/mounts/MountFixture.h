#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/FakeHandController.h"
#include "tests/testsupport/OpenDescriptors.h"
#include "tests/testsupport/RecordingMountDelegate.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"

// A mount against its scripted hand controller, on the manual clock. A reply's
// bytes are awaited three seconds (real time) at most: long enough that a busy
// machine does not turn a late answer into none, short enough for the tests of
// commands left unanswered. `pollCommands` are the commands of the mount's
// position poll, which the checks of other traffic leave out.
template <class Mount, class Fake>
class MountFixture {
  protected:
    using Line = FakeHandController::Line;
    using Message = RecordingMountDelegate::Message;

    MountFixture(Line line, std::vector<std::string> pollCommands)
        : fake(line), pollCommands_(std::move(pollCommands)) {
        env.settings().setInteger("serialTimeout", 3);
        fake.configure(env.settings());
    }
    // Ends promptly whatever a failed check left behind: the disconnect ends the
    // waits of a query or a pulse under way. Should it not, the test fails, and
    // the clock and the line are moved on so that teardown still ends.
    ~MountFixture() {
        auto disconnected = inBackground([this] { mount->disconnect(); });
        finished(disconnected, "disconnect waited for the mount");
        // A pulse still under way ends with the connection.
        drainsOrRelease([this] { release(); }, "a pulse went on after the disconnect",
                        kSafetyLimit);
    }

    // Connects the fixture's mount, or `device` for `recorder`, and waits until
    // the first poll has run and its thread sleeps.
    void connect() { connect(*mount, delegate); }
    void connect(Mount& device, const std::shared_ptr<RecordingMountDelegate>& recorder) {
        const uint64_t sleeps = clock->sleepsBegun();
        ASSERT_TRUE(device.connect(recorder));
        ASSERT_TRUE(clock->waitForSleeps(sleeps + 1, 1));
    }
    // Runs one more poll.
    void poll() { ASSERT_TRUE(clock->step(std::chrono::seconds(1))); }

    // Runs the operation on a thread of its own; its outcome comes through the
    // future, which finished() waits for.
    template <class Operation>
    static auto inBackground(Operation operation) {
        return std::async(std::launch::async, std::move(operation));
    }
    // True once the future is ready. The limit is only a safety net, far beyond
    // anything expected: past it the test fails, and the clock and the line are
    // moved on (the controller hangs up) so that the operation ends and the test
    // does not hang.
    template <class T>
    bool finished(std::future<T>& future, const char* failure = "the operation waited on") {
        return finishesOrRelease(
            future, [this] { release(); }, failure, kSafetyLimit);
    }
    static constexpr std::chrono::seconds kSafetyLimit{30};
    // Ends what an operation left waiting: the controller hangs up, once; the
    // clock moves on each time, as sleeps may begin after any one move of it (a
    // pulse that waited for the lock).
    void release() {
        if (!hungUp_) {
            hungUp_ = true;
            fake.hangUp();
        }
        env.clock().advance(std::chrono::hours(2));
    }
    bool hungUp_ = false;

    // Sends one guide pulse and checks it: the controller receives `commands`
    // (polls aside) at the moment of the call; guiding is reported true at once
    // and false once `length` has passed on the clock: the pulse's wait ends
    // then, not a microsecond before.
    void expectPulse(double ra, double dec, const std::vector<std::string>& commands,
                     std::chrono::microseconds length) {
        // The poll, back asleep after whatever the clock woke it for.
        ASSERT_TRUE(clock->waitForSleepsBeyond(env.clock().now(), 1));
        fake.clear();
        const size_t reported = delegate->guiding().size();
        const auto start = env.clock().now();
        const auto end = start + length;
        const auto almost = end - std::chrono::microseconds(1);
        const int pollsDue = clock->sleepersDueBy(almost);
        mount->guide(ra, dec);
        for (const auto& command : commands) {
            ASSERT_TRUE(fake.waitForCommand(command)) << command;
        }
        ASSERT_TRUE(env.clock().waitForSleepers(2));  // the poll and the pulse
        std::vector<std::string> received;
        for (const auto& command : fake.commands()) {
            if (!isPoll(command.text)) {
                received.push_back(command.text);
                EXPECT_EQ(command.time, start);
            }
        }
        EXPECT_EQ(received, commands);
        EXPECT_EQ(delegate->guiding().size(), reported + 1);
        EXPECT_EQ(clock->sleepersDueBy(almost), pollsDue) << "the pulse ends too early";
        EXPECT_GT(clock->sleepersDueBy(end), clock->sleepersDueBy(almost))
            << "the pulse ends too late";
        env.clock().advance(length);
        ASSERT_TRUE(delegate->waitForGuiding(reported + 2));
        EXPECT_FALSE(delegate->guiding().back());
        env.drainBackground();
    }

    // Connects with settings that name no reachable controller (no serial device,
    // a missing one, TCP ports that only their low 16 or 32 bits would turn into
    // the controller's): each connect fails with "Connection failed!", and a
    // pulse afterwards does nothing. `check` adds the mount's own expectations.
    template <class Check>
    void expectUnreachableSettingsToFail(Check check) {
        struct Case {
            const char* scenario;
            bool remote;
            int64_t port;
            const char* serial;
        };
        const auto& keys = fake.keys();
        const int64_t port = env.settings().integerForKey(keys.port, 0);
        const Case cases[] = {
            {"no serial device named", false, port, ""},
            {"a serial device that is missing", false, port, "/dev/velmopilot-no-such-tty"},
            {"a port beyond 32 bits", true, port + (int64_t{1} << 32), ""},
            {"a negative port beyond 32 bits", true, port - (int64_t{1} << 32), ""},
            {"a port beyond the TCP range", true, port + 65536, ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.scenario);
            env.settings().setBool(keys.useRemote, c.remote);
            env.settings().setInteger(keys.port, c.port);
            env.settings().setString(keys.serial, c.serial);
            const auto device = std::make_shared<Mount>();
            const auto recorder = std::make_shared<RecordingMountDelegate>();

            EXPECT_FALSE(device->connect(recorder));
            EXPECT_EQ(recorder->messages(), (std::vector<Message>{{true, "Connection failed!"}}));
            EXPECT_TRUE(recorder->connected().empty());
            check(*device);
            device->guide(1, 1);
            env.drainBackground();
            EXPECT_TRUE(recorder->guiding().empty());
        }
        EXPECT_EQ(fake.connections(), 0);
        EXPECT_EQ(env.clock().sleeperCount(), 0);  // no poll thread
    }

    // Connects three times and checks that each connect closed the connection
    // of the one before, and that disconnect closes the last.
    void expectReconnectsToKeepOneConnectionOpen() {
        connect();
        const size_t connected = openDescriptors();
        connect();
        connect();
        EXPECT_EQ(openDescriptors(), connected);
        mount->disconnect();
        ASSERT_TRUE(fake.waitForMountToHangUp());
        EXPECT_LT(openDescriptors(), connected);
    }

    // Long enough that a wait running out instead of being ended would show.
    static constexpr int kLongSerialTimeout = 600;

    // A connect waiting on a silent controller ends as soon as the mount is
    // disconnected or interrupted, without a report of its own.
    void expectSilenceToEndAtTheDisconnect(const std::string& first, bool interrupt) {
        env.settings().setInteger("serialTimeout", kLongSerialTimeout);
        fake.silence(first);
        auto connecting = inBackground([this] { return mount->connect(delegate); });
        // Not an assertion: the connect under way must still be ended below.
        EXPECT_TRUE(fake.waitForCommand(first));
        if (interrupt) {
            mount->interrupt();
            ASSERT_TRUE(finished(connecting));
        }
        auto disconnecting = inBackground([this] { mount->disconnect(); });
        ASSERT_TRUE(finished(disconnecting));
        ASSERT_TRUE(finished(connecting));
        EXPECT_FALSE(connecting.get());
        EXPECT_EQ(fake.texts(), std::vector<std::string>{first});
        EXPECT_TRUE(delegate->messages().empty());
        EXPECT_EQ(delegate->connected(), std::vector<bool>{false});
        EXPECT_TRUE(fake.waitForMountToHangUp());
        EXPECT_EQ(env.clock().sleeperCount(), 0);
    }

    // How a controller fails to answer a query.
    enum class NoReply { Silence, Trickle };

    // With a position query waiting on a controller that stays silent or trickles
    // a reply without ever ending it, and a long pulse under way, a disconnect
    // returns without waiting for either: the pulse ends without the clock moving.
    void expectDisconnectToEndAQueryAndAPulse(const std::string& query,
                                              NoReply noReply = NoReply::Silence) {
        env.settings().setInteger("serialTimeout", kLongSerialTimeout);
        connect();
        if (noReply == NoReply::Trickle) {
            fake.trickleOn(query, 'x', std::chrono::milliseconds(100));
        } else {
            fake.silence(query);
        }
        fake.clear();
        env.clock().advance(std::chrono::seconds(1));
        ASSERT_TRUE(fake.waitForCommand(query));
        if (noReply == NoReply::Trickle) {
            ASSERT_TRUE(fake.waitForTrickled(3));
        }
        const auto start = env.clock().now();
        mount->guide(0, 100);
        ASSERT_TRUE(delegate->waitForGuiding(1));

        auto disconnecting = inBackground([this] { mount->disconnect(); });
        ASSERT_TRUE(finished(disconnecting));
        ASSERT_TRUE(delegate->waitForGuiding(2));
        EXPECT_EQ(delegate->guiding(), (std::vector<bool>{true, false}));
        EXPECT_EQ(delegate->connected(), (std::vector<bool>{true, false}));
        EXPECT_EQ(env.clock().now(), start);
        EXPECT_EQ(env.clock().sleeperCount(), 0);
    }

    // A reply trickled without its terminator ends when its deadline (the serial
    // time-out, 1 s here) has passed on the clock, not after 1024 bytes (over
    // 100 s of trickle).
    std::future<bool> connectThroughATrickle(const std::string& command) {
        env.settings().setInteger("serialTimeout", 1);
        fake.trickleOn(command, 'x', std::chrono::milliseconds(100));
        auto connecting = inBackground([this] { return mount->connect(delegate); });
        EXPECT_TRUE(fake.waitForTrickled(3));
        env.clock().advance(std::chrono::seconds(1) - std::chrono::microseconds(1));
        const size_t commands = fake.commands().size();
        EXPECT_TRUE(fake.waitForTrickled(6));
        EXPECT_EQ(connecting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "ended before its deadline";
        EXPECT_EQ(fake.commands().size(), commands);
        env.clock().advance(std::chrono::microseconds(1));
        EXPECT_TRUE(finished(connecting));
        return connecting;
    }

    // Calls every operation that moves the mount.
    void commandEveryMotion() {
        mount->slewTo(1, 2);
        mount->syncTo(1, 2);
        mount->slewRA(2);
        mount->slewDec(-2);
        mount->stop();
        mount->track();
        mount->park();
    }

    TestEnvironment env;
    std::shared_ptr<SteppingClock> clock = installSteppingClock(env.clock());
    LogCapture log;
    Fake fake;
    std::shared_ptr<RecordingMountDelegate> delegate = std::make_shared<RecordingMountDelegate>();
    std::shared_ptr<Mount> mount = std::make_shared<Mount>();

  private:
    bool isPoll(const std::string& command) const {
        return std::find(pollCommands_.begin(), pollCommands_.end(), command) !=
               pollCommands_.end();
    }

    const std::vector<std::string> pollCommands_;
};

// A mount fixture on TCP.
template <class Fixture>
class OnLoopback : public Fixture, public testing::Test {
  protected:
    OnLoopback() : Fixture(FakeHandController::Line::Loopback) {}
};

// A mount fixture on the pseudo-terminal.
template <class Fixture>
class OnPseudoTerminal : public Fixture, public testing::Test {
  protected:
    OnPseudoTerminal() : Fixture(FakeHandController::Line::PseudoTerminal) {}
};

// A mount fixture on the line the test parameter names.
template <class Fixture>
class OnEachLine : public Fixture, public testing::TestWithParam<FakeHandController::Line> {
  protected:
    OnEachLine() : Fixture(this->GetParam()) {}
};

inline std::string lineName(const testing::TestParamInfo<FakeHandController::Line>& info) {
    return info.param == FakeHandController::Line::PseudoTerminal ? "PseudoTerminal" : "TCP";
}

#define INSTANTIATE_ON_BOTH_LINES(suite)                                               \
    INSTANTIATE_TEST_SUITE_P(Lines, suite,                                             \
                             testing::Values(FakeHandController::Line::PseudoTerminal, \
                                             FakeHandController::Line::Loopback),      \
                             lineName)
