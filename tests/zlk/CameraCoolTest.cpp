#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/WatchedCapture.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestFamily.h"
#include "tests/zlk/model/TestModelCamera.h"
#include "zlk/CameraCool.h"

// The cooled base on the test family: power to drive value, the fan and heater
// bits, the cooler controls, the controller step on the manual clock and the
// temperature thread.

namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using zlk_test::kTestMono;

using Cooled = zlk_test::TestFamily<CCameraCool>;
using Plain = zlk_test::TestFamily<CCameraBase>;

class CameraCoolTest : public testing::Test {
  protected:
    CameraCoolTest() { setCurrentClock(capture.clock()); }

    Cooled& open(uint8_t firmware = 0x30) {
        camera.reset();
        if (device) {
            device->device().unplug();
        }
        device.emplace(usb, zlk_test::kTestProduct, FakeZlkFrameFormat::usb3Counter);
        device->setReply(0xAD, {'V', firmware});
        camera = MakeCamera<Cooled>(kTestMono);
        camera->SetThreadLauncher(capture.launcher());
        EXPECT_TRUE(camera->OpenCamera(1));
        return *camera;
    }

    // The drive values the camera was sent, in order.
    std::vector<uint16_t> drives() const {
        std::vector<uint16_t> values;
        for (const FakeZlkRequest& request : device->requests()) {
            if (request.request == 0xB2 && request.status == UsbStatus::ok) {
                values.push_back(request.value);
            }
        }
        return values;
    }

    bool fanOff() const { return (device->fpgaRegister(25) & 0x80) != 0; }

    // Moves the clock on in 10 ms steps until `done` holds, each step once the
    // camera's threads all wait on it, for at most a minute on the clock.
    template <class Condition>
    bool advanceUntil(Condition done) {
        const Clock::TimePoint giveUp = environment.clock().now() + 1min;
        capture.advanceUntil([&] { return done() || environment.clock().now() >= giveUp; });
        return done();
    }

    TestEnvironment environment;
    WatchedCapture capture{environment.clock()};
    FakeUsbEnvironment usb;
    std::optional<FakeZlkCamera> device;
    std::unique_ptr<Cooled, CameraDeleter> camera;
};

TEST_F(CameraCoolTest, PowerBecomesADriveValueWithinTheLimits) {
    struct Case {
        float percent;
        std::optional<int32_t> limit;  // InitCooling first
        float set;
        uint32_t da;
    };
    const Case cases[] = {
        {0, {}, 0, 255},
        {50, {}, 50, 110},
        {100, {}, 100, 40},
        {-5, {}, 0, 255},
        {150, {}, 100, 40},
        {100, 60, 100, 60},
        {50, 60, 50, 123},
        // No row is nearer than "off": the limits stay as they were.
        {100, 255, 100, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << "% limit " << c.limit.value_or(-1));
        Cooled cooled(kTestMono);  // no device: nothing is sent
        if (c.limit) {
            cooled.InitCooling(*c.limit);
        }
        EXPECT_EQ(cooled.SetPowerPerc(c.percent), c.set);
        EXPECT_EQ(cooled.Cooler().da, c.da);
        EXPECT_EQ(cooled.coolPowerPercent, c.set);
    }
}

TEST_F(CameraCoolTest, DriveValuesGoOutOnceTheFanFollowsThePower) {
    Cooled& cam = open(0x30);
    cam.SetPowerPerc(0);
    cam.SetPowerPerc(0);
    EXPECT_THAT(drives(), ElementsAre(255));
    EXPECT_TRUE(fanOff());
    cam.SetPowerPerc(50);
    EXPECT_THAT(drives(), ElementsAre(255, 110));
    EXPECT_FALSE(fanOff());

    // Fan off by hand lasts until the next power change above 0.
    ASSERT_EQ(cam.SetControlValue(kCtrlFanOn, 0, false), 0);
    EXPECT_TRUE(fanOff());
    int64_t fan = -1;
    int32_t isAuto = -1;
    ASSERT_EQ(cam.GetControlValue(kCtrlFanOn, &fan, &isAuto), 0);
    EXPECT_EQ(fan, 0);
    EXPECT_EQ(isAuto, 0);
    cam.SetPowerPerc(60);
    EXPECT_FALSE(fanOff());

    // Older controller firmware: the fan is left alone.
    open(0x2F);
    camera->SetPowerPerc(0);
    EXPECT_EQ(camera->SetControlValue(kCtrlFanOn, 0, false), 0);
    EXPECT_FALSE(fanOff());
    EXPECT_THAT(drives(), ElementsAre(255));
}

