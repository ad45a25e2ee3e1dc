/*
 * Checks USB discovery against the fake backend. Devices present at start are reported before
 * usbStartDiscovery returns, and later arrivals and removals only through the main queue. A device
 * is named by its table row, or by its own name when the row has none. Ids without a row are
 * skipped. The tests also show that destroying the discovery stops reports, and that having no
 * backend is logged once.
 */
#include <gtest/gtest.h>

#include "drivers/usb/USBDiscovery.h"
#include "support/Log.h"
#include "tests/drivers/usb/USBLayerFixture.h"

namespace {

using Names = std::vector<std::string>;

class USBDiscoveryTest : public USBLayerTest {};

TEST_F(USBDiscoveryTest, ReportsTableDevicesAttachedNowBeforeItReturns) {
    // Two rows share the same ids, and only the first row's name is used.
    static const USBDeviceEntry table[] = {
        {0x1278, 0x0507, "First"},
        {0x1278, 0x0507, "Second"},
        {0x20e7, 0xdf2c, nullptr},
    };
    fake.plug(0x1278, 0x0507, {});
    fake.plug(0x1278, 0x0999, {});  // no row: passed over without a word
    const auto unnamed = fake.plug(0x20e7, 0xdf2c, {});
    // The null name in the table row makes discovery use this name instead.
    unnamed->setName("Registry Name");
    LogCapture log;

    const auto started = usbStartDiscovery(driver, table);

    EXPECT_EQ(driver.names, (Names{"First", "Registry Name"}));
    EXPECT_EQ(driver.contexts[0]->productId(), 0x0507);
    EXPECT_EQ(driver.contexts[1]->vendorId(), 0x20e7);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(USBDiscoveryTest, LaterArrivalsAndRemovalsComeThroughTheMainQueue) {
    discovery = usbStartDiscovery(driver, kTable);
    // A later arrival is queued, not reported during plug().
    device = fake.plug(kVendor, kProduct, {});
    EXPECT_TRUE(driver.contexts.empty());
    environment.loop().runPending();
    ASSERT_EQ(driver.contexts.size(), 1u);
    // The weak pointer shows when every holder, the layer included, has let go.
    std::weak_ptr<USBDeviceContext> watched = driver.contexts.front();

    device->unplug();
    EXPECT_TRUE(driver.removals.empty());
    environment.loop().runPending();
    ASSERT_EQ(driver.removals.size(), 1u);
    // The driver dropped its reference in removed(), and the layer its own after.
    EXPECT_TRUE(watched.expired());
}

TEST_F(USBDiscoveryTest, StopsReportingWhenDestroyed) {
    discovery = usbStartDiscovery(driver, kTable);
    fake.plug(kVendor, kProduct, {});
    // Destroying the discovery before the queued arrival runs means it is never delivered.
    discovery.reset();
    environment.loop().runPending();
    EXPECT_TRUE(driver.contexts.empty());
}

TEST(USBDiscoveryWithoutBackend, FindsNothingAndSaysSoOnce) {
    TestEnvironment environment;
    // setUsbBackend returns the backend it replaced, and the end of the test puts it back.
    const auto previous = setUsbBackend(nullptr);
    RecordingDriver driver;
    LogCapture log;
    static const USBDeviceEntry table[] = {{kVendor, kProduct, "Camera"}};
    const auto discovery = usbStartDiscovery(driver, table);
    environment.loop().runPending();
    EXPECT_TRUE(driver.contexts.empty());
    EXPECT_EQ(log.lines(), (Names{"No USB backend: no USB devices will be found"}));
    setUsbBackend(previous);
}

}  // namespace
