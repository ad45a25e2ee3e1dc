#include <gtest/gtest.h>

#include "support/Log.h"
#include "tests/testsupport/TestEnvironment.h"
#include "usb/HidBackend.h"
#include "usb/LibusbBackend.h"

namespace {

class CountingListener : public UsbHotplugListener {
  public:
    void deviceArrived(const std::shared_ptr<UsbDevice>&) override { ++arrived; }
    void deviceLeft(const std::shared_ptr<UsbDevice>&) override {}
    int arrived = 0;
};

// Runs on any machine: with USB (a desktop) the backend starts and lists what is
// attached; without (a container) it says so once and lists nothing. Either way it
// stops cleanly.
TEST(LibusbBackend, StartsOrReportsItselfUnavailable) {
    TestEnvironment environment;
    LogCapture log;
    auto backend = createLibusbBackend();
    CountingListener listener;
    {
        const auto watch = backend->watch(listener);
        environment.loop().runPending();
    }
    if (backend->available()) {
        EXPECT_FALSE(log.contains("USB unavailable"));
    } else {
        EXPECT_EQ(listener.arrived, 0);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains("USB unavailable"));
    }
    backend.reset();
}

TEST(HidapiBackend, EnumeratesWithoutDevicesOrPermissions) {
    auto backend = createHidapiBackend();
    for (const HidDeviceInfo& info : backend->enumerate(0x1278, 0x0920)) {
        EXPECT_EQ(info.vendorId, 0x1278);
        EXPECT_EQ(info.productId, 0x0920);
    }
    EXPECT_FALSE(backend->open("/nonexistent/hidraw").device);
}

}  // namespace
