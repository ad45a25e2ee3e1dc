#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/WatchedCapture.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "zlk/models/Camera035.h"

namespace {

using namespace std::chrono_literals;

struct Write {
    uint16_t reg;
    uint16_t value;
    bool operator==(const Write&) const = default;
    friend void PrintTo(const Write& w, std::ostream* out) {
        *out << std::hex << "0x" << w.reg << "=0x" << w.value;
    }
};

// ZLK035 cameras on fake USB 2 cameras, their threads started through the
// watched launcher on the manual clock.
class Zlk035Test : public testing::Test {
  protected:
    Zlk035Test() { setCurrentClock(capture.clock()); }
    ~Zlk035Test() override {
        for (CameraPtr& camera : cameras) {
            capture.advancing([&] { return camera->StopCapture(); });
        }
        cameras.clear();
    }

    template <class Model>
    Model& ready(uint16_t productId, int32_t width) {
        auto& fake = devices.emplace_back(
            std::make_unique<FakeZlkCamera>(usb, productId, FakeZlkFrameFormat::usb2Head));
        fake->setFrameBytes(static_cast<size_t>(width) * 480);
        auto made = MakeCamera<Model>();
        made->SetThreadLauncher(capture.launcher());
        Model& camera = *made;
        cameras.emplace_back(made.release());
        const auto instance =
            static_cast<int32_t>(std::count_if(devices.begin(), devices.end(), [&](const auto& d) {
                return d->device().productId() == productId;
            }));
        EXPECT_TRUE(camera.OpenCamera(instance));
        EXPECT_TRUE(capture.advancing([&] { return camera.InitCamera(); }));
        return camera;
    }
    CCamera035M& mono() { return ready<CCamera035M>(zlk035::kProductMono, 752); }
    CCamera035C& colour() { return ready<CCamera035C>(zlk035::kProductColour, 752); }
    CCamera030C& small() { return ready<CCamera030C>(zlk035::kProductSmall, 640); }

    FakeZlkCamera& fake(size_t index = 0) { return *devices.at(index); }
    size_t requestCount(size_t index = 0) { return fake(index).requests().size(); }
    // The sensor writes from the `from`-th request on.
    std::vector<Write> writes(size_t from, size_t index = 0) {
        std::vector<Write> found;
        const std::vector<FakeZlkRequest> log = fake(index).requests();
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].request == 0xA6) {
                found.push_back({log[i].value, log[i].index});
            }
        }
        return found;
    }

    TestEnvironment environment;
    WatchedCapture capture{environment.clock()};
    FakeUsbEnvironment usb;
    std::vector<std::unique_ptr<FakeZlkCamera>> devices;
    // Destroyed before the fake cameras.
    std::vector<CameraPtr> cameras;
};

TEST(Zlk035GainTables, FollowTheirRanges) {
    EXPECT_EQ(zlk035::kGainTableA[0], 16);
    EXPECT_EQ(zlk035::kGainTableA[16], 32);
    EXPECT_EQ(zlk035::kGainTableA[17], 34);
    EXPECT_EQ(zlk035::kGainTableA[39], 78);
    EXPECT_EQ(zlk035::kGainTableA[40], 104);
    EXPECT_EQ(zlk035::kGainTableA[47], 111);
    EXPECT_EQ(zlk035::kGainTableB.front(), 0x4F4);
    EXPECT_EQ(zlk035::kGainTableB.back(), 0x4FF);
}

// Each step from the gain before it: crossing into the second range first leaves
// the analog gain at its top, crossing back first resets the second register.
TEST_F(Zlk035Test, GainStepsWriteTheTablesAcrossTheirRanges) {
    struct Case {
        int32_t gain;
        std::vector<Write> expected;
        int32_t stored;
    };
    const Case cases[] = {
        {0, {{0x35, 16}}, 1},                     // acts as 1: index 1
        {80, {{0x35, 111}}, 80},                  // index 48
        {82, {{0x35, 0x6F}, {0x80, 0x4F4}}, 82},  // index 49, from the lower range
        {100, {{0x80, 0x4FF}}, 100},              // index 60
        {91, {{0x80, 0x4FA}}, 91},                // index 55
        {16, {{0x80, 0x4F4}, {0x35, 25}}, 16},    // index 10, from the upper range
    };
    CCamera035M& camera = mono();
    ASSERT_TRUE(camera.SetGain(50, false));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        const size_t from = requestCount();
        EXPECT_TRUE(camera.SetGain(c.gain, false));
        EXPECT_EQ(writes(from), c.expected);
        EXPECT_EQ(camera.gain, c.stored);
    }
}

