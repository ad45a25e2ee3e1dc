/*
 * Checks the Vav290 models (colour, mono and their cooled twins) against a fake device through
 * ModeSensorFixture. It covers the layout of the init table and the exact writes of InitCamera,
 * then how exposure, gain, clock, window, bandwidth and temperature reach the sensor and FPGA
 * registers. Frame reads are checked through the fake USB device's event log. The last tests show
 * that settings held per camera, such as shortest line and host flag, do not leak between two open
 * cameras.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/models/ModeSensorFixture.h"
#include "zlk/models/Camera290.h"

namespace vav290_test {

using namespace std::chrono_literals;

class Vav290Test : public ModeSensorFixture {
  protected:
    // Opens the colour product and runs InitCamera, so each test starts from the set-up state that
    // the init test checks below.
    CCamera290C& camera() { return openAndInit<CCamera290C>(vav290::kProductColour); }

    // Keeps only the fake device's events of the given kind on endpoint 0x81, so traffic on other
    // endpoints does not count as a frame read; index picks which fake device.
    std::vector<FakeUsbEvent> imageReads(FakeUsbEvent::Kind kind, size_t index = 0) {
        std::vector<FakeUsbEvent> found;
        for (const FakeUsbEvent& e : fake(index).device().events(kind)) {
            if (e.endpoint == 0x81) {
                found.push_back(e);
            }
        }
        return found;
    }
};

TEST(Vav290InitTable, HasTheSensorsLayout) {
    const auto& t = vav290::kInitTable;
    // The table holds 47 entries; the pairs below pin the entries whose place matters, and the
    // loop that follows checks the rest by rule.
    ASSERT_EQ(t.size(), 47u);
    const std::vector<std::pair<size_t, SensorRegisterEntry>> given{
        {0, {0x3003, 1}},  {1, {0xFFFF, 20}},    {7, {0x305C, 0x18}}, {8, {0x305E, 0x20}},
        {11, {0x3070, 2}}, {12, {0x3071, 0x11}}, {46, {0x33B3, 4}}};
    for (const auto& [i, e] : given) {
        EXPECT_EQ(t[i].reg, e.reg) << "entry " << i;
        EXPECT_EQ(t[i].value, e.value) << "entry " << i;
    }
    // From entry 2 on, each value fits in a byte, and none of these registers appears in the
    // table; several of them are written by the set-up sequence that follows the table.
    for (size_t i = 2; i < t.size(); ++i) {
        EXPECT_LE(t[i].value, 0xFF) << "entry " << i;
        for (const uint16_t later :
             {0x3005, 0x3006, 0x3009, 0x300A, 0x3014, 0x3020, 0x303A, 0x303C, 0x303E, 0x3040,
              0x3042, 0x3046, 0x304B, 0x3129, 0x317C, 0x31EC}) {
            EXPECT_NE(t[i].reg, later) << "entry " << i;
        }
    }
}

TEST_F(Vav290Test, InitCameraWritesTheTableThenSetsUpSensorAndControls) {
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "mono");
        // Taken before open, this is the new device's index, so initWrites reads the writes of the
        // camera opened in this round.
        const size_t index = devices.size();
        CCameraBase& cam =
            colour ? static_cast<CCameraBase&>(open<CCamera290C>(vav290::kProductColour))
                   : static_cast<CCameraBase&>(open<CCamera290M>(vav290::kProductMono));
        const std::vector<W> seen = initWrites(cam, index);
        // Only the table entries before kWaitEntry are expected as writes at this point.
        std::vector<W> expected = tableWrites(vav290::kInitTable, vav290::kWaitEntry);
        const std::vector<W> setUp{S(0x305C, 0x20), S(0x305D, 0), S(0x305E, 0x20), S(0x305F, 0),
                                   S(0x3046, 0xF1), S(0x3005, 1), S(0x303A, 8),    S(0x3007, 0x40),
                                   F(0, 0),         S(0x3002, 1), S(0x304B, 0),    F(0, 0x30),
                                   F(10, 1),        F(1, 1),      F(12, 0x80),     F(13, 0x80),
                                   F(14, 0x80),     F(15, 0x80),  F(1, 0)};
        expected.insert(expected.end(), setUp.begin(), setUp.end());
        if (colour) {
            // Only the colour model adds these white-balance FPGA writes, framed by the same F(1,
            // 1) and F(1, 0) pair as the set-up's own block.
            const std::vector<W> wb{F(1, 1), F(12, 133), F(15, 243), F(1, 0)};
            expected.insert(expected.end(), wb.begin(), wb.end());
        }
        // Black level 1, the clock with the gain's bit, the gain 200: (200 - 60) / 3.
        const std::vector<W> rest{S(0x300B, 0),    S(0x300A, 1),  S(0x3009, 0x11), S(0x3001, 1),
                                  S(0x3009, 0x11), S(0x3014, 46), S(0x3001, 0)};
        expected.insert(expected.end(), rest.begin(), rest.end());
        EXPECT_EQ(head(seen, expected.size()), expected);
        // These are the same clock and shortest line as the normal-mode 8-bit case of the clock
        // test.
        EXPECT_EQ(cam.cmosClock, 18562);
        EXPECT_EQ(cam.lineLength, 203);
    }
}

TEST_F(Vav290Test, ExposureLimitsAndLongMode) {
    auto& cam = camera();
    struct Case {
        uint64_t us, stored;
        bool longMode;
        int32_t stream;
    };
    // Worked cases: 0 is raised to 32, 2000000001 is clamped to 2000000000, and 1000000 is the
    // first value in long mode, which FPGA register 0 shows as 0xE1 against 0x21 below it.
    for (const Case& c : std::vector<Case>{{0, 32, false, 0x30},
                                           {1000000, 1000000, true, 0xE1},
                                           {999999, 999999, false, 0x21},
                                           {2000000001, 2000000000, true, 0xE1},
                                           {5000, 5000, false, 0x21}}) {
        SCOPED_TRACE(c.us);
        ASSERT_TRUE(cam.SetExp(c.us, false));
        EXPECT_EQ(cam.exposureUs, c.stored);
        EXPECT_EQ(cam.longExpMode, c.longMode);
        EXPECT_EQ(fake().fpgaRegister(0), c.stream);
        EXPECT_EQ(fake().fpgaRegister(25), 0);
    }
    // Beyond the frame SHS is 1.
    ASSERT_TRUE(cam.SetExp(500000, false));
    EXPECT_EQ(sensorWide(0x3020, 3), 1);
    // The exposure register is the frame length in FPGA register 16 less 3.
    EXPECT_EQ(cam.exposureReg, fpgaWide(16, 3) - 3);
}

TEST_F(Vav290Test, GainStepsInThirdsWithBitFourAboveSixty) {
    auto& cam = camera();
    struct Case {
        int32_t gain, stored, written;
        bool bit4;
    };
    // Gain at or below 60 is written as gain / 3 (60 gives 20); above 60 bit 4 of 0x3009 is set
    // and (gain - 60) / 3 is written, so 61 gives 0 and 600 gives 180; -5 is stored as 0.
    for (const Case& c : std::vector<Case>{
             {60, 60, 20, false}, {61, 61, 0, true}, {600, 600, 180, true}, {-5, 0, 0, false}}) {
        SCOPED_TRACE(c.gain);
        ASSERT_TRUE(cam.SetGain(c.gain, false));
        EXPECT_EQ(cam.gain, c.stored);
        EXPECT_EQ(fake().sensorRegister8(0x3014), c.written);
        EXPECT_EQ((fake().sensorRegister8(0x3009) & 0x10) != 0, c.bit4);
        // The clock's speed bits stay.
        EXPECT_EQ(fake().sensorRegister8(0x3009) & 0x03, 1);
    }
}

TEST_F(Vav290Test, ClockFollowsTheModeAndHardwareBinTwoOverridesIt) {
    auto& cam = camera();
    struct Case {
        bool highSpeed;
        int32_t type, clock, minLine, reg3046, fpga10, reg3129;
    };
    // High speed doubles the clock only for 8-bit output: 37124 is 2 x 18562, with a shortest line
    // of 196 instead of 203; RAW16 in high speed falls back to the normal values.
    for (const Case& c : std::vector<Case>{{true, kOutput8Bit, 37124, 196, 0xF0, 0, 0x1D},
                                           {true, kOutputRaw16, 18562, 203, 0xF1, 0x11, 0},
                                           {false, kOutput8Bit, 18562, 203, 0xF1, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.highSpeed << " type " << c.type);
        ASSERT_TRUE(cam.SetHighSpeedMode(c.highSpeed));
        ASSERT_TRUE(cam.SetResolution(1936, 1096, 1, c.type));
        EXPECT_EQ(cam.cmosClock, c.clock);
        EXPECT_EQ(cam.MinLineLength(), c.minLine);
        EXPECT_EQ(fake().sensorRegister8(0x3046), c.reg3046);
        EXPECT_EQ(fake().fpgaRegister(10), c.fpga10);
        EXPECT_EQ(fake().sensorRegister8(0x3129), c.reg3129);
    }
    ASSERT_TRUE(cam.SetResolution(640, 480, 2, kOutput8Bit));
    ASSERT_TRUE(cam.SetHardwareBin(true));
    for (const bool highSpeed : {true, false}) {
        for (const int32_t type : {kOutput8Bit, kOutputRaw16}) {
            SCOPED_TRACE(testing::Message() << highSpeed << " type " << type);
            const size_t before = requestCount();
            ASSERT_TRUE(cam.SetHighSpeedMode(highSpeed));
            EXPECT_EQ(requestCount(), before);  // only stored
            ASSERT_TRUE(cam.SetResolution(640, 480, 2, type));
            // Hardware bin 2 fixes the clock at 9281, half of 18562, and the shortest line at 145,
            // whatever the mode and output type.
            EXPECT_EQ(cam.cmosClock, 9281);
            EXPECT_EQ(cam.MinLineLength(), 145);
            EXPECT_EQ(fake().sensorRegister8(0x3005), 0);
            EXPECT_EQ(fake().sensorRegister8(0x3006), 0x22);
        }
    }
}

TEST_F(Vav290Test, WindowSizesAndRecentring) {
    auto& cam = camera();
    struct Case {
        bool hardwareBin;
        int32_t w, h, bin, sensorW, sensorH, imageW, imageH;
    };
    // Without hardware bin, bin 2 reads and delivers 1280 x 960 and the bin is done after the
    // FPGA; with it, the FPGA delivers 640 x 480 and the frame size follows.
    for (const Case& c : std::vector<Case>{{false, 640, 480, 2, 1280, 960, 1280, 960},
                                           {true, 640, 480, 2, 1280, 960, 640, 480},
                                           {false, 800, 600, 1, 800, 600, 800, 600}}) {
        SCOPED_TRACE(testing::Message() << c.hardwareBin << " bin " << c.bin);
        ASSERT_TRUE(cam.SetHardwareBin(c.hardwareBin));
        ASSERT_TRUE(cam.SetResolution(c.w, c.h, c.bin, kOutput8Bit));
        EXPECT_EQ(sensorWide(0x3042, 2), c.sensorW);
        EXPECT_EQ(sensorWide(0x303E, 2), c.sensorH);
        EXPECT_EQ(fpgaWide(4, 2), c.imageW);
        EXPECT_EQ(fpgaWide(8, 2), c.imageH);
        EXPECT_EQ(fake().fpgaRegister(2), 0);
        EXPECT_EQ(fake().fpgaRegister(6), 9);
        EXPECT_EQ(usb3FrameBytes(cam), static_cast<size_t>(c.imageW) * c.imageH);
    }
    // A start that would still fit is moved back to the centre.
    ASSERT_TRUE(cam.SetStartPos(8, 4));
    EXPECT_EQ(sensorWide(0x3040, 2), 8);
    EXPECT_EQ(sensorWide(0x303C, 2), 4);
    ASSERT_TRUE(cam.SetResolution(800, 600, 1, kOutput8Bit));
    // Worked: (1936 - 800) / 2 = 568 and (1096 - 600) / 2 = 248, the values then written to 0x3040
    // and 0x303C.
    EXPECT_EQ(cam.startX, (1936 - 800) / 2);
    EXPECT_EQ(cam.startY, (1096 - 600) / 2);
    EXPECT_EQ(sensorWide(0x3040, 2), 568);
    EXPECT_EQ(sensorWide(0x303C, 2), 248);
}

TEST_F(Vav290Test, BandwidthClampsAndLineLengthLimits) {
    struct HostCase {
        bool usb3;
        int32_t autoPercent;
    };
    // The same camera model is opened once on a USB 3 host and once on USB 2; only the bandwidth
    // that auto picks differs between them.
    for (const HostCase& h : {HostCase{true, 100}, HostCase{false, 80}}) {
        SCOPED_TRACE(h.usb3);
        const size_t index = devices.size();
        auto& cam = open<CCamera290C>(vav290::kProductColour, static_cast<int>(index) + 1, h.usb3);
        ASSERT_TRUE(advancing([&] { return cam.InitCamera(); }));
        ASSERT_TRUE(cam.SetResolution(1936, 1096, 1, kOutput8Bit));
        // 20 % is raised to the lower limit of 40, and a manual request turns auto off.
        ASSERT_TRUE(cam.SetFPSPerc(20, false));
        EXPECT_EQ(cam.bandwidthPercent, 40);
        EXPECT_FALSE(cam.autoBandwidth);
        ASSERT_TRUE(cam.SetFPSPerc(50, true));
        EXPECT_EQ(cam.bandwidthPercent, h.autoPercent);
        EXPECT_EQ(fpgaWide(19, 2, index), cam.lineLength);
    }
    // The first camera opened, the one on the USB 3 host.
    auto& cam = static_cast<CCamera290C&>(*cameras.front());
    // A small 8-bit HighSpeed window asks for less than the shortest line.
    ASSERT_TRUE(cam.SetHighSpeedMode(true));
    ASSERT_TRUE(cam.SetResolution(320, 240, 1, kOutput8Bit));
    EXPECT_EQ(cam.lineLength, 196);
    // A clock fast enough for a line beyond 16 bits.
    ASSERT_TRUE(cam.SetResolution(1936, 1096, 1, kOutputRaw16));
    ASSERT_TRUE(cam.SetCMOSClk(4000000));
    ASSERT_TRUE(cam.SetFPSPerc(40, false));
    // The line length stops at 0xFFFF, the largest value the two-byte FPGA register 19 can hold.
    EXPECT_EQ(cam.lineLength, 0xFFFF);
}

TEST_F(Vav290Test, TemperatureOfTheSensor) {
    auto& cam = camera();
    struct Case {
        std::vector<uint8_t> reply;  // empty: the request fails
        float expected;
    };
    for (const Case& c : std::vector<Case>{
             {{0x00, 0xFF}, -1.0f}, {{0x00, 0x19}, 25.0f}, {{0x00, 0x00}, 25.0f}, {{}, 25.0f}}) {
        if (c.reply.empty()) {
            fake().faultRequest(0xB3, FakeZlkRequestFault::fail(UsbStatus::stall));
        } else {
            fake().queueReply(0xB3, c.reply);
        }
        EXPECT_FLOAT_EQ(cam.GetTemperature(), c.expected);
    }
}

// Video and snap alike: one synchronous read of the whole frame, with a second
// more than the frame's time-out, and no asynchronous pieces.
TEST_F(Vav290Test, EveryFrameIsOneSynchronousRead) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(64, 16, 1, kOutput8Bit));
    fake().setFrameInterval(20ms);
    fake().device().clearEvents();
    // Worked: the exposure in milliseconds plus 2000, so an exposure of 5000 us gives a time-out
    // of 2005 ms.
    const unsigned timeout = static_cast<unsigned>(cam.exposureUs / 1000) + 1000 + 1000;
    ASSERT_TRUE(cam.StartCapture(false));
    const auto deadline = environment.clock().now() + 2s;
    // Video runs until four image reads are seen or two seconds of fake time pass; the snap
    // afterwards adds at least one more read.
    capture.advanceUntil([&] {
        return imageReads(FakeUsbEvent::Kind::bulkRead).size() >= 4 ||
               environment.clock().now() >= deadline;
    });
    advancing([&] { return cam.StopCapture(); });
    ASSERT_TRUE(cam.StartCapture(true));
    EXPECT_EQ(snapOutcome(cam), kExpSuccess);

    const std::vector<FakeUsbEvent> reads = imageReads(FakeUsbEvent::Kind::bulkRead);
    ASSERT_GE(reads.size(), 5u);
    for (const FakeUsbEvent& read : reads) {
        EXPECT_EQ(read.requested, size_t{64} * 16);
        EXPECT_EQ(read.timeoutMs, timeout);
    }
    EXPECT_TRUE(imageReads(FakeUsbEvent::Kind::piece).empty());
}

TEST_F(Vav290Test, CooledTwinsStartWithTheCoolerOffAndNoHeater) {
    const ConfigFolder folder;
    // The saved settings hold a cooler power and a target temperature for the cooled colour model;
    // the checks below show the target is taken while the cooler still starts off at 0 %.
    std::ofstream(folder.file()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<software>"
                                    "<ZOR290IR-C><CoolPowerPctg type=\"4\">2a000000</CoolPowerPctg>"
                                    "<TargetTemp type=\"4\">f6ffffff</TargetTemp></ZOR290IR-C>"
                                    "</software>\n";
    auto& colour = open<CCamera290C_Cool>(vav290::kProductColourCool);
    auto& mono = open<CCamera290M_Cool>(vav290::kProductMonoCool);
    ASSERT_TRUE(advancing([&] { return colour.InitCamera() && mono.InitCamera(); }));
    for (CCameraBase* cam :
         {static_cast<CCameraBase*>(&colour), static_cast<CCameraBase*>(&mono)}) {
        EXPECT_FALSE(cam->coolerOn);
        EXPECT_EQ(cam->coolPowerPercent, 0.0f);
        const int32_t count = cam->BuildControlList();
        const std::vector<int32_t> listed(cam->controlList.begin(),
                                          cam->controlList.begin() + count);
        // The cooler's three controls must be listed, and the anti-dew heater and hardware bin
        // must not be.
        for (const int32_t control : {kCtrlCoolerPower, kCtrlTargetTemp, kCtrlCoolerOn}) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), control), listed.end()) << control;
        }
        EXPECT_EQ(std::find(listed.begin(), listed.end(), kCtrlAntiDewHeater), listed.end());
        EXPECT_EQ(std::find(listed.begin(), listed.end(), kCtrlHardwareBin), listed.end());
    }
    EXPECT_EQ(colour.targetTemp, -10);
    EXPECT_FALSE(mono.capabilities.colour);
}

// Each camera keeps its own shortest line and host flag: a second camera set up
// later does not change the first one's line.
TEST_F(Vav290Test, CamerasKeepTheirOwnShortestLineAndHostFlag) {
    // The two cameras sit on different hosts, USB 3 and USB 2, so the host flag is tested per
    // camera as well as the line.
    auto& fast = open<CCamera290C>(vav290::kProductColour, 1, true);
    auto& binned = open<CCamera290C>(vav290::kProductColour, 2, false);
    ASSERT_TRUE(advancing([&] { return fast.InitCamera() && binned.InitCamera(); }));
    ASSERT_TRUE(fast.SetHighSpeedMode(true));
    ASSERT_TRUE(fast.SetResolution(640, 480, 1, kOutput8Bit));
    ASSERT_TRUE(binned.SetResolution(640, 480, 2, kOutput8Bit));
    ASSERT_TRUE(binned.SetHardwareBin(true));
    EXPECT_EQ(fast.MinLineLength(), 196);
    EXPECT_EQ(binned.MinLineLength(), 145);
    EXPECT_FALSE(fast.OnUsb2Host());
    EXPECT_TRUE(binned.OnUsb2Host());
    ASSERT_TRUE(fast.SetFPSPerc(100, false));
    EXPECT_EQ(fast.lineLength, 196);
    // The index 0 picks the first fake device, so the write is checked on the camera that made it.
    EXPECT_EQ(fpgaWide(19, 2, 0), 196);
    ASSERT_TRUE(binned.SetFPSPerc(100, false));
    EXPECT_EQ(binned.lineLength, 145);
}

}  // namespace vav290_test
