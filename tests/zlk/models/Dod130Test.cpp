#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/TestControllerImages.h"
#include "tests/zlk/WatchedCapture.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "zlk/models/Camera130.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kFullFrame = size_t{1280} * 1024;

// A DOD130UZ on a fake USB 2 camera (512-byte packets unless said), its threads
// watched on the manual clock.
class Dod130Test : public testing::Test {
  protected:
    struct Write {
        uint16_t reg;
        uint16_t value;
        bool operator==(const Write&) const = default;
        friend void PrintTo(const Write& w, std::ostream* out) {
            *out << std::hex << "0x" << w.reg << "=0x" << w.value;
        }
    };

    Dod130Test() { setCurrentClock(capture.clock()); }
    ~Dod130Test() override {
        if (camera) {
            capture.advancing([&] { return camera->StopCapture(); });
        }
        camera.reset();
    }

    void plugIn(uint16_t packetBytes = 512) {
        device.emplace(usb, dod130::kProduct, FakeZlkFrameFormat::usb2Head, nullptr, packetBytes);
        // No controller register sizes a USB 2 frame: the fake sends full frames.
        device->setFrameBytes(kFullFrame);
        auto made = MakeCamera<CCamera130M>();
        made->SetThreadLauncher(capture.launcher());
        camera.reset(made.release());
    }
    void openAndInit() {
        plugIn();
        ASSERT_TRUE(capture.advancing([&] { return camera->OpenCamera(1); }));
        ASSERT_TRUE(capture.advancing([&] { return camera->InitCamera(); }));
        // Settings saved by an earlier test may have left the slow clock.
        ASSERT_TRUE(camera->SetFPSPerc(2, false));
    }

    std::vector<Write> writesFrom(size_t from) const {
        std::vector<Write> found;
        const std::vector<FakeZlkRequest> log = device->requests();
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].request == 0xA6) {
                found.push_back({log[i].value, log[i].index});
            }
        }
        return found;
    }
    std::vector<uint8_t> commandsFrom(size_t from) const {
        std::vector<uint8_t> found;
        const std::vector<FakeZlkRequest> log = device->requests();
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].request != 0xA6 && log[i].request != 0xA7) {
                found.push_back(log[i].request);
            }
        }
        return found;
    }
    size_t mark() const { return device->requests().size(); }

    TestEnvironment environment;
    WatchedCapture capture{environment.clock()};
    FakeUsbEnvironment usb;
    std::optional<FakeZlkCamera> device;
    std::unique_ptr<CCamera130M, CameraDeleter> camera;
    std::optional<DebugCapture> log;
};

TEST(Dod130Rows, GainTableFollowsItsThreeRanges) {
    EXPECT_EQ(dod130::kGainTable[0], 10);
    EXPECT_EQ(dod130::kGainTable[22], 32);
    EXPECT_EQ(dod130::kGainTable[23], 81);
    EXPECT_EQ(dod130::kGainTable[45], 103);
    EXPECT_EQ(dod130::kGainTable[46], 602);
    EXPECT_EQ(dod130::kGainTable[59], 615);
}

// The gain register by output depth; 99 at 16 bits lands one step above 100, as
// the rounding gives it.
TEST_F(Dod130Test, GainIndexByOutputDepth) {
    openAndInit();
    struct Case {
        bool sixteen;
        int32_t gain;
        uint16_t value;
        int32_t stored;
    };
    const Case cases[] = {
        {false, 100, 615, 100}, {false, 50, 88, 50},   {false, 0, 10, 0},   {false, 130, 615, 100},
        {true, 50, 83, 50},     {true, 100, 605, 100}, {true, 99, 606, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gain << (c.sixteen ? " at 16 bits" : " at 8 bits"));
        camera->output16Bit = c.sixteen;
        const size_t from = mark();
        ASSERT_TRUE(camera->SetGain(c.gain, false));
        const std::vector<Write> w = writesFrom(from);
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w.front(), (Write{0x35, c.value}));
        EXPECT_EQ(camera->gain, c.stored);
    }
}