// The range each camera last programmed is its own: a second camera's change
// does not make the first skip its range switch.
TEST_F(Zlk035Test, TwoCamerasKeepTheirOwnGainIndex) {
    CCamera035M& first = mono();
    CCamera035M& second = mono();
    ASSERT_TRUE(second.SetGain(50, false));
    ASSERT_TRUE(first.SetGain(100, false));
    const size_t from = requestCount(1);
    ASSERT_TRUE(second.SetGain(100, false));
    EXPECT_EQ(writes(from, 1), (std::vector<Write>{{0x35, 0x6F}, {0x80, 0x4FF}}));
    const size_t back = requestCount(0);
    ASSERT_TRUE(first.SetGain(10, false));
    EXPECT_EQ(writes(back, 0), (std::vector<Write>{{0x80, 0x4F4}, {0x35, 21}}));
}

TEST_F(Zlk035Test, ExposureAndWhiteBalanceLimits) {
    CCamera035M& m = mono();
    ASSERT_TRUE(m.SetExp(5, false));
    EXPECT_EQ(m.exposureUs, 32u);
    EXPECT_FALSE(m.longExpMode);
    CCamera030C& s = small();
    EXPECT_TRUE(s.SetExp(60000000, false));
    EXPECT_EQ(s.exposureUs, 30000000u);
    EXPECT_TRUE(s.longExpMode);
    s.SetWB(150, 0, false);
    EXPECT_EQ(s.wbRed, 99);
    EXPECT_EQ(s.wbBlue, 1);
    // The software tables carry it: 50 is neutral.
    const auto balance = s.imageProc.whiteBalance();
    EXPECT_TRUE(balance->active);
    EXPECT_EQ(balance->redLut[100], 198);
    EXPECT_EQ(balance->blueLut[100], 2);
    CCamera035C& c = colour();
    c.SetWB(150, 0, false);
    EXPECT_EQ(c.wbRed, 100);
}

// Rows of a 600 us exposure at 30 MHz: (600 x 30 - 4) / (752 + 61).
TEST_F(Zlk035Test, ExposureCountsRowsOfTheWindow) {
    CCamera035M& camera = mono();
    const size_t from = requestCount();
    ASSERT_TRUE(camera.SetExp(600, false));
    EXPECT_EQ(writes(from), (std::vector<Write>{{0x0B, (600 * 30 - 4) / 813}}));
    // A narrow window pads its rows to 660 clocks.
    ASSERT_TRUE(camera.SetResolution(320, 240, 1, 0));
    const size_t narrow = requestCount();
    ASSERT_TRUE(camera.SetExp(600, false));
    EXPECT_EQ(writes(narrow), (std::vector<Write>{{0x0B, (600 * 30 - 4) / 660}}));
}

TEST_F(Zlk035Test, StartPositionAtFullSizeWritesNothing) {
    CCamera035M& camera = mono();
    ASSERT_TRUE(camera.SetResolution(752, 480, 1, 0));
    const size_t from = requestCount();
    EXPECT_TRUE(camera.SetStartPos(10, 10));
    EXPECT_EQ(requestCount(), from);
    ASSERT_TRUE(camera.SetResolution(320, 240, 1, 0));
    const size_t moved = requestCount();
    EXPECT_TRUE(camera.SetStartPos(-5, 1001));
    EXPECT_EQ(camera.startX, 0);
    EXPECT_EQ(camera.startY, 240);
    EXPECT_EQ(writes(moved), (std::vector<Write>{{2, 244}, {1, 752 + 1 - 320}}));
}

// An RGB24 image (blue, green, red) with a ramp in each colour, scaled by
// `blue`, `green` and `red` percent.
std::vector<uint8_t> rampImage(int32_t width, int32_t height, int32_t blue, int32_t green,
                               int32_t red) {
    std::vector<uint8_t> rgb(static_cast<size_t>(3 * width * height));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t level = 40 + (x * 7 + y * 3) % 120;
            uint8_t* pixel = &rgb[static_cast<size_t>(3 * (y * width + x))];
            pixel[0] = static_cast<uint8_t>(level * blue / 100);
            pixel[1] = static_cast<uint8_t>(level * green / 100);
            pixel[2] = static_cast<uint8_t>(level * red / 100);
        }
    }
    return rgb;
}

TEST_F(Zlk035Test, AutoWhiteBalanceFollowsTheBlockWeightedMeans) {
    CCamera035C& camera = colour();
    camera.SetWB(45, 70, false);
    // Grey: all three means equal, nothing changes.
    camera.AutoWBRgb(rampImage(752, 480, 100, 100, 100).data());
    EXPECT_EQ(camera.wbRed, 45);
    EXPECT_EQ(camera.wbBlue, 70);
    // Red weak, blue strong: red goes up, blue down.
    camera.AutoWBRgb(rampImage(752, 480, 150, 100, 50).data());
    EXPECT_GT(camera.wbRed, 45);
    EXPECT_LT(camera.wbBlue, 70);
    // Below 16 x 16 pixels the blocks would be empty: left alone.
    ASSERT_TRUE(camera.SetResolution(8, 8, 1, 0));
    const int32_t red = camera.wbRed;
    camera.AutoWBRgb(rampImage(8, 8, 150, 100, 50).data());
    EXPECT_EQ(camera.wbRed, red);
}

