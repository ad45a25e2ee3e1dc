/*
 * Exercises a simulated telescope mount whose tick thread runs on a stepping clock. Each
 * one-second step runs one tick, and the tick posts its position reports to the main queue.
 * Running the test loop's pending work delivers those reports to a recording delegate, where the
 * test collects them. The fixture counts alert sounds so tests can check goto arrivals, and it
 * tears down by disconnecting before it clears the sound handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "simulators/AlertSound.h"
#include "simulators/SITelescope.h"
#include "simulators/SITelescopeDriver.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/testsupport/RecordingDriverDelegate.h"
#include "tests/testsupport/RecordingMountDelegate.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;

namespace {

using Position = RecordingMountDelegate::Position;

class SITelescopeTest : public testing::Test {
  protected:
    SITelescopeTest() {
        // Every alert sound adds one; tests read this count to tell a goto that arrived from one
        // that was stopped.
        setAlertSoundHandler([this] { ++beeps; });
    }
    ~SITelescopeTest() override {
        // Disconnecting first ends the tick thread before the handler that captures this fixture
        // is removed; a second disconnect adds no further report, as the first test shows.
        mount->disconnect();
        setAlertSoundHandler({});
    }

    // Connects and waits until the first tick has run and the thread sleeps.
    void connect() {
        ASSERT_TRUE(mount->connect(delegate));
        ASSERT_TRUE(clock->waitForSleeps(1, 1));
        env.loop().runPending();
        // Drops the start-position report, so a test sees only what its own calls and ticks
        // produce.
        delegate->takePositions();
    }

    // Runs one tick and delivers what it posted to the main queue.
    std::vector<Position> tick() {
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void.
        EXPECT_TRUE(clock->step(1s));
        env.loop().runPending();
        return delegate->takePositions();
    }

    TestEnvironment env;
    // Members initialise in declaration order, so env exists before its clock is wrapped here.
    std::shared_ptr<SteppingClock> clock = installSteppingClock(env.clock());
    std::shared_ptr<SITelescope> mount = std::make_shared<SITelescope>();
    std::shared_ptr<RecordingMountDelegate> delegate = std::make_shared<RecordingMountDelegate>();
    std::atomic<int> beeps = 0;
};

// Positions are floating sums such as 23 + 3 × 0.3, so each axis is compared within 1e-9; a size
// mismatch returns from this helper only, not from the test.
void expectPositions(const std::vector<Position>& actual, const std::vector<Position>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].ra, expected[i].ra, 1e-9) << "report " << i;
        EXPECT_NEAR(actual[i].dec, expected[i].dec, 1e-9) << "report " << i;
    }
}

}  // namespace

// The start position of 0 h, 90° is already recorded when connect returns, before any loop run.
TEST_F(SITelescopeTest, ConnectReportsStartPositionAndDisconnectReportsOnce) {
    LogCapture log;
    ASSERT_TRUE(mount->connect(delegate));
    EXPECT_EQ(delegate->connected(), std::vector<bool>{true});
    expectPositions(delegate->takePositions(), {{0, 90}});

    mount->disconnect();
    mount->disconnect();
    EXPECT_EQ(delegate->connected(), (std::vector<bool>{true, false}));
    EXPECT_EQ(mount->delegate(), nullptr);
    EXPECT_TRUE(log.contains("Thread for <SITelescope: "));
    EXPECT_TRUE(log.contains(" finished"));
    EXPECT_EQ(mount->name(), "Telescope Simulator");
    EXPECT_TRUE(mount->canGuide());
}

// The goto moves RA 0.3 h and Dec 5° per tick. Going from 23 h to 1 h takes the 2 h path through 0
// rather than the 22 h path back. Dec goes 0, 5, 10, and then snaps to 12 because 2° is less than
// a step. RA goes 23.9, 0.2, 0.5, 0.8, and then snaps to 1 because 0.2 h is less than 0.3 h.
TEST_F(SITelescopeTest, GotoTakesTheShortWayThroughZeroHoursAndSnapsEachAxis) {
    connect();
    mount->syncTo(23, 0);
    expectPositions(delegate->takePositions(), {{23, 0}});
    mount->slewTo(1, 12);

    expectPositions(tick(), {{23.3, 5}});
    expectPositions(tick(), {{23.6, 10}});
    expectPositions(tick(), {{23.9, 12}});  // Dec snaps on the third tick
    expectPositions(tick(), {{0.2, 12}});   // RA wraps through 24 h
    expectPositions(tick(), {{0.5, 12}});
    expectPositions(tick(), {{0.8, 12}});
    EXPECT_EQ(beeps, 0);
    expectPositions(tick(), {{1, 12}});  // arrival on the seventh tick
    EXPECT_EQ(beeps, 1);
    // After arrival the mount is still, so a tick posts nothing and no second beep sounds.
    expectPositions(tick(), {});
    EXPECT_EQ(beeps, 1);
}

// The distance is zero, so the first tick snaps both axes, reports once and beeps.
TEST_F(SITelescopeTest, GotoToTheCurrentPositionEndsAtTheNextTick) {
    connect();
    mount->slewTo(0, 90);
    expectPositions(tick(), {{0, 90}});
    EXPECT_EQ(beeps, 1);
    expectPositions(tick(), {});
}

// The park target is 0 h, 90°; from 0.2 h, 80° it takes three ticks.
TEST_F(SITelescopeTest, ParkGoesToZeroHoursAndThePole) {
    connect();
    mount->syncTo(0.2, 80);
    delegate->takePositions();
    mount->park();
    expectPositions(tick(), {{0, 85}});  // RA snaps at once, Dec moves 5 degrees
    expectPositions(tick(), {{0, 90}});  // a distance equal to the step is one more step
    EXPECT_EQ(beeps, 0);
    expectPositions(tick(), {{0, 90}});  // then the axis snaps and the goto ends
    EXPECT_EQ(beeps, 1);
}

TEST_F(SITelescopeTest, StillMountSendsNothing) {
    connect();
    for (int i = 0; i < 3; ++i) {
        expectPositions(tick(), {});
    }
    EXPECT_EQ(beeps, 0);
}

// Each case gives the rate passed to slewRA or slewDec and the expected move per tick: RA 2 gives
// 0.04 h, RA 1 gives 0.02 h, Dec 1 gives 0.3° and Dec −3 gives −1.2°. A rate of 0 stops the axis,
// so the next tick reports nothing.
TEST_F(SITelescopeTest, ManualSlewRates) {
    struct Case {
        bool raAxis;
        double step;
        double perTick;
    };
    const Case cases[] = {
        {true, 2, 0.04}, {true, -2, -0.04}, {true, 1, 0.02}, {false, 1, 0.3}, {false, -3, -1.2}};
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.raAxis ? "RA " : "Dec ") << c.step);
        mount->syncTo(12, 0);
        delegate->takePositions();
        c.raAxis ? mount->slewRA(c.step) : mount->slewDec(c.step);
        const double ra = c.raAxis ? c.perTick : 0;
        const double dec = c.raAxis ? 0 : c.perTick;
        expectPositions(tick(), {{12 + ra, dec}});
        expectPositions(tick(), {{12 + 2 * ra, 2 * dec}});
        c.raAxis ? mount->slewRA(0) : mount->slewDec(0);
        expectPositions(tick(), {});
    }
    EXPECT_EQ(beeps, 0);
}

// Moving 179.9° up by 0.3° gives 180.2°, which is reported as −179.8°; the negative case mirrors
// this.
TEST_F(SITelescopeTest, DeclinationWrapsPastHalfCircle) {
    connect();
    mount->syncTo(5, 179.9);
    mount->slewDec(1);
    delegate->takePositions();
    expectPositions(tick(), {{5, -179.8}});
    mount->syncTo(5, -179.9);
    mount->slewDec(-1);
    delegate->takePositions();
    expectPositions(tick(), {{5, 179.8}});
}

TEST_F(SITelescopeTest, ManualSlewOrStopEndsAGotoWithoutBeep) {
    connect();
    mount->syncTo(0, 0);
    mount->slewTo(6, 0);
    delegate->takePositions();
    expectPositions(tick(), {{0.3, 0}});
    mount->stop();
    expectPositions(tick(), {});

    mount->slewTo(6, 0);
    expectPositions(tick(), {{0.6, 0}});
    mount->slewDec(1);  // the RA speed of the goto remains as a manual slew
    expectPositions(tick(), {{0.9, 0.3}});
    mount->track();
    expectPositions(tick(), {});
    EXPECT_EQ(beeps, 0);
}

// The pulse lasts as long as its longer axis: the −1.2 s value means 1200 ms. It is still guiding
// at 1199 ms and ends at 1200 ms, and the reported position stays 0 h, 90°.
TEST_F(SITelescopeTest, GuidePulseWaitsItsLongerAxisAndKeepsThePosition) {
    connect();
    mount->guide(0.5, -1.2);
    // The tick thread and the pulse on the background queue both sleep now.
    ASSERT_TRUE(clock->waitForSleeps(2, 2));
    EXPECT_EQ(delegate->guiding(), std::vector<bool>{true});

    // A millisecond short of its length the pulse still waits: both threads
    // sleep past that moment (the tick thread again, after its tick).
    env.clock().advance(1199ms);
    ASSERT_TRUE(clock->waitForSleepsBeyond(env.clock().now(), 2)) << "the pulse ended early";
    EXPECT_EQ(delegate->guiding(), std::vector<bool>{true});
    env.clock().advance(1ms);
    env.drainBackground();
    EXPECT_EQ(delegate->guiding(), (std::vector<bool>{true, false}));
    EXPECT_EQ(mount->ra(), 0);
    EXPECT_EQ(mount->dec(), 90);
}

// The mount is never connected, so the pulse has no delegate to tell.
TEST_F(SITelescopeTest, GuidePulseWithoutDelegateSendsNothing) {
    mount->guide(1, 1);
    env.drainBackground();
    EXPECT_TRUE(delegate->guiding().empty());
}

// A second connect starts a new thread and finishes the old one, giving two "started" and one
// "finished" log lines, and it reports connected again.
TEST_F(SITelescopeTest, ReconnectReplacesTheTickThread) {
    LogCapture log;
    connect();
    ASSERT_TRUE(mount->connect(delegate));
    ASSERT_TRUE(clock->waitForSleeps(2, 1));
    int started = 0;
    int finished = 0;
    for (const std::string& line : log.lines()) {
        started += line.find(" started") != std::string::npos;
        finished += line.find(" finished") != std::string::npos;
    }
    EXPECT_EQ(started, 2);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(delegate->connected(), (std::vector<bool>{true, true}));
}

// The tick's report is already queued when the mount is released, and running the loop then
// delivers nothing.
TEST_F(SITelescopeTest, PositionReportQueuedForAReleasedMountIsDropped) {
    connect();
    mount->slewRA(1);
    ASSERT_TRUE(clock->step(1s));
    mount->disconnect();
    mount.reset();
    env.loop().runPending();
    EXPECT_TRUE(delegate->takePositions().empty());
    // A fresh mount lets the fixture's destructor call disconnect on a live object.
    mount = std::make_shared<SITelescope>();
}

// The driver adds no device on creation, and the mount lists one supported port.
TEST(SITelescopeDriver, NameAndNoDevice) {
    const auto delegate = std::make_shared<RecordingDriverDelegate>();
    const auto driver = PXDriver::create<SITelescopeDriver>(delegate);
    EXPECT_EQ(driver->name(), "Telescope Simulator Driver");
    EXPECT_TRUE(delegate->added.empty());
    EXPECT_EQ(SITelescope::supportedPorts(), std::vector<std::string>{"usbserial-Simulator"});
}
