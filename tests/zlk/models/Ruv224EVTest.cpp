/*
 * Runs the RUV224EV, its RUV226UV variant and the cooled RUV224EV twin against fake devices
 * through ModeSensorFixture, checking init tables, register traffic and camera fields. Most tests
 * open and initialise a camera, take requestCount, perform one operation and compare only the
 * writes or requests that follow. Several cases trace sensor register 0x3009, where the gain owns
 * bit 4 and the clock sets the low bits, so the order of SetGain, SetHighSpeedMode, SetResolution
 * and SetCMOSClk shows in its value. The RUV226UV shares most behaviour but leaves 0x3009 and FPGA
 * register 25 untouched in places where the RUV224EV writes them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/models/ModeSensorFixture.h"
#include "zlk/models/Camera224.h"

namespace ruv224_test {

using namespace std::chrono_literals;

class Ruv224EVTest : public ModeSensorFixture {
  protected:
    // Opens and initialises a RUV224EV, so a test starts from the register state InitCamera
    // leaves.
    CCamera224C& camera() { return openAndInit<CCamera224C>(ruv224::kProduct); }
    // The same for the RUV226UV under its own product id.
    CCamera226C& camera226() { return openAndInit<CCamera226C>(ruv224::kProduct226); }

    // The requests of fake `index` from `from` on.
    std::vector<FakeZlkRequest> requestsFrom(size_t from, size_t index = 0) {
        // Copies the whole log of fake index and drops its first from entries; from must not
        // exceed the log's size.
        std::vector<FakeZlkRequest> log = fake(index).requests();
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(from));
        return log;
    }
};

// Entry 0 writes 1 to 0x3003 and entry 1 is {0xFFFF, 20}. From entry 2 onward the registers ascend
// and hold byte values.
TEST(Ruv224InitTables, HaveTheSensorsLayoutAndTheShorterOneDerivesFromIt) {
    const auto& t = ruv224::kInitTable;
    ASSERT_EQ(t.size(), 39u);
    const std::vector<std::pair<size_t, SensorRegisterEntry>> given{
        {0, {0x3003, 1}},    {1, {0xFFFF, 20}},   {2, {0x300E, 0}},     {3, {0x300F, 0}},
        {5, {0x3012, 0x2C}}, {7, {0x301D, 0xC2}}, {37, {0x329B, 0xE1}}, {38, {0x329C, 0x0C}}};
    for (const auto& [i, e] : given) {
        EXPECT_EQ(t[i].reg, e.reg) << "entry " << i;
        EXPECT_EQ(t[i].value, e.value) << "entry " << i;
    }
    for (size_t i = 2; i < t.size(); ++i) {
        EXPECT_LE(t[i].value, 0xFF) << "entry " << i;
        if (i > 2) {
            EXPECT_GT(t[i].reg, t[i - 1].reg) << "entry " << i;
        }
        // Registers the operations write are not in the table.
        for (const uint16_t later : {0x3005, 0x3006, 0x3009, 0x300A, 0x3014, 0x3020, 0x3036, 0x3038,
                                     0x303A, 0x303C, 0x303E, 0x3044, 0x3049, 0x305C}) {
            EXPECT_NE(t[i].reg, later) << "entry " << i;
        }
    }
    // The RUV226UV's: the same without 0x300E.
    const auto& u = ruv224::kInitTable226;
    ASSERT_EQ(u.size(), 38u);
    for (size_t i = 0; i < u.size(); ++i) {
        // The RUV226UV table is the RUV224EV table without entry 2. u[0] and u[1] match t[0] and
        // t[1], and u[2] is t[3], 0x300F.
        const size_t from = i < 2 ? i : i + 1;
        EXPECT_EQ(u[i].reg, t[from].reg) << "entry " << i;
        EXPECT_EQ(u[i].value, t[from].value) << "entry " << i;
    }
}

// Both models share the set-up sequence; only the gain writes that close it differ.
TEST_F(Ruv224EVTest, InitCameraWritesTheTableThenSetsUpSensorAndControls) {
    struct Case {
        uint16_t product;
        bool is226;
    };
    for (const Case& c : {Case{ruv224::kProduct, false}, Case{ruv224::kProduct226, true}}) {
        SCOPED_TRACE(c.is226 ? "RUV226UV" : "RUV224EV");
        // The new camera takes the next device slot, so fake(index) is its own fake.
        const size_t index = devices.size();
        CCameraBase& cam = c.is226 ? static_cast<CCameraBase&>(open<CCamera226C>(c.product))
                                   : static_cast<CCameraBase&>(open<CCamera224C>(c.product));
        const std::vector<W> seen = initWrites(cam, index);
        std::vector<W> expected =
            c.is226 ? tableWrites(ruv224::kInitTable226, 1) : tableWrites(ruv224::kInitTable, 1);
        const std::vector<W> setUp{
            S(0x305C, 0x20), S(0x305D, 0), S(0x305E, 0x20), S(0x305F, 0), S(0x3044, 0xE1),
            S(0x3005, 1), S(0x3036, 8), S(0x3007, 0x40), F(0, 0), S(0x3002, 1), S(0x3049, 0),
            F(0, 48), F(10, 1), F(1, 1), F(12, 128), F(13, 128), F(14, 128), F(15, 128), F(1, 0),
            // White balance 52 / 95, black level 1, the clock (gain 200: bit 4).
            F(1, 1), F(12, 133), F(15, 243), F(1, 0), S(0x300B, 0), S(0x300A, 1), S(0x3009, 0x11),
            S(0x3001, 1)};
        expected.insert(expected.end(), setUp.begin(), setUp.end());
        // With the initial gain of 200, above 60, the RUV224EV sets bit 4 of 0x3009 and writes 200
        // - 60 = 140. The RUV226UV writes 200 as given and leaves 0x3009 alone. Both end with
        // 0x3001 = 0, after the 0x3001 = 1 that closes the set-up.
        const std::vector<W> gain224{S(0x3009, 0x11), S(0x3014, 140), S(0x3015, 0), S(0x3001, 0)};
        const std::vector<W> gain226{S(0x3014, 200), S(0x3015, 0), S(0x3001, 0)};
        const std::vector<W>& gain = c.is226 ? gain226 : gain224;
        expected.insert(expected.end(), gain.begin(), gain.end());
        EXPECT_EQ(head(seen, expected.size()), expected);
        // The 20 ms pause after the table's first entry and after FPGA 0 = 0.
        const std::vector<FakeZlkRequest> log = fake(index).requests();
        EXPECT_TRUE(
            containsInOrder(log, {{0xB6, 0x3003, 1}, {0xBD, 0, 0}, {0xAF}, {0xB6, 0x3002, 1}}));
        // InitCamera moves the clock from the constructor's 9281 to 18562, with the bandwidth at
        // 100 percent.
        EXPECT_EQ(cam.cmosClock, 18562);
        EXPECT_EQ(cam.bandwidthPercent, 100);
    }
}

// Constructor values before InitCamera, plus static model info. The RUV226UV has no
// electrons-per-ADU value and -1 as its first model value. The cooled twin has a cooler but no
// anti-dew heater.
TEST_F(Ruv224EVTest, ConstructorValues) {
    auto& cam = open<CCamera224C>(ruv224::kProduct);
    EXPECT_EQ(cam.lineLength, 292);
    EXPECT_EQ(cam.cmosClock, 9281);
    EXPECT_EQ(cam.MinLineLength(), 1100);
    EXPECT_EQ(cam.autoGainMax, 300);
    EXPECT_EQ(cam.bandwidthUsb3, 100);
    EXPECT_FLOAT_EQ(kRuv224EV.info.electronsPerADU, 4.688f);
    EXPECT_EQ(kRuv226UV.info.electronsPerADU, 0.0f);
    EXPECT_EQ(kRuv226UV.info.modelValues[0], -1);
    EXPECT_TRUE(kRuv224EVCool.info.capabilities.cooler);
    EXPECT_FALSE(kRuv224EVCool.info.capabilities.antiDewHeater);
}

// The gain's bit 4 of 0x3009 (the speed bits stay as the clock left them), and
// the clock choice keeping it.
TEST_F(Ruv224EVTest, GainSetsBitFourAboveSixtyAndTheClockKeepsIt) {
    auto& cam = camera();
    struct Case {
        int32_t gain, stored, reg3009, gainReg;
        bool highSpeed;
        int32_t clockReg3009;  // after SetHighSpeedMode(highSpeed)
    };
    // Gains up to 60 clear bit 4 and are written as given. Above 60, bit 4 is set and gain - 60 is
    // written (61 gives 1, 600 gives 540), and the range is clamped to 0..600. The low bits come
    // from the previous clock: the -5 case ends in high speed, so 900 first reads 0x10, and
    // leaving high speed makes it 0x11.
    for (const Case& c : std::vector<Case>{{60, 60, 0x01, 60, true, 0x00},
                                           {61, 61, 0x11, 1, false, 0x11},
                                           {600, 600, 0x10, 540, true, 0x10},
                                           {-5, 0, 0x01, 0, false, 0x01},
                                           {900, 600, 0x10, 540, false, 0x11}}) {
        SCOPED_TRACE(c.gain);
        ASSERT_TRUE(cam.SetGain(c.gain, false));
        EXPECT_EQ(cam.gain, c.stored);
        EXPECT_EQ(fake().sensorRegister8(0x3009), c.reg3009);
        EXPECT_EQ(sensorWide(0x3014, 2), c.gainReg);
        ASSERT_TRUE(cam.SetHighSpeedMode(c.highSpeed));
        EXPECT_EQ(fake().sensorRegister8(0x3009), c.clockReg3009);
        // Flipping the mode back makes the next case start from the opposite speed.
        ASSERT_TRUE(cam.SetHighSpeedMode(!c.highSpeed));
    }
}

// The gain bit shares 0x3009 with the speed bits: a mode that cannot be read
// is not guessed, nothing is written and the gain is refused.
TEST_F(Ruv224EVTest, GainWithAnUnreadableModeWritesNothing) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetGain(61, false));
    const uint8_t mode = fake().sensorRegister8(0x3009);
    // Counted after the first SetGain, so that call's writes are excluded.
    const size_t before = requestCount();
    // The fault only blocks the next call, since the retry below succeeds.
    fake().faultRequest(0xB7, FakeZlkRequestFault::fail(UsbStatus::stall));
    EXPECT_FALSE(cam.SetGain(30, false));
    EXPECT_TRUE(writes(0, before).empty());
    EXPECT_EQ(cam.gain, 61);
    EXPECT_EQ(fake().sensorRegister8(0x3009), mode);
    ASSERT_TRUE(cam.SetGain(30, false));
    // 30 is at most 60, so bit 4 is cleared and the clock bits are kept: 0x11 becomes 0x01.
    EXPECT_EQ(fake().sensorRegister8(0x3009), mode & 0x0F);
}

// 8-bit high speed doubles the clock to 37124 and lowers the shortest line to 249. Raw16 keeps
// 18562 and 292 even with high speed. 0x3044, 0x3005 and FPGA 10 follow the same split as on the
// RUR185AD.
TEST_F(Ruv224EVTest, ClockAndReadoutFollowDepthHighSpeedAndHardwareBin) {
    auto& cam = camera();
    struct Case {
        bool highSpeed;
        int32_t type, clock, reg3009, minLine, reg3044, reg3005, fpga10;
    };
    for (const Case& c : std::vector<Case>{{true, kOutput8Bit, 37124, 0x10, 249, 0xE0, 0, 0},
                                           {true, kOutputRaw16, 18562, 0x11, 292, 0xE1, 1, 17},
                                           {false, kOutput8Bit, 18562, 0x11, 292, 0xE1, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.highSpeed << " type " << c.type);
        ASSERT_TRUE(cam.SetHighSpeedMode(c.highSpeed));
        ASSERT_TRUE(cam.SetResolution(1304, 976, 1, c.type));
        EXPECT_EQ(cam.cmosClock, c.clock);
        EXPECT_EQ(cam.MinLineLength(), c.minLine);
        EXPECT_EQ(fake().sensorRegister8(0x3009), c.reg3009);
        EXPECT_EQ(fake().sensorRegister8(0x3044), c.reg3044);
        EXPECT_EQ(fake().sensorRegister8(0x3005), c.reg3005);
        EXPECT_EQ(fake().fpgaRegister(10), c.fpga10);
    }
    // Hardware bin 2: the sensor bins, the output does not.
    ASSERT_TRUE(cam.SetHighSpeedMode(true));
    ASSERT_TRUE(cam.SetResolution(640, 480, 2, kOutput8Bit));
    EXPECT_EQ(fake().fpgaRegister(2), 4);
    EXPECT_EQ(fake().fpgaRegister(6), 9);
    EXPECT_EQ(usb3FrameBytes(cam), size_t{1280} * 960);
    // Turning hardware bin on halves the clock to 9281 and the shortest line to 145. The sensor
    // window stays 1280 x 960 while the FPGA size and frame bytes become 640 x 480, so the
    // software bin factor is 1.
    ASSERT_TRUE(cam.SetHardwareBin(true));
    EXPECT_EQ(cam.cmosClock, 9281);
    EXPECT_EQ(cam.MinLineLength(), 145);
    EXPECT_EQ(fake().sensorRegister8(0x3009), 0x10);
    EXPECT_EQ(fake().sensorRegister8(0x3006), 0x22);
    EXPECT_EQ(fake().sensorRegister8(0x3005), 0);
    EXPECT_EQ(fake().fpgaRegister(2), 2);
    EXPECT_EQ(fake().fpgaRegister(6), 5);
    EXPECT_EQ(sensorWide(0x303E, 2), 1280);
    EXPECT_EQ(sensorWide(0x303A, 2), 960);
    EXPECT_EQ(fpgaWide(4, 2), 640);
    EXPECT_EQ(fpgaWide(8, 2), 480);
    EXPECT_EQ(usb3FrameBytes(cam), size_t{640} * 480);
    EXPECT_EQ(cam.outputTraits.softBinFactor(2, true, cam.IsHardwareBin()), 1);
    // In hardware bin 2 HighSpeed is only recorded.
    const size_t before = requestCount();
    ASSERT_TRUE(cam.SetHighSpeedMode(false));
    EXPECT_FALSE(cam.highSpeed);
    EXPECT_EQ(requestCount(), before);
    // Any other clock writes 2 with the gain bit; below 9281 kHz the bandwidth is refused.
    ASSERT_TRUE(cam.SetCMOSClk(1000));
    EXPECT_EQ(fake().sensorRegister8(0x3009), 0x12);
    EXPECT_EQ(cam.MinLineLength(), 292);
    EXPECT_FALSE(cam.SetFPSPerc(100, false));
}

// The limits match the RUR185AD: a 32 us minimum, a 2000000000 us cap, and long mode from 1000000
// us. FPGA 25 reads 1 in long mode and 0 after it; a value of -1 in a case skips that check.
TEST_F(Ruv224EVTest, LongModeMarksFpgaTwentyFiveAndLeavingRestoresTheClock) {
    auto& cam = camera();
    struct Case {
        uint64_t us, stored;
        bool longMode;
        int32_t stream, fpga25;
    };
    for (const Case& c : std::vector<Case>{{31, 32, false, 48, -1},
                                           {1000000, 1000000, true, 225, 1},
                                           {999999, 999999, false, 33, 0},
                                           {3000000000ULL, 2000000000, true, 225, 1},
                                           {0, 32, false, 33, 0}}) {
        SCOPED_TRACE(c.us);
        ASSERT_TRUE(cam.SetExp(c.us, false));
        EXPECT_EQ(cam.exposureUs, c.stored);
        EXPECT_EQ(cam.longExpMode, c.longMode);
        EXPECT_EQ(fake().fpgaRegister(0), c.stream);
        if (c.fpga25 >= 0) {
            EXPECT_EQ(fake().fpgaRegister(25), c.fpga25);
        }
    }
    ASSERT_TRUE(cam.SetExp(2000000, false));
    // The clock changes while in long mode, which shows that leaving restores 18562 rather than
    // keeping 1000.
    ASSERT_TRUE(cam.SetCMOSClk(1000));
    const size_t before = requestCount();
    ASSERT_TRUE(cam.SetExp(500, false));
    const std::vector<W> seen = writes(0, before);
    // Leaving clears FPGA 25, writes 33 to FPGA 0 and then writes 0x3009 with the gain bit, in
    // that order.
    EXPECT_EQ(head(seen, 3), (std::vector<W>{F(25, 0), F(0, 33), S(0x3009, 0x11)}));
    EXPECT_EQ(cam.cmosClock, 18562);
}

// The frame is 993 lines, and the frame length register reads one more, 994. An exposure under one
// line gives shutter 992, a whole frame gives the floor of 2, and a longer exposure stretches the
// frame to its lines plus one with shutter 0. In each case exposureReg is frame length - shutter -
// 2.
TEST_F(Ruv224EVTest, ShutterLineWithinAndBeyondTheFrame) {
    // A USB 2 host and 16-bit output: lines longer than the shortest exposure.
    auto& cam = open<CCamera224C>(ruv224::kProduct, 1, false);
    ASSERT_TRUE(advancing([&] { return cam.InitCamera(); }));
    ASSERT_TRUE(cam.SetResolution(1304, 976, 1, kOutputRaw16));
    ASSERT_TRUE(cam.SetFPSPerc(40, false));
    const float lineUs = static_cast<float>(cam.lineLength) * 1000.0f / 18562.0f;
    // With lines over 100 us, both 32 and 100 us fall under one line.
    ASSERT_GT(lineUs, 100.0f);
    const auto frame = static_cast<uint64_t>(cam.frameTimeUs);
    EXPECT_EQ(cam.frameTimeUs, static_cast<int32_t>(993.0f * lineUs));
    struct Case {
        uint64_t us;
        int32_t vmax, shs;
    };
    for (const Case& c :
         std::vector<Case>{{32, 994, 992},  // under one line: L + 16
                           {100, 994, 992},
                           {frame, 994, 2},  // a whole frame: at least 2
                           {500000, static_cast<int32_t>(500000.0f / lineUs) + 1, 0}}) {
        SCOPED_TRACE(c.us);
        ASSERT_TRUE(cam.SetExp(c.us, false));
        EXPECT_EQ(fpgaWide(16, 3), c.vmax);
        EXPECT_EQ(sensorWide(0x3020, 3), c.shs);
        EXPECT_EQ(cam.exposureReg, c.vmax - c.shs - 2);
    }
}

// With autoBandwidth off, the percent is clamped to 40..100 and auto FPS stores 100. FPGA
// registers 19-20 follow lineLength after every call.
TEST_F(Ruv224EVTest, BandwidthFollowsHostAndClampsTheLine) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(1304, 976, 1, kOutput8Bit));
    struct Case {
        int32_t percent;
        bool autoFps;
        int32_t stored;
    };
    cam.autoBandwidth = false;
    for (const Case& c : std::vector<Case>{{20, false, 40}, {120, false, 100}, {50, true, 100}}) {
        SCOPED_TRACE(c.percent);
        ASSERT_TRUE(cam.SetFPSPerc(c.percent, c.autoFps));
        EXPECT_EQ(cam.bandwidthPercent, c.stored);
        EXPECT_EQ(fpgaWide(19, 2), cam.lineLength);
    }
    // 8-bit HighSpeed at 100 %: the computed line is under the shortest, 249.
    ASSERT_TRUE(cam.SetHighSpeedMode(true));
    ASSERT_TRUE(cam.SetFPSPerc(100, false));
    EXPECT_EQ(cam.lineLength, 249);
}

TEST_F(Ruv224EVTest, LongExposureArmsTheSensorAroundTheTrigger) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(64, 16, 1, kOutput8Bit));
    ASSERT_TRUE(cam.SetExp(1000000, false));
    const size_t before = requestCount();
    ASSERT_TRUE(cam.StartCapture(true));
    EXPECT_EQ(snapOutcome(cam), kExpSuccess);
    // Around a long exposure, 0x305C is set to 0x10 before FPGA 11 goes to 1. It returns to the
    // set-up's 0x20 before FPGA 11 goes back to 0.
    EXPECT_TRUE(containsInOrder(
        requestsFrom(before),
        {{0xB6, 0x305C, 0x10}, {0xBD, 11, 1}, {0xB6, 0x305C, 0x20}, {0xBD, 11, 0}}));
}

// The RUV226UV's 0x3009 comes from the clock alone: 0x11 at 18562 and 0x10 at 37124. Gains of 100,
// 10 and 600 leave it unchanged and go to 0x3014 as given.
TEST_F(Ruv224EVTest, Ruv226GainLeavesTheModeRegisterToTheClock) {
    auto& cam = camera226();
    struct Case {
        bool highSpeed;
        int32_t clock, reg3009;
    };
    for (const Case& c : std::vector<Case>{{false, 18562, 0x11}, {true, 37124, 0x10}}) {
        SCOPED_TRACE(c.highSpeed);
        ASSERT_TRUE(cam.SetHighSpeedMode(c.highSpeed));
        ASSERT_TRUE(cam.SetResolution(1304, 976, 1, kOutput8Bit));
        EXPECT_EQ(cam.cmosClock, c.clock);
        EXPECT_EQ(fake().sensorRegister8(0x3009), c.reg3009);
        for (const int32_t gain : {100, 10, 600}) {
            ASSERT_TRUE(cam.SetGain(gain, false));
            EXPECT_EQ(sensorWide(0x3014, 2), gain);
            EXPECT_EQ(fake().sensorRegister8(0x3009), c.reg3009);
        }
    }
    ASSERT_TRUE(cam.SetCMOSClk(1000));
    EXPECT_EQ(fake().sensorRegister8(0x3009), 0x12);
}

// On the RUV226UV, long mode writes FPGA 0 = 225 first, never writes FPGA 25, and leaves
// frameTimeUs at 0.
TEST_F(Ruv224EVTest, Ruv226LongModeLeavesFpgaTwentyFiveAndStoresNoFrameTime) {
    auto& cam = camera226();
    ASSERT_TRUE(cam.SetResolution(640, 480, 1, kOutput8Bit));
    const size_t before = requestCount();
    ASSERT_TRUE(cam.SetExp(1000000, false));
    ASSERT_TRUE(cam.SetExp(1000, false));
    const std::vector<W> seen = writes(0, before);
    EXPECT_EQ(seen.front(), F(0, 225));
    for (const W& w : seen) {
        EXPECT_FALSE(w.kind == W::fpga && w.reg == 25) << "FPGA 25 written";
    }
    EXPECT_EQ(cam.frameTimeUs, 0);
    // The capture works the frame time out on every pass instead.
    EXPECT_EQ(ruv224::passFrameTimeUs226(cam),
              static_cast<int32_t>(cam.lineLength * (480.0 + 18) * 1000.0 / cam.cmosClock));
}

// Starting a long-exposure stream waits at least 20 ms between sensor 0x3000 = 0 and FPGA 0 = 225,
// and writes nothing to 0x305C.
TEST_F(Ruv224EVTest, Ruv226StreamStartPausesTwentyMsAndSkipsTheSensorArm) {
    auto& cam = camera226();
    ASSERT_TRUE(cam.SetResolution(64, 16, 1, kOutput8Bit));
    ASSERT_TRUE(cam.SetExp(1000000, false));
    const size_t before = requestCount();
    ASSERT_TRUE(cam.StartCapture(true));
    EXPECT_EQ(snapOutcome(cam), kExpSuccess);
    const std::vector<FakeZlkRequest> log = requestsFrom(before);
    EXPECT_TRUE(containsInOrder(log, {{0xA9}, {0xB6, 0x3000, 0}, {0xBD, 0, 225}, {0xBD, 11, 1}}));
    // woke holds the time of the latest 0x3000 = 0 write and is reset after the matching FPGA
    // write, so each pause is measured once.
    Clock::TimePoint woke{};
    for (const FakeZlkRequest& r : log) {
        EXPECT_FALSE(r.request == 0xB6 && r.value == 0x305C) << "sensor armed";
        if (r.request == 0xB6 && r.value == 0x3000 && r.index == 0) {
            woke = r.time;
        }
        if (r.request == 0xBD && r.value == 0 && r.index == 225 && woke != Clock::TimePoint{}) {
            EXPECT_GE(r.time - woke, 20ms);
            woke = {};
        }
    }
}

// Saving puts the new gain of 123 in the RUV226UV section and leaves the RUV224EV section's gain
// as loaded.
TEST_F(Ruv224EVTest, Ruv226SettingsAreItsOwn) {
    const ConfigFolder folder;
    std::ofstream(folder.file()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<software>"
                                    "<RUV224EV><Gain type=\"4\">2c010000</Gain></RUV224EV>"
                                    "<RUV226UV><Gain type=\"4\">64000000</Gain></RUV226UV>"
                                    "</software>\n";
    // Loaded from its own section: 100, not the RUV224EV's value.
    auto& cam = open<CCamera226C>(ruv224::kProduct226);
    EXPECT_EQ(cam.gain, 100);
    cam.gain = 123;
    cam.SaveSetting();
    cameras.clear();
    std::stringstream saved;
    saved << std::ifstream(folder.file()).rdbuf();
    const std::string text = saved.str();
    const size_t own = text.find("<RUV226UV>");
    ASSERT_NE(own, std::string::npos);
    // The search starts at the RUV226UV section, so a match earlier in the file cannot satisfy it.
    EXPECT_NE(text.find("<Gain type=\"4\">7b000000</Gain>", own), std::string::npos);
    EXPECT_NE(text.find("<Gain type=\"4\">2c010000</Gain>"), std::string::npos);
}

// The cooled twin starts with the cooler off and its power at 0. Its cooler request 0xB2 comes
// after the FPGA set-up (FPGA 0 = 48 and the 128 writes) and before the white balance write FPGA
// 12 = 133.
TEST_F(Ruv224EVTest, CooledTwinStartsTheCoolerAfterTheFpgaSetUp) {
    auto& cooled = open<CCamera224C_Cool>(ruv224::kProductCool);
    const size_t before = requestCount();
    ASSERT_TRUE(advancing([&] { return cooled.InitCamera(); }));
    EXPECT_FALSE(cooled.coolerOn);
    EXPECT_EQ(cooled.coolPowerPercent, 0.0f);
    EXPECT_TRUE(cooled.TemperatureThreadRunning());
    EXPECT_TRUE(
        containsInOrder(requestsFrom(before),
                        {{0xBD, 0, 48}, {0xBD, 15, 128}, {0xBD, 1, 0}, {0xB2}, {0xBD, 12, 133}}));
}

// The RUV224EV and its cooled twin: each camera keeps its own shortest line and
// host flag.
TEST_F(Ruv224EVTest, CamerasKeepTheirOwnShortestLineAndHostFlag) {
    // Three cameras with different settings: high speed on a USB 3 host gives 249, hardware bin on
    // a USB 2 host gives 145, and the cooled twin at full readout gives 292.
    auto& fast = open<CCamera224C>(ruv224::kProduct, 1, true);
    auto& other = open<CCamera224C>(ruv224::kProduct, 2, false);
    auto& cooled = open<CCamera224C_Cool>(ruv224::kProductCool, 1, false);
    ASSERT_TRUE(
        advancing([&] { return fast.InitCamera() && other.InitCamera() && cooled.InitCamera(); }));
    ASSERT_TRUE(fast.SetHighSpeedMode(true));
    ASSERT_TRUE(fast.SetResolution(640, 480, 1, kOutput8Bit));
    ASSERT_TRUE(cooled.SetResolution(640, 480, 1, kOutput8Bit));
    ASSERT_TRUE(other.SetResolution(640, 480, 2, kOutput8Bit));
    ASSERT_TRUE(other.SetHardwareBin(true));
    EXPECT_EQ(fast.MinLineLength(), 249);
    EXPECT_EQ(other.MinLineLength(), 145);
    EXPECT_EQ(cooled.MinLineLength(), 292);
    EXPECT_FALSE(fast.OnUsb2Host());
    EXPECT_TRUE(other.OnUsb2Host());
    EXPECT_TRUE(cooled.OnUsb2Host());
    ASSERT_TRUE(fast.SetFPSPerc(100, false));
    EXPECT_EQ(fast.lineLength, 249);
    ASSERT_TRUE(other.SetFPSPerc(100, false));
    // At 100 percent each line falls to that camera's own floor.
    EXPECT_EQ(other.lineLength, 145);
}

// The long-exposure bit shares FPGA register 25 with the cooled base's fan and
// heater bits: entering and leaving the mode leaves those as they were.
TEST_F(Ruv224EVTest, LongModeKeepsTheCooledTwinsFanAndHeaterBits) {
    auto& cooled = openAndInit<CCamera224C_Cool>(ruv224::kProductCool);
    // Each case sets the fan and heater bits directly through fx3, then cycles long mode. Entering
    // ORs in bit 0 and leaving clears only that bit.
    for (const uint8_t bits : {uint8_t{0x80}, uint8_t{0x40}, uint8_t{0xC0}}) {
        SCOPED_TRACE(static_cast<int>(bits));
        ASSERT_TRUE(cooled.fx3.WriteFPGAReg(25, bits));
        ASSERT_TRUE(cooled.SetExp(2000000, false));
        EXPECT_EQ(fake().fpgaRegister(25), bits | 1);
        ASSERT_TRUE(cooled.SetExp(1000, false));
        EXPECT_EQ(fake().fpgaRegister(25), bits);
    }
}

}  // namespace ruv224_test