TEST(Zlk035BlockStats, MeanPlusOneAndMeanDeviation) {
    // Two pixels: blue 10 and 20, green 0 and 0, red 255 and 255.
    const std::vector<uint8_t> rgb{10, 0, 255, 20, 0, 255};
    std::array<int32_t, 3> mean{};
    std::array<int32_t, 3> deviation{};
    Zlk035BlockStats(rgb.data(), 0, 0, 2, 1, 2, mean, deviation);
    EXPECT_EQ(mean, (std::array<int32_t, 3>{16, 1, 256}));
    EXPECT_EQ(deviation, (std::array<int32_t, 3>{5, 1, 1}));
}

// A launcher whose threads wait for the gate before they run.
struct GatedLauncher {
    std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    CCameraBase::ThreadLauncher launcher() const {
        return [open = open](std::function<void()> body) {
            return std::thread([open, body = std::move(body)] {
                if (open.wait_for(kEventuallyLimit) != std::future_status::ready) {
                    ADD_FAILURE() << "the gate of the launched threads never opened";
                }
                body();
            });
        };
    }
};

TEST_F(Zlk035Test, OneShotStepsNeverOverlap) {
    CCamera035M& camera = mono();
    camera.autoGain = true;
    camera.autoGainMax = 100;
    GatedLauncher gated;
    camera.SetThreadLauncher(gated.launcher());
    const std::vector<uint8_t> frame(size_t{752} * 480, 40);
    EXPECT_TRUE(camera.StartAutoOnce(frame.data(), frame.size()));
    EXPECT_TRUE(camera.AutoOnceRunning());
    EXPECT_FALSE(camera.StartAutoOnce(frame.data(), frame.size())) << "skipped while one runs";
    gated.gate->set_value();
    TestThread joining([&] { camera.JoinAutoOnce(); });
    joining.join("the one-shot step did not end");
    EXPECT_FALSE(camera.AutoOnceRunning());
    EXPECT_GT(camera.gain, 50) << "the dark frame raised the gain";
}

// 30 ms frames step about every 200 ms of frame time: every seventh frame, on a
// one-shot thread; above 500 ms the capture thread steps on every frame.
TEST_F(Zlk035Test, VideoStepsByFrameTime) {
    CCamera035M& camera = mono();
    ASSERT_TRUE(camera.SetGain(50, true));
    ASSERT_TRUE(camera.SetExp(30000, false));
    fake().setFrameInterval(30ms);
    {
        DebugCapture log;
        ASSERT_TRUE(camera.StartCapture(false));
        capture.advanceUntil([&] { return fake().framesMade() >= 36; });
        ASSERT_TRUE(capture.advancing([&] { return camera.StopCapture(); }));
        EXPECT_FALSE(camera.AutoOnceRunning()) << "joined before the capture ended";
        const int steps = log.count("Dest:");
        EXPECT_GE(steps, 1);
        EXPECT_LE(static_cast<uint32_t>(steps), fake().framesMade() / 7);
    }
    ASSERT_TRUE(camera.SetExp(600000, false));
    fake().setFrameInterval(600ms);
    DebugCapture log;
    ASSERT_TRUE(camera.StartCapture(false));
    capture.advanceUntil([&] { return log.count("Dest:") >= 3; });
    ASSERT_TRUE(capture.advancing([&] { return camera.StopCapture(); }));
    EXPECT_EQ(log.count("auto step still running"), 0);
}

// With only the white balance automatic, an 8 x 8 window's one-shot steps skip
// the balance and take no exposure or gain step.
TEST_F(Zlk035Test, TinyWindowWithAutoWhiteBalance) {
    CCamera030C& camera = small();
    ASSERT_TRUE(camera.SetResolution(8, 8, 1, 0));
    fake().setFrameBytes(64);
    ASSERT_TRUE(camera.SetGain(50, false));
    camera.SetWB(45, 70, true);
    ASSERT_TRUE(camera.SetExp(30000, false));
    fake().setFrameInterval(30ms);
    DebugCapture log;
    ASSERT_TRUE(camera.StartCapture(false));
    capture.advanceUntil([&] { return fake().framesMade() >= 20; });
    ASSERT_TRUE(capture.advancing([&] { return camera.StopCapture(); }));
    EXPECT_EQ(camera.wbRed, 45);
    EXPECT_EQ(camera.wbBlue, 70);
    EXPECT_EQ(log.count("Dest:"), 0);
}

