#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "drivers/mounts/LXTelescope.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/testsupport/LXFakeController.h"
#include "tests/testsupport/RecordingMountDelegate.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"

// An LX200 mount against the scripted controller, on the manual clock. Replies
// are awaited one second at most, the flush before each exchange 20 ms, and the
// pauses after rate commands, gotos and syncs are off unless a test sets them.
// The controller acknowledges with "A", names itself "LX200 GPS" and reports
// 12:00:00 / +45*00'00 to position queries.
class LXMountFixture {
  protected:
    explicit LXMountFixture(LXFakeController::Line line) : fake(line) {
        auto& settings = env.settings();
        settings.setInteger("serialTimeout", 1);
        settings.setInteger("lxFlushTimeout", 20000);
        settings.setInteger("lxDelay", 0);
        settings.setBool("setSiteCoordinates", false);
        fake.configure(settings);
        fake.answer("\x06", "A");
        fake.answer(":GVP#", "LX200 GPS#");
        fake.answer(":GR#", "12:00:00#");
        fake.answer(":GD#", "+45*00'00#");
    }
    ~LXMountFixture() { mount->disconnect(); }

    // Connects and waits until the first poll has run and its thread sleeps.
    void connect() {
        const uint64_t sleeps = clock->sleepsBegun();
        ASSERT_TRUE(mount->connect(delegate));
        ASSERT_TRUE(clock->waitForSleeps(sleeps + 1, 1));
    }
    // Connects without identification and forgets the first poll's commands.
    void connectSimple() {
        env.settings().setBool("useSimpleLX", true);
        connect();
        fake.clear();
    }
    // The controller names itself "Autostar" and answers the queries that follow.
    void answerAsAutostar() {
        fake.answer(":GVP#", "Autostar#");
        for (const char* query : {":Gt#", ":Gg#", ":GC#", ":GL#", ":ED#", ":GVN#", ":GW#"}) {
            fake.answer(query, "#");
        }
    }
    // Runs one more poll.
    void poll() { ASSERT_TRUE(clock->step(std::chrono::seconds(1))); }

    // Ends a series of writes with a marker command and returns the commands the
    // controller received before it (writes read no reply, so there is nothing
    // else to wait for).
    std::vector<std::string> writtenUpToMarker() {
        mount->stop();
        EXPECT_TRUE(fake.waitForCommand(":Q#"));
        auto texts = fake.texts();
        EXPECT_EQ(texts.back(), ":Q#");
        texts.pop_back();
        return texts;
    }

    TestEnvironment env;
    std::shared_ptr<SteppingClock> clock = installSteppingClock(env.clock());
    LogCapture log;
    LXFakeController fake;
    std::shared_ptr<RecordingMountDelegate> delegate = std::make_shared<RecordingMountDelegate>();
    std::shared_ptr<LXTelescope> mount = std::make_shared<LXTelescope>();
};

// The fixture on TCP.
class LXMountTest : public LXMountFixture, public testing::Test {
  protected:
    LXMountTest() : LXMountFixture(LXFakeController::Line::Loopback) {}
};

// The fixture on the transport the test parameter names.
class LXMountLineTest : public LXMountFixture,
                        public testing::TestWithParam<LXFakeController::Line> {
  protected:
    LXMountLineTest() : LXMountFixture(GetParam()) {}
};

inline std::string lineName(const testing::TestParamInfo<LXFakeController::Line>& info) {
    return info.param == LXFakeController::Line::PseudoTerminal ? "PseudoTerminal" : "TCP";
}

#define INSTANTIATE_ON_BOTH_LINES(suite)                                                           \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        Lines, suite,                                                                              \
        testing::Values(LXFakeController::Line::PseudoTerminal, LXFakeController::Line::Loopback), \
        lineName)
