#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/testsupport/FakeHandController.h"
#include "tests/testsupport/OpenDescriptors.h"
#include "tests/testsupport/RecordingMountDelegate.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"

// A mount against its scripted hand controller, on the manual clock. Replies are
// awaited one second at most. `pollCommands` are the commands of the mount's
// position poll, which the checks of other traffic leave out.
template <class Mount, class Fake>
class MountFixture {
  protected:
    using Line = FakeHandController::Line;
    using Message = RecordingMountDelegate::Message;

    MountFixture(Line line, std::vector<std::string> pollCommands)
        : fake(line), pollCommands_(std::move(pollCommands)) {
        env.settings().setInteger("serialTimeout", 1);
        fake.configure(env.settings());
    }
    ~MountFixture() { mount->disconnect(); }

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

    // Sends one guide pulse and checks it: the controller receives `commands`
    // (polls aside) at the moment of the call; guiding is reported true at once
    // and false once `length` has passed on the clock, not a microsecond before.
    void expectPulse(double ra, double dec, const std::vector<std::string>& commands,
                     std::chrono::microseconds length) {
        fake.clear();
        const size_t reported = delegate->guiding().size();
        const auto start = env.clock().now();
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
        env.clock().advance(length - std::chrono::microseconds(1));
        EXPECT_EQ(delegate->guiding().size(), reported + 1);
        env.clock().advance(std::chrono::microseconds(1));
        ASSERT_TRUE(delegate->waitForGuiding(reported + 2));
        EXPECT_FALSE(delegate->guiding().back());
        drainBackgroundQueue();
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
            drainBackgroundQueue();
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
