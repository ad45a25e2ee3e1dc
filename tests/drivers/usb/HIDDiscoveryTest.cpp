/*
 * Checks HID discovery on a fake HID bus. Only devices with the watched vendor and product are
 * added, their input reports reach the callback, output reports are framed by report id, unplugged
 * devices are removed, an unopenable device is logged once, and stopping discovery ends reporting.
 * The recording target keeps the present contexts and the paths of removed ones, while the fixture
 * plugs fake devices and starts discovery over them.
 */
#include <gtest/gtest.h>

#include "drivers/usb/HIDDiscovery.h"
#include "support/Log.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeUsbEnvironment.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

class RecordingHIDTarget : public HIDTarget {
  public:
    void added(const HIDDeviceHandle& context) override { contexts.push_back(context); }
    // A removed context must already report gone; it is dropped from contexts so that list holds
    // only present devices.
    void removed(const HIDDeviceHandle& context) override {
        EXPECT_TRUE(context->gone());
        removals.push_back(context->path());
        std::erase(contexts, context);
    }

    std::vector<HIDDeviceHandle> contexts;
    std::vector<std::string> removals;
};

class HIDDiscoveryTest : public ::testing::Test {
  protected:
    // Plugs a device under the watched vendor; a product other than the default is not matched by
    // start().
    std::shared_ptr<FakeHidDevice> plug(const std::string& path, uint16_t product = 0x0920) {
        auto device = std::make_shared<FakeHidDevice>(path, 0x1278, product);
        fake.hid().plug(device);
        return device;
    }

    // Each report the discovery delivers is recorded with the path of its device.
    std::unique_ptr<HIDDiscovery> start() {
        return hidStartDiscovery(
            target, 0x1278, 0x0920,
            [this](const HIDDeviceHandle& context, std::span<const uint8_t> report) {
                reports.emplace_back(context->path(), Bytes(report.begin(), report.end()));
            },
            2, 1s);
    }

    TestEnvironment environment;
    FakeUsbEnvironment fake;
    RecordingHIDTarget target;
    std::vector<std::pair<std::string, Bytes>> reports;
};

TEST_F(HIDDiscoveryTest, AddsReportsAndRemovesTheMatchingDevices) {
    const auto wheel = plug("/dev/hidraw1");
    // Product 0x0921 does not match, so only hidraw1 is added.
    plug("/dev/hidraw2", 0x0921);
    const auto discovery = start();
    ASSERT_EQ(target.contexts.size(), 1u);
    const HIDDeviceHandle context = target.contexts.front();
    EXPECT_EQ(context->path(), "/dev/hidraw1");

    wheel->sendInputReport({3, 7});
    // Reports arrive through the loop, so it runs until one is recorded.
    ASSERT_TRUE(environment.loop().runUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports.front(), std::make_pair(std::string("/dev/hidraw1"), Bytes{3, 7}));

    // Output reports: unnumbered ones gain the 0 id byte, numbered ones carry theirs.
    const uint8_t query[] = {0x00};
    const uint8_t select[] = {2, 0x00};
    EXPECT_EQ(context->sendReport(0, query), UsbStatus::ok);
    EXPECT_EQ(context->sendReport(2, select), UsbStatus::ok);
    // Id 0 gains a leading 0 byte, giving {0, 0}; id 2 with a report starting 2 goes as it is; id
    // 3 with a report starting 2 is refused, so only two reports reach the device.
    EXPECT_EQ(context->sendReport(3, select), UsbStatus::error);
    EXPECT_EQ(wheel->outputReports(), (std::vector<Bytes>{{0, 0}, {2, 0}}));

    // Plugged before the unplug; one second of loop brings both the removal and the new add, after
    // which the old context answers gone.
    const auto later = plug("/dev/hidraw3");
    wheel->unplug();
    environment.loop().runFor(1s);
    EXPECT_EQ(target.removals, std::vector<std::string>{"/dev/hidraw1"});
    ASSERT_EQ(target.contexts.size(), 1u);
    EXPECT_EQ(target.contexts.front()->path(), "/dev/hidraw3");
    EXPECT_EQ(context->sendReport(0, query), UsbStatus::gone);
}

TEST_F(HIDDiscoveryTest, DeviceThatCannotBeOpenedIsLoggedOnce) {
    const auto wheel = plug("/dev/hidraw1");
    wheel->failNextOpen(UsbStatus::error);
    LogCapture log;
    const auto discovery = start();
    // The open fails before start and again before the loop runs; three seconds of loop still log
    // one line, and the device counts no opens.
    wheel->failNextOpen(UsbStatus::error);
    environment.loop().runFor(3s);
    EXPECT_TRUE(target.contexts.empty());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Failed to open HID device /dev/hidraw1 (error)"});
    EXPECT_EQ(wheel->openCount(), 0);
}

TEST_F(HIDDiscoveryTest, StoppingEndsReadersAndReports) {
    const auto wheel = plug("/dev/hidraw1");
    auto discovery = start();
    ASSERT_EQ(target.contexts.size(), 1u);
    // Resetting stops the discovery: a report sent afterwards never reaches the callback, and the
    // context it added reports gone.
    discovery.reset();
    wheel->sendInputReport({1, 5});
    environment.loop().runFor(2s);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(target.contexts.front()->gone());
}

}  // namespace
