/*
 * Checks the SX filter wheel driver against a fake HID wheel. The fixture plugs one wheel before
 * discovery starts, so the recording target already holds its handle when each test begins. The
 * tests cover three paths. Selections and queries must leave as two-byte output reports. Two-byte
 * input reports must come back as filter/count reports. Unplugging must remove the wheel once and
 * make later writes fail with a log line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "drivers/usb/SXWheel.h"
#include "support/Log.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeUsbEnvironment.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps every handle, removal path and report it is given; removed() also erases the handle, so
// wheels lists only wheels still present.
class RecordingWheelTarget : public SXWheelTarget {
  public:
    void added(const HIDDeviceHandle& context) override { wheels.push_back(context); }
    void removed(const HIDDeviceHandle& context) override {
        removals.push_back(context->path());
        std::erase(wheels, context);
    }
    void report(const HIDDeviceHandle& context, int filter, int filterCount) override {
        reports.emplace_back(context->path(), filter, filterCount);
    }

    std::vector<HIDDeviceHandle> wheels;
    std::vector<std::string> removals;
    std::vector<std::tuple<std::string, int, int>> reports;
};

class SXWheelTest : public ::testing::Test {
  protected:
    // Plugging before discovery starts lets the first test read the handle without running the
    // loop.
    SXWheelTest() {
        fake.hid().plug(wheel);
        discovery = sxWheelStartDiscovery(target);
    }

    TestEnvironment environment;
    FakeUsbEnvironment fake;
    // Members are destroyed in reverse order, so discovery goes before the target it reports to
    // and the wheel it found.
    const std::shared_ptr<FakeHidDevice> wheel =
        std::make_shared<FakeHidDevice>("/dev/hidraw4", 0x1278, 0x0920);
    RecordingWheelTarget target;
    std::unique_ptr<HIDDiscovery> discovery;
};

}  // namespace

TEST_F(SXWheelTest, QueryAndSelectionReachTheWheelAsItsReports) {
    ASSERT_EQ(target.wheels.size(), 1u);
    const HIDDeviceHandle context = target.wheels.front();
    EXPECT_TRUE(sxWheelSelect(context, 3));
    EXPECT_TRUE(sxWheelQuery(context));
    EXPECT_TRUE(sxWheelSelect(context, 255));
    // The filter number goes in the first byte and a query sends 0, so select 3, query, select 255
    // give {3,0}, {0,0}, {255,0}.
    EXPECT_EQ(wheel->outputReports(), (std::vector<Bytes>{{3, 0}, {0, 0}, {255, 0}}));

    LogCapture log;
    // Filters outside 1..255 and a null handle are refused before anything is written, so the
    // report count stays at three.
    EXPECT_FALSE(sxWheelSelect(context, 0));
    EXPECT_FALSE(sxWheelSelect(context, 256));
    EXPECT_FALSE(sxWheelQuery(nullptr));
    EXPECT_EQ(wheel->outputReports().size(), 3u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"SX filter wheel: no filter 0",
                                                     "SX filter wheel: no filter 256"}));
}

TEST_F(SXWheelTest, TwoByteReportsGiveFilterAndCountShorterOnesAreDropped) {
    LogCapture log;
    // The one-byte report is only logged; the two-byte one reads as filter 2 of 5.
    wheel->sendInputReport({7});
    wheel->sendInputReport({2, 5});
    // Reports arrive through the run loop, not during sendInputReport.
    ASSERT_TRUE(environment.loop().runUntil([&] { return !target.reports.empty(); }));
    EXPECT_EQ(target.reports,
              (std::vector<std::tuple<std::string, int, int>>{{"/dev/hidraw4", 2, 5}}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"SX filter wheel: report of 1 bytes ignored"});
}

TEST_F(SXWheelTest, UnpluggedWheelIsRemovedOnceAndWritesFail) {
    const HIDDeviceHandle context = target.wheels.at(0);
    wheel->unplug();
    // Three seconds of loop time let the removal through; exactly one removal must be recorded.
    environment.loop().runFor(3s);
    EXPECT_EQ(target.removals, std::vector<std::string>{"/dev/hidraw4"});
    EXPECT_TRUE(target.wheels.empty());

    LogCapture log;
    // The test still holds the old handle, so these calls reach the driver and fail with the
    // "gone" status in the log.
    EXPECT_FALSE(sxWheelSelect(context, 2));
    EXPECT_FALSE(sxWheelQuery(context));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"SX filter wheel: cannot send the selection (gone)",
                                        "SX filter wheel: cannot send the query (gone)"}));
}
