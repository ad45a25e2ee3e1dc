/*
 * Drives the RUR185AD camera model and its cooled twin against fake devices and checks the
 * register traffic they produce. Each test opens a camera through ZlkModelFixture and may run
 * InitCamera under advancing so that paused threads let the watched clock step. It then calls one
 * camera operation and compares the fake's sensor and FPGA registers, its request log or the
 * camera's fields with expected numbers. A requestCount taken before the operation marks where its
 * traffic begins, so writes(0, before) and sliced logs hold only that traffic. The helpers rebuild
 * multi-byte values from consecutive byte registers, low byte first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/Clock.h"
#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/models/ModelFixture.h"
#include "zlk/models/Camera185.h"
#include "zlk/models/Rur185InitTable.h"

namespace rur185_test {

using W = ZlkModelFixture::Write;

using zlk_model_test::F;
using zlk_model_test::logged;
using zlk_model_test::S;

// Fixture that adds byte-assembly helpers over the fake's register bytes.
class Rur185ADTest : public ZlkModelFixture {
  protected:
    // Opens and initialises a RUR185AD, so a test starts from the register state InitCamera
    // leaves.
    CCamera185C& camera() { return openAndInit<CCamera185C>(rur185::kProduct); }

    // The last value written to a register, or -1.
    int32_t last(const std::vector<W>& seen, W::Kind kind, uint16_t reg) {
        // A later match overwrites an earlier one, so the loop ends holding the newest write. The
        // value stays -1 when the register was never written with that kind.
        int32_t value = -1;
        for (const W& w : seen) {
            if (w.kind == kind && w.reg == reg) {
                value = w.value;
            }
        }
        return value;
    }
    int32_t sensor16(size_t index, uint16_t reg) {
        // Low byte at reg and high byte at reg + 1: bytes 0x00 and 0x05 at 0x303E give 1280.
        return fake(index).sensorRegister8(reg) | fake(index).sensorRegister8(reg + 1) << 8;
    }
    int32_t sensor24(size_t index, uint16_t reg) {
        // Places the byte at reg + 2 in bits 16 to 23, above the 16-bit value.
        return sensor16(index, reg) | fake(index).sensorRegister8(reg + 2) << 16;
    }
    int32_t fpga24(size_t index, uint16_t reg) {
        // The same low-byte-first assembly over FPGA registers reg to reg + 2;
        // FullFrameTimingFollowsBandwidthAndExposure reads the frame length at 16 this way.
        return fake(index).fpgaRegister(reg) | fake(index).fpgaRegister(reg + 1) << 8 |
               fake(index).fpgaRegister(reg + 2) << 16;
    }
};

// Entry 0 writes 1 to 0x3003, kRur185WaitEntry is the pause entry with value 20, and entries from
// 2 onward run from kRur185FirstRegister to kRur185LastRegister.
TEST(Rur185InitTable, HasTheSensorsLayout) {
    ASSERT_EQ(kRur185InitTable.size(), 99u);
    EXPECT_EQ(kRur185InitTable[0].reg, 0x3003);
    EXPECT_EQ(kRur185InitTable[0].value, 1);
    EXPECT_EQ(kRur185InitTable[kRur185WaitEntry].reg, kRur185WaitRegister);
    EXPECT_EQ(kRur185InitTable[kRur185WaitEntry].value, 20);
    EXPECT_EQ(kRur185InitTable[2].reg, kRur185FirstRegister);
    EXPECT_EQ(kRur185InitTable[2].value, 0);
    EXPECT_EQ(kRur185InitTable[98].reg, kRur185LastRegister);
    EXPECT_EQ(kRur185InitTable[98].value, 0xF0);
    std::vector<std::pair<uint16_t, uint16_t>> given{
        {0x301D, 0x08}, {0x301E, 0x02}, {0x3048, 0x33}, {0x3147, 0x87}};
    // The loop starts at 2, so entries before index 2 are exempt from the ordering and byte-range
    // checks.
    for (size_t i = 2; i < kRur185InitTable.size(); ++i) {
        const Rur185RegisterEntry& e = kRur185InitTable[i];
        if (i > 2) {
            // Strictly ascending order also means no register appears twice.
            EXPECT_GT(e.reg, kRur185InitTable[i - 1].reg) << "entry " << i;
        }
        EXPECT_LE(e.value, 0xFF) << "entry " << i;
        // Removes each required pair once it is found. A pair still left at the end means the
        // table lacks that register or gives it another value.
        std::erase(given, std::pair<uint16_t, uint16_t>{e.reg, e.value});
        // Registers the operations set later are not in the table.
        for (const uint16_t later : {0x3005, 0x3009, 0x3014, 0x3020, 0x3038, 0x303E, 0x3044}) {
            EXPECT_NE(e.reg, later) << "entry " << i;
        }
    }
    EXPECT_TRUE(given.empty());
}

// InitCamera writes every table entry except the pause, in table order, then a fixed set-up
// sequence. Only that leading part of the traffic is compared, so any writes after it do not
// affect the test.
TEST_F(Rur185ADTest, InitCameraWritesTheTableThenSetsUpSensorAndControls) {
    auto& cam = open<CCamera185C>(rur185::kProduct);
    // Requests made while opening the camera fall before this count and are left out.
    const size_t before = requestCount();
    // On the watched clock, which steps no further than the end of a pause: the
    // frame-queue thread InitCamera starts waits where the stepping sees it.
    ASSERT_TRUE(advancing([&] { return cam.InitCamera(); }));

    std::vector<W> expected;
    for (size_t i = 0; i < kRur185InitTable.size(); ++i) {
        // The pause entry is not a register write, so it has no place in the expected write list.
        if (i != kRur185WaitEntry) {
            expected.push_back(S(kRur185InitTable[i].reg, kRur185InitTable[i].value));
        }
    }
    const std::vector<W> setUp{
        S(0x305E, 0x20), S(0x3063, 0x74), S(0x3044, 0xE1), S(0x3005, 1), S(0x3036, 0x0C),
        S(0x3007, 0x40), F(0, 0), S(0x3002, 1), S(0x3049, 0), F(0, 0x30), F(10, 1), F(1, 1),
        F(12, 0x80), F(13, 0x80), F(14, 0x80), F(15, 0x80), F(1, 0),
        // White balance 50 / 90, black level 1, then the clock.
        F(1, 1), F(12, 128), F(15, 230), F(1, 0), S(0x300B, 0), S(0x300A, 1), S(0x3009, 1)};
    expected.insert(expected.end(), setUp.begin(), setUp.end());
    const std::vector<W> seen = writes(0, before);
    // Asserted first so that the slice below cannot run past the end of seen.
    ASSERT_GE(seen.size(), expected.size());
    // Compares only the first expected.size() writes and ignores anything after the set-up
    // sequence.
    EXPECT_EQ(
        std::vector<W>(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(expected.size())),
        expected);
    // The 20 ms pause after the reset and after FPGA register 0 = 0, the start
    // command between it and 0x3002.
    EXPECT_TRUE(containsInOrder(fake().requests(),
                                {{0xB6, 0x3003, 1}, {0xBD, 0, 0}, {0xAF}, {0xB6, 0x3002, 1}}));
    // After InitCamera the clock is 9280, twice the constructor's 4640, and the bandwidth is 80
    // percent.
    EXPECT_EQ(cam.cmosClock, 9280);
    EXPECT_EQ(cam.bandwidthPercent, 80);
    // The initial gain of 200 reaches 0x3014 divided by 3 and truncated to 66. The gain cases
    // later show the same scaling, with 479 giving 159.
    EXPECT_EQ(fake().sensorRegister8(0x3014), 200 / 3);
}

// These are the values as constructed, before InitCamera or SetResolution. The shortest line
// reports 1100 here and 138 once the full frame is set.
TEST_F(Rur185ADTest, ConstructorValuesAndBinPhases) {
    auto& cam = open<CCamera185C>(rur185::kProduct);
    EXPECT_EQ(cam.lineLength, 138);
    EXPECT_EQ(cam.cmosClock, 4640);
    EXPECT_EQ(cam.wbRed, 50);
    EXPECT_EQ(cam.wbBlue, 90);
    EXPECT_EQ(cam.MinLineLength(), 1100);
    for (size_t bin = 0; bin < cam.binPhaseTable.size(); ++bin) {
        for (size_t pair = 0; pair < 8; ++pair) {
            // Only bin 2 has offsets, and only in its first two pairs, which hold {-4, 0}. Every
            // other pair in every bin holds kNoPhaseOffset twice.
            const bool shifted = bin == 2 && pair < 2;
            const std::array<int8_t, 2> want =
                shifted ? std::array<int8_t, 2>{-4, 0}
                        : std::array<int8_t, 2>{CCameraBase::kNoPhaseOffset,
                                                CCameraBase::kNoPhaseOffset};
            EXPECT_EQ(cam.binPhaseTable[bin][pair], want) << bin << "," << pair;
        }
    }
}

// A smaller window is centred on the 1944 x 1224 sensor. For 640 x 480 at bin 2 the sensor window
// is 1280 x 960, so startX is (1944 - 1280) / 2 = 332 and startY is (1224 - 960) / 2 = 132. The
// refused cases are a width of 644, a height of 1226 (above the full 1224) and a zero width.
TEST_F(Rur185ADTest, ResolutionIsCentredAndChecked) {
    auto& cam = camera();
    struct Case {
        int32_t w, h, bin;
        bool accepted;
        int32_t startX, startY, sensorWidth, sensorHeight;
    };
    for (const Case& c : std::vector<Case>{{1944, 1224, 1, true, 0, 0, 1944, 1224},
                                           {640, 480, 2, true, 332, 132, 1280, 960},
                                           {644, 480, 1, false, 0, 0, 0, 0},
                                           {1944, 1226, 1, false, 0, 0, 0, 0},
                                           {0, 480, 1, false, 0, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " bin " << c.bin);
        const size_t before = requestCount();
        ASSERT_EQ(cam.SetResolution(c.w, c.h, c.bin, kOutput8Bit), c.accepted);
        if (!c.accepted) {
            // A refused resolution writes nothing at all, so no register is left partly updated.
            EXPECT_TRUE(writes(0, before).empty());
            continue;
        }
        EXPECT_EQ(cam.startX, c.startX);
        EXPECT_EQ(cam.startY, c.startY);
        // The start and size go to the sensor as 16-bit values. The size also goes to FPGA
        // registers 4-5 and 8-9.
        EXPECT_EQ(sensor16(0, 0x303C), c.startX);
        EXPECT_EQ(sensor16(0, 0x3038), c.startY);
        EXPECT_EQ(sensor16(0, 0x303E), c.sensorWidth);
        EXPECT_EQ(sensor16(0, 0x303A), c.sensorHeight);
        EXPECT_EQ(fake().fpgaRegister(4) | fake().fpgaRegister(5) << 8, c.sensorWidth);
        EXPECT_EQ(fake().fpgaRegister(8) | fake().fpgaRegister(9) << 8, c.sensorHeight);
    }
    // A type above 4 is refused too.
    EXPECT_FALSE(cam.SetResolution(640, 480, 1, 5));
}

TEST_F(Rur185ADTest, FullFrameTimingFollowsBandwidthAndExposure) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(1944, 1224, 1, kOutput8Bit));
    EXPECT_EQ(cam.cmosClock, 9280);
    EXPECT_EQ(fake().sensorRegister8(0x3009), 1);
    EXPECT_EQ(cam.MinLineLength(), 138);
    // At 100 % the computed 69 is raised to the shortest line; at 40 % it holds.
    ASSERT_TRUE(cam.SetFPSPerc(100, false));
    EXPECT_EQ(cam.lineLength, 138);
    EXPECT_EQ(fake().fpgaRegister(19) | fake().fpgaRegister(20) << 8, 138);
    ASSERT_TRUE(cam.SetFPSPerc(40, false));
    // At 40 percent the line is 69 / 0.4 = 172.5, truncated to 172. That is above the 138 floor,
    // so it is kept.
    EXPECT_EQ(cam.lineLength, 172);
    ASSERT_TRUE(cam.SetFPSPerc(100, false));

    // One line lasts 138 * 1000 / 9280, about 14.87 us, at the 100 percent setting restored just
    // above.
    const float lineUs = 138 * 1000.0f / 9280;
    struct Case {
        uint64_t us;
        int32_t vmax;
        int32_t shutter;
    };
    // The frame is 1244 lines: at about 14.87 us each that gives a frameTimeUs of 18499 and an
    // FPGA frame length of 1245. 10000 us spans 672 whole lines, so the shutter is 1244 - 672 =
    // 572 and exposureReg is 1245 - 572 - 2 = 671. At 100000 us the frame stretches to the
    // exposure's line count plus one and the shutter drops to 0. 32 us still spans 2 lines, which
    // gives 1242.
    for (const Case& c :
         std::vector<Case>{{10000, 1245, 572},
                           {100000, static_cast<int32_t>(100000 / lineUs) + 1, 0},
                           {18499, 1245, 1244 - static_cast<int32_t>(18499 / lineUs)},
                           {32, 1245, 1242}}) {
        SCOPED_TRACE(c.us);
        ASSERT_TRUE(cam.SetExp(c.us, false));
        // frameTimeUs keeps the unstretched frame time even when the exposure lengthens the frame.
        EXPECT_EQ(cam.frameTimeUs, 18499);
        EXPECT_EQ(fpga24(0, 16), c.vmax);
        EXPECT_EQ(sensor24(0, 0x3020), c.shutter);
        EXPECT_EQ(cam.exposureReg, c.vmax - c.shutter - 2);
    }
}

// On a USB 2 host the 80 percent line is 517. That matches a 100 percent line of 414 (414 / 0.8 =
// 517.5, truncated) rather than the USB 3 value of 69.
TEST_F(Rur185ADTest, Usb2HostLowersTheRate) {
    auto& cam = open<CCamera185C>(rur185::kProduct, 1, false);
    ASSERT_TRUE(advancing([&] { return cam.InitCamera(); }));
    ASSERT_TRUE(cam.SetResolution(1944, 1224, 1, kOutput8Bit));
    EXPECT_TRUE(cam.OnUsb2Host());
    ASSERT_TRUE(cam.SetFPSPerc(80, false));
    EXPECT_EQ(cam.lineLength, 517);
}

// Exposures below 32 us are raised to 32, and those above 2000000000 us are capped there. From
// 1000000 us upward the camera is in long mode. FPGA register 0 reads 0xE1 in long mode and 0x21
// after leaving it; the first case still shows the 0x30 that InitCamera wrote.
TEST_F(Rur185ADTest, ExposureLimitsAndLongMode) {
    auto& cam = camera();
    struct Case {
        uint64_t us;
        uint64_t stored;
        bool longMode;
        int32_t stream;  // FPGA register 0 afterwards
    };
    for (const Case& c : std::vector<Case>{{31, 32, false, 0x30},
                                           {1000000, 1000000, true, 0xE1},
                                           {999999, 999999, false, 0x21},
                                           {3000000000ULL, 2000000000, true, 0xE1},
                                           {10, 32, false, 0x21}}) {
        SCOPED_TRACE(c.us);
        ASSERT_TRUE(cam.SetExp(c.us, false));
        EXPECT_EQ(cam.exposureUs, c.stored);
        EXPECT_EQ(cam.longExpMode, c.longMode);
        EXPECT_EQ(fake().fpgaRegister(0), c.stream);
    }
    // Leaving the long mode chooses the clock again.
    const DebugCapture log;
    // The capture is in place before entering long mode, so both log lines come from leaving it.
    ASSERT_TRUE(cam.SetExp(2000000, false));
    ASSERT_TRUE(cam.SetExp(500, false));
    EXPECT_TRUE(logged(log, "-----Exit long exp mode\n"));
    EXPECT_TRUE(logged(log, "set clk 9280 M!\n"));
}

// In hardware bin 2 the clock drops to 4640, the shortest line to 70, 0x3006 becomes 0x22 and
// 0x3005 becomes 0. The sensor window stays 1280 wide, while the FPGA width and the frame size are
// 640 and 640 x 480.
TEST_F(Rur185ADTest, HardwareBinTwoBinsInTheSensor) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(640, 480, 2, kOutput8Bit));
    ASSERT_TRUE(cam.SetHardwareBin(true));
    EXPECT_EQ(cam.cmosClock, 4640);
    EXPECT_EQ(cam.MinLineLength(), 70);
    EXPECT_EQ(fake().fpgaRegister(6), 7);
    EXPECT_EQ(fake().sensorRegister8(0x3006), 0x22);
    EXPECT_EQ(fake().sensorRegister8(0x3005), 0);
    EXPECT_EQ(sensor16(0, 0x303E), 1280);
    EXPECT_EQ(fake().fpgaRegister(4) | fake().fpgaRegister(5) << 8, 640);
    EXPECT_EQ(usb3FrameBytes(cam), size_t{640} * 480);

    const size_t before = requestCount();
    // While hardware bin is on, high speed is only recorded as a flag: no register is written.
    ASSERT_TRUE(cam.SetHighSpeedMode(true));
    EXPECT_TRUE(writes(0, before).empty());
    EXPECT_TRUE(cam.highSpeed);

    ASSERT_TRUE(cam.SetHardwareBin(false));
    // Leaving the bin with high speed recorded gives 18560, the clock of the 8-bit high-speed row
    // in the next test.
    EXPECT_EQ(cam.cmosClock, 18560);
    EXPECT_EQ(fake().fpgaRegister(6), 0x0D);
    EXPECT_EQ(usb3FrameBytes(cam), size_t{1280} * 960);
}

// High speed raises the clock only for 8-bit output. With Raw16 the clock stays 9280 and FPGA
// register 10 reads 0x11 with or without high speed. 0x3009, 0x3044 and 0x3005 follow the clock:
// 1, 0x61 and 1 at 9280, and 0, 0x60 and 0 at 18560.
TEST_F(Rur185ADTest, ClockAndReadoutFollowDepthAndHighSpeed) {
    auto& cam = camera();
    struct Case {
        bool highSpeed;
        int32_t type;
        int32_t clock;
        int32_t reg3009, reg3044, reg3005, fpga10;
    };
    for (const Case& c : std::vector<Case>{{false, kOutput8Bit, 9280, 1, 0x61, 1, 1},
                                           {true, kOutput8Bit, 18560, 0, 0x60, 0, 0},
                                           {true, kOutputRaw16, 9280, 1, 0x61, 1, 0x11},
                                           {false, kOutputRaw16, 9280, 1, 0x61, 1, 0x11}}) {
        SCOPED_TRACE(testing::Message() << c.highSpeed << " type " << c.type);
        ASSERT_TRUE(cam.SetHighSpeedMode(c.highSpeed));
        ASSERT_TRUE(cam.SetResolution(1944, 1224, 1, c.type));
        EXPECT_EQ(cam.cmosClock, c.clock);
        EXPECT_EQ(fake().sensorRegister8(0x3009), c.reg3009);
        EXPECT_EQ(fake().sensorRegister8(0x3044), c.reg3044);
        EXPECT_EQ(fake().sensorRegister8(0x3005), c.reg3005);
        EXPECT_EQ(fake().fpgaRegister(10), c.fpga10);
    }
    // Any other clock writes 2; below the binned clock the bandwidth is refused.
    ASSERT_TRUE(cam.SetCMOSClk(1000));
    EXPECT_EQ(fake().sensorRegister8(0x3009), 2);
    // With a clock of 1000 the shortest line still reports 138, yet SetFPSPerc(100) now fails.
    EXPECT_EQ(cam.MinLineLength(), 138);
    EXPECT_FALSE(cam.SetFPSPerc(100, false));
}

// Gain is clamped to 0..480 and written divided by 3: 479 gives 159, and 900 is stored as 480 and
// written as 160.
TEST_F(Rur185ADTest, GainWhiteBalanceAndTemperature) {
    auto& cam = camera();
    struct GainCase {
        int32_t gain, stored, written;
    };
    for (const GainCase& c : std::vector<GainCase>{{479, 479, 159}, {-5, 0, 0}, {900, 480, 160}}) {
        ASSERT_TRUE(cam.SetGain(c.gain, false));
        EXPECT_EQ(cam.gain, c.stored);
        EXPECT_EQ(fake().sensorRegister8(0x3014), c.written);
    }
    struct WbCase {
        int32_t red, blue, storedRed, storedBlue, fpga12, fpga15;
    };
    // Red below 1 is stored as 1 and blue above 99 as 99. The FPGA values match the stored value
    // times 256 / 100, truncated: 90 gives 230, 99 gives 253 and 1 gives 2.
    for (const WbCase& c :
         std::vector<WbCase>{{0, 90, 1, 90, 2, 230}, {50, 120, 50, 99, 128, 253}}) {
        cam.SetWB(c.red, c.blue, false);
        EXPECT_EQ(cam.wbRed, c.storedRed);
        EXPECT_EQ(cam.wbBlue, c.storedBlue);
        EXPECT_EQ(fake().fpgaRegister(12), c.fpga12);
        EXPECT_EQ(fake().fpgaRegister(15), c.fpga15);
    }
    struct TempCase {
        std::vector<uint8_t> reply;  // empty: the request fails
        float expected;
    };
    for (const TempCase& c : std::vector<TempCase>{{{0x40, 0x01}, 1.25f},
                                                   {{0x00, 0xFF}, -1.0f},
                                                   {{0x00, 0x00}, -1.0f},
                                                   {{}, -1.0f},
                                                   {{0x00, 0x80}, -128.0f}}) {
        // An empty reply stands for a stalled 0xB3 request, which yields -1, the same value that
        // two of the replies give.
        if (c.reply.empty()) {
            fake().faultRequest(0xB3, FakeZlkRequestFault::fail(UsbStatus::stall));
        } else {
            fake().queueReply(0xB3, c.reply);
        }
        EXPECT_FLOAT_EQ(cam.GetTemperature(), c.expected);
    }
}

// Each camera keeps its own shortest line and host flag: a second camera of the
// model, or of its cooled twin, does not change the first one's timing.
TEST_F(Rur185ADTest, CamerasKeepTheirOwnShortestLineAndHostFlag) {
    // The first camera is on a USB 3 host at full resolution. The others are opened on USB 2
    // hosts, and their later settings must not leak into it.
    auto& full = open<CCamera185C>(rur185::kProduct, 1);
    // A second RUR185AD on a USB 2 host in hardware bin 2, and the cooled twin
    // on a USB 2 host.
    auto& binned = open<CCamera185C>(rur185::kProduct, 2, false);
    auto& cooled = open<CCamera185C_Cool>(rur185::kProductCool, 1, false);
    // All three cameras are initialised inside one advancing call.
    ASSERT_TRUE(
        advancing([&] { return full.InitCamera() && binned.InitCamera() && cooled.InitCamera(); }));
    ASSERT_TRUE(full.SetResolution(1944, 1224, 1, kOutput8Bit));
    // Set after the first camera's: USB 2 hosts and the binned shortest line.
    ASSERT_TRUE(cooled.SetResolution(1944, 1224, 1, kOutput8Bit));
    ASSERT_TRUE(binned.SetResolution(640, 480, 2, kOutput8Bit));
    ASSERT_TRUE(binned.SetHardwareBin(true));
    EXPECT_EQ(binned.MinLineLength(), 70);
    EXPECT_EQ(full.MinLineLength(), 138);
    EXPECT_FALSE(full.OnUsb2Host());
    EXPECT_TRUE(binned.OnUsb2Host());
    EXPECT_TRUE(cooled.OnUsb2Host());
    // 69 raised to 138 (not 70, nor 414 at the USB 2 rate).
    ASSERT_TRUE(full.SetFPSPerc(100, false));
    EXPECT_EQ(full.lineLength, 138);
    ASSERT_TRUE(binned.SetFPSPerc(100, false));
    EXPECT_EQ(binned.lineLength, 70);
    ASSERT_TRUE(cooled.SetFPSPerc(80, false));
    EXPECT_EQ(cooled.lineLength, 517);
    // The cameras are released inside the test body, after the last check.
    cameras.clear();
}

// The config holds one section per model. The cooled twin reads a gain of 100 from its section and
// the plain camera 300 from its own, and the saved cooler power does not switch the cooler on at
// start.
TEST_F(Rur185ADTest, CooledTwinStartsCoolerOffAndKeepsItsOwnSettings) {
    const ConfigFolder folder;
    std::ofstream(folder.file()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<software>"
                                    "<RUR185AD-C><CoolPowerPctg type=\"4\">2a000000</CoolPowerPctg>"
                                    "<Gain type=\"4\">64000000</Gain></RUR185AD-C>"
                                    "<RUR185AD><Gain type=\"4\">2c010000</Gain></RUR185AD>"
                                    "</software>\n";
    auto& plain = open<CCamera185C>(rur185::kProduct, 1);
    auto& cooled = open<CCamera185C_Cool>(rur185::kProductCool, 1);
    // Counted on fake 1, whose log is cut at this point below so that the order check sees only
    // initialisation traffic.
    const size_t before = requestCount(1);
    ASSERT_TRUE(advancing([&] { return plain.InitCamera() && cooled.InitCamera(); }));
    EXPECT_FALSE(cooled.coolerOn);
    EXPECT_EQ(cooled.coolPowerPercent, 0.0f);
    EXPECT_TRUE(cooled.TemperatureThreadRunning());
    EXPECT_EQ(cooled.gain, 100);
    EXPECT_EQ(plain.gain, 300);
    // The cooler starts after the FPGA set-up and before the white balance.
    std::vector<FakeZlkRequest> log = fake(1).requests();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_TRUE(containsInOrder(
        log, {{0xBD, 0, 0x30}, {0xBD, 15, 128}, {0xBD, 1, 0}, {0xB2}, {0xBD, 12, 128}}));

    // Changing the gain and saving must touch only the cooled section: the new 123 appears, and
    // the plain section's gain text is still present.
    cooled.gain = 123;
    cooled.SaveSetting();
    cameras.clear();
    std::stringstream saved;
    // The file is read only after the cameras have been released.
    saved << std::ifstream(folder.file()).rdbuf();
    EXPECT_NE(saved.str().find("<RUR185AD-C>"), std::string::npos);
    EXPECT_NE(saved.str().find("<Gain type=\"4\">7b000000</Gain>"), std::string::npos);
    EXPECT_NE(saved.str().find("<Gain type=\"4\">2c010000</Gain>"), std::string::npos);
}

}  // namespace rur185_test
