/*
 * Checks the Camera136 driver against a fake camera by recording the requests and register writes
 * it sends. Each test opens a camera through the fixture, notes the request count, makes driver
 * calls and compares what followed that mark with an expected list, an expected order or the
 * fake's final registers. Wide sensor values are rebuilt from the fake's 8-bit registers, and some
 * tests also capture the driver's debug output to match logged lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/models/ModelFixture.h"
#include "zlk/models/Camera136.h"

namespace vez136_test {

using namespace std::chrono_literals;
using W = ZlkModelFixture::Write;

using zlk_model_test::F;
using zlk_model_test::logged;
using zlk_model_test::S;

class Vez136UZTest : public ZlkModelFixture {
  protected:
    // No FPGA stream register; 16-bit frames are FPGA register 1 = 5.
    static constexpr FakeZlkModelRow kVezFake{.outputMode = 1, .sixteenBitMask = 0x04};

    // Opens the model with kVezFake and runs InitCamera; the init test calls open itself instead,
    // so that it can count init's own writes.
    CCamera136C& camera() { return openAndInit<CCamera136C>(vez136::kProduct, kVezFake); }

    // Rebuilds a value spread over `bytes` consecutive 8-bit sensor registers, lowest address as
    // lowest byte: 0x301B = 0x98 and 0x301C = 0x08 give 0x898 = 2200.
    int32_t sensorWide(uint16_t reg, int bytes) {
        int32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= fake().sensorRegister8(static_cast<uint16_t>(reg + i)) << (8 * i);
        }
        return value;
    }
};

TEST_F(Vez136UZTest, InitCameraSetsUpTheSensorWithoutATable) {
    // Opened but not initialised, so the mark taken next lies before every InitCamera write.
    auto& cam = open<CCamera136C>(vez136::kProduct, 1, true, kVezFake);
    const size_t before = requestCount();
    ASSERT_TRUE(advancing([&] { return cam.InitCamera(); }));
    // S entries are sensor writes and F entries FPGA writes; only this prefix of what followed the
    // mark is compared, so later writes are not checked.
    const std::vector<W> expected{
        S(0x3003, 1), S(0x3044, 0x61), S(0x3005, 1), F(0, 0), F(1, 1), F(10, 1), F(12, 0x80),
        F(13, 0x80), F(14, 0x80), F(15, 0x80), S(0x3007, 0x40),
        // White balance 52 / 95 (no hold), black level 1, the clock of HighSpeed off.
        F(14, 133), F(13, 243), S(0x300B, 0), S(0x300A, 1), S(0x3009, 1)};
    const std::vector<W> seen = writes(0, before);
    // Guards the prefix copy below, which would run past the end of seen if fewer writes arrived.
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(
        std::vector<W>(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(expected.size())),
        expected);
    EXPECT_EQ(cam.cmosClock, 74250);
    EXPECT_EQ(cam.MinLineLength(), 2200);
    EXPECT_EQ(sensorWide(0x3014, 2), 200);
    EXPECT_LE(cam.autoExpMaxSec, 4);
}

TEST_F(Vez136UZTest, ExposureEndsAtFourSecondsWithoutLongMode) {
    auto& cam = camera();
    const size_t before = requestCount();
    // 5 s is more than the ceiling, so the exposure is cut to 4 s and the long-exposure mode stays
    // off; 10 us below is raised to 32 us.
    ASSERT_TRUE(cam.SetExp(5000000, false));
    EXPECT_EQ(cam.exposureUs, 4000000u);
    EXPECT_FALSE(cam.longExpMode);
    for (const W& w : writes(0, before)) {
        EXPECT_FALSE(w.kind == W::fpga && w.reg == 0) << "stream register written";
    }
    ASSERT_TRUE(cam.SetExp(10, false));
    EXPECT_EQ(cam.exposureUs, 32u);
}

TEST_F(Vez136UZTest, LineLengthFollowsClockAndBandwidth) {
    auto& cam = camera();
    struct Case {
        bool highSpeed;
        int32_t percent;
        int32_t clock;
        int32_t q;
        int32_t line;
    };
    // Both HighSpeed cases double the clock to 148500, and 80 % lengthens the line from 1104 to
    // 1380; without HighSpeed the line is 2200 at 74250. q is the 1H figure the driver logs, which
    // need not equal the line.
    for (const Case& c : std::vector<Case>{{true, 100, 148500, 2208, 1104},
                                           {true, 80, 148500, 2761, 1380},
                                           {false, 100, 74250, 1104, 2200}}) {
        SCOPED_TRACE(testing::Message() << c.highSpeed << " " << c.percent);
        ASSERT_TRUE(cam.SetHighSpeedMode(c.highSpeed));
        ASSERT_TRUE(cam.SetResolution(1944, 1224, 1, kOutput8Bit));
        const DebugCapture log;
        ASSERT_TRUE(cam.SetFPSPerc(c.percent, false));
        EXPECT_EQ(cam.cmosClock, c.clock);
        EXPECT_EQ(cam.lineLength, c.line);
        EXPECT_EQ(sensorWide(0x301B, 2), c.line);
        EXPECT_TRUE(
            logged(log, "1H:" + std::to_string(c.q) + "p value:" + std::to_string(c.percent)));
    }
}

TEST_F(Vez136UZTest, LongExposureSwitchesToTheSlowestClockFirst) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(1944, 1224, 1, kOutput8Bit));
    ASSERT_EQ(cam.cmosClock, 74250);
    const size_t before = requestCount();
    const DebugCapture log;
    // 600000 us is past the 500 ms threshold named in the log, so the clock is halved to 37125 and
    // the minimum line doubles from 2200 to 4400.
    ASSERT_TRUE(cam.SetExp(600000, false));
    EXPECT_TRUE(logged(log, "exp > 500ms Set slowest speed\n"));
    EXPECT_EQ(cam.cmosClock, 37125);
    EXPECT_EQ(fake().sensorRegister8(0x3009), 2);
    EXPECT_EQ(cam.MinLineLength(), 4400);
    EXPECT_EQ(cam.lineLength, 4400);
    // The clock, then the new line length, then VMAX.
    std::vector<FakeZlkRequest> sent = fake().requests();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    // Only the low byte of 4400 (0x30) is matched for the line length, and the VMAX entry gives no
    // value.
    EXPECT_TRUE(
        containsInOrder(sent, {{0xB6, 0x3009, 2}, {0xB6, 0x301B, 4400 & 0xFF}, {0xB6, 0x3018}}));
    // 1H = 1100 x 1000 / 37125 us; the exposure is longer than a frame.
    const float lineUs = 1100 * 1000.0f / 37125;
    // With lineUs about 29.63, (600000 - 3.85) / lineUs is about 20249.9, so VMAX is 20250 and the
    // shutter register stays 0.
    EXPECT_EQ(sensorWide(0x3018, 3), static_cast<int32_t>((600000 - 3.85f) / lineUs) + 1);
    EXPECT_EQ(sensorWide(0x3020, 3), 0);

    ASSERT_TRUE(cam.SetExp(1000, false));
    EXPECT_TRUE(logged(log, "exp < 500ms recover speed\n"));
    EXPECT_EQ(cam.cmosClock, 74250);
    EXPECT_EQ(cam.lineLength, 2200);
}

TEST_F(Vez136UZTest, ShutterLines) {
    auto& cam = camera();
    // 16-bit at 40 %: a line (about 37 us) longer than the shortest exposure.
    ASSERT_TRUE(cam.SetResolution(1944, 1224, 1, kOutputRaw16));
    ASSERT_TRUE(cam.SetFPSPerc(40, false));
    // Half the line length in 74250 clock units gives the line time in us; the ASSERT makes 32 us
    // shorter than one line.
    const float lineUs = static_cast<float>(cam.lineLength / 2) * 1000.0f / 74250;
    ASSERT_GT(lineUs, 32.0f);
    struct Case {
        uint64_t us;
        int32_t vmax, shutter;
    };
    // 32 us fits in less than a line, so the shutter stays 0 at the frame's 1245 lines; 10000 us
    // moves the shutter to 1245 minus its lines; 100000 us exceeds the frame, so VMAX grows to its
    // lines plus one and the shutter is 0 again.
    for (const Case& c :
         std::vector<Case>{{32, 1245, 0},
                           {10000, 1245, 1245 - static_cast<int32_t>((10000 - 3.85f) / lineUs)},
                           {100000, static_cast<int32_t>((100000 - 3.85f) / lineUs) + 1, 0}}) {
        SCOPED_TRACE(c.us);
        ASSERT_TRUE(cam.SetExp(c.us, false));
        EXPECT_EQ(sensorWide(0x3018, 3), c.vmax);
        EXPECT_EQ(sensorWide(0x3020, 3), c.shutter);
        // For the 32 us case this is 1245 - 0 - 1 = 1244.
        EXPECT_EQ(cam.exposureReg, c.vmax - c.shutter - 1);
    }
}

TEST_F(Vez136UZTest, GainWhiteBalanceAndHardwareBin) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetGain(479, false));
    EXPECT_EQ(sensorWide(0x3014, 2), 479);
    ASSERT_TRUE(cam.SetGain(-5, false));
    EXPECT_EQ(cam.gain, 0);
    const size_t before = requestCount();
    // White balance 50 / 90 reaches only FPGA registers 14 and 13, in that order, with no sensor
    // write.
    cam.SetWB(50, 90, false);
    EXPECT_EQ(writes(0, before), (std::vector<W>{F(14, 128), F(13, 230)}));

    ASSERT_TRUE(cam.SetResolution(640, 480, 2, kOutput8Bit));
    // At bin 2 over 640 x 480 the sensor window becomes 1284 x 960 at 0x303E and 0x303A, and the
    // clock falls to 37125 while the minimum line stays 2200.
    ASSERT_TRUE(cam.SetHardwareBin(true));
    EXPECT_EQ(sensorWide(0x303E, 2), 1284);
    EXPECT_EQ(sensorWide(0x303A, 2), 960);
    EXPECT_EQ(fake().sensorRegister8(0x3006), 0x22);
    EXPECT_EQ(fake().fpgaRegister(6), 7);
    EXPECT_EQ(cam.cmosClock, 37125);
    EXPECT_EQ(fake().sensorRegister8(0x3009), 0);
    EXPECT_EQ(cam.MinLineLength(), 2200);
    // The camera sends the already binned frame: 640 x 480 bytes at 8 bits.
    EXPECT_EQ(usb3FrameBytes(cam), size_t{640} * 480);
}

TEST_F(Vez136UZTest, TheSensorAloneStartsAndStopsTheStream) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(64, 16, 1, kOutput8Bit));
    fake().setFrameInterval(50ms);
    const size_t before = requestCount();
    ASSERT_TRUE(cam.StartCapture(true));
    EXPECT_EQ(snapOutcome(cam), kExpSuccess);
    std::vector<FakeZlkRequest> log = fake().requests();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
    // The run's start sends the stop command first; its end sends it last.
    EXPECT_TRUE(containsInOrder(log, {{0xAA},
                                      {0xB6, 0x3000, 1},
                                      {0xB6, 0x3002, 1},
                                      {0xA9},
                                      {0xB6, 0x3000, 0},
                                      {0xB6, 0x3002, 0},
                                      {0xB6, 0x3049, 0x0A},
                                      {0xB6, 0x3000, 1},
                                      {0xB6, 0x3002, 1},
                                      {0xAA}}));
    for (const W& w : writes(0, before)) {
        EXPECT_FALSE(w.kind == W::fpga && w.reg == 0) << "stream register written";
    }
}

TEST_F(Vez136UZTest, PartialFrameLogsTheSecondLengthLine) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(64, 16, 1, kOutput8Bit));
    fake().setFrameInterval(50ms);
    // 512 bytes is half of a 64 x 16 8-bit frame, so every delivered frame is partial; 0x200 in
    // the expected log line is that length.
    fake().setFrameBytes(512);
    const DebugCapture log;
    ASSERT_TRUE(cam.StartCapture(false));
    // The clock moves only while the capture waits: a partial frame arrives
    // every 50 ms of it, so two seconds of it are plenty.
    const auto deadline = environment.clock().now() + 2s;
    // Stops on the log line or after 2 s of fake time, whichever comes first.
    capture.advanceUntil([&] {
        return logged(log, "get len:0x200 drop:1  frametime:") ||
               environment.clock().now() >= deadline;
    });
    const bool seen = logged(log, "get len:0x200 drop:1  frametime:");
    advancing([&] {
        cam.StopCapture();
        return true;
    });
    // Asserted only after StopCapture, so a failure still leaves the capture stopped.
    ASSERT_TRUE(seen);
    // Counts partial-frame lines that lack the unit "us "; at least one is expected.
    int unitless = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("get len:0x200 drop:1 ") != std::string::npos &&
            line.find("us ") == std::string::npos) {
            ++unitless;
        }
    }
    EXPECT_GE(unitless, 1);
}

}  // namespace vez136_test
