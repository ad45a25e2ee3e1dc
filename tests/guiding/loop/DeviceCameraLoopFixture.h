#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/cameras/AtikCameraDrivers.h"
#include "drivers/cameras/SXCameraDriver.h"
#include "simulators/SICameraDriver.h"
#include "tests/drivers/usb/AtikFixture.h"
#include "tests/guiding/loop/LoopFixture.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/usbfake/FakeSXCamera.h"
#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/device/ZLKStepClock.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestModelCamera.h"
#include "zlk/ZlkLibrary.h"
#include "zlk/device/ZLKCameraDriver.h"

// The cameras with a guide port that the loop runs with besides the fake camera:
// the simulator, each USB family that has one (all but the GP) and a ZLK camera,
// over their fakes. Their workers and counted exposures sleep on the test clock,
// which only the test moves on; the pauses inside the device protocols pass at
// once.
inline const std::vector<std::string>& deviceCameraKinds() {
    static const std::vector<std::string> kinds = {"simulator", "Starlight Xpress", "Atik IC24",
                                                   "Atik Sci",  "Atik Quicker",     "ZLK"};
    return kinds;
}

// A name for a test case of the kind.
inline std::string deviceCameraTestName(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    std::erase(name, ' ');
    return name;
}

// The camera controller with the driver of one kind of camera, its one camera
// selected and connected.
class DeviceCameraLoopTest : public LoopTest {
  protected:
    ~DeviceCameraLoopTest() override {
        // The cameras go before the fakes they run on.
        if (zlkCamera_) {
            zlkCamera_->endWaits();
        }
        if (controller) {
            controller->close();
        }
        environment.drainBackground();
        environment.loop().runPending();
        if (zlkLibrary_) {
            installZlkLibrary(std::move(*zlkLibrary_));
        }
    }

    // Starts the controller with the kind's driver and selects its camera.
    void startCamera(const std::string& kind) {
        if (kind == "ZLK") {
            startZLK();
        } else {
            installSteppingClock(environment.clock(), true);
            if (kind == "simulator") {
                startDriver<SICameraDriver>();
            } else if (kind == "Starlight Xpress") {
                plug<FakeSXCamera>(FakeSXSensor{});
                startDriver<SXCameraDriver>();
            } else if (kind == "Atik IC24") {
                plug<FakeIC24Camera>(FakeIC24Sensor{});
                startDriver<IC24CameraDriver>();
            } else if (kind == "Atik Sci") {
                plug<FakeSciCamera>(FakeSciSensor{});
                startDriver<SciCameraDriver>();
            } else if (kind == "Atik Quicker") {
                FakeQuickerSensor quicker;
                quicker.busyPolls = 0;
                plug<FakeQuickerCamera>(quicker);
                startDriver<QuickerCameraDriver>();
            } else {
                FAIL() << "no camera of the kind " << kind;
            }
        }
        settle();
        ASSERT_EQ(controller->devices().size(), 1u) << "the camera was not found";
        select(1);
        settle();
        ASSERT_TRUE(controller->cameraConnected());
    }

  private:
    template <class Fake, class... Arguments>
    void plug(Arguments&&... arguments) {
        fakes_.push_back(std::make_shared<Fake>(usb_, std::forward<Arguments>(arguments)...));
    }
    template <class Driver>
    void startDriver() {
        start([](const std::shared_ptr<PXDriverDelegate>& delegate) {
            return VPDriverRegistry::Drivers{PXDriver::create<Driver>(delegate)};
        });
    }
    void startZLK() {
        constexpr uint16_t kProduct = 0x178A;
        auto products = std::make_shared<ZlkProductTable>();
        ZlkModelInfo model = zlk_test::kTestMono;
        model.productId = kProduct;
        products->SetCreator(
            kProduct, [model] { return CameraPtr(MakeCamera<zlk_test::TestModelCamera>(model)); });
        zlkLibrary_ = installZlkLibrary(std::make_shared<ZlkLibrary>(products));
        installZLKStepClock(environment.clock());
        zlkCamera_.emplace(usb_, kProduct, FakeZlkFrameFormat::usb3Counter);
        startDriver<ZLKCameraDriver>();
    }

    AtikDataFolder atikData_;
    ConfigFolder zlkSettings_;
    FakeUsbEnvironment usb_;
    std::vector<std::shared_ptr<void>> fakes_;
    std::optional<std::shared_ptr<ZlkLibrary>> zlkLibrary_;
    std::optional<FakeZlkCamera> zlkCamera_;
};
