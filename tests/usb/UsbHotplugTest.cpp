/*
 * Checks how hotplug listeners hear of devices. Devices already attached are reported inside
 * watch() itself, while later plugs and unplugs, including ones made on other threads, reach the
 * listener only when the main loop runs its pending work. UsbHotplugHub drops repeated or
 * unmatched reports, and a watch reset before the loop runs hears nothing. RecordingListener
 * writes each report as +id or -id, so a whole sequence compares as one vector.
 */
#include <gtest/gtest.h>

#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"
#include "tests/usbfake/FakeUsbBackend.h"
#include "usb/UsbHotplugHub.h"

namespace {

// Records "+pppp" for an arrival and "-pppp" for a departure (product ids).
class RecordingListener : public UsbHotplugListener {
  public:
    void deviceArrived(const std::shared_ptr<UsbDevice>& device) override {
        events.push_back("+" + std::to_string(device->productId()));
    }
    void deviceLeft(const std::shared_ptr<UsbDevice>& device) override {
        events.push_back("-" + std::to_string(device->productId()));
    }

    std::vector<std::string> events;
};

std::shared_ptr<FakeUsbDevice> fakeDevice(uint16_t productId) {
    return std::make_shared<FakeUsbDevice>(0x1278, productId, UsbConfigDescriptor{});
}

using Events = std::vector<std::string>;

TEST(UsbHotplug, AttachedDevicesInsideWatchLaterOnesThroughTheMainQueue) {
    TestEnvironment environment;
    FakeUsbBackend backend;
    const auto present = fakeDevice(1);
    backend.plug(present);
    RecordingListener listener;

    const auto watch = backend.watch(listener);
    // The device plugged before watch() is reported at once, with no loop work run.
    EXPECT_EQ(listener.events, Events{"+1"});

    const auto later = fakeDevice(2);
    backend.plug(later);
    present->unplug();
    // Neither the second plug nor the unplug is heard until runPending, which then delivers them
    // in the order they happened.
    EXPECT_EQ(listener.events, Events{"+1"});
    environment.loop().runPending();
    EXPECT_EQ(listener.events, (Events{"+1", "+2", "-1"}));
}

TEST(UsbHotplug, ChangesFromOtherThreadsArriveInOrder) {
    TestEnvironment environment;
    FakeUsbBackend backend;
    RecordingListener listener;
    const auto watch = backend.watch(listener);
    TestThread([&] {
        for (uint16_t product = 1; product <= 3; ++product) {
            const auto device = fakeDevice(product);
            backend.plug(device);
            device->unplug();
        }
    }).join("the changes from another thread did not return");
    environment.loop().runPending();
    // All six changes made on the other thread come out in the order they were made, each unplug
    // after its own plug.
    EXPECT_EQ(listener.events, (Events{"+1", "-1", "+2", "-2", "+3", "-3"}));
}

TEST(UsbHotplug, RepeatedOrUnknownReportsAreIgnored) {
    TestEnvironment environment;
    UsbHotplugHub hub;
    RecordingListener listener;
    const auto watch = hub.watch(listener);
    const auto device = fakeDevice(1);
    // A departure before any arrival is dropped, and the second arrival and the later second
    // departure are dropped as repeats, leaving one +1 and one -1.
    hub.left(device);
    hub.arrived(device);
    hub.arrived(device);
    hub.left(device);
    hub.left(device);
    environment.loop().runPending();
    EXPECT_EQ(listener.events, (Events{"+1", "-1"}));
}

TEST(UsbHotplug, AStoppedWatchHearsNothingMore) {
    TestEnvironment environment;
    FakeUsbBackend backend;
    RecordingListener listener;
    auto watch = backend.watch(listener);
    backend.plug(fakeDevice(1));
    // Resetting the watch before runPending drops the arrival already queued for it.
    watch.reset();
    environment.loop().runPending();
    EXPECT_TRUE(listener.events.empty());

    // A watch that starts after a device left never hears of it.
    const auto gone = fakeDevice(2);
    backend.plug(gone);
    gone->unplug();
    RecordingListener late;
    const auto lateWatch = backend.watch(late);
    environment.loop().runPending();
    // Device 1 is still plugged, so the new watch hears it at once.
    EXPECT_EQ(late.events, Events{"+1"});
}

}  // namespace
