#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "support/Log.h"
#include "tests/testsupport/FakeHandController.h"
#include "tests/testsupport/RecordingMountDelegate.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"

// A mount against its scripted hand controller, on the manual clock. Replies are
// awaited one second at most.
template <class Mount, class Fake>
class MountFixture {
  protected:
    using Line = FakeHandController::Line;

    explicit MountFixture(Line line) : fake(line) {
        env.settings().setInteger("serialTimeout", 1);
        fake.configure(env.settings());
    }
    ~MountFixture() { mount->disconnect(); }

    // Connects and waits until the first poll has run and its thread sleeps.
    void connect() {
        const uint64_t sleeps = clock->sleepsBegun();
        ASSERT_TRUE(mount->connect(delegate));
        ASSERT_TRUE(clock->waitForSleeps(sleeps + 1, 1));
    }
    // Runs one more poll.
    void poll() { ASSERT_TRUE(clock->step(std::chrono::seconds(1))); }

    TestEnvironment env;
    std::shared_ptr<SteppingClock> clock = installSteppingClock(env.clock());
    LogCapture log;
    Fake fake;
    std::shared_ptr<RecordingMountDelegate> delegate = std::make_shared<RecordingMountDelegate>();
    std::shared_ptr<Mount> mount = std::make_shared<Mount>();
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
