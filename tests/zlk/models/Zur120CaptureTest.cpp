#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/WatchedCapture.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "zlk/models/Camera120.h"

namespace {

using namespace std::chrono_literals;

// A ZUR120AR capturing on a fake USB 2 camera, its capture thread watched on the
// manual clock.
class Zur120CaptureTest : public testing::Test {
  protected:
    Zur120CaptureTest() {
        setCurrentClock(capture.clock());
        device.emplace(usb, zur120::kProductMono, FakeZlkFrameFormat::usb2Head);
        // No controller register sizes a USB 2 frame: the fake sends full frames.
        device->setFrameBytes(size_t{1280} * 960);
        auto made = MakeCamera<CCamera120M>();
        made->SetThreadLauncher(capture.launcher());
        camera.reset(made.release());
        // Opening waits a second for the rebooted controller, and the set-up
        // table pauses.
        EXPECT_TRUE(capture.advancing([&] { return camera->OpenCamera(1); }));
        EXPECT_TRUE(capture.advancing([&] { return camera->InitCamera(); }));
    }
    ~Zur120CaptureTest() override {
        if (camera) {
            capture.advancing([&] { return camera->StopCapture(); });
        }
        camera.reset();
    }

    int count(const std::string& text) const {
        const std::vector<std::string> lines = log->lines();
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    TestEnvironment environment;
    WatchedCapture capture{environment.clock()};
    FakeUsbEnvironment usb;
    std::optional<FakeZlkCamera> device;
    std::unique_ptr<CCamera120M, CameraDeleter> camera;
    std::optional<DebugCapture> log;
};

// A long exposure whose new exposure fits the sensor again ends the mode: up to
// 100 ms the camera's own clock choice brings back the table clock, its line
// length and the exposure counted at that clock; above, the clock stays at 24 MHz
// and the exposure is counted at 24 MHz.
TEST_F(Zur120CaptureTest, LeavingLongExposureRestoresTheClockForTheNewExposure) {
    struct Case {
        const char* name;
        uint64_t newExposureUs;
        const char* logLine;
        int clock;  // 0: the table clock of the full frame
    };
    const Case cases[] = {
        {"50 ms", 50000, "exp < 100ms recover speed", 0},
        {"150 ms", 150000, "exp > 100ms Set slowest speed", 24},
    };
    // The table clock of the full 8-bit frame, as the camera chose it after its
    // set-up.
    const int32_t tableClock = camera->cmosClock;
    ASSERT_NE(tableClock, 24);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(capture.advancing([&] { return camera->SetExp(5000000, false); }));
        ASSERT_TRUE(camera->longExpMode);
        EXPECT_EQ(camera->cmosClock, 24) << "long exposures run at the slowest clock";
        log.emplace();
        // In long-exposure mode only the value changes; the capture applies it.
        ASSERT_TRUE(camera->SetExp(c.newExposureUs, false));
        ASSERT_TRUE(camera->StartCapture(true));
        capture.advanceUntil([&] { return camera->expStatus != kExpWorking; });
        EXPECT_EQ(camera->expStatus, kExpSuccess);
        EXPECT_EQ(count("-----Exit long exp mode"), 1);
        EXPECT_EQ(count(c.logLine), 1);
        EXPECT_FALSE(camera->longExpMode);
        const int32_t clock = c.clock != 0 ? c.clock : tableClock;
        EXPECT_EQ(camera->cmosClock, clock);
        EXPECT_EQ(device->clockMHz(), clock == 24 ? 24 : 48);
        EXPECT_EQ(camera->exposureUs, c.newExposureUs);
        EXPECT_EQ(device->sensorRegister16(0x3012),
                  (static_cast<uint64_t>(clock) * c.newExposureUs - 26) / camera->lineLength);
        // Back to a table clock for the next case.
        ASSERT_TRUE(capture.advancing([&] { return camera->SetExp(50000, false); }));
        ASSERT_EQ(camera->cmosClock, tableClock);
    }
}

// The clock setter runs on the caller's thread while the capture thread reads the
// clock for every frame's time; ThreadSanitizer checks that they do not race.
// The frames come as often as the setter's pauses end, so both threads wake
// together.
TEST_F(Zur120CaptureTest, ClockChangesWhileVideoRuns) {
    ASSERT_TRUE(camera->SetExp(1000, false));
    device->setFrameInterval(2ms);
    ASSERT_TRUE(camera->StartCapture(false));
    capture.advanceUntil([&] { return device->framesMade() >= 2; }, 2ms);
    for (int round = 0; round < 25; ++round) {
        for (const int32_t clock : {40, 80}) {
            EXPECT_TRUE(capture.advancing([&] { return camera->SetCMOSClk(clock); }));
        }
    }
    EXPECT_TRUE(capture.advancing([&] { return camera->StopCapture(); }));
    EXPECT_EQ(camera->cmosClock, 80);
    EXPECT_GT(device->framesMade(), 50u);
}

// The capture thread reads the temperature after every long exposure while the
// caller reads it too; ThreadSanitizer checks that the last reading is shared
// safely. The two must meet unordered every time: the caller reads while the
// capture thread waits out its next exposure on the held clock, and tells the
// test so through a relaxed flag, which orders nothing; only then does the
// clock move on to the capture thread's next reading. The caller's thread lives
// until that reading is in: its end, or joining it, would order the two.
TEST_F(Zur120CaptureTest, TemperatureReadByTheCallerDuringLongExposures) {
    device->setSensorRegister16(0x30B2, 400);
    ASSERT_TRUE(capture.advancing([&] { return camera->SetExp(5000000, false); }));
    log.emplace();
    ASSERT_TRUE(camera->StartCapture(false));
    // The first exposure's frame and temperature are in; the second waits.
    capture.advanceUntil([&] { return count("Begin long exp") >= 2; });
    // Relaxed flags: they order nothing between the caller and the test.
    std::atomic<bool> read{false};
    std::atomic<bool> done{false};
    float seen = 0.0f;
    TestThread reader([&] {
        seen = camera->GetTemperature();
        read.store(true, std::memory_order_relaxed);
        // Alive until the capture thread's next reading is in, so that its end
        // orders nothing either.
        while (!done.load(std::memory_order_relaxed)) {
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (!read.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(read.load(std::memory_order_relaxed)) << "the caller's reading never ended";
    // The second exposure's frame and temperature.
    capture.advanceUntil([&] { return count("Begin long exp") >= 3; });
    done.store(true, std::memory_order_relaxed);
    reader.join("the caller's reading did not end");
    EXPECT_FLOAT_EQ(seen, 20.0f);
    EXPECT_FLOAT_EQ(camera->GetTemperature(), 20.0f);
    EXPECT_TRUE(capture.advancing([&] { return camera->StopCapture(); }));
}

}  // namespace
