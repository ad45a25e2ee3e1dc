/*
 * Tests the defaults of the device base classes, a driver's add and remove announcements, a
 * camera's connect and disconnect reports, a mount's port, a frame's readout row, and that
 * abstract members or a missing driver delegate end the program. The small subclasses override
 * only what each test needs, so every other answer comes from the base.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DriverAPI/CameraAPI.h"
#include "DriverAPI/DriverAPI.h"
#include "DriverAPI/TelescopeAPI.h"
#include "tests/simulators/RecordingCameraDelegate.h"
#include "tests/testsupport/RecordingDriverDelegate.h"

namespace {

class NamedCamera : public PXCamera {
  public:
    std::string name() const override { return "Named"; }
};

class DecoratedMount : public PXTelescope, public PXGuider {
  public:
    std::string name() const override { return "Mount [local]"; }
    std::string baseName() const override { return "Mount"; }
    bool isINDI() const override { return true; }
    void guide(double, double) override {}
};

// A driver with one fixed device, announced as soon as the driver exists.
class OneCameraDriver : public PXCameraDriver {
  public:
    using PXCameraDriver::PXCameraDriver;
    std::string name() const override { return "One Camera Driver"; }
    // Announces the removal of the same camera object that start announced; the test compares the
    // two by pointer.
    void unplug() { announceRemoved(camera); }
    std::shared_ptr<NamedCamera> camera = std::make_shared<NamedCamera>();

  protected:
    void start() override {
        announceAdded(camera);
        announceMessage("ready");
    }
};

}  // namespace

TEST(DeviceFramework, NamesAndKinds) {
    const auto camera = std::make_shared<NamedCamera>();
    EXPECT_EQ(camera->baseName(), "Named");
    EXPECT_FALSE(camera->isINDI());
    EXPECT_FALSE(camera->hasGuiderPort());
    EXPECT_FALSE(camera->canSubframe());
    EXPECT_FALSE(camera->hasShutter());
    EXPECT_FALSE(camera->hasColourBinning());
    EXPECT_EQ(camera->speed(), 0);

    const auto mount = std::make_shared<DecoratedMount>();
    EXPECT_EQ(mount->baseName(), "Mount");
    EXPECT_TRUE(mount->isINDI());
    // canGuide stays false even though DecoratedMount is a PXGuider and overrides guide.
    EXPECT_FALSE(mount->canGuide());
}

TEST(DeviceFramework, DriverAnnouncesTheSameObjectItRemoves) {
    const auto delegate = std::make_shared<RecordingDriverDelegate>();
    // create runs start, so the camera and the "ready" message reach the delegate before create
    // returns.
    const auto driver = PXDriver::create<OneCameraDriver>(delegate);
    ASSERT_EQ(delegate->added.size(), 1u);
    EXPECT_EQ(delegate->messages, std::vector<std::string>{"ready"});
    driver->unplug();
    ASSERT_EQ(delegate->removed.size(), 1u);
    EXPECT_EQ(delegate->removed.front(), delegate->added.front());
}

TEST(DeviceFramework, CameraConnectKeepsDelegateAndDisconnectReportsOnce) {
    const auto camera = std::make_shared<NamedCamera>();
    const auto delegate = std::make_shared<RecordingCameraDelegate>();

    camera->disconnect();  // no delegate: nothing to report
    EXPECT_TRUE(camera->connect(delegate));
    EXPECT_TRUE(delegate->take().empty());
    EXPECT_EQ(camera->delegate(), delegate);

    // The connect reported nothing. The single Connected entry comes from this first disconnect,
    // and the second disconnect adds none.
    camera->disconnect();
    camera->disconnect();
    EXPECT_EQ(delegate->takeSummary(),
              (RecordingCameraDelegate::Summary{{RecordingCameraDelegate::Kind::Connected, 0}}));
    EXPECT_EQ(camera->delegate(), nullptr);
}

TEST(DeviceFramework, MountBaseKeepsPortAndDelegateSilently) {
    const auto mount = std::make_shared<DecoratedMount>();
    EXPECT_FALSE(mount->port().has_value());
    mount->setPort("/dev/ttyUSB0");
    EXPECT_EQ(mount->port(), "/dev/ttyUSB0");
    mount->setPort(std::nullopt);
    EXPECT_FALSE(mount->port().has_value());
    // A mount accepts a null delegate; connect still succeeds, and the disconnect after it needs
    // none.
    EXPECT_TRUE(mount->connect(nullptr));
    mount->disconnect();
}

TEST(DeviceFramework, ReadoutRowCountsFromTheTopEdge) {
    // 340 is 480 - 100 - 40: the sensor's height less the frame's y offset and its height.
    EXPECT_EQ(readoutRowOf(PXFrame{10, 100, 50, 40}, PXResolution{640, 480}), 340);
}

using DeviceFrameworkDeathTest = ::testing::Test;

TEST_F(DeviceFrameworkDeathTest, AbstractOperationsStopTheProgram) {
    // The threadsafe style re-runs the test binary for each death check, which is needed once the
    // process may hold threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto device = std::make_shared<PXDevice>();
    EXPECT_DEATH(device->name(), "Abstract method called");
    EXPECT_DEATH(device->baseName(), "Abstract method called");
    const auto camera = std::make_shared<PXCamera>();
    EXPECT_DEATH(camera->setGain(1), "Abstract method called");
    EXPECT_DEATH(camera->startExposure(1, false, false), "Abstract method called");
    const auto mount = std::make_shared<PXTelescope>();
    EXPECT_DEATH(mount->guide(1, 0), "Abstract method called");
    const auto delegate = std::make_shared<RecordingDriverDelegate>();
    // A bare PXCameraDriver can be created with a delegate; only asking for its name ends the
    // program.
    const auto driver = PXDriver::create<PXCameraDriver>(delegate);
    EXPECT_DEATH(driver->name(), "Abstract method called");
}

TEST_F(DeviceFrameworkDeathTest, DriverWithoutDelegateStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A null delegate ends the program inside create itself, before any announcement is made.
    EXPECT_DEATH(PXDriver::create<PXCameraDriver>(nullptr), "needs a delegate");
}
