/*
 * Checks the Camera252 driver against a fake camera: the init table's contents, the writes
 * InitCamera sends, software binning, the readout chosen for depth and HighSpeed, the window
 * start, exposure and gain limits, bandwidth, and the stream's start and stop. Tests open a camera
 * through the fixture, note the request count, call the driver and compare the following requests
 * or the fake's registers with expected values. Wide sensor and FPGA values are rebuilt from 8-bit
 * registers, lowest address as lowest byte, and one helper snaps a frame and reads it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <span>
#include <vector>

#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/models/ModelFixture.h"
#include "zlk/models/Camera252.h"

namespace vez252_test {

using W = ZlkModelFixture::Write;

using zlk_model_test::F;
using zlk_model_test::S;

class Vez252AZTest : public ZlkModelFixture {
  protected:
    CCamera252M& camera() { return openAndInit<CCamera252M>(vez252::kProduct); }

    // index picks which fake camera to read, for tests that open more than one.
    int32_t sensorWide(uint16_t reg, int bytes, size_t index = 0) {
        int32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= fake(index).sensorRegister8(static_cast<uint16_t>(reg + i)) << (8 * i);
        }
        return value;
    }
    int32_t fpgaWide(uint8_t reg, int bytes) {
        int32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= fake().fpgaRegister(static_cast<uint8_t>(reg + i)) << (8 * i);
        }
        return value;
    }

    // A snap at the current format, read as an image of width x height samples.
    std::vector<uint8_t> snapAndRead(CCamera252M& cam, int32_t width, int32_t height) {
        // One byte per sample, so the helper suits 8-bit formats; the EXPECTs record a failed
        // start, snap or read while still returning the buffer.
        std::vector<uint8_t> image(static_cast<size_t>(width) * height);
        EXPECT_TRUE(cam.StartCapture(true));
        EXPECT_EQ(snapOutcome(cam), kExpSuccess);
        EXPECT_TRUE(cam.GetDataAfterExp(image.data(), static_cast<int32_t>(image.size())));
        return image;
    }
};

TEST_F(Vez252AZTest, TableHoldsItsNamedEntries) {
    const auto& t = vez252::kInitTable;
    // The spot checks pin entries by index, so adding or removing an entry anywhere before them
    // breaks them.
    ASSERT_EQ(t.size(), 197u);
    struct Entry {
        size_t index;
        uint16_t reg;
        uint16_t value;
    };
    for (const Entry& e : std::vector<Entry>{{0, 0x3000, 1},
                                             {1, 0xFFFF, 20},
                                             {2, 0x300D, 0},
                                             {8, 0x30AF, 0x0E},
                                             {9, 0x3001, 0xC0},
                                             {20, 0x300C, 1},
                                             {147, 0x30AF, 0x0E}}) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(t[e.index].reg, e.reg);
        EXPECT_EQ(t[e.index].value, e.value);
    }
    // Each value fits in one byte, and the excluded registers are those later tests see setters
    // write: 0x3008 around held writes, 0x3310 to 0x3317 for window start and size, 0x308D to
    // 0x308F for the shutter line.
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_LT(t[i].value, 0x100u) << i;
        // The registers the setters own stay out of the table.
        EXPECT_FALSE(t[i].reg == 0x3008 || (t[i].reg >= 0x3310 && t[i].reg <= 0x3317) ||
                     (t[i].reg >= 0x308D && t[i].reg <= 0x308F))
            << i;
    }
}

TEST_F(Vez252AZTest, InitCameraWritesTheTableThenTheSetUp) {
    auto& cam = open<CCamera252M>(vez252::kProduct);
    const size_t before = requestCount();
    ASSERT_TRUE(advancing([&] { return cam.InitCamera(); }));
    // Every table entry but kWaitEntry is expected as a sensor write in table order, followed by
    // the fixed set-up writes.
    std::vector<W> expected;
    for (size_t i = 0; i < vez252::kInitTable.size(); ++i) {
        if (i != vez252::kWaitEntry) {
            expected.push_back(S(vez252::kInitTable[i].reg, vez252::kInitTable[i].value));
        }
    }
    for (const W& w :
         {S(0x3005, 0x10), S(0x300C, 1), S(0x300D, 0), S(0x3016, 1), S(0x301C, 0x10),
          S(0x3089, 0x10), S(0x308A, 2), S(0x308B, 0x10), S(0x308C, 2), S(0x3300, 3), S(0x300B, 0),
          F(0, 0), S(0x300A, 1), F(0, 0x30), F(10, 1), F(1, 1), F(2, 0), F(3, 0), F(6, 0x0B),
          F(7, 0), F(12, 0x80), F(13, 0x80), F(14, 0x80), F(15, 0x80), F(1, 0),
          // Black level 240 in a hold, then gain 200 in a hold.
          S(0x3008, 1), S(0x3255, 0), S(0x3254, 240), S(0x3008, 0), S(0x3008, 1), S(0x3204, 200),
          S(0x3205, 0), S(0x3008, 0)}) {
        expected.push_back(w);
    }
    const std::vector<W> seen = writes(0, before);
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(
        std::vector<W>(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(expected.size())),
        expected);
    EXPECT_EQ(cam.cmosClock, 37125);
    EXPECT_EQ(cam.bandwidthPercent, 80);
    EXPECT_EQ(cam.MinLineLength(), 1440);
    EXPECT_LE(cam.autoExpMaxSec, 1000);
}

TEST_F(Vez252AZTest, EveryBinReadsTheFullWindowAndBinsInSoftware) {
    auto& cam = camera();
    // Every sample 10: an 8-bit software bin sums its bin x bin block.
    fake().setPattern([](uint32_t, std::span<uint8_t> bytes) { std::ranges::fill(bytes, 10); });
    for (int32_t bin : {2, 3, 4}) {
        SCOPED_TRACE(bin);
        // Widths round down to a multiple of 8 and heights to a multiple of 2: bin 3 gives 688 x
        // 514, so the sensor and FPGA window is 2064 x 1542.
        const int32_t w = 2064 / bin / 8 * 8;
        const int32_t h = 1544 / bin / 2 * 2;
        ASSERT_TRUE(cam.SetResolution(w, h, bin, kOutput8Bit));
        EXPECT_EQ(sensorWide(0x3314, 2), bin * w);
        EXPECT_EQ(sensorWide(0x3316, 2), bin * h);
        EXPECT_EQ(fpgaWide(4, 2), bin * w);
        EXPECT_EQ(fpgaWide(8, 2), bin * h);
        // The camera sends the whole unbinned window; the binning is done on the host.
        EXPECT_EQ(usb3FrameBytes(cam), static_cast<size_t>(bin * w) * (bin * h));
        const std::vector<uint8_t> image = snapAndRead(cam, w, h);
        // bin x bin samples of 10 are summed, e.g. 160 at bin 4, which still fits in a byte.
        EXPECT_EQ(image[image.size() / 2], bin * bin * 10);
        EXPECT_EQ(image.back(), bin * bin * 10);
    }
}

// The readout follows the depth and HighSpeed: 8-bit HighSpeed alone is the
// fast one.
TEST_F(Vez252AZTest, ReadoutForDepthAndHighSpeed) {
    auto& cam = camera();
    struct Case {
        bool highSpeed;
        int32_t type;
        int readout;
        int fpgaMode;
        int32_t minLine;
    };
    for (const Case& c : std::vector<Case>{{false, kOutput8Bit, 1, 1, 225},
                                           {false, kOutputRaw16, 1, 0x11, 225},
                                           {true, kOutput8Bit, 2, 0, 155},
                                           {true, kOutputRaw16, 1, 0x11, 225},
                                           {true, kOutputWide32, 1, 0x11, 225}}) {
        SCOPED_TRACE(testing::Message() << c.highSpeed << " " << c.type);
        // The readout is checked after SetResolution for each pair: only 8-bit with HighSpeed gets
        // readout 2, FPGA mode 0 and the 155 minimum line.
        ASSERT_TRUE(cam.SetHighSpeedMode(c.highSpeed));
        ASSERT_TRUE(cam.SetResolution(640, 480, 1, c.type));
        EXPECT_EQ(fake().sensorRegister8(0x300C), c.readout);
        EXPECT_EQ(fake().sensorRegister8(0x3016), c.readout);
        EXPECT_EQ(fake().fpgaRegister(10), c.fpgaMode);
        EXPECT_EQ(cam.MinLineLength(), c.minLine);
    }
}

// A start is rounded (x to 4, y to 2) and kept on the sensor, then written in a
// hold.
TEST_F(Vez252AZTest, WindowStartIsRoundedAndKeptOnTheSensor) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(640, 480, 2, kOutput8Bit));
    struct Case {
        int32_t x, y, wantX, wantY;
    };
    // 2000 x 1500 is past the edge, so the start is pulled back to leave room for the 1280 x 960
    // window of 640 x 480 at bin 2, giving 784 x 584.
    for (const Case& c : std::vector<Case>{
             {103, 51, 100, 50}, {-5, -1, 0, 0}, {2000, 1500, 2064 - 1280, 1544 - 960}}) {
        SCOPED_TRACE(c.x);
        const size_t before = requestCount();
        ASSERT_TRUE(cam.SetStartPos(c.x, c.y));
        EXPECT_EQ(cam.startX, c.wantX);
        EXPECT_EQ(cam.startY, c.wantY);
        // x then y go out as low and high bytes, between 0x3008 set to 1 and back to 0.
        EXPECT_EQ(
            writes(0, before),
            (std::vector<W>{S(0x3008, 1), S(0x3310, c.wantX & 0xFF), S(0x3311, c.wantX >> 8),
                            S(0x3312, c.wantY & 0xFF), S(0x3313, c.wantY >> 8), S(0x3008, 0)}));
    }
}

TEST_F(Vez252AZTest, HardwareBinIsRefused) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(688, 514, 3, kOutput8Bit));
    const size_t before = requestCount();
    // The refusal sends no request and leaves both the field and IsHardwareBin off.
    EXPECT_FALSE(cam.SetHardwareBin(true));
    EXPECT_FALSE(cam.hardwareBin);
    EXPECT_FALSE(cam.IsHardwareBin());
    EXPECT_EQ(requestCount(), before);
}

TEST_F(Vez252AZTest, HardwareBinFromTheSettingsIsOff) {
    const ConfigFolder folder;
    // Written before camera(), so the file is in place when the camera opens; it asks for hardware
    // bin at type 3.
    std::ofstream(folder.file()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<software>"
                                    "<VEZ252AZ><HardwareBin type=\"3\">01</HardwareBin></VEZ252AZ>"
                                    "</software>\n";
    auto& cam = camera();
    EXPECT_FALSE(cam.hardwareBin);
    // Bin 2 then still reads the full 2064 x 1544 window.
    ASSERT_TRUE(cam.SetResolution(1032, 772, 2, kOutput8Bit));
    EXPECT_EQ(fpgaWide(4, 2), 2064);
    EXPECT_EQ(usb3FrameBytes(cam), size_t{2064} * 1544);
    // The frame time is 1544 rows plus 38 lines, each lineLength x 1000 / 37125 us, plus 13.73 us.
    EXPECT_EQ(cam.frameTimeUs,
              static_cast<int32_t>((1544 + 38) * (cam.lineLength * 1000.0f / 37125.0f) + 13.73f));
    // The result is unused; only the helper's own checks apply here.
    snapAndRead(cam, 1032, 772);
}

TEST_F(Vez252AZTest, ExposureBranches) {
    auto& cam = camera();
    const int32_t lines = 1544;
    // The longest exposure, in long-exposure mode.
    ASSERT_TRUE(cam.SetExp(1500000000ull, false));
    EXPECT_EQ(cam.exposureUs, 1000000000u);
    EXPECT_TRUE(cam.longExpMode);
    EXPECT_EQ(fake().fpgaRegister(0), 0xE1);
    ASSERT_TRUE(cam.SetExp(999999, false));
    EXPECT_FALSE(cam.longExpMode);
    EXPECT_EQ(fake().fpgaRegister(0), 0x21);

    // An exposure equal to the frame time stays inside the frame.
    const auto frame = static_cast<uint64_t>(cam.frameTimeUs);
    ASSERT_TRUE(cam.SetExp(frame, false));
    EXPECT_EQ(fpgaWide(16, 3), lines + 38);
    ASSERT_TRUE(cam.SetExp(frame + 1000, false));
    EXPECT_EQ(sensorWide(0x308D, 3), 10);
    EXPECT_GT(fpgaWide(16, 3), lines + 38);

    // Less than a line after the fixed part: the shutter line one before the end.
    ASSERT_TRUE(cam.SetExp(32, false));
    // The shortest exposure keeps 1582 lines, with the shutter at 1581 and exposureReg 0.
    EXPECT_EQ(fpgaWide(16, 3), lines + 38);
    EXPECT_EQ(sensorWide(0x308D, 3), lines + 37);
    EXPECT_EQ(cam.exposureReg, 0);
}

TEST_F(Vez252AZTest, GainAndAutomaticBandwidth) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetGain(500, false));
    // Gain 500 is clamped to 480.
    EXPECT_EQ(cam.gain, 480);
    EXPECT_EQ(sensorWide(0x3204, 2), 480);

    ASSERT_TRUE(cam.SetResolution(2064, 1544, 1, kOutput8Bit));
    ASSERT_TRUE(cam.usb3Host);
    ASSERT_TRUE(cam.SetFPSPerc(100, false));
    // With automatic bandwidth on, the driver settles on 80 % though 100 % was asked.
    ASSERT_TRUE(cam.SetFPSPerc(100, true));
    EXPECT_EQ(cam.bandwidthPercent, 80);
    EXPECT_TRUE(cam.autoBandwidth);
}

// The shortest line and the host flag follow each camera's own readout.
TEST_F(Vez252AZTest, ReadoutStateIsPerCamera) {
    auto& fast = open<CCamera252M>(vez252::kProduct, 1, true);
    auto& slow = open<CCamera252M>(vez252::kProduct, 2, false);
    // && skips the slow camera's init if the fast one's fails.
    ASSERT_TRUE(advancing([&] { return fast.InitCamera() && slow.InitCamera(); }));
    ASSERT_TRUE(fast.SetHighSpeedMode(true));
    ASSERT_TRUE(fast.SetResolution(2064, 1544, 1, kOutput8Bit));
    ASSERT_TRUE(fast.SetFPSPerc(100, false));
    // 340000 x 1000 / 2064 / 1544 frames a second of 1582 lines at 37.125 MHz.
    const uint16_t fastLine = fast.lineLength;
    EXPECT_EQ(fastLine, 219);
    // The slow camera, opened on a USB 2 host and set to 16 bits after the fast one's bandwidth,
    // must leave the fast camera's minimum line, host flag and line length as they were.
    ASSERT_TRUE(slow.SetResolution(2064, 1544, 1, kOutputRaw16));
    EXPECT_EQ(fast.MinLineLength(), 155);
    EXPECT_FALSE(fast.OnUsb2Host());
    EXPECT_EQ(slow.MinLineLength(), 225);
    EXPECT_TRUE(slow.OnUsb2Host());
    ASSERT_TRUE(fast.SetFPSPerc(100, false));
    EXPECT_EQ(fast.lineLength, fastLine);
    EXPECT_LT(fast.lineLength, slow.lineLength);
}

// Sensor standby 0x3000 and FPGA register 0 start and stop the stream, with the
// long-exposure values from 1 s on, and only the trigger around a long exposure.
TEST_F(Vez252AZTest, StreamStartAndStopOnSensorAndFpga) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(64, 16, 1, kOutput8Bit));
    struct Case {
        uint64_t exposureUs;
        std::vector<FakeZlkExpected> sequence;
    };
    for (const Case& c : std::vector<Case>{{10000,
                                            {{0xA9},
                                             {0xB6, 0x3000, 0},
                                             {0xBD, 0, 0x21},
                                             {0xBD, 0, 0x31},
                                             {0xB6, 0x3000, 1},
                                             {0xAA}}},
                                           {2000000,
                                            {{0xA9},
                                             {0xB6, 0x3000, 0},
                                             {0xBD, 0, 0xE1},
                                             {0xBD, 11, 1},
                                             {0xBD, 11, 0},
                                             {0xBD, 0, 0xF1},
                                             {0xB6, 0x3000, 1},
                                             {0xAA}}}}) {
        SCOPED_TRACE(c.exposureUs);
        // Set before the mark, so only the capture's requests are compared: 10 ms toggles FPGA
        // register 0 between 0x21 and 0x31, while 2 s uses 0xE1 and 0xF1 with FPGA register 11
        // pulsed 1 then 0 between them.
        ASSERT_TRUE(cam.SetExp(c.exposureUs, false));
        const size_t before = requestCount();
        ASSERT_TRUE(cam.StartCapture(true));
        EXPECT_EQ(snapOutcome(cam), kExpSuccess);
        std::vector<FakeZlkRequest> log = fake().requests();
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_TRUE(containsInOrder(log, c.sequence));
        for (const W& w : writes(0, before)) {
            // The standby register 0x3000 only ever receives 0 or 1.
            EXPECT_FALSE(w.kind == W::sensor && w.reg == 0x3000 && w.value > 1) << w.value;
        }
    }
}

TEST_F(Vez252AZTest, VideoDeliversFramesAtBinFour) {
    auto& cam = camera();
    // 516 x 386 is 2064 x 1544 at bin 4; the buffer holds 2 bytes a sample for 16-bit output.
    ASSERT_TRUE(cam.SetResolution(516, 386, 4, kOutputRaw16));
    ASSERT_TRUE(cam.StartCapture(false));
    std::vector<uint8_t> image(size_t{516} * 386 * 2);
    for (int i = 0; i < 2; ++i) {
        // Each of two frames in a row must arrive within GetImage's 2000 wait.
        EXPECT_TRUE(advancing(
            [&] { return cam.GetImage(image.data(), static_cast<int32_t>(image.size()), 2000); }));
    }
    EXPECT_TRUE(advancing([&] { return cam.StopCapture(); }));
}

}  // namespace vez252_test