// Closing mid-video ends the capture and its one-shot steps; the sanitizers see
// any thread left behind.
TEST_F(Zlk035Test, ClosingMidVideoLeavesNoThread) {
    CCamera035C& camera = colour();
    ASSERT_TRUE(camera.SetGain(50, true));
    camera.SetWB(45, 70, true);
    ASSERT_TRUE(camera.SetExp(1000, false));
    fake().setFrameInterval(15ms);
    ASSERT_TRUE(camera.StartCapture(false));
    capture.advanceUntil([&] { return fake().framesMade() >= 40; });
    capture.advancing([&] {
        camera.CloseCamera();
        return true;
    });
    EXPECT_FALSE(camera.CaptureThreadJoinable());
    EXPECT_FALSE(camera.AutoOnceRunning());
    cameras.clear();
}

// A window change during a snap stops it and takes it again as a snap.
TEST_F(Zlk035Test, ResolutionChangeDuringASnapKeepsTheSnap) {
    CCamera035M& camera = mono();
    ASSERT_TRUE(camera.SetExp(500000, false));
    fake().setFrameInterval(500ms);
    ASSERT_TRUE(camera.StartCapture(true));
    fake().setFrameBytes(size_t{320} * 240);
    ASSERT_TRUE(capture.advancing([&] { return camera.SetResolution(320, 240, 1, 0); }));
    EXPECT_TRUE(camera.snapMode);
    EXPECT_EQ(camera.ExposureStatus(), kExpWorking);
    const auto deadline = environment.clock().now() + 60s;
    capture.advanceUntil([&] {
        return camera.ExposureStatus() != kExpWorking || environment.clock().now() >= deadline;
    });
    EXPECT_EQ(camera.ExposureStatus(), kExpSuccess);
    EXPECT_FALSE(camera.captureRunning);
}

// A long exposure is timed by the capture thread; once the new exposure fits the
// register again the mode ends with the rows written.
TEST_F(Zlk035Test, LongExposureSnapLeavesTheModeForAShortExposure) {
    CCamera035M& camera = mono();
    ASSERT_TRUE(camera.SetExp(2000000, false));
    ASSERT_TRUE(camera.longExpMode);
    ASSERT_TRUE(camera.SetExp(50000, false));
    EXPECT_TRUE(camera.longExpMode) << "left by the capture thread";
    DebugCapture log;
    const size_t from = requestCount();
    ASSERT_TRUE(camera.StartCapture(true));
    const auto deadline = environment.clock().now() + 60s;
    capture.advanceUntil([&] {
        return camera.ExposureStatus() != kExpWorking || environment.clock().now() >= deadline;
    });
    EXPECT_EQ(camera.ExposureStatus(), kExpSuccess);
    EXPECT_FALSE(camera.longExpMode);
    EXPECT_EQ(log.count("-----Exit long exp mode"), 1);
    EXPECT_EQ(log.count("Long Exp: EXP_SUCCESS"), 1);
    EXPECT_EQ(writes(from),
              (std::vector<Write>{{0x0B, 0x6000}, {0x0C, 1}, {0x0B, (50000 * 30 - 4) / 813}}));
}

// Recoveries of a stalled stream: the 22nd short read in a row restarts the
// sensor with register 7 recovered; the 22nd wrong head only restarts it.
TEST_F(Zlk035Test, StreamRecoveriesAfterTwentyOneFailures) {
    struct Case {
        const char* name;
        FakeZlkFrameScript script;
        const char* logLine;
        std::vector<Write> recovery;
    };
    FakeZlkFrameScript shortFrame;
    shortFrame.bytes = 100;
    FakeZlkFrameScript badHead;
    badHead.badHead = true;
    const Case cases[] = {
        {"short reads", shortFrame, "DropCount more than 10, reset!", {{0x0C, 1}, {7, 0x188}}},
        {"wrong heads", badHead, "bad frame than 20, reset!", {{0x0C, 1}}},
    };
    CCamera035M& camera = mono();
    // Manual gain and exposure (an earlier test may have saved them automatic):
    // the sensor writes are the recoveries' alone, however many good frames the
    // unpaced stream delivers before the capture stops.
    ASSERT_TRUE(camera.SetGain(50, false));
    ASSERT_TRUE(camera.SetExp(1000, false));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake().queueFrames(std::vector<FakeZlkFrameScript>(22, c.script));
        DebugCapture log;
        const size_t from = requestCount();
        ASSERT_TRUE(camera.StartCapture(false));
        const uint32_t made = fake().framesMade();
        capture.advanceUntil([&] { return fake().framesMade() >= made + 25; });
        ASSERT_TRUE(capture.advancing([&] { return camera.StopCapture(); }));
        EXPECT_EQ(log.count(c.logLine), 1);
        EXPECT_EQ(writes(from), c.recovery);
    }
}

}  // namespace
