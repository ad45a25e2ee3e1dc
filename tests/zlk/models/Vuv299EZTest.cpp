/*
 * Checks the VUV299EZ camera model against a fake device. It covers the fixed sensor tables and
 * the exact register writes of set-up and of a full-frame start position. It also covers how gain,
 * exposure, window position and bandwidth turn into sensor and FPGA register values. The fixture
 * opens and initialises cameras on the fake, reads multi-byte sensor values back byte by byte and
 * pulls single video frames. Each write list starts from a request count taken just before the
 * call under test, so only that call's writes are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/models/ModelFixture.h"
#include "zlk/models/Camera299.h"
#include "zlk/models/Vuv299Tables.h"

namespace vuv299_test {

using namespace std::chrono_literals;
using W = ZlkModelFixture::Write;

using zlk_model_test::F;
using zlk_model_test::S;

class Vuv299EZTest : public ZlkModelFixture {
  protected:
    // No FPGA stream register; FPGA register 0 at 0xE1 holds frames for a
    // triggered long exposure; command 0xAE starts the sensor at set-up.
    static constexpr FakeZlkModelRow kVuvFake{.longExposureByRegisterOnly = true};

    CCamera299C& camera() { return openAndInit<CCamera299C>(vuv299::kProduct, kVuvFake); }

    // Rebuilds a value the sensor keeps low byte first over `bytes` consecutive 8-bit registers
    // from `reg` on: 0x300A holding 0x33 and 0x300B holding 0x07 give 0x733, that is 1843.
    int32_t sensorWide(uint16_t reg, int bytes, size_t index = 0) {
        int32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= fake(index).sensorRegister8(static_cast<uint16_t>(reg + i)) << (8 * i);
        }
        return value;
    }

    // Starts video, reads one frame of `bytes` and stops again.
    bool videoFrame(CCamera299C& cam, size_t bytes) {
        std::vector<uint8_t> image(bytes);
        // A failed start returns at once, with nothing to stop.
        if (!cam.StartCapture(false)) {
            return false;
        }
        const bool got = advancing(
            [&] { return cam.GetImage(image.data(), static_cast<int32_t>(image.size()), 5000); });
        // Stopped whether or not the frame came, so the next call can start video again.
        advancing([&] { return cam.StopCapture(); });
        return got;
    }
};

TEST_F(Vuv299EZTest, TablesKeepTheirFixedRows) {
    EXPECT_EQ(vuv299::kPartOne[0].reg, vuv299::kWaitRegister);
    EXPECT_EQ(vuv299::kPartOne[0].value, 20);
    EXPECT_EQ(vuv299::kPartOne[13].reg, 0x3000);
    EXPECT_EQ(vuv299::kPartOne[13].value, 0x12);
    const std::vector<std::pair<uint16_t, uint16_t>> opening{
        {0x3004, 0}, {0x3005, 6}, {0x3006, 2}, {0x3007, 0xA0}};
    for (size_t i = 0; i < opening.size(); ++i) {
        EXPECT_EQ(vuv299::kPartTwo[i].reg, opening[i].first);
        EXPECT_EQ(vuv299::kPartTwo[i].value, opening[i].second);
    }
    // The power-up values of the registers the setters write again.
    const std::vector<std::pair<uint16_t, uint16_t>> rewritten{
        {0x300E, 0},    {0x300F, 0},    {0x302C, 5},    {0x302D, 0},    {0x3084, 0x60},
        {0x3085, 0x09}, {0x3086, 0x60}, {0x3087, 0x09}, {0x30AC, 0x60}, {0x30AD, 0x09},
        {0x30A9, 0xDC}, {0x30AA, 0x05}, {0x30AB, 0x00}, {0x3130, 0x18}, {0x3131, 0x0B},
        {0x3132, 0x08}, {0x3133, 0x0B}};
    // Each register is looked up anywhere in part two, and the first row found must carry the
    // listed value; a missing register stops the test and prints it in hex.
    for (const auto& row : rewritten) {
        const uint16_t reg = row.first;
        const uint16_t value = row.second;
        const auto found =
            std::find_if(vuv299::kPartTwo.begin(), vuv299::kPartTwo.end(),
                         [reg](const SensorRegisterEntry& e) { return e.reg == reg; });
        ASSERT_NE(found, vuv299::kPartTwo.end()) << std::hex << reg;
        EXPECT_EQ(found->value, value) << std::hex << reg;
    }
}

TEST_F(Vuv299EZTest, InitCameraSendsPartOneThenPartTwoInsideTheFpgaHold) {
    // Instance 1 with the USB 3 host flag set, opened without the init, so `before` lies ahead of
    // every set-up request.
    auto& cam = open<CCamera299C>(vuv299::kProduct, 1, true, kVuvFake);
    const size_t before = requestCount();
    ASSERT_TRUE(advancing([&] { return cam.InitCamera(); }));
    std::vector<W> expected{S(0x3033, 0x30), S(0x303C, 2)};
    // The loop starts at 1: row 0, the wait register, is not among the expected writes.
    for (size_t i = 1; i < vuv299::kPartOne.size(); ++i) {
        expected.push_back(S(vuv299::kPartOne[i].reg, vuv299::kPartOne[i].value));
    }
    // FPGA register 1 set to 1 opens the hold that part two is sent inside, and F(1, 0) further on
    // closes it.
    expected.insert(expected.end(), {F(0, 0), F(1, 1)});
    for (const SensorRegisterEntry& e : vuv299::kPartTwo) {
        expected.push_back(S(e.reg, e.value));
    }
    expected.insert(expected.end(), {S(0x3017, 0xA2), F(10, 1), F(12, 0x80), F(13, 0x80),
                                     F(14, 0x80), F(15, 0x80), F(1, 0)});
    // White balance 52 / 95 in a hold, black level 240, the 8-bit output mode.
    expected.insert(expected.end(), {F(1, 1), F(12, 133), F(15, 243), F(1, 0), S(0x302B, 1),
                                     S(0x3042, 240), S(0x302B, 0), F(10, 1)});
    // Only the first expected.size() writes are compared, so later set-up writes do not fail the
    // test; the ASSERT keeps that slice inside `seen`.
    const std::vector<W> seen = writes(0, before);
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(
        std::vector<W>(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(expected.size())),
        expected);
    // After set-up FPGA register 0 is back at 0 and the analog gain reads 1843, the value that
    // gain 200 gives in the gain test below.
    EXPECT_EQ(cam.cmosClock, 72000);
    EXPECT_TRUE(cam.Usb3HostFlag());
    EXPECT_EQ(fake().fpgaRegister(0), 0);
    EXPECT_EQ(sensorWide(0x300A, 2), 1843);
    EXPECT_LE(cam.autoExpMaxSec, 1000);
}

TEST_F(Vuv299EZTest, GainSplitsIntoAnalogAndDigitalSteps) {
    struct Case {
        int32_t gain;
        int32_t stored;
        int32_t analog;
        int32_t digital;
    };
    auto& cam = camera();
    // Cases run in order on one camera. The analog value tops out at 1956 from gain 270 on, and
    // from 280 the digital register 0x3012 steps up: 1 at 280 and 339, 2 at 340, 3 at 450. A gain
    // of 600 is stored and written as 450.
    for (const Case c :
         {Case{0, 0, 0, 0}, Case{60, 60, 1021, 0}, Case{200, 200, 1843, 0}, Case{270, 270, 1956, 0},
          Case{279, 279, 1956, 0}, Case{280, 280, 1956, 1}, Case{339, 339, 1956, 1},
          Case{340, 340, 1956, 2}, Case{450, 450, 1956, 3}, Case{600, 450, 1956, 3}}) {
        SCOPED_TRACE(c.gain);
        ASSERT_TRUE(cam.SetGain(c.gain, false));
        EXPECT_EQ(cam.gain, c.stored);
        EXPECT_EQ(sensorWide(0x300A, 2), c.analog);
        EXPECT_EQ(fake().sensorRegister8(0x3012), c.digital);
    }
}

TEST_F(Vuv299EZTest, LongExposureFromTwoSecondsKeepsTheLineLength) {
    auto& cam = camera();
    const uint16_t line = cam.lineLength;
    // Two seconds is the boundary: 1999999 us stays out of long-exposure mode with FPGA register 0
    // at 0, while 2000000 us enters it, loads 0xE1 and saves the line length in force.
    ASSERT_TRUE(cam.SetExp(1999999, false));
    EXPECT_FALSE(cam.longExpMode);
    EXPECT_EQ(fake().fpgaRegister(0), 0);
    ASSERT_TRUE(cam.SetExp(2000000, false));
    EXPECT_TRUE(cam.longExpMode);
    EXPECT_EQ(fake().fpgaRegister(0), 0xE1);
    EXPECT_EQ(cam.SavedLineLength(), line);
    // A bandwidth change during the long exposure is undone when it ends.
    ASSERT_TRUE(cam.SetFPSPerc(40, false));
    // Leaving the mode must bring back the saved line, not the one set by the 40 % bandwidth.
    ASSERT_TRUE(cam.SetExp(5000, false));
    EXPECT_FALSE(cam.longExpMode);
    EXPECT_EQ(cam.lineLength, line);
    // An exposure of 2000 s is clamped to 1000 s, which is still long-exposure mode.
    ASSERT_TRUE(cam.SetExp(2000000000ull, false));
    EXPECT_EQ(cam.exposureUs, 1000000000u);
    EXPECT_TRUE(cam.longExpMode);
}

// Leaving long-exposure mode sets FPGA register 0 back to its set-up value, so
// short exposures are no longer held for a trigger.
TEST_F(Vuv299EZTest, ShortExposuresAfterALongOneKeepDelivering) {
    auto& cam = camera();
    // A 64 x 16 8-bit window keeps each frame at 1024 bytes, the size videoFrame reads.
    ASSERT_TRUE(advancing([&] { return cam.SetResolution(64, 16, 1, kOutput8Bit); }));
    fake().setFrameInterval(20ms);
    // Three seconds enters long-exposure mode and 1000 us leaves it; each of the two frames goes
    // through its own start and stop.
    ASSERT_TRUE(cam.SetExp(3000000, false));
    ASSERT_TRUE(cam.SetExp(1000, false));
    EXPECT_EQ(fake().fpgaRegister(0), 0);
    EXPECT_TRUE(videoFrame(cam, size_t{64} * 16));
    EXPECT_TRUE(videoFrame(cam, size_t{64} * 16));
}

TEST_F(Vuv299EZTest, FrameLengthAndShutterFollowTheExposure) {
    struct Case {
        uint64_t us;
        int32_t vmax;
        int32_t shs;
    };
    auto& cam = camera();
    ASSERT_TRUE(advancing([&] { return cam.SetResolution(64, 16, 1, kOutput8Bit); }));
    // The line length the 64 x 16 window gets, from which the frame timings below follow.
    ASSERT_EQ(cam.lineLength, 2361);
    // A line is 2361 / 144 us; the frame (16 + 62 lines) 1292 us.
    ASSERT_TRUE(cam.SetExp(1000, false));
    EXPECT_EQ(cam.frameTimeUs, 1292);
    // 704182 us: (704182 - 13.73) / line x 0.5 is 21473.99..., which single
    // precision would round up to 21474.
    for (const Case c : {Case{1000, 63, 33}, Case{1292, 63, 25}, Case{1293, 64, 25},
                         Case{32, 63, 62}, Case{10000, 329, 25}, Case{704182, 21498, 25}}) {
        SCOPED_TRACE(c.us);
        ASSERT_TRUE(cam.SetExp(c.us, false));
        // The frame length spans three bytes from 0x30A9 and the shutter start two bytes from
        // 0x302C, low byte first.
        EXPECT_EQ(sensorWide(0x30A9, 3), c.vmax);
        EXPECT_EQ(sensorWide(0x302C, 2), c.shs);
        EXPECT_EQ(cam.exposureReg, c.vmax - c.shs - 1);
    }
}

// The frame-rate report gives the frame time in milliseconds, as it says.
TEST_F(Vuv299EZTest, FrameRateReportGivesTheFrameTimeInMilliseconds) {
    auto& cam = camera();
    ASSERT_TRUE(advancing([&] { return cam.SetResolution(64, 16, 1, kOutput8Bit); }));
    // Captures debug output only from here on, so the report must come from the SetExp below.
    const DebugCapture log;
    ASSERT_TRUE(cam.SetExp(1000, false));
    ASSERT_EQ(cam.frameTimeUs, 1292);
    const std::vector<std::string> lines = log.lines();
    // Searched from the end for the last report. 1292 us in whole milliseconds is 1, so the line
    // must carry framelen:1ms.
    const auto report = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
        return l.find("framelen:") != std::string::npos;
    });
    ASSERT_NE(report, lines.rend());
    EXPECT_NE(report->find("framelen:" + std::to_string(cam.frameTimeUs / 1000) + "ms"),
              std::string::npos)
        << *report;
}

TEST_F(Vuv299EZTest, FullFrameStartWritesTheWholeWindow) {
    auto& cam = camera();
    const size_t before = requestCount();
    ASSERT_TRUE(advancing([&] { return cam.SetStartPos(0, 0); }));
    // Every sensor write of the call is compared, not a prefix. The window writes sit between
    // 0x302B = 1 and 0x302B = 0, as the black level does at set-up. Start 48 and end 3752 go out
    // low byte first, 3752 as 0xA8 then 0x0E.
    const std::vector<W> expected{S(0x302B, 1),         S(0x3035, 1), S(0x30DD, 1),
                                  S(0x3036, 48),        S(0x3037, 0), S(0x3038, 3752 & 0xFF),
                                  S(0x3039, 3752 >> 8), S(0x30E0, 0), S(0x30E1, 0),
                                  S(0x30DE, 0),         S(0x30DF, 0), S(0x302B, 0)};
    EXPECT_EQ(writes(0, before), expected);
}

TEST_F(Vuv299EZTest, HorizontalWindowFromTheStartRoundedToTwelve) {
    struct Case {
        int32_t x;
        int32_t width;
        int32_t start;
        int32_t end;
    };
    // Start is x + 48 rounded to a multiple of twelve, and end is start + width: x 100 gives 148,
    // rounded to 144, and ends at 784. The 8-pixel window at 3696 ends 36 past its start, at 3780.
    for (const Case c : {Case{0, 3704, 48, 3752}, Case{100, 640, 144, 784},
                         Case{3696, 8, 3744, 3780}, Case{12, 3692, 60, 3752}}) {
        SCOPED_TRACE(c.x);
        const Vuv299Window window = vuv299Window(c.x, c.width);
        EXPECT_EQ(window.start, c.start);
        EXPECT_EQ(window.end, c.end);
    }
}

TEST_F(Vuv299EZTest, BandwidthLineLengthAndItsLimits) {
    auto& cam = camera();
    // Full frame, 8-bit, 80 % on a USB 3 host: 17.9 fps.
    EXPECT_EQ(cam.lineLength, 2835);
    // The same line length goes to three two-byte sensor registers.
    EXPECT_EQ(sensorWide(0x3084, 2), 2835);
    EXPECT_EQ(sensorWide(0x3086, 2), 2835);
    EXPECT_EQ(sensorWide(0x30AC, 2), 2835);
    ASSERT_TRUE(advancing([&] { return cam.SetResolution(64, 16, 1, kOutput8Bit); }));
    EXPECT_EQ(cam.lineLength, 2361);
    // A manual percentage is stored as given; with the automatic flag set, 60 is stored as 80 and
    // 10 as 40.
    ASSERT_TRUE(cam.SetFPSPerc(50, false));
    EXPECT_EQ(cam.bandwidthPercent, 50);
    ASSERT_TRUE(cam.SetFPSPerc(60, true));
    EXPECT_EQ(cam.bandwidthPercent, 80);
    ASSERT_TRUE(cam.SetFPSPerc(10, true));
    EXPECT_EQ(cam.bandwidthPercent, 40);
}

TEST_F(Vuv299EZTest, HardwareBinAtBinTwoOnlyStoresTheFlag) {
    auto& cam = camera();
    ASSERT_TRUE(advancing([&] { return cam.SetResolution(64, 16, 2, kOutput8Bit); }));
    const size_t before = requestCount();
    EXPECT_TRUE(cam.SetHardwareBin(true));
    EXPECT_TRUE(cam.hardwareBin);
    // No USB request at all is sent, not only no sensor write.
    EXPECT_EQ(requestCount(), before);
}

// Each camera keeps its own host flag and the line length it saved for its
// long exposure.
TEST_F(Vuv299EZTest, CamerasKeepTheirOwnHostFlagAndSavedLine) {
    auto& fast = open<CCamera299C>(vuv299::kProduct, 1, true, kVuvFake);
    // Instance 2 on a USB 2 host gets a different line length; the ASSERT_NE makes sure a mix-up
    // between the two cameras would show.
    auto& slow = open<CCamera299C>(vuv299::kProduct, 2, false, kVuvFake);
    ASSERT_TRUE(advancing([&] { return fast.InitCamera() && slow.InitCamera(); }));
    EXPECT_TRUE(fast.Usb3HostFlag());
    EXPECT_FALSE(slow.Usb3HostFlag());
    const uint16_t fastLine = fast.lineLength;
    const uint16_t slowLine = slow.lineLength;
    ASSERT_NE(fastLine, slowLine);
    // Both enter long-exposure mode and then leave it, and each must restore its own saved line.
    ASSERT_TRUE(fast.SetExp(3000000, false));
    ASSERT_TRUE(slow.SetExp(3000000, false));
    ASSERT_TRUE(fast.SetExp(1000, false));
    ASSERT_TRUE(slow.SetExp(1000, false));
    EXPECT_EQ(fast.lineLength, fastLine);
    EXPECT_EQ(slow.lineLength, slowLine);
}

// The FPGA image stays bin x width by bin x height with the sensor's binning
// flag loaded on: the capture reads it whole and the output bins it down.
TEST_F(Vuv299EZTest, HardwareBinLoadedFromTheSettingsReadsTheWholeFpgaImage) {
    const ConfigFolder folder;
    // Written before camera() opens and initialises, so the init loads the hardware-bin flag from
    // this file.
    std::ofstream(folder.file()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<software>"
                                    "<VUV299EZ><HardwareBin type=\"3\">01</HardwareBin></VUV299EZ>"
                                    "</software>\n";
    auto& cam = camera();
    ASSERT_TRUE(cam.hardwareBin);
    fake().setFrameInterval(20ms);
    for (const int32_t b : {2, 3, 4}) {
        SCOPED_TRACE(b);
        ASSERT_TRUE(advancing([&] { return cam.SetResolution(64, 16, b, kOutput8Bit); }));
        // FPGA registers 4/5 and 8/9 hold width and height, low byte first. They stay b times the
        // 64 x 16 output, and a USB 3 frame is b x b times the output bytes.
        EXPECT_EQ(fake().fpgaRegister(4) | (fake().fpgaRegister(5) << 8), b * 64);
        EXPECT_EQ(fake().fpgaRegister(8) | (fake().fpgaRegister(9) << 8), b * 16);
        EXPECT_EQ(usb3FrameBytes(cam), size_t{64} * 16 * static_cast<size_t>(b * b));
        // videoFrame reads only the binned-down 64 x 16 output.
        EXPECT_TRUE(videoFrame(cam, size_t{64} * 16));
    }
}

}  // namespace vuv299_test