// With the calibration on, a gain change arms it (the sensor finds its levels);
// with it off, a gain change writes the gain alone. A failed gain write stores 1.
TEST_F(Dod130Test, GainChangeArmsBlackLevelOnlyWhenItIsAutomatic) {
    openAndInit();
    ASSERT_TRUE(camera->SetBLOffset(false, 1, 2, -3, 4));
    EXPECT_FALSE(camera->blackLevelPending());
    size_t from = mark();
    ASSERT_TRUE(camera->SetGain(40, false));
    EXPECT_EQ(writesFrom(from), (std::vector<Write>{{0x35, 82}}));  // index 24
    EXPECT_FALSE(camera->blackLevelPending());

    ASSERT_TRUE(camera->SetBLOffset(true, 0, 0, 0, 0));
    from = mark();
    ASSERT_TRUE(camera->SetGain(40, false));
    EXPECT_EQ(writesFrom(from), (std::vector<Write>{{0x35, 82}, {0x62, 0x1498}}));
    EXPECT_TRUE(camera->blackLevelPending());

    device->faultRequest(0xA6, FakeZlkRequestFault::fail(UsbStatus::stall));
    EXPECT_FALSE(camera->SetGain(70, false));
    EXPECT_EQ(camera->gain, 1);
}

// Exposure rows at 48 MHz for the full width; the long-exposure mode by rows or
// by time, entered once; in it only the value is stored.
TEST_F(Dod130Test, ExposureRowsAndLongMode) {
    openAndInit();
    ASSERT_EQ(camera->cmosClock, 48);
    size_t from = mark();
    ASSERT_TRUE(camera->SetExp(20, false));
    EXPECT_EQ(camera->exposureUs, 32u);
    EXPECT_EQ(writesFrom(from), (std::vector<Write>{{9, 1}}));  // (48 x 32 + 180) / 1524

    from = mark();
    ASSERT_TRUE(camera->SetExp(100000, false));
    EXPECT_EQ(writesFrom(from), (std::vector<Write>{{9, (48 * 100000 + 180) / 1524}}));
    EXPECT_FALSE(camera->longExpMode);

    // 10000001 us: long whatever the rows (a 1-column window would fit them).
    from = mark();
    ASSERT_TRUE(camera->SetExp(10000001, false));
    EXPECT_TRUE(camera->longExpMode);
    EXPECT_TRUE(writesFrom(from).empty());
    EXPECT_EQ(commandsFrom(from), std::vector<uint8_t>{0xA3});
    EXPECT_EQ(camera->cmosClock, 48) << "the capture restores the controller's clock";
    from = mark();
    ASSERT_TRUE(camera->SetExp(20000000, false));
    EXPECT_TRUE(device->requests().size() == from) << "already long: nothing is sent";
    EXPECT_EQ(camera->exposureUs, 20000000u);
}

// The bandwidth control picks the clock: 2 is 48 MHz, 1 is 24 MHz, anything else
// only changes the stored value.
TEST_F(Dod130Test, BandwidthPicksTheClock) {
    openAndInit();
    size_t from = mark();
    EXPECT_FALSE(camera->SetFPSPerc(3, false));
    EXPECT_EQ(camera->bandwidthPercent, 3);
    EXPECT_EQ(mark(), from);
    EXPECT_EQ(camera->cmosClock, 48);

    from = mark();
    EXPECT_TRUE(camera->SetFPSPerc(1, false));
    EXPECT_EQ(camera->cmosClock, 24);
    EXPECT_EQ(commandsFrom(from), std::vector<uint8_t>{0xA3});
    EXPECT_EQ(writesFrom(from), (std::vector<Write>{{9, (24 * 33000 + 180) / 1524}}));
    EXPECT_EQ(device->clockMHz(), 24);
}

