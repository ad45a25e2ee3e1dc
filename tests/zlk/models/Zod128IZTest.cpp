/*
 * Drives the ZOD128IZ colour camera (CCamera128C) against the fake device of LargeColourFixture
 * and checks what it sends. Most tests mark requestCount() before a call and then inspect only the
 * writes made since that mark, or read back the fake's FPGA and sensor registers. The readout
 * steps tie HighSpeed, hardware bin 3 and RAW8/RAW16 to a register set, to values in FPGA
 * registers 6 and 10, to a shortest line and to the stream-start value at sensor register 0x200.
 * Calls that wait are wrapped in advancing or capture.advanceUntil.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/zlk/models/LargeColourFixture.h"
#include "zlk/models/Camera128.h"

namespace zod128_test {

using namespace std::chrono_literals;

class Zod128IZTest : public LargeColourFixture {
  protected:
    // Forwards to the fixture with kZod128IZ and the given output type and host kind; the defaults
    // are 8-bit output on a USB3 host.
    CCamera128C& camera(int32_t type = kOutput8Bit, bool usb3Host = true) {
        return LargeColourFixture::camera<kZod128IZ>(type, usb3Host);
    }
};

// The tests run as several suites, each a test process of its own, so that
// the large sensor's set-ups spread over the cores.
class Zod128IZSpeedTest : public Zod128IZTest {};

// head keeps only as many of the seen writes as are expected, so later set-up writes do not affect
// the comparison. The power-up table must come first and whole, followed by the three F entries.
TEST_F(Zod128IZTest, PowerUpSetReachesTheCameraVerbatim) {
    auto& cam = open<CCamera128C>(zod128::kProductId, 1, true, kFake);
    const std::vector<W> seen = initWrites(cam);
    std::vector<W> expected = tableWrites(zod128::kPowerUpSet, zod128::kPowerUpSet.size());
    expected.insert(expected.end(), {F(0, 0), F(0, 49), F(10, 1)});
    EXPECT_EQ(head(seen, expected.size()), expected);
}

TEST_F(Zod128IZTest, FreshCameraHasItsCoolerOffItsHeaterAndHighSpeed) {
    auto& cam = open<CCamera128C>(zod128::kProductId, 1, true, kFake);
    // before is read ahead of InitCamera so that any change set-up makes to daMin or daMax would
    // show.
    const CCameraCool::CoolerState before = cam.Cooler();
    ASSERT_TRUE(advancing([&] { return cam.InitCamera(); }));
    // No cooler-table limit at set-up.
    EXPECT_EQ(cam.Cooler().daMin, before.daMin);
    EXPECT_EQ(cam.Cooler().daMax, before.daMax);
    EXPECT_FALSE(cam.coolerOn);
    EXPECT_EQ(cam.coolPowerPercent, 0.0f);
    EXPECT_TRUE(cam.capabilities.antiDewHeater);
    EXPECT_TRUE(cam.capabilities.highSpeed);
    EXPECT_FALSE(cam.capabilities.st4);
    // 706 matches the normal readout's shortest line in the readout steps below.
    EXPECT_EQ(cam.lineLength, 706);
    EXPECT_EQ(cam.binPhaseTable[3][0], (std::array<int8_t, 2>{-4, 0}));
    EXPECT_EQ(cam.binPhaseTable[3][1], (std::array<int8_t, 2>{-4, 0}));
    EXPECT_EQ(cam.binPhaseTable[3][2], (std::array<int8_t, 2>{127, 127}));
}

// Each step changes what the last left; the readout follows hardware bin,
// depth and HighSpeed.
TEST_F(Zod128IZTest, ReadoutModeFollowsHardwareBinDepthAndHighSpeed) {
    auto& cam = camera();
    // Each step gives the call, the register set that must be sent whole, the expected values of
    // FPGA registers 6 and 10, the shortest line, and the value the stream start writes first to
    // sensor register 0x200.
    struct Step {
        std::string name;
        std::function<bool()> apply;
        std::span<const SensorRegisterEntry> set;
        uint8_t fpga6;
        uint8_t outputMode;
        int32_t minLine;
        uint8_t streamValue;
    };
    // Down the table, register 10 gains 0x10 for RAW16 and 0x01 whenever the normal set is chosen.
    // Hardware bin 3 puts 0 in register 6 and gives a 368 line at either depth. 8-bit with
    // HighSpeed gives 514 and 0x14, and the normal set gives 706 and 0x04.
    const std::vector<Step> steps{
        {"RAW8 bin 1 HighSpeed", [&] { return cam.SetHighSpeedMode(true); }, zod128::kHighSpeedSet,
         4, 0x00, 514, 0x14},
        {"RAW16", [&] { return cam.SetResolution(6032, 4032, 1, kOutputRaw16); },
         zod128::kNormalSet, 4, 0x11, 706, 0x04},
        {"RAW8 again", [&] { return cam.SetResolution(6032, 4032, 1, kOutput8Bit); },
         zod128::kHighSpeedSet, 4, 0x00, 514, 0x14},
        {"hardware bin 3",
         [&] { return cam.SetResolution(2008, 1344, 3, kOutput8Bit) && cam.SetHardwareBin(true); },
         zod128::kBin3Set, 0, 0x00, 368, 0x24},
        {"RAW16 under hardware bin 3",
         [&] { return cam.SetResolution(2008, 1344, 3, kOutputRaw16); }, zod128::kBin3Set, 0, 0x10,
         368, 0x24},
        {"hardware bin off, RAW8",
         [&] { return cam.SetHardwareBin(false) && cam.SetResolution(2008, 1344, 3, kOutput8Bit); },
         zod128::kHighSpeedSet, 4, 0x00, 514, 0x14},
        {"HighSpeed off", [&] { return cam.SetHighSpeedMode(false); }, zod128::kNormalSet, 4, 0x01,
         706, 0x04},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // from marks the request log, so writes(0, from) sees only what this step sent.
        const size_t from = requestCount();
        ASSERT_TRUE(step.apply());
        const std::vector<W> seen = writes(0, from);
        EXPECT_TRUE(sentWhole(seen, step.set));
        // indexOf returns seen.size() when the entry is absent, so a result below the size means
        // F(6, fpga6) was sent in this very step and not left over from an earlier one.
        EXPECT_LT(indexOf(seen, F(6, step.fpga6)), seen.size());
        EXPECT_EQ(fake().fpgaRegister(6), step.fpga6);
        EXPECT_EQ(fake().fpgaRegister(10), step.outputMode);
        EXPECT_EQ(cam.MinLineLength(), step.minLine);
        // A second mark isolates StartSensorStream's writes, and the first of them must be the S
        // entry with the step's stream value.
        const size_t streamFrom = requestCount();
        advancing([&] {
            cam.StartSensorStream();
            return true;
        });
        EXPECT_EQ(writes(0, streamFrom).front(), S(0x200, step.streamValue));
    }
}

TEST_F(Zod128IZSpeedTest, HighSpeedSnapStartsTheSensorInItsReadout) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetHighSpeedMode(true));
    const size_t from = requestCount();
    ASSERT_TRUE(cam.StartCapture(true));
    EXPECT_EQ(snapOutcome(cam), kExpSuccess);
    const std::vector<W> seen = writes(0, from);
    // The snap must send the HighSpeed value 0x14 and never the normal readout's 0x04; an index
    // equal to the size means the entry is absent.
    EXPECT_LT(indexOf(seen, S(0x200, 0x14)), seen.size());
    EXPECT_EQ(indexOf(seen, S(0x200, 0x04)), seen.size());
}

// A running video is stopped, set up in the new readout and started again; a
// restart that fails is the call's result.
TEST_F(Zod128IZSpeedTest, HighSpeedRestartsARunningVideoAndReportsTheRestart) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetHighSpeedMode(false));
    ASSERT_TRUE(cam.SetResolution(3000, 2000, 1, kOutput8Bit));
    ASSERT_TRUE(cam.SetStartPos(40, 20));
    const size_t started = requestCount();
    ASSERT_TRUE(cam.StartCapture(false));
    // Waits until fpgaReg0Base has been written to FPGA register 0 since the mark, so the video is
    // really running before the mode changes.
    capture.advanceUntil([&] {
        return wroteSince(started, {Write::fpga, 0, static_cast<uint16_t>(cam.fpgaReg0Base)});
    });
    // The running video survives the switch: it is still running, has the HighSpeed shortest line
    // of 514, and keeps the start position 40,20 through the reload.
    EXPECT_TRUE(advancing([&] { return cam.SetHighSpeedMode(true); }));
    EXPECT_TRUE(cam.captureRunning);
    EXPECT_EQ(cam.MinLineLength(), 514);
    EXPECT_EQ(cam.startX, 40);
    EXPECT_EQ(cam.startY, 20);
    // The restart counts as done only once the sensor's 0x200 reads 0x14, the HighSpeed stream
    // value.
    capture.advanceUntil([&] { return fake().sensorRegister8(0x200) == 0x14; });

    // From here every thread launch throws resource_unavailable_try_again, so the next restart
    // cannot start its capture thread.
    cam.SetThreadLauncher([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    // The failed restart makes the call return false and leaves capture stopped, yet the new mode
    // is kept: highSpeed is false and the shortest line is 706.
    EXPECT_FALSE(advancing([&] { return cam.SetHighSpeedMode(false); }));
    EXPECT_FALSE(cam.captureRunning);
    EXPECT_FALSE(cam.highSpeed);
    EXPECT_EQ(cam.MinLineLength(), 706);
}

TEST_F(Zod128IZSpeedTest, HighSpeedUnderHardwareBinThreeOrSixteenBitsOnlyStores) {
    auto& cam = camera(kOutputRaw16);
    // With RAW16 output each of the three toggles only stores the flag, and the request count does
    // not move.
    for (bool on : {true, false, true}) {
        const size_t from = requestCount();
        ASSERT_TRUE(cam.SetHighSpeedMode(on));
        EXPECT_EQ(cam.highSpeed, on);
        EXPECT_EQ(requestCount(), from);
    }
    ASSERT_TRUE(cam.SetResolution(2008, 1344, 3, kOutput8Bit));
    ASSERT_TRUE(cam.SetHardwareBin(true));
    // Under hardware bin 3 toggling sends nothing, and the shortest line stays at the bin-3 value
    // of 368 either way.
    for (bool on : {false, true}) {
        const size_t from = requestCount();
        ASSERT_TRUE(cam.SetHighSpeedMode(on));
        EXPECT_EQ(requestCount(), from);
        EXPECT_EQ(cam.MinLineLength(), 368);
    }
}

// The analog limit stays 240 under hardware bin 3; the codes go to
// 0x222-0x229, the red one whole.
TEST_F(Zod128IZTest, GainSplitsIntoCodesAndDigitalGain) {
    // gain, red and blue are the inputs. digital is the expected FPGA register 12, green the code
    // at both 0x224 and 0x228, redCode the code at 0x222 and blueCode the code at 0x226.
    struct Case {
        int32_t gain, red, blue;
        bool hardwareBin3;
        int32_t digital, green, redCode, blueCode;
    };
    auto& cam = camera();
    // Gains 240 and 600 give the same 3836 green code, with register 12 moving from 4 to 252
    // instead. At gain 0, red values of 20 and 50 both give a zero red code, while a blue of 99
    // still gives 2026.
    for (const Case& c : std::vector<Case>{{240, 50, 50, false, 4, 3836, 3836, 3836},
                                           {600, 60, 99, false, 252, 3836, 3879, 3964},
                                           {600, 50, 50, true, 252, 3836, 3836, 3836},
                                           {0, 50, 99, false, 4, 0, 0, 2026},
                                           {0, 20, 50, false, 4, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.gain << " " << c.red << "/" << c.blue);
        // Each case sets the resolution before SetHardwareBin: 2008x1344 at bin 3 for hardware bin
        // 3, otherwise the full 6032x4032 at bin 1.
        ASSERT_TRUE(cam.SetResolution(c.hardwareBin3 ? 2008 : 6032, c.hardwareBin3 ? 1344 : 4032,
                                      c.hardwareBin3 ? 3 : 1, kOutput8Bit));
        ASSERT_TRUE(cam.SetHardwareBin(c.hardwareBin3));
        ASSERT_TRUE(cam.SetGain(c.gain, false));
        cam.SetWB(c.red, c.blue, false);
        EXPECT_EQ(fake().fpgaRegister(12), c.digital);
        EXPECT_EQ(sensorWide(0x228, 2), c.green);
        EXPECT_EQ(sensorWide(0x224, 2), c.green);
        EXPECT_EQ(sensorWide(0x222, 2), c.redCode);
        EXPECT_EQ(sensorWide(0x226, 2), c.blueCode);
    }
    // log is created just before this SetWB, at the last case's gain of 0, so the checked line
    // comes from that call: red 50 logs R:0.00 and blue 99 logs B:5.93.
    DebugCapture log;
    cam.SetWB(50, 99, false);
    EXPECT_TRUE(logged(log, "R:0.00 B:5.93"));
}

TEST_F(Zod128IZTest, BlackLevelGoesHighByteFirst) {
    auto& cam = camera();
    const size_t from = requestCount();
    ASSERT_TRUE(cam.SetBrightness(300));
    // 300 is 0x12C: the high byte 1 goes to 0x217 first, then the low byte 0x2C to 0x216, and
    // nothing else is sent.
    EXPECT_EQ(writes(0, from), (std::vector<W>{S(0x217, 1), S(0x216, 0x2C)}));
}

TEST_F(Zod128IZSpeedTest, AutomaticBandwidthNewlyOnStartsAtEightyOnEitherHost) {
    for (bool usb3Host : {true, false}) {
        SCOPED_TRACE(usb3Host);
        auto& cam = camera(kOutput8Bit, usb3Host);
        // A fixed 50 % is taken as given. Switching automatic on from off starts at 80 % whatever
        // was asked, and asking again once automatic is on takes the 100 % as given.
        ASSERT_TRUE(cam.SetFPSPerc(50, false));
        EXPECT_EQ(cam.bandwidthPercent, 50);
        ASSERT_TRUE(cam.SetFPSPerc(100, true));
        EXPECT_EQ(cam.bandwidthPercent, 80);
        EXPECT_TRUE(cam.autoBandwidth);
        ASSERT_TRUE(cam.SetFPSPerc(100, true));
        EXPECT_EQ(cam.bandwidthPercent, 100);
    }
}

// Under hardware bin 3 the sensor reads as many rows as the FPGA delivers.
TEST_F(Zod128IZTest, FrameIsTheSensorRowsAndTwentyFourLines) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetExp(10000, false));
    // fpgaWide(16, 3) reads three bytes from FPGA register 16: the 4032 sensor rows plus 24.
    EXPECT_EQ(fpgaWide(16, 3), 4032 + 24);
    // The expected frame time counts 4032 + 23 lines, one fewer than the FPGA count, at lineLength
    // * 1000 / 20250 microseconds each.
    const float lineUs = static_cast<float>(cam.lineLength) * 1000.0f / 20250.0f;
    EXPECT_EQ(cam.frameTimeUs, static_cast<int32_t>((4032 + 23) * lineUs));
    ASSERT_TRUE(cam.SetResolution(2008, 1344, 3, kOutput8Bit));
    ASSERT_TRUE(cam.SetHardwareBin(true));
    ASSERT_TRUE(cam.SetExp(1000, false));
    // Under hardware bin 3 the FPGA counts 1344 + 24 rows, FPGA register 8 holds the 1344 binned
    // rows, and sensor register 0x20A holds those rows plus 4.
    EXPECT_EQ(fpgaWide(16, 3), 1344 + 24);
    EXPECT_EQ(fpgaWide(8, 2), 1344);
    EXPECT_EQ(sensorWide(0x20A, 2), 1344 + 4);
}

TEST_F(Zod128IZTest, StartPositionOffsetsInBothReadouts) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetHardwareBin(false));
    ASSERT_TRUE(cam.SetResolution(1000, 800, 3, kOutput8Bit));
    // Without hardware bin the start snaps down, so 100,101 becomes 96,100. FPGA register 2 then
    // holds 100 and sensor register 0x208 holds 124.
    ASSERT_TRUE(cam.SetStartPos(100, 101));
    EXPECT_EQ(cam.startX, 96);
    EXPECT_EQ(cam.startY, 100);
    EXPECT_EQ(fpgaWide(2, 2), 100);
    EXPECT_EQ(sensorWide(0x208, 2), 124);
    ASSERT_TRUE(cam.SetHardwareBin(true));
    // With hardware bin FPGA register 2 becomes 96 / 3 + 2 = 34, and sensor register 0x208 takes
    // 126.
    ASSERT_TRUE(cam.SetStartPos(100, 101));
    EXPECT_EQ(fpgaWide(2, 2), 96 / 3 + 2);
    EXPECT_EQ(sensorWide(0x208, 2), 126);
}

// Each camera's readout sets its own shortest line.
TEST_F(Zod128IZSpeedTest, TwoCamerasKeepTheirOwnShortestLine) {
    auto& first = camera();
    auto& second = camera();
    // The stored settings may bring HighSpeed on.
    ASSERT_TRUE(first.SetHighSpeedMode(false));
    ASSERT_TRUE(second.SetHighSpeedMode(true));
    EXPECT_EQ(second.MinLineLength(), 514);
    // Turning HighSpeed on for second must not reach first: first's shortest line and its actual
    // line both stay at the normal readout's 706.
    ASSERT_TRUE(first.SetFPSPerc(100, false));
    EXPECT_EQ(first.MinLineLength(), 706);
    EXPECT_EQ(first.lineLength, 706);
}

}  // namespace zod128_test

namespace zod128_test {

// A 200 ms lead; below 1.001 s the rest in one sleep, else (ms - 200) / 200
// steps of 200 ms; 10 ms between the restore and the trigger's fall.
TEST_F(Zod128IZTest, LongExposureHoldsItsShortLineOnTheManualClock) {
    auto& cam = camera();
    expectLongExposure(cam, 1000000, 200ms, 1010ms);
    expectLongExposure(cam, 1500000, 200ms, 1410ms);
    expectLongExposure(cam, 2000000, 200ms, 2010ms);
}

}  // namespace zod128_test
