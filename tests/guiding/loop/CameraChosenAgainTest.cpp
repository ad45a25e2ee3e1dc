// The same camera chosen again: the connection that ended may report its
// disconnection after the new connection has reported that it is connected. That
// disconnection is the ended connection's: the camera, connected anew, stays
// connected, its guide port stays listed and stays the guide output.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "drivers/cameras/SXCameraDriver.h"
#include "simulators/SICameraDriver.h"
#include "tests/guiding/loop/LoopFixture.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/usbfake/FakeSXCamera.h"
#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/device/ZLKStepClock.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestModelCamera.h"
#include "zlk/ZlkLibrary.h"
#include "zlk/device/ZLKCameraDriver.h"

namespace {

// The guide port's output as the user set it: listed, chosen, usable.
struct GuideOutputState {
    bool connected = false;
    std::vector<std::shared_ptr<PXDevice>> listed;
    std::shared_ptr<PXDevice> output;
    bool outputConnected = false;

    bool operator==(const GuideOutputState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const GuideOutputState& state) {
    out << (state.connected ? "camera connected" : "camera not connected") << ", outputs:";
    for (const auto& device : state.listed) {
        out << " " << (device ? device->name() : "none");
    }
    return out << ", output " << (state.output ? state.output->name() : "none")
               << (state.outputConnected ? " connected" : " not connected");
}

}  // namespace

class CameraChosenAgainTest : public LoopTest {
  protected:
    GuideOutputState state() const {
        return {controller->cameraConnected(), guider->devices(), guider->device(),
                guider->guiderConnected()};
    }
    // The camera connected through the controller's connection, its guide port
    // listed and chosen.
    GuideOutputState chosen(const std::shared_ptr<PXCamera>& camera) const {
        return {true, {camera}, camera, true};
    }
    // Chooses the selected camera again, then its guide port.
    void chooseAgain(const std::shared_ptr<PXCamera>& camera) {
        select(cameraPopup.currentIndex());
        settle();
        ASSERT_EQ(controller->device(), camera);
        ASSERT_TRUE(controller->cameraConnected());
        selectGuider(camera);
        settle();
        ASSERT_EQ(state(), chosen(camera));
    }
    bool saysReset() const { return log.contains("Guide output reset to"); }
};

// The disconnection arrives only after the new connection's connected report and
// the user's choice of the port.
TEST_F(CameraChosenAgainTest, ALateDisconnectionOfTheEndedConnectionLeavesTheGuideOutput) {
    FakeCameraOptions options;
    options.name = "Guide Camera";
    options.guidePort = true;
    options.reportsDisconnection = false;
    const auto camera = startWith(options);
    selectGuider(camera);
    settle();
    ASSERT_EQ(state(), chosen(camera));
    const auto ended = camera->currentDelegate();
    ASSERT_NE(ended, nullptr);

    chooseAgain(camera);
    ASSERT_NE(camera->currentDelegate(), ended) << "no new connection";
    log.clear();
    ended->cameraNotificationConnected(camera, false);
    settle();

    EXPECT_EQ(controller->device(), camera);
    EXPECT_EQ(state(), chosen(camera));
    EXPECT_FALSE(saysReset());
    EXPECT_FALSE(log.contains("Guide Camera disconnected"))
        << "the camera connected anew was said to be disconnected";
}

// The same with the cameras themselves, which report their disconnection before
// the new connection's: the port goes with the ended connection, comes back with
// the new one and is chosen again; then the ended connection's disconnection
// comes once more, late.
class ChosenAgainCameraTest : public CameraChosenAgainTest,
                              public testing::WithParamInterface<std::string> {
  protected:
    ~ChosenAgainCameraTest() override {
        // The cameras go before the fakes they run on.
        if (zlkCamera) {
            zlkCamera->endWaits();
        }
        controller->close();
        environment.drainBackground();
        environment.loop().runPending();
        if (zlkLibrary) {
            installZlkLibrary(std::move(*zlkLibrary));
        }
    }

    // Starts the controller with the kind's driver and selects its camera.
    void startCamera(const std::string& kind) {
        if (kind == "simulator") {
            start([](const std::shared_ptr<PXDriverDelegate>& delegate) {
                return VPDriverRegistry::Drivers{PXDriver::create<SICameraDriver>(delegate)};
            });
        } else if (kind == "Starlight Xpress") {
            installSteppingClock(environment.clock(), true);
            sxCamera.emplace(usb, FakeSXSensor{});
            start([](const std::shared_ptr<PXDriverDelegate>& delegate) {
                return VPDriverRegistry::Drivers{PXDriver::create<SXCameraDriver>(delegate)};
            });
        } else {
            auto products = std::make_shared<ZlkProductTable>();
            ZlkModelInfo model = zlk_test::kTestMono;
            model.productId = kZlkProduct;
            products->SetCreator(kZlkProduct, [model] {
                return CameraPtr(MakeCamera<zlk_test::TestModelCamera>(model));
            });
            zlkLibrary = installZlkLibrary(std::make_shared<ZlkLibrary>(products));
            installZLKStepClock(environment.clock());
            zlkCamera.emplace(usb, kZlkProduct, FakeZlkFrameFormat::usb3Counter);
            start([](const std::shared_ptr<PXDriverDelegate>& delegate) {
                return VPDriverRegistry::Drivers{PXDriver::create<ZLKCameraDriver>(delegate)};
            });
        }
        settle();
        ASSERT_EQ(controller->devices().size(), 1u) << "the camera was not found";
        select(1);
        settle();
        ASSERT_TRUE(controller->cameraConnected());
    }

    static constexpr uint16_t kZlkProduct = 0x178A;
    std::optional<ConfigFolder> zlkSettings{std::in_place};
    FakeUsbEnvironment usb;
    std::optional<FakeSXCamera> sxCamera;
    std::optional<std::shared_ptr<ZlkLibrary>> zlkLibrary;
    std::optional<FakeZlkCamera> zlkCamera;
};

TEST_P(ChosenAgainCameraTest, TheEndedConnectionsDisconnectionLeavesTheGuideOutputChosenAgain) {
    ASSERT_NO_FATAL_FAILURE(startCamera(GetParam()));
    const auto camera = controller->device();
    selectGuider(camera);
    settle();
    ASSERT_EQ(state(), chosen(camera));
    const auto ended = camera->delegate();
    ASSERT_NE(ended, nullptr);

    chooseAgain(camera);
    log.clear();
    ended->cameraNotificationConnected(camera, false);
    settle();

    EXPECT_EQ(controller->device(), camera);
    EXPECT_EQ(state(), chosen(camera));
    EXPECT_FALSE(saysReset());
}

INSTANTIATE_TEST_SUITE_P(Cameras, ChosenAgainCameraTest,
                         testing::Values("simulator", "Starlight Xpress", "ZLK"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::erase(name, ' ');
                             return name;
                         });