// A window at full size ignores SetStartPos; a smaller one is placed on even
// positions inside the sensor.
TEST_F(Dod130Test, StartPosition) {
    openAndInit();
    size_t from = mark();
    EXPECT_TRUE(camera->SetStartPos(100, 100));
    EXPECT_EQ(mark(), from);
    ASSERT_TRUE(capture.advancing([&] { return camera->SetResolution(640, 480, 1, 0); }));
    EXPECT_EQ(camera->startX, 320);
    EXPECT_EQ(camera->startY, 272);
    from = mark();
    EXPECT_TRUE(camera->SetStartPos(-5, 1001));
    EXPECT_EQ(camera->startX, 0);
    EXPECT_EQ(camera->startY, 1024 - 480);
    EXPECT_EQ(writesFrom(from), (std::vector<Write>{{1, 1024 - 480 + 12}, {2, 20}}));
}

// Only a controller that reports 1024-byte packets gets the image, then comes
// back as a new device.
class Dod130OpenTest : public Dod130Test, public testing::WithParamInterface<uint16_t> {};

TEST_P(Dod130OpenTest, FirmwareOnlyOnThousandBytePackets) {
    const uint16_t packets = GetParam();
    log.emplace();
    plugIn(packets);
    ASSERT_TRUE(capture.advancing([&] { return camera->OpenCamera(1); }));
    EXPECT_TRUE(camera->fx3.connected);
    EXPECT_EQ(log->count("End point size: " + std::to_string(packets)), 1);
    const bool downloads = packets == 1024;
    EXPECT_EQ(device->programBoots(), downloads ? 1 : 0);
    EXPECT_EQ(log->count("update to 512FWCode finished"), downloads ? 1 : 0);
    if (downloads) {
        const std::vector<uint8_t> image = testControllerImage(dod130::kFirmware);
        EXPECT_EQ(device->ram(0, 8), std::vector<uint8_t>(image.begin() + 12, image.begin() + 20));
    }
}

INSTANTIATE_TEST_SUITE_P(Packets, Dod130OpenTest, testing::Values(512, 1024));

// Video queues its first frame; the stream starts with the read mode of the
// exposure and stops with 0xAA alone.
TEST_F(Dod130Test, VideoQueuesTheFirstFrame) {
    openAndInit();
    device->setFrameInterval(40ms);
    const size_t from = mark();
    ASSERT_TRUE(camera->StartCapture(false));
    std::vector<uint8_t> image(kFullFrame);
    ASSERT_TRUE(capture.advancing(
        [&] { return camera->GetImage(image.data(), static_cast<int32_t>(image.size()), 2000); }));
    // The fake numbers its frames from 1.
    const std::vector<uint8_t> first = device->frame(1, kFullFrame);
    EXPECT_TRUE(std::equal(image.begin() + 1280, image.end(), first.begin() + 1280))
        << "the first frame, not a later one";
    EXPECT_EQ(camera->droppedFrames, 0);
    ASSERT_TRUE(capture.advancing([&] { return camera->StopCapture(); }));
    const std::vector<uint8_t> commands = commandsFrom(from);
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], 0xAF);
    EXPECT_EQ(commands[1], 0xA9);
    EXPECT_EQ(commands.back(), 0xAA);
    EXPECT_EQ(writesFrom(from).front(), (Write{0x1E, 0x8000}));
}

// Armed by a gain change, the calibration counts the frames' waits; past 800 ms
// it freezes the larger offset of each row pair as fixed offsets, and the next
// gain change arms it again.
TEST_F(Dod130Test, BlackLevelFreezesAfterItsFrames) {
    openAndInit();
    ASSERT_TRUE(camera->SetExp(50000, false));
    device->setFrameInterval(50ms);
    device->setSensorRegister16(0x60, 5);
    device->setSensorRegister16(0x61, 7);
    device->setSensorRegister16(0x63, 0xFFFE);  // -2
    device->setSensorRegister16(0x64, 3);
    ASSERT_TRUE(camera->SetGain(30, false));
    ASSERT_TRUE(camera->blackLevelPending());
    ASSERT_TRUE(camera->StartCapture(false));
    capture.advanceUntil([&] { return !camera->blackLevelPending(); }, 10ms);
    ASSERT_TRUE(capture.advancing([&] { return camera->StopCapture(); }));
    EXPECT_GE(device->framesMade(), 17u) << "more than 800 ms of 50 ms waits";
    EXPECT_EQ(device->sensorRegister16(0x62), 0x0499);
    EXPECT_EQ(device->sensorRegister16(0x60), 7);
    EXPECT_EQ(device->sensorRegister16(0x61), 7);
    EXPECT_EQ(device->sensorRegister16(0x63), 3);
    EXPECT_EQ(device->sensorRegister16(0x64), 3);
    EXPECT_TRUE(camera->autoBlackLevel);
    ASSERT_TRUE(camera->SetGain(31, false));
    EXPECT_TRUE(camera->blackLevelPending());
    EXPECT_EQ(device->sensorRegister16(0x62), 0x1498);
}

