/*
 * Tests how a camera driver and a telescope driver, given the same INDI devices and items, decide
 * from a device's DRIVER_INTERFACE text whether to announce a camera, a camera with a guider port,
 * or a mount. The Drivers fixture passes every added device and defined item to both drivers. Each
 * driver reports what it announces and removes to its own RecordingDriverDelegate. Cases cover
 * interface texts that parse and ones that do not, a mount driver with no mask, the application's
 * own device names, and items that arrive for devices never announced.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "indi/devices/INDICameraDriver.h"
#include "indi/devices/INDITelescopeDriver.h"
#include "tests/indi/devices/FakeINDIDevice.h"
#include "tests/testsupport/RecordingDriverDelegate.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

struct Drivers {
    // The telescope driver gets mask 4, so in these cases only interface values with that bit
    // yield a mount: "5" and "6" do, while "1" and "2" do not.
    Drivers() { mounts->setInterfaceMask(4); }
    void add(const std::shared_ptr<INDIDevice>& device) const {
        cameras->added(device);
        mounts->added(device);
    }
    void define(const std::shared_ptr<INDIItem>& item) const {
        cameras->defined(item);
        mounts->defined(item);
    }

    TestEnvironment environment;
    std::shared_ptr<RecordingDriverDelegate> cameraController =
        std::make_shared<RecordingDriverDelegate>();
    std::shared_ptr<RecordingDriverDelegate> guiderController =
        std::make_shared<RecordingDriverDelegate>();
    std::shared_ptr<INDICameraDriver> cameras =
        PXDriver::create<INDICameraDriver>(cameraController);
    std::shared_ptr<INDITelescopeDriver> mounts =
        PXDriver::create<INDITelescopeDriver>(guiderController);
};

TEST(INDIDeviceDriversTest, AnnounceDevicesByTheirDriverInterface) {
    struct Case {
        const char* interface;
        bool camera;
        bool guidePort;
        bool mount;
    };
    // Values with bit 2 give a camera and values with bit 4 give a mount; a camera reports a
    // guider port when bit 4 is set as well. " 22\n" (16+4+2) passes despite its surrounding
    // whitespace, the fraction in "4.9" still yields a mount, and text that is no number yields
    // nothing.
    const std::vector<Case> cases = {
        {"2", true, false, false},       {"6", true, true, true},     {"5", false, false, true},
        {"1", false, false, false},      {" 22\n", true, true, true}, {"4.9", false, false, true},
        {"guider", false, false, false},
    };
    for (const Case& test : cases) {
        // A fresh Drivers per case keeps one case's announcements out of the next case's counts.
        Drivers drivers;
        FakeINDIDevice fake("Device");
        drivers.add(fake.device());
        drivers.define(fake.text("DRIVER_INFO.DRIVER_INTERFACE", test.interface));
        const std::string what = std::string("interface '") + test.interface + "'";
        ASSERT_EQ(drivers.cameraController->added.size(), test.camera ? 1u : 0u) << what;
        if (test.camera) {
            const auto camera =
                std::dynamic_pointer_cast<PXCamera>(drivers.cameraController->added.front());
            EXPECT_EQ(camera->hasGuiderPort(), test.guidePort) << what;
            // The announced name is the device's name followed by " [local]".
            EXPECT_EQ(camera->name(), "Device [local]");
        }
        EXPECT_EQ(drivers.guiderController->added.size(), test.mount ? 1u : 0u) << what;
        // A dropped device is forgotten: its removal is not reported.
        drivers.cameras->removed(fake.device());
        drivers.mounts->removed(fake.device());
        // Removal reaches each delegate once, and only a delegate that was told of the device.
        EXPECT_EQ(drivers.cameraController->removed.size(), test.camera ? 1u : 0u) << what;
        EXPECT_EQ(drivers.guiderController->removed.size(), test.mount ? 1u : 0u) << what;
    }
}

TEST(INDIDeviceDriversTest, AMountDriverWithoutAMaskTakesEveryDeviceWithDriverInformation) {
    Drivers drivers;
    // With mask 0 the mount driver skips the interface check: "1" lacks bit 4, yet the mount is
    // announced, while the camera driver still declines the device.
    drivers.mounts->setInterfaceMask(0);
    FakeINDIDevice fake("Device");
    drivers.add(fake.device());
    drivers.define(fake.text("DRIVER_INFO.DRIVER_INTERFACE", "1"));
    EXPECT_EQ(drivers.guiderController->added.size(), 1u);
    EXPECT_EQ(drivers.cameraController->added.size(), 0u);
}

TEST(INDIDeviceDriversTest, IgnoresDriverInterfacesThatAreNoTextOrNoUsableNumber) {
    Drivers drivers;
    FakeINDIDevice fake("Device");
    drivers.add(fake.device());
    // A number item, a text that overflows (1e300) and "inf" each leave the device unannounced by
    // both drivers.
    drivers.define(fake.number("DRIVER_INFO.DRIVER_INTERFACE", 6));
    drivers.define(fake.text("DRIVER_INFO.DRIVER_INTERFACE", "1e300"));
    drivers.define(fake.text("DRIVER_INFO.DRIVER_INTERFACE", "inf"));
    EXPECT_TRUE(drivers.cameraController->added.empty());
    EXPECT_TRUE(drivers.guiderController->added.empty());
    // The devices are still known, and announced when the text comes.
    drivers.define(fake.text("DRIVER_INFO.DRIVER_INTERFACE", "6"));
    EXPECT_EQ(drivers.cameraController->added.size(), 1u);
    EXPECT_EQ(drivers.guiderController->added.size(), 1u);
}

TEST(INDIDeviceDriversTest, MakeNoObjectForTheApplicationsOwnDevices) {
    Drivers drivers;
    // Interface 6 would otherwise give both a camera and a mount, but these names get neither an
    // object nor an announcement.
    for (const char* name : {"VelmoPilot", "VelmoMount"}) {
        FakeINDIDevice fake(name);
        drivers.add(fake.device());
        drivers.define(fake.text("DRIVER_INFO.DRIVER_INTERFACE", "6"));
        EXPECT_EQ(drivers.cameras->deviceFor(fake.device()->alias()), nullptr);
        EXPECT_EQ(drivers.mounts->deviceFor(fake.device()->alias()), nullptr);
    }
    EXPECT_TRUE(drivers.cameraController->added.empty());
    EXPECT_TRUE(drivers.guiderController->added.empty());
}

TEST(INDIDeviceDriversTest, ForwardItemsOfDevicesNeverAnnouncedAndReportTheirRemoval) {
    Drivers drivers;
    FakeINDIDevice fake("Device");
    FakeINDIDevice stranger("Stranger");
    drivers.add(fake.device());
    // Items that come before any DRIVER_INTERFACE still reach device objects. The camera takes its
    // width from CCD_MAX_X and the mount its parked state from TELESCOPE_PARK, so deviceFor finds
    // both though neither was announced.
    drivers.define(fake.number("CCD_INFO.CCD_MAX_X", 640));
    drivers.cameras->updated(fake.onOff("TELESCOPE_PARK.PARK", true));
    drivers.mounts->updated(fake.onOff("TELESCOPE_PARK.PARK", true));
    drivers.define(stranger.number("CCD_INFO.CCD_MAX_X", 99));

    const auto camera = drivers.cameras->deviceFor("Device [local]");
    const auto mount = drivers.mounts->deviceFor("Device [local]");
    ASSERT_TRUE(camera && mount);
    EXPECT_EQ(camera->resolution().width, 640);
    EXPECT_TRUE(mount->parked());

    // Messages pass on only for a known device; every disconnection passes on.
    drivers.cameras->message(fake.device(), "about the device");
    drivers.cameras->message(stranger.device(), "about another");
    // A message with no device is dropped, but a disconnection with no device still passes on.
    drivers.cameras->message(nullptr, "about none");
    drivers.cameras->disconnected(nullptr, " Disconnected from host: gone");
    EXPECT_EQ(drivers.cameraController->messages,
              (std::vector<std::string>{"about the device", " Disconnected from host: gone"}));

    drivers.cameras->removed(fake.device());
    drivers.mounts->removed(fake.device());
    // Removal is reported with the same objects deviceFor returned, and lookups fail afterwards.
    ASSERT_EQ(drivers.cameraController->removed.size(), 1u);
    EXPECT_EQ(drivers.cameraController->removed.front(), camera);
    EXPECT_EQ(drivers.guiderController->removed.front(), mount);
    EXPECT_EQ(drivers.cameras->deviceFor("Device [local]"), nullptr);
}

TEST(INDIDeviceDriversTest, HaveTheirNames) {
    Drivers drivers;
    EXPECT_EQ(drivers.cameras->name(), "INDI Camera Driver");
    EXPECT_EQ(drivers.mounts->name(), "INDI Telescope Driver");
}

}  // namespace