TEST_F(CameraCoolTest, AFailedDriveValueIsSentAgain) {
    Cooled& cam = open();
    device->faultRequest(0xB2, FakeZlkRequestFault::fail(UsbStatus::stall));
    EXPECT_EQ(cam.SetPowerPerc(0), 0);
    EXPECT_THAT(drives(), ElementsAre());
    EXPECT_EQ(cam.Cooler().lastDa, -1);
    cam.SetPowerPerc(0);
    cam.SetPowerPerc(0);
    EXPECT_THAT(drives(), ElementsAre(255));
    EXPECT_EQ(cam.Cooler().lastDa, 255);
}

TEST_F(CameraCoolTest, CoolerControls) {
    Cooled& cam = open();
    struct Case {
        int32_t type;
        int64_t value;
        int32_t result;
        int64_t readBack;
    };
    const Case cases[] = {
        {kCtrlTargetTemp, -50, 0, -40}, {kCtrlTargetTemp, 35, 0, 30},
        {kCtrlTargetTemp, -12, 0, -12}, {kCtrlCoolerOn, 1, 0, 1},
        {kCtrlCoolerOn, 0, 0, 0},       {kCtrlAntiDewHeater, 1, 0, 1},
        {kCtrlAntiDewHeater, 0, 0, 0},  {kCtrlFanOn, 1, 0, 1},
        {kCtrlCoolerPower, 80, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.type << " = " << c.value);
        EXPECT_EQ(cam.SetControlValue(c.type, c.value, false), c.result);
        int64_t value = -99;
        int32_t isAuto = 7;
        ASSERT_EQ(cam.GetControlValue(c.type, &value, &isAuto), 0);
        EXPECT_EQ(value, c.readBack);
    }
    EXPECT_EQ(device->fpgaRegister(25) & 0x40, 0);
    // The other controls still reach the base.
    EXPECT_EQ(cam.SetControlValue(kCtrlGain, 30, false), 0);
    EXPECT_EQ(cam.gain, 30);

    // Switching the cooler off sets the power to 0; the controls reset the
    // controller.
    cam.SetPowerPerc(40);
    cam.InitAutoTemp(true, -10);
    environment.clock().advance(1s);
    cam.AutoTemp(20);
    EXPECT_NE(cam.Cooler().pidLastError, -200);
    ASSERT_EQ(cam.SetControlValue(kCtrlCoolerOn, 0, false), 0);
    EXPECT_EQ(cam.coolPowerPercent, 0);
    EXPECT_EQ(cam.Cooler().pidLastError, -200);
    EXPECT_EQ(cam.Cooler().pidIntegral, 0);
}

TEST_F(CameraCoolTest, ControllerStepsOnTheClock) {
    Cooled& cam = open();
    DebugCapture log;
    cam.SetPowerPerc(0);
    cam.InitAutoTemp(true, -10);
    environment.clock().advance(1s);

    // First step, no previous error: 0.2 x (-10 - 20) = -6, so 6 % more.
    cam.AutoTemp(20);
    EXPECT_FLOAT_EQ(cam.Cooler().pidOutput, -6);
    EXPECT_FLOAT_EQ(cam.coolPowerPercent, 6);
    EXPECT_THAT(drives(), ElementsAre(255, 217));

    // 5 C in half a second is a glitch: nothing is stored or sent.
    const CCameraCool::CoolerState before = cam.Cooler();
    environment.clock().advance(500ms);
    cam.AutoTemp(25);
    EXPECT_THAT(log.lines(), Contains(HasSubstr("10.00C/S")));
    EXPECT_EQ(cam.Cooler().lastTimeMs, before.lastTimeMs);
    EXPECT_EQ(cam.Cooler().lastTemp, 20);
    EXPECT_FLOAT_EQ(cam.coolPowerPercent, 6);

    // The next step is measured against the 20 C sample: 0.5 C in 1.5 s.
    environment.clock().advance(1s);
    cam.AutoTemp(20.5f);
    EXPECT_THAT(log.lines(), Contains(HasSubstr("deltaMs 1500, 0.33C/S")));
    EXPECT_EQ(cam.Cooler().lastTemp, 20.5f);
    EXPECT_GT(cam.coolPowerPercent, 6);

    // Near the target the power moves by the output alone.
    cam.InitAutoTemp(true, 20);
    environment.clock().advance(2s);
    const float power = cam.coolPowerPercent;
    cam.AutoTemp(20.3f);
    EXPECT_FLOAT_EQ(cam.coolPowerPercent, power - 0.2f * -0.3f);

    // Cooling fast while still too warm: no step.
    cam.InitAutoTemp(true, -10);
    environment.clock().advance(2s);
    const float settled = cam.coolPowerPercent;
    cam.AutoTemp(19.0f);
    EXPECT_EQ(cam.coolPowerPercent, settled);
    EXPECT_EQ(cam.Cooler().pidLastError, -200);
}

