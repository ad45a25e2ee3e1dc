/*
 * Drives the colour model CCamera178C on a fake camera and checks what it leaves behind: the
 * requests and register values the fake logged, the fields the camera stored, and the lines its
 * debug log captured. Most tests open and initialise one camera through colour(), note
 * requestCount() before a call, and compare writes(0, before) with an expected list built from S
 * and F. The init table and its wait, gain-step and register-range constants come from
 * Zir178Fixture. Calls that can wait on the clock, such as InitCamera, SetHardwareBin and
 * StopCapture, run inside advancing so that the watched manual clock moves only while something
 * waits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/Clock.h"
#include "tests/testsupport/TestThread.h"
#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/models/Zir178Fixture.h"

namespace {

using namespace std::chrono_literals;
using W = Zir178Fixture::Write;

using zlk_model_test::F;
using zlk_model_test::S;

class Rar178ERTest : public Zir178Fixture {
  protected:
    // Opens the first camera of the colour product id on a USB 3 host and runs InitCamera, so
    // every test that uses it starts from the state checked by the init test below.
    CCamera178C& colour() { return openAndInit<CCamera178C>(zir178::kProductColour); }
};

TEST(Zir178InitTable, HasTheSensorsLayout) {
    // A wrong table length makes each indexed check below meaningless, so the test stops here
    // rather than going on to report one failure per entry.
    ASSERT_EQ(kZir178InitTable.size(), 89u);
    EXPECT_EQ(kZir178InitTable[0].reg, 0x3009);
    EXPECT_EQ(kZir178InitTable[0].value, 1);
    // The wait entry is a pause held in the table and is never sent. Its value, 20, matches the 20
    // ms gap between sensor writes that the init test measures.
    EXPECT_EQ(kZir178InitTable[kZir178WaitEntry].reg, kZir178WaitRegister);
    EXPECT_EQ(kZir178InitTable[kZir178WaitEntry].value, 20);
    struct Given {
        size_t entry;
        uint16_t reg;
        uint16_t value;
    };
    for (const Given& given : std::vector<Given>{{2, 0x310C, 1},
                                                 {3, 0x33BE, 0x21},
                                                 {4, 0x311C, 0x1E},
                                                 {50, 0x301B, 0},
                                                 {85, 0x33B4, 0xFE},
                                                 {86, 0x33B5, 6},
                                                 {87, 0x33B9, 0},
                                                 {88, 0x3018, 0}}) {
        EXPECT_EQ(kZir178InitTable[given.entry].reg, given.reg) << "entry " << given.entry;
        EXPECT_EQ(kZir178InitTable[given.entry].value, given.value) << "entry " << given.entry;
    }
    // Entries 0 and 1 are skipped because entry 1 is the wait entry, whose register need not lie
    // in the sensor range. Every other entry must fall in [kZir178FirstRegister,
    // kZir178LastRegister] and fit in one byte, because the sensor takes 8-bit values.
    for (size_t i = 2; i < kZir178InitTable.size(); ++i) {
        EXPECT_GE(kZir178InitTable[i].reg, kZir178FirstRegister) << "entry " << i;
        EXPECT_LE(kZir178InitTable[i].reg, kZir178LastRegister) << "entry " << i;
        EXPECT_LE(kZir178InitTable[i].value, 0xFF) << "entry " << i;
    }
}

TEST_F(Rar178ERTest, InitCameraWritesTheTableThenSetsUpSensorAndControls) {
    auto& camera = open<CCamera178C>(zir178::kProductColour);
    const size_t before = requestCount();
    // On the watched clock, which steps no further than the end of a pause: the
    // frame-queue thread InitCamera starts waits where the stepping sees it.
    ASSERT_TRUE(advancing([&] { return camera.InitCamera(); }));

    // Only sensor (0xB6) and FPGA (0xBD) requests count as writes. Taking them from `before` on
    // leaves out whatever OpenCamera sent.
    const std::vector<W> seen = writes(0, before);
    std::vector<W> expected;
    // The expected list starts with every table entry in table order, with the wait entry left
    // out.
    for (size_t i = 0; i < kZir178InitTable.size(); ++i) {
        if (i != kZir178WaitEntry) {
            expected.push_back(S(kZir178InitTable[i].reg, kZir178InitTable[i].value));
        }
    }
    // The 10 ms line works out as 420 / 27 MHz = 15.56 us. VMAX 2109 is 0x083D, so it goes to FPGA
    // 16-18 as 0x3D, 0x08, 0. SHS 1467 is 0x05BB, so it goes to sensor 0x3034-0x3036 as 0xBB,
    // 0x05, 0.
    const std::vector<W> setUp{
        // Readout, power-up and FPGA set-up.
        S(0x3059, 0), S(0x300D, 0), S(0x3004, 0), S(0x31A4, 1), S(0x31A5, 1), F(0, 0), S(0x3008, 1),
        S(0x305E, 0), F(0, 48), F(10, 1), F(1, 1), F(12, 128), F(13, 128), F(14, 128), F(15, 128),
        F(1, 0),
        // White balance 70 / 90, offset 10, the full-speed clock.
        F(1, 1), F(12, 179), F(15, 230), F(1, 0), S(0x3016, 0), S(0x3015, 10), S(0x3101, 48),
        // Gain 210: the analogue step and 180.
        S(0x3007, 1), S(0x301B, 30), S(0x301F, 180), S(0x3020, 0), S(0x3007, 0),
        // 10 ms at 420 ticks a line of 27 MHz over 2080 lines: VMAX 2109, SHS 1467.
        S(0x3007, 1), F(1, 1), F(16, 0x3D), F(17, 0x08), F(18, 0), F(1, 0), S(0x3034, 0xBB),
        S(0x3035, 0x05), S(0x3036, 0), S(0x3041, 0), S(0x3042, 0), S(0x3007, 0)};
    expected.insert(expected.end(), setUp.begin(), setUp.end());
    EXPECT_EQ(seen, expected);

    // The pauses: 20 ms after the first entry, 20 ms before the sensor starts.
    std::vector<FakeZlkRequest> log = fake().requests();
    // The times are taken from the raw request log and not from writes(), because only the raw log
    // keeps a time for each request. Requests from before InitCamera are dropped so a match cannot
    // come from OpenCamera.
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
    const auto at = [&](uint8_t request, uint16_t reg, uint16_t value) {
        const auto found = std::find_if(log.begin(), log.end(), [&](const FakeZlkRequest& r) {
            return r.request == request && r.value == reg && r.index == value;
        });
        EXPECT_NE(found, log.end());
        // A missing request is reported by the EXPECT_NE above and returns a zero time point. The
        // difference checked below then fails, but the test goes on.
        return found == log.end() ? Clock::TimePoint{} : found->time;
    };
    EXPECT_EQ(at(0xB6, kZir178InitTable[2].reg, kZir178InitTable[2].value) - at(0xB6, 0x3009, 1),
              20ms);
    EXPECT_EQ(at(0xB6, 0x3008, 1) - at(0xBD, 0, 0), 20ms);
    // Request 0xAF must fall between stopping the FPGA stream and starting the sensor. Only its
    // request number is matched, not its value or index.
    EXPECT_TRUE(containsInOrder(log, {{0xBD, 0, 0}, {0xAF}, {0xB6, 0x3008, 1}}));
}

TEST_F(Rar178ERTest, NoTableRegisterButTheGainStepIsWrittenAgain) {
    auto& camera = colour();
    ASSERT_TRUE(camera.SetResolution(640, 480, 2, kOutputRaw16));
    camera.SetHighSpeedMode(true);
    camera.SetHardwareBin(true);
    ASSERT_TRUE(camera.SetExp(1500000, false));
    ASSERT_TRUE(camera.SetGain(400, false));
    camera.SetWB(20, 40, false);
    ASSERT_TRUE(camera.SetFPSPerc(70, false));
    std::map<uint16_t, int> counts;
    // The counts cover every sensor write since the fake was plugged in, init included. A count of
    // 1 therefore means that none of the setters above wrote that register again.
    for (const W& w : writes()) {
        if (w.kind == W::sensor) {
            ++counts[w.reg];
        }
    }
    for (size_t i = 0; i < kZir178InitTable.size(); ++i) {
        // The gain-step entry is left out because SetGain writes register 0x301B on each call, as
        // the check below requires.
        if (i != kZir178WaitEntry && i != kZir178GainStepEntry) {
            EXPECT_EQ(counts[kZir178InitTable[i].reg], 1) << std::hex << kZir178InitTable[i].reg;
        }
    }
    EXPECT_GT(counts[0x301B], 1);
}

TEST_F(Rar178ERTest, ExposureClampsAndSwitchesLongMode) {
    auto& camera = colour();
    struct Case {
        uint64_t asked;
        uint64_t stored;
        bool longMode;
        int stream;  // the FPGA register 0 write it causes, or -1
    };
    // The cases run in order on one camera, so each one starts in the mode the one before it left.
    // 1000000 us enters long mode and writes FPGA 0 = 225. 999999 leaves it and writes 33. 1500000
    // is already in long mode and writes nothing. The last 20 us case leaves long mode again and
    // so writes 33.
    for (const Case& c : std::vector<Case>{{1000000, 1000000, true, 225},
                                           {999999, 999999, false, 33},
                                           {20, 32, false, -1},
                                           {3000000000, 2000000000, true, 225},
                                           {1500000, 1500000, true, -1},
                                           {20, 32, false, 33}}) {
        const size_t before = requestCount();
        ASSERT_TRUE(camera.SetExp(c.asked, false));
        EXPECT_EQ(camera.exposureUs, c.stored) << c.asked;
        EXPECT_EQ(camera.longExpMode, c.longMode) << c.asked;
        std::vector<uint16_t> stream;
        for (const W& w : writes(0, before)) {
            // This matches an FPGA write to register 0 whatever its value, because F(0, w.value)
            // differs from w only in kind and register.
            if (w == F(0, w.value)) {
                stream.push_back(w.value);
            }
        }
        EXPECT_EQ(stream, c.stream < 0 ? std::vector<uint16_t>{}
                                       : std::vector<uint16_t>{static_cast<uint16_t>(c.stream)})
            << c.asked;
    }
}

// Frame length and shutter line as the sensor computes them, in single
// precision: 1000067 us over 15.56 us lines is 64291 lines there (64290 in
// double precision); 2000 s is held at the longest frame the FPGA counts.
// Hardware binning adds 16 lines to the frame, whatever the bin.
TEST_F(Rar178ERTest, ExposureFrameLinesAreSinglePrecisionAndLimited) {
    auto& camera = colour();
    struct Case {
        uint64_t us;
        bool hardwareBin;
        uint32_t vmax;
        uint32_t shs;
    };
    // Worked through for 10000 us without binning: exposureReg = 2109 - 1467 - 1 = 641. With
    // hardware binning, VMAX and SHS are both 16 higher, so the difference, and with it
    // exposureReg, stays the same.
    for (const Case& c : std::vector<Case>{{10000, false, 2109, 1467},
                                           {10000, true, 2125, 1483},
                                           {1000067, false, 64291, 0},
                                           {2000000000, false, 0xFFFFF, 0}}) {
        // The field is set directly and not through SetHardwareBin, so no resolution is
        // reprogrammed. Only the 16 extra frame lines are under test.
        camera.hardwareBin = c.hardwareBin;
        ASSERT_TRUE(camera.SetExp(c.us, false));
        FakeZlkCamera& device = fake();
        // FPGA 16-18 and sensor 0x3034-0x3036 are read back as little-endian 24-bit numbers, low
        // byte first. The fake gives back the last value written to each.
        const uint32_t vmax = device.fpgaRegister(16) | (device.fpgaRegister(17) << 8) |
                              (device.fpgaRegister(18) << 16);
        const uint32_t shs = device.sensorRegister8(0x3034) |
                             (device.sensorRegister8(0x3035) << 8) |
                             (device.sensorRegister8(0x3036) << 16);
        EXPECT_EQ(vmax, c.vmax) << c.us;
        EXPECT_EQ(shs, c.shs) << c.us;
        EXPECT_EQ(camera.exposureReg, static_cast<int32_t>(c.vmax - c.shs - 1)) << c.us;
    }
}

TEST_F(Rar178ERTest, LogsModeChangesAndFrameRatesUnderTheirTags) {
    auto& camera = colour();
    // DebugCapture is created after colour(), so the init's own log lines are not counted.
    const DebugCapture log;
    const auto count = [&](const std::string& text) {
        const std::vector<std::string> lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    // The pair of calls crosses the long-exposure limit in both directions. Each message must
    // appear exactly once, so neither step may log twice.
    ASSERT_TRUE(camera.SetExp(1000000, false));
    ASSERT_TRUE(camera.SetExp(999999, false));
    EXPECT_EQ(count("[SetExp]: -----Enter long exp mode\n"), 1);
    EXPECT_EQ(count("[SetExp]: -----Exit long exp mode\n"), 1);
    // The frame rate is worked out for exposures below 0.6 s only.
    ASSERT_TRUE(camera.SetExp(600000, false));
    // At 600000 us, SetFPSPerc must log no CalcMaxFPS line. At 599999 us it logs exactly one.
    ASSERT_TRUE(camera.SetFPSPerc(80, false));
    EXPECT_EQ(count("[CalcMaxFPS]: calc fps: clk:27000 "), 0);
    ASSERT_TRUE(camera.SetExp(599999, false));
    ASSERT_TRUE(camera.SetFPSPerc(80, false));
    EXPECT_EQ(count("[CalcMaxFPS]: calc fps: clk:27000 "), 1);
    EXPECT_EQ(count("[SetCMOSClk]: set clk 27000 M!\n"), 0);
    ASSERT_TRUE(camera.SetCMOSClk(27000));
    EXPECT_EQ(count("[SetCMOSClk]: set clk 27000 M!\n"), 1);
}

TEST_F(Rar178ERTest, ExposureLinesMatchTheExposure) {
    auto& camera = colour();
    ASSERT_TRUE(camera.SetResolution(1024, 768, 1, kOutput8Bit));
    for (const uint64_t us : {100ull, 5000ull, 50000ull, 400000ull}) {
        ASSERT_TRUE(camera.SetExp(us, false));
        // lineLength is in clock ticks and cmosClock in kHz, so lineUs = lineLength * 1000 /
        // cmosClock. At 420 ticks and 27000 kHz that is 15.56 us.
        const double lineUs = camera.lineLength * 1000.0 / camera.cmosClock;
        const double exposed = (camera.exposureReg + 1) * lineUs;
        // Allowing two lines either way absorbs both the rounding to whole lines and the +1 in the
        // exposed line count.
        EXPECT_NEAR(exposed, static_cast<double>(us), 2 * lineUs) << us;
    }
}

TEST_F(Rar178ERTest, BinningModesProgramWindowTransferClockAndReadout) {
    auto& camera = colour();
    struct Case {
        const char* name;
        int32_t bin;
        bool hardwareBin;
        bool highSpeed;
        int32_t type;
        int32_t transferFactor;
        int32_t clockKHz;
        uint16_t minLine;
        uint8_t fpgaMode;
        bool isHardwareBin;
    };
    // The cases share one camera, and each case sets hardwareBin and highSpeed before
    // SetResolution. Bin 3 with hardwareBin set falls back to software binning at the full 27000
    // kHz clock. Bin 2 and bin 4 with hardwareBin use 6750 kHz, and FPGA register 6 reads 11 for
    // them instead of 15.
    for (const Case& c : std::vector<Case>{
             {"bin4 hardware", 4, true, false, kOutput8Bit, 2, 6750, 73, 1, true},
             {"bin4 hardware 16-bit", 4, true, false, kOutputRaw16, 2, 6750, 73, 17, true},
             {"bin2 hardware", 2, true, false, kOutput8Bit, 1, 6750, 73, 1, true},
             {"bin3 hardware is software", 3, true, false, kOutput8Bit, 3, 27000, 419, 1, false},
             {"bin2 software", 2, false, false, kOutput8Bit, 2, 27000, 419, 1, false},
             {"high speed 8-bit", 1, false, true, kOutput8Bit, 1, 27000, 210, 0, false},
             {"high speed 16-bit", 1, false, true, kOutputRaw16, 1, 27000, 419, 17, false},
         }) {
        SCOPED_TRACE(c.name);
        camera.hardwareBin = c.hardwareBin;
        camera.highSpeed = c.highSpeed;
        const int32_t w = 512;
        const int32_t h = 384;
        ASSERT_TRUE(camera.SetResolution(w, h, c.bin, c.type));
        FakeZlkCamera& device = fake();
        const auto sensor16 = [&](uint16_t reg) {
            return device.sensorRegister8(reg) | (device.sensorRegister8(reg + 1) << 8);
        };
        const auto fpga16 = [&](uint16_t reg) {
            return device.fpgaRegister(static_cast<uint8_t>(reg)) |
                   (device.fpgaRegister(static_cast<uint8_t>(reg + 1)) << 8);
        };
        // The sensor window covers bin * size. FPGA 4-5 and 8-9 instead hold transferFactor *
        // size. For hardware bin 4 at 512 x 384, the window is 2048 x 1536 and the FPGA gets 1024
        // x 768.
        EXPECT_EQ(sensor16(0x319E), c.bin * w);
        EXPECT_EQ(sensor16(0x31A2), c.bin * h);
        EXPECT_EQ(fpga16(4), c.transferFactor * w);
        EXPECT_EQ(fpga16(8), c.transferFactor * h);
        EXPECT_EQ(device.fpgaRegister(10), c.fpgaMode);
        EXPECT_EQ(device.fpgaRegister(6), c.isHardwareBin ? 11 : 15);
        EXPECT_EQ(camera.cmosClock, c.clockKHz);
        EXPECT_EQ(camera.MinLineLength(), c.minLine);
        EXPECT_EQ(camera.IsHardwareBin(), c.isHardwareBin);
        EXPECT_GE(camera.lineLength, c.minLine);
        // The window stays centred on the sensor.
        EXPECT_EQ(sensor16(0x319C), ((3096 - c.bin * w) / 2) & ~3);
        EXPECT_EQ(sensor16(0x31A0), ((2080 - c.bin * h) / 2) & ~1);
    }
}

// The alignment a size needs follows the binning in force before the call:
// from bin 1, bin 2 with hardware binning needs 2 x W to be a multiple of 8;
// once bin 2 is binned by the sensor, W itself must be.
TEST_F(Rar178ERTest, AlignmentFollowsTheBinningInForceBefore) {
    auto& camera = colour();
    camera.hardwareBin = true;
    // This moves the camera to bin 1 first. The bin-2 call after it is then judged by the bin-1
    // rule: 2 x 516 = 1032 is a multiple of 8, so it is accepted and switches into hardware
    // binning.
    ASSERT_TRUE(camera.SetResolution(1032, 600, 1, kOutput8Bit));
    EXPECT_TRUE(camera.SetResolution(516, 300, 2, kOutput8Bit));
    EXPECT_TRUE(camera.IsHardwareBin());
    // The same call is now judged in hardware-binned bin 2, where 516 itself must be a multiple of
    // 8, so it is refused. 512 passes.
    EXPECT_FALSE(camera.SetResolution(516, 300, 2, kOutput8Bit));
    EXPECT_TRUE(camera.SetResolution(512, 300, 2, kOutput8Bit));
}

TEST_F(Rar178ERTest, StartPositionIsAlignedAndKeptOnTheSensor) {
    auto& camera = colour();
    ASSERT_TRUE(camera.SetResolution(640, 480, 1, kOutput8Bit));
    struct Case {
        int32_t x, y;
        int32_t storedX, storedY;
    };
    // The cases trace the rules as follows. Negative values are raised to 0. X is rounded down to
    // a multiple of 4 (7 to 4, 1001 to 1000) and Y to a multiple of 2 (999 to 998). The start is
    // capped so the 640 x 480 window stays on the sensor: 3096 - 640 = 2456 and 2080 - 480 = 1600.
    for (const Case& c : std::vector<Case>{
             {-5, -3, 0, 0}, {7, 5, 4, 4}, {1001, 999, 1000, 998}, {3000, 2000, 2456, 1600}}) {
        const size_t before = requestCount();
        ASSERT_TRUE(camera.SetStartPos(c.x, c.y));
        EXPECT_EQ(camera.startX, c.storedX) << c.x;
        EXPECT_EQ(camera.startY, c.storedY) << c.y;
        const auto lo = [](int32_t v) { return static_cast<uint16_t>(v & 0xFF); };
        const auto hi = [](int32_t v) { return static_cast<uint16_t>(v >> 8); };
        // The new start goes out as low byte then high byte, and the writes sit between 0x3007 = 1
        // and 0x3007 = 0.
        EXPECT_EQ(
            writes(0, before),
            (std::vector<W>{S(0x3007, 1), S(0x319C, lo(c.storedX)), S(0x319D, hi(c.storedX)),
                            S(0x31A0, lo(c.storedY)), S(0x31A1, hi(c.storedY)), S(0x3007, 0)}))
            << c.x << "," << c.y;
    }
}

// High speed changes the readout only for 8-bit frames the sensor does not bin.
TEST_F(Rar178ERTest, HighSpeedModeNeedsEightBitsWithoutSensorBinning) {
    auto& camera = colour();
    struct Case {
        const char* name;
        int32_t bin;
        bool hardwareBin;
        int32_t type;
        bool changes;
    };
    for (const Case& c : std::vector<Case>{{"16-bit", 1, false, kOutputRaw16, false},
                                           {"sensor bin 2", 2, true, kOutput8Bit, false},
                                           {"8-bit", 1, false, kOutput8Bit, true},
                                           {"8-bit bin 3", 3, true, kOutput8Bit, true}}) {
        SCOPED_TRACE(c.name);
        // highSpeed is cleared first so that every case really switches the mode on. The minimum
        // line length from before the call is what the refused cases must keep.
        camera.highSpeed = false;
        camera.hardwareBin = c.hardwareBin;
        ASSERT_TRUE(camera.SetResolution(512, 384, c.bin, c.type));
        const uint16_t before = camera.MinLineLength();
        const size_t from = requestCount();
        ASSERT_TRUE(camera.SetHighSpeedMode(true));
        EXPECT_TRUE(camera.highSpeed);
        // A case that does not change the mode may send no write at all, yet it still sets
        // highSpeed. The 8-bit case drops the minimum line to 210 and FPGA 10 to 0. The others
        // keep FPGA 10 at 17 for 16-bit or 1 for 8-bit.
        EXPECT_EQ(writes(0, from).empty(), !c.changes);
        EXPECT_EQ(camera.MinLineLength(), c.changes ? 210 : before);
        EXPECT_EQ(fake().fpgaRegister(10), c.changes ? 0 : (c.type == kOutputRaw16 ? 17 : 1));
    }
}

// Line length = clock x (1 s / frame rate / (Ht + 29)) / 1000, the frame rate
// being the bandwidth's share of the host's rate over the transferred bytes.
TEST_F(Rar178ERTest, BandwidthSetsTheLineLength) {
    auto& usb3 = colour();
    // The second camera is instance 2, on a fake that answers 0xB4 with 0 for a USB 2 host. Its
    // InitCamera runs inside advancing, like any other, and leaves bandwidthPercent at 80.
    auto& usb2 = open<CCamera178C>(zir178::kProductColour, 2, false);
    ASSERT_TRUE(advancing([&] { return usb2.InitCamera(); }));
    EXPECT_EQ(usb2.bandwidthPercent, 80);
    struct Case {
        const char* name;
        size_t device;
        int32_t w, h, bin;
        bool hardwareBin;
        int32_t type, percent;
        uint16_t lineLength;
    };
    // Each case gives the expected line length in clock ticks. When the share of bandwidth allows
    // a shorter line than the readout can run, the result is raised to MinLineLength(). That gives
    // 419 at 1024 x 768, and 73 under sensor bin 4 at only 40 %.
    for (const Case& c : std::vector<Case>{
             {"full frame 40 %", 0, 3096, 2080, 1, false, kOutput8Bit, 40, 535},
             {"16-bit 100 %", 0, 3096, 2080, 1, false, kOutputRaw16, 100, 428},
             {"USB 2 host", 1, 3096, 2080, 1, false, kOutput8Bit, 80, 2396},
             {"raised to the readout's shortest", 0, 1024, 768, 1, false, kOutput8Bit, 100, 419},
             {"sensor bin 4 shortest", 0, 512, 512, 4, true, kOutput8Bit, 40, 73}}) {
        SCOPED_TRACE(c.name);
        CCamera178C& camera = c.device == 0 ? usb3 : usb2;
        camera.hardwareBin = c.hardwareBin;
        ASSERT_TRUE(camera.SetResolution(c.w, c.h, c.bin, c.type));
        ASSERT_TRUE(camera.SetFPSPerc(c.percent, false));
        EXPECT_EQ(camera.lineLength, c.lineLength);
        // The line length must also reach FPGA 19-20, little-endian, and not just the field.
        EXPECT_EQ(fake(c.device).fpgaRegister(19) | (fake(c.device).fpgaRegister(20) << 8),
                  c.lineLength);
    }
}

TEST_F(Rar178ERTest, ResolutionRefusesAndKeepsTheFormat) {
    auto& camera = colour();
    ASSERT_TRUE(camera.SetResolution(640, 480, 2, kOutput8Bit));
    struct Case {
        int32_t w, h, bin, type;
    };
    // Each case is refused for a different reason. 3100 is wider than the 3096 sensor and 2100
    // taller than its 2080 lines. 0 is too small, 5 and -1 are not output types, and the sizes are
    // negative. 642 and 481 are refused as they stand. After every refusal, the 640 x 480 bin 2
    // format set above must survive unchanged.
    for (const Case& c : std::vector<Case>{{3100, 100, 1, 0},
                                           {100, 0, 1, 0},
                                           {640, 480, 1, 5},
                                           {640, 480, 1, -1},
                                           {640, 2100, 1, 0},
                                           {-8, -8, -1, 0},
                                           {642, 480, 1, 0},
                                           {640, 481, 1, 0}}) {
        EXPECT_FALSE(camera.SetResolution(c.w, c.h, c.bin, c.type))
            << c.w << "x" << c.h << " bin " << c.bin << " type " << c.type;
        EXPECT_EQ(camera.width, 640);
        EXPECT_EQ(camera.height, 480);
        EXPECT_EQ(camera.bin, 2);
    }
}

TEST_F(Rar178ERTest, WhiteBalanceGainOffsetAndBandwidthWrites) {
    auto& camera = colour();
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<W> writes;
    };
    // The gain cases show the split. Up to 30, the whole gain goes to 0x301F/0x3020 with step 0.
    // Above 30, 0x301B takes 30 and the rest follows: 31 gives step 30 and 1. 900 is clamped to
    // 510, which is 30 + 480, and 480 is 0xE0 plus 1 << 8. White balance 0 and 150 are held to 1
    // and 99.
    const std::vector<Case> cases{
        {"white balance clamped",
         [&] { camera.SetWB(0, 150, false); },
         {F(1, 1), F(12, 2), F(15, 253), F(1, 0)}},
        {"gain 30",
         [&] { camera.SetGain(30, false); },
         {S(0x3007, 1), S(0x301B, 0), S(0x301F, 30), S(0x3020, 0), S(0x3007, 0)}},
        {"gain 31",
         [&] { camera.SetGain(31, false); },
         {S(0x3007, 1), S(0x301B, 30), S(0x301F, 1), S(0x3020, 0), S(0x3007, 0)}},
        {"gain clamped",
         [&] { camera.SetGain(900, false); },
         {S(0x3007, 1), S(0x301B, 30), S(0x301F, 0xE0), S(0x3020, 1), S(0x3007, 0)}},
        {"offset", [&] { camera.SetBrightness(0x1F4); }, {S(0x3016, 1), S(0x3015, 0xF4)}},
    };
    for (const Case& c : cases) {
        const size_t before = requestCount();
        c.call();
        EXPECT_EQ(writes(0, before), c.writes) << c.name;
    }
    EXPECT_EQ(camera.wbRed, 1);
    EXPECT_EQ(camera.wbBlue, 99);
    EXPECT_EQ(camera.gain, 510);

    ASSERT_TRUE(camera.SetFPSPerc(40, false));
    const uint16_t atForty = camera.lineLength;
    // A 30 % request is ignored. bandwidthPercent, the line length and FPGA 19-20 all keep their
    // 40 % values, which suggests 40 is the lowest accepted.
    ASSERT_TRUE(camera.SetFPSPerc(30, false));
    EXPECT_EQ(camera.bandwidthPercent, 40);
    EXPECT_EQ(camera.lineLength, atForty);
    EXPECT_EQ(fake().fpgaRegister(19) | (fake().fpgaRegister(20) << 8), atForty);
    ASSERT_TRUE(camera.SetFPSPerc(100, false));
    EXPECT_LT(camera.lineLength, atForty);
    // Asking for automatic bandwidth while it is off picks the host's value.
    ASSERT_TRUE(camera.SetFPSPerc(100, true));
    // With autoBandwidth off beforehand, asking for auto replaces the asked 100 with 60 on this
    // USB 3 fake.
    EXPECT_EQ(camera.bandwidthPercent, 60);
    EXPECT_TRUE(camera.autoBandwidth);
}

TEST_F(Rar178ERTest, TemperatureKeepsTheLastGoodReading) {
    auto& camera = colour();
    struct Case {
        std::vector<uint8_t> reply;  // empty: the request fails
        float expected;
    };
    // The readings fit a signed little-endian 16-bit value over 256. 0x0140 is 320 / 256 = 1.25,
    // and 0xFFF0 is -16 / 256 = -1/16. A reading of 0 and a failed request both return the
    // previous value. 0x8000 still gives -128.
    for (const Case& c : std::vector<Case>{{{0x40, 0x01}, 1.25f},
                                           {{0x00, 0x00}, 1.25f},
                                           {{0xF0, 0xFF}, -1.0f / 16},
                                           {{}, -1.0f / 16},
                                           {{0x00, 0x80}, -128.0f}}) {
        if (c.reply.empty()) {
            // The fault is set on request 0xB3 and is not cleared before the next case, whose
            // reply is queued instead.
            fake().faultRequest(0xB3, FakeZlkRequestFault::fail(UsbStatus::stall));
        } else {
            fake().queueReply(0xB3, c.reply);
        }
        EXPECT_FLOAT_EQ(camera.GetTemperature(), c.expected);
    }
}

TEST_F(Rar178ERTest, HardwareBinDuringASnapEndsTheSnap) {
    auto& camera = colour();
    ASSERT_TRUE(camera.SetResolution(256, 128, 2, kOutput8Bit));
    // With 300 ms between frames, the snap started below is still in progress when SetHardwareBin
    // runs.
    fake().setFrameInterval(300ms);
    ASSERT_TRUE(camera.StartCapture(true));
    // The first frame is 300 ms away: the snap still runs when the mode changes.
    ASSERT_TRUE(advancing([&] { return camera.SetHardwareBin(true); }));
    EXPECT_EQ(snapOutcome(camera), kExpSuccess);
    // The snap ends with success and capture stops. A single snap therefore does not leave the
    // capture running after the mode change.
    EXPECT_FALSE(camera.captureRunning);
    // The frame is of the new mode: the sensor binned it.
    std::vector<uint8_t> image(256 * 128);
    EXPECT_TRUE(camera.GetDataAfterExp(image.data(), static_cast<int32_t>(image.size())));
    // FPGA 4-5 reads 256, one transfer per binned column, so the frame was read in the
    // hardware-binned mode rather than as 512 software-binned columns.
    EXPECT_EQ(fake().fpgaRegister(4) | (fake().fpgaRegister(5) << 8), 256);
    EXPECT_TRUE(advancing([&] { return camera.StopCapture(); }));
}

// A snap that ended just before the change left a frame of the old mode, which
// would be read as one of the new: it is taken again in the new mode.
TEST_F(Rar178ERTest, HardwareBinAfterAnUnreadSnapTakesItAgain) {
    auto& camera = colour();
    ASSERT_TRUE(camera.SetResolution(256, 128, 2, kOutput8Bit));
    fake().setFrameInterval(300ms);
    ASSERT_TRUE(camera.StartCapture(true));
    ASSERT_EQ(snapOutcome(camera), kExpSuccess);
    // framesMade() is taken after the first snap succeeded but before its frame was read. Any
    // growth after that shows the snap was taken again.
    const uint32_t made = fake().framesMade();
    ASSERT_TRUE(advancing([&] { return camera.SetHardwareBin(true); }));
    EXPECT_EQ(snapOutcome(camera), kExpSuccess);
    EXPECT_GT(fake().framesMade(), made) << "the old mode's frame was kept";
    std::vector<uint8_t> image(256 * 128);
    EXPECT_TRUE(camera.GetDataAfterExp(image.data(), static_cast<int32_t>(image.size())));
    // Once read, a later change takes nothing again.
    const uint32_t read = fake().framesMade();
    // With the frame already read, the change leaves the status idle and makes no new frame.
    ASSERT_TRUE(advancing([&] { return camera.SetHardwareBin(false); }));
    EXPECT_EQ(camera.ExposureStatus(), kExpIdle);
    EXPECT_EQ(fake().framesMade(), read);
}

// A window that does not fit the hardware-binned mode is refused, and the camera
// stays in the mode its registers are in.
TEST_F(Rar178ERTest, HardwareBinRefusedByTheWindowKeepsTheMode) {
    // No hardware bin saved by an earlier camera.
    const ConfigFolder folder;
    // The ConfigFolder is created before colour(), so this camera opens without a saved
    // hardware-bin setting.
    auto& camera = colour();
    // 2 x 260 columns suit the software mode; 260 binned ones are no multiple of 8.
    ASSERT_TRUE(camera.SetResolution(260, 128, 2, kOutput8Bit));
    const size_t before = requestCount();
    // The refusal must come before any register is written. The empty write list and FPGA 4-5
    // still at 2 x 260 = 520 show the software mode left as it was.
    EXPECT_FALSE(advancing([&] { return camera.SetHardwareBin(true); }));
    EXPECT_FALSE(camera.hardwareBin);
    EXPECT_FALSE(camera.IsHardwareBin());
    EXPECT_EQ(writes(0, before), std::vector<W>{});
    EXPECT_EQ(fake().fpgaRegister(4) | (fake().fpgaRegister(5) << 8), 520);
}

// Between stopping a snap and starting it again, its status does not read as
// failed: a caller polling it would give the exposure up.
TEST_F(Rar178ERTest, ASnapBeingRestartedStaysWorking) {
    auto& camera = colour();
    ASSERT_TRUE(camera.SetResolution(256, 128, 2, kOutput8Bit));
    fake().setFrameInterval(300ms);
    ASSERT_TRUE(camera.StartCapture(true));
    std::vector<int32_t> seen;
    // The callback runs in the gap where capture has stopped (captureRunning 0) but the snap is
    // still to be restarted. The status must read working there, and still after Reconfigure
    // returns.
    advancing([&] {
        camera.Reconfigure([&] {
            seen.push_back(camera.ExposureStatus());
            seen.push_back(camera.captureRunning ? 1 : 0);
        });
    });
    EXPECT_EQ(seen, (std::vector<int32_t>{kExpWorking, 0}));
    EXPECT_EQ(camera.ExposureStatus(), kExpWorking);
    EXPECT_TRUE(advancing([&] { return camera.StopCapture(); }));
    // Only a real StopCapture turns a snap that has not finished into failed.
    EXPECT_EQ(camera.ExposureStatus(), kExpFailed);
}

// Setters on three threads at once, as the application, the automatic-exposure
// thread and the capture thread's bandwidth lowering call them: the groups of
// writes bracketed by a hold register never interleave.
TEST_F(Rar178ERTest, HoldGroupsNeverInterleaveAcrossThreads) {
    auto& camera = colour();
    const size_t before = requestCount();
    constexpr int kRounds = 150;
    {
        TestThread application([&] {
            for (int i = 0; i < kRounds; ++i) {
                camera.SetStartPos(i * 4, i * 2);
                camera.SetWB(10 + i % 80, 20, false);
            }
        });
        TestThread automatic([&] {
            for (int i = 0; i < kRounds; ++i) {
                camera.SetGain(i, true);
                camera.SetExp(1000 + static_cast<uint64_t>(i) * 10, true);
            }
        });
        TestThread capture([&] {
            for (int i = 0; i < kRounds; ++i) {
                camera.SetFPSPerc(100 - i % 60, false);
            }
        });
        application.join("the application's setters did not end");
        automatic.join("the automatic setters did not end");
        capture.join("the capture's bandwidth setter did not end");
    }
    int sensorDepth = 0;
    int fpgaDepth = 0;
    // 0x3007 and FPGA 1 each act as a hold flag, opened by 1 and closed by 0. Each stream must
    // alternate strictly, 1 0 1 0. A 1 while one is open, or a 0 while none is, would mean two
    // threads' groups overlapped.
    for (const W& w : writes(0, before)) {
        int* depth = w == S(0x3007, w.value) ? &sensorDepth
                     : w == F(1, w.value)    ? &fpgaDepth
                                             : nullptr;
        if (!depth) {
            continue;
        }
        // The depth takes the written value, so after a correct close it is 0 again, ready for the
        // next opening 1.
        ASSERT_EQ(w.value, *depth == 0 ? 1 : 0) << "a hold group began inside another";
        *depth = w.value;
    }
}

}  // namespace