// Video at short exposures runs the automatic gain on its own thread, every
// 200 ms, on the capture's copy of a frame (never the buffer the next read
// fills: ThreadSanitizer watches); stopping the capture joins it.
TEST_F(Dod130Test, AutomaticGainStepsOnTheFrameCopy) {
    openAndInit();
    ASSERT_TRUE(camera->SetExp(40000, false));
    ASSERT_TRUE(camera->SetGain(50, true));
    device->setFrameInterval(40ms);
    ASSERT_TRUE(camera->StartCapture(false));
    const auto deadline = environment.clock().now() + 10s;
    capture.advanceUntil(
        [&] { return camera->gain != 50 || environment.clock().now() >= deadline; }, 10ms);
    EXPECT_NE(camera->gain, 50) << "the automatic thread never stepped";
    EXPECT_TRUE(camera->autoThreadRunning);
    ASSERT_TRUE(capture.advancing([&] { return camera->StopCapture(); }));
    EXPECT_FALSE(camera->autoThreadRunning);
}

// A format change during a snap restarts it as a snap: it ends by itself with
// its frame, in the new format.
TEST_F(Dod130Test, FormatChangeDuringSnapKeepsTheSnap) {
    openAndInit();
    ASSERT_TRUE(camera->SetExp(80000, false));
    device->setFrameInterval(80ms);
    ASSERT_TRUE(camera->StartCapture(true));
    // The fake sends frames of the new format from now on: 16 bits, bin 2.
    device->setFrameBytes(kFullFrame * 2);
    ASSERT_TRUE(capture.advancing([&] { return camera->SetResolution(640, 512, 2, 4); }));
    capture.advanceUntil([&] { return camera->ExposureStatus() != kExpWorking; }, 10ms);
    EXPECT_EQ(camera->ExposureStatus(), kExpSuccess);
    EXPECT_TRUE(camera->snapMode);
    EXPECT_FALSE(camera->captureRunning);
    EXPECT_TRUE(camera->output16Bit);
    EXPECT_EQ(camera->cmosClock, 24);
}

// A long exposure times itself: the sensor's long read mode around it, then the
// mode ends when the new exposure fits and the chosen clock comes back.
TEST_F(Dod130Test, LongExposureSnapLeavesTheMode) {
    openAndInit();
    ASSERT_TRUE(camera->SetExp(12000000, false));
    ASSERT_TRUE(camera->longExpMode);
    ASSERT_TRUE(camera->SetExp(50000, false));
    log.emplace();
    const size_t from = mark();
    ASSERT_TRUE(camera->StartCapture(true));
    capture.advanceUntil([&] { return camera->ExposureStatus() != kExpWorking; }, 10ms);
    EXPECT_EQ(camera->ExposureStatus(), kExpSuccess);
    EXPECT_EQ(log->count("-----Exit long exp mode"), 1);
    EXPECT_FALSE(camera->longExpMode);
    EXPECT_EQ(device->clockMHz(), 48);
    const std::vector<Write> w = writesFrom(from);
    const auto at = std::find(w.begin(), w.end(), Write{9, 0x3000});
    ASSERT_NE(at, w.end());
    EXPECT_EQ(w.back(), (Write{9, (48 * 50000 + 180) / 1524}));
    EXPECT_EQ(device->sensorRegister16(0x1E), 0x8000);
}

}  // namespace