TEST_F(CameraCoolTest, ASmallOutputWalksToTheNextDriveValueWithOneTransfer) {
    Cooled& cam = open();
    cam.SetPowerPerc(50);
    cam.InitAutoTemp(true, 30);
    environment.clock().advance(1s);
    cam.AutoTemp(10);  // too cold by 20 C: output 4, and 4 % less power
    EXPECT_FLOAT_EQ(cam.coolPowerPercent, 46);
    EXPECT_EQ(cam.Cooler().da, 117u);

    // P and D nearly cancel: an output of about 1e-5 %, so the walk takes tens of
    // thousands of steps before the drive value changes. Only the power it ends
    // at goes to the camera.
    device->device().clearEvents();
    environment.clock().advance(3s);
    cam.AutoTemp(14.999988555908203f);
    EXPECT_GT(cam.Cooler().pidOutput, 0);
    EXPECT_LT(cam.Cooler().pidOutput, 1e-4f);
    EXPECT_EQ(cam.Cooler().da, 118u);
    EXPECT_LT(cam.coolPowerPercent, 46);
    EXPECT_THAT(drives(), ElementsAre(118));
    EXPECT_LE(device->requests().size(), 3u);  // the fan register, read and written, and 0xB2
}

TEST_F(CameraCoolTest, InitCameraStartsTheCoolerOffAndCloseStopsIt) {
    Cooled& cam = open();
    cam.targetTemp = -15;  // as loaded from the settings
    cam.coolerOn = true;
    ASSERT_TRUE(cam.InitCamera());
    EXPECT_TRUE(cam.TemperatureThreadRunning());
    EXPECT_FALSE(cam.coolerOn);
    EXPECT_EQ(cam.targetTemp, -15);
    EXPECT_EQ(cam.coolPowerPercent, 0);
    EXPECT_THAT(drives(), ElementsAre(255));

    // The thread reads the temperature twice a cycle; with the cooler on it steps
    // the controller while the caller changes the controls.
    ASSERT_TRUE(advanceUntil([&] { return cam.temperatureReads >= 2; }));
    cam.temperature = 20;
    ASSERT_EQ(cam.SetControlValue(kCtrlTargetTemp, -10, false), 0);
    ASSERT_EQ(cam.SetControlValue(kCtrlCoolerOn, 1, false), 0);
    ASSERT_TRUE(advanceUntil([&] { return cam.coolPowerPercent > 0; }));
    int64_t power = -1;
    ASSERT_EQ(cam.GetControlValue(kCtrlCoolerPower, &power, nullptr), 0);
    EXPECT_GE(power, 0);

    cam.CloseCamera();
    EXPECT_FALSE(cam.TemperatureThreadRunning());
    EXPECT_EQ(cam.coolPowerPercent, 0);
    EXPECT_EQ(drives().back(), 255);
    EXPECT_FALSE(cam.fx3.connected);
}

// A capture thread that reconnects opens the camera again while the temperature
// thread changes the power, which looks at the firmware version the open reads.
// The flag orders nothing on purpose, so that ThreadSanitizer sees the two
// threads as they are.
TEST_F(CameraCoolTest, ThePowerCanChangeWhileAnotherThreadReopensTheCamera) {
    Cooled& cam = open();
    cam.CloseCamera();
    std::atomic<bool> reopened{false};
    TestThread cooler([&] {
        while (!reopened.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
        cam.SetPowerPerc(50);
    });
    EXPECT_TRUE(cam.OpenCamera(1));
    reopened.store(true, std::memory_order_relaxed);
    cooler.join("the power change did not end");
    EXPECT_EQ(drives().back(), 110);
    EXPECT_FALSE(fanOff());
}

TEST_F(CameraCoolTest, TheCooledTwinIsTheSameFamilyOverTheCooledBase) {
    Plain plain(kTestMono);
    Cooled cooled(kTestMono);
    ZLKCameraInfo info{};
    plain.FillCameraInfo(&info);
    EXPECT_EQ(info.isCooled, 0);
    cooled.FillCameraInfo(&info);
    EXPECT_EQ(info.isCooled, 1);
    const int32_t plainControls = plain.BuildControlList();
    EXPECT_EQ(cooled.BuildControlList(), plainControls + 3);  // power, target, on
    ZlkModelInfo heated = kTestMono;
    heated.capabilities.antiDewHeater = true;
    EXPECT_EQ(Cooled(heated).BuildControlList(), plainControls + 4);

    // Destroyed while its thread runs: the thread ends first.
    Cooled& cam = open();
    ASSERT_TRUE(cam.InitCamera());
    ASSERT_TRUE(cam.TemperatureThreadRunning());
    camera.reset();
    EXPECT_EQ(device->coolerValue(), 255);
}

}  // namespace
