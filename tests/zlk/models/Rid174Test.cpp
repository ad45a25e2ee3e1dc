/*
 * Tests the 174 camera models against fake USB cameras, checking that behaviour follows the
 * firmware generation: sensor-timed firmware 0x11, or FPGA-timed firmware 0x12 and above. The
 * tests cover the init register sequence, stream start and stop, exposure traffic, line and frame
 * lengths, long-exposure mode, exposure limits, window placement, white balance, temperature,
 * reconnection, settings files and cooled models. Each camera comes from the fixture's openOn or
 * camera helper. These append a fake to devices and an owning pointer to cameras, so the index of
 * a camera's fake is devices.size() taken just before the camera is made. Timed waits run on the
 * fixture's manual clock through capture.advanceUntil, and each wait has a deadline so that a
 * stuck run ends the wait.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/models/ModeSensorFixture.h"
#include "zlk/models/Camera174.h"

namespace rid174_test {

using namespace std::chrono_literals;

// The tests split generations with firmware >= kFpgaTimed, and generationOf also reports 0x20 as
// FPGA-timed.
constexpr uint8_t kSensorTimed = 0x11;
constexpr uint8_t kFpgaTimed = 0x12;

// Fixture helpers share the devices and cameras vectors. The index arguments of fake(), writes(),
// requestCount() and the register readers pick the fake at that position, which belongs to the
// camera made when devices had that size.
class Rid174Test : public ModeSensorFixture {
  protected:
    // A camera on a controller of the given firmware, initialised. With sensor
    // timing FPGA register 0 does not run the stream, so the fake sends freely.
    template <class Model = CCamera174C>
    Model& camera(uint8_t firmware, uint16_t productId = rid174::kProductColour,
                  bool usb3Host = true) {
        // InitCamera is wrapped in advancing, as the other blocking calls in these tests are
        // (StopCapture, GetImage).
        Model& cam = openOn<Model>(firmware, productId, usb3Host);
        EXPECT_TRUE(advancing([&] { return cam.InitCamera(); }));
        // As the camera library does after InitCamera.
        EXPECT_TRUE(cam.SetResolution(1936, 1216, 1, kOutput8Bit));
        // The returned reference stays valid for the test because cameras owns the object.
        return cam;
    }

    template <class Model = CCamera174C>
    Model& openOn(uint8_t firmware, uint16_t productId = rid174::kProductColour,
                  bool usb3Host = true) {
        // The stream register gates the fake only for FPGA-timed firmware, matching the note above
        // that register 0 does not run a sensor-timed stream.
        const FakeZlkModelRow row{.streamRegisterGates = firmware >= kFpgaTimed,
                                  .longExposureByRegisterOnly = true};
        auto& fake = devices.emplace_back(std::make_unique<FakeZlkCamera>(
            usb, productId, FakeZlkFrameFormat::usb3Counter, fakeZlkRowPersonality(row)));
        // The reply to 0xB4 carries the host flag: 1 for a USB 3 host, 0 otherwise.
        // CamerasRestoreTheirOwnLineLength uses it to get a longer line on the 0 camera.
        fake->setReply(0xB4, {static_cast<uint8_t>(usb3Host ? 1 : 0)});
        // The reply to 0xAD carries 'V' and then the firmware byte under test, so the camera sees
        // the chosen generation.
        fake->setReply(0xAD, {'V', firmware});
        auto made = MakeCamera<Model>();
        made->SetThreadLauncher(capture.launcher());
        // Counts plugged fakes with this product id, including the one just added. For example,
        // the second colour camera in a test opens instance 2, and a mono camera made after two
        // colour ones opens instance 1.
        int instance = 0;
        for (const auto& d : devices) {
            instance += d->device().productId() == productId && !d->device().unplugged() ? 1 : 0;
        }
        EXPECT_TRUE(made->OpenCamera(instance));
        Model& cam = *made;
        // Only the pointer moves into cameras, so cam still refers to the same object.
        cameras.emplace_back(made.release());
        return cam;
    }

    // The exposure status once a snap has left "working", waiting at most
    // `limit` of the manual clock.
    int32_t snapOutcome(CCameraBase& cam, Clock::Duration limit) {
        // Without the deadline, a snap stuck in kExpWorking would keep advanceUntil running. With
        // it, the stuck status is returned and the caller's comparison fails.
        const auto deadline = environment.clock().now() + limit;
        capture.advanceUntil([&] {
            return cam.ExposureStatus() != kExpWorking || environment.clock().now() >= deadline;
        });
        return cam.ExposureStatus();
    }

    // The line length as the generation's registers hold it.
    int32_t lineRegisters(uint8_t firmware, size_t index = 0) {
        // FPGA-timed firmware keeps the line length in FPGA register 19. Sensor-timed firmware
        // keeps it in sensor register 0x21A.
        return firmware >= kFpgaTimed ? fpgaWide(19, 2, index) : sensorWide(0x21A, 2, index);
    }
    int32_t frameLines(uint8_t firmware, size_t index = 0) {
        // The frame length (VMAX in the timing test) is read from FPGA register 16 or from sensor
        // register 0x217, depending on the generation.
        return firmware >= kFpgaTimed ? fpgaWide(16, 3, index) : sensorWide(0x217, 2, index);
    }
    // Counts exact matches, so one write repeated twice counts 2.
    static int count(const std::vector<W>& seen, W write) {
        return static_cast<int>(std::count(seen.begin(), seen.end(), write));
    }
    // Keeps every log line containing text, in log order. The reconnection test counts repeats
    // with it, and failures print the matches.
    std::vector<std::string> lines(const DebugCapture& log, const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& line : log.lines()) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
};

// Checks the init table's fixed head and per-register values, both ADC sets, and the long-exposure
// line ladder of each generation.
TEST(Rid174Tables, HoldTheSensorsLayoutAndBothGenerations) {
    const auto& t = rid174::kInitTable;
    ASSERT_EQ(t.size(), 31u);
    EXPECT_EQ(t[0].reg, 0x200);
    EXPECT_EQ(t[0].value, 1);
    EXPECT_EQ(t[1].reg, 0xFFFF);
    EXPECT_EQ(t[1].value, 20);
    auto valueOf = [](uint16_t reg) {
        const auto& t = rid174::kInitTable;
        int found = -1;
        int times = 0;
        // Scanning starts at 2 so the two head entries checked above are not counted.
        for (size_t i = 2; i < t.size(); ++i) {
            if (t[i].reg == reg) {
                found = t[i].value;
                ++times;
            }
        }
        // Each register must appear exactly once. A missing one returns -1, which the EXPECT_GE
        // below also rejects.
        EXPECT_EQ(times, 1) << std::hex << reg;
        return found;
    };
    for (const auto& [reg, value] : std::vector<std::pair<uint16_t, int>>{{0x228, 0x30},
                                                                          {0x292, 0x20},
                                                                          {0x294, 0x20},
                                                                          {0x2BC, 0x10},
                                                                          {0x568, 0x11},
                                                                          {0x830, 0xAF},
                                                                          {0x831, 0x10}}) {
        EXPECT_EQ(valueOf(reg), value) << std::hex << reg;
    }
    // These registers need only be present once, with any value.
    for (const uint16_t later : {0x2BF, 0x2C0, 0x412, 0x413, 0x41A, 0x575}) {
        EXPECT_GE(valueOf(later), 0) << std::hex << later;
    }
    // Every entry after the head writes one byte to a register between 0x200 and 0x831.
    for (size_t i = 2; i < t.size(); ++i) {
        EXPECT_LE(t[i].value, 0xFF) << "entry " << i;
        EXPECT_GE(t[i].reg, 0x200) << "entry " << i;
        EXPECT_LE(t[i].reg, 0x831) << "entry " << i;
    }
    // Both ADC sets write the same registers in the same order.
    for (size_t i = 0; i < rid174::kAdc10Bit.size(); ++i) {
        EXPECT_EQ(rid174::kAdc10Bit[i].reg, rid174::kAdc12Bit[i].reg) << "entry " << i;
    }
    struct Rung {
        uint8_t firmware;
        uint64_t us;
        uint16_t line;
    };
    // Sensor-timed lines double at each threshold: 2048 below 9 s, 4096 from 9 s, 8192 from 20 s,
    // 16384 from 50 s, 32768 from 100 s, and 0xFFFF at 144 s. FPGA-timed firmware holds 5376 up to
    // 99.999999 s and 36864 from 100 s up to at least 2000 s.
    for (const Rung& r : std::vector<Rung>{{kSensorTimed, 400000, 2048},
                                           {kSensorTimed, 8999999, 2048},
                                           {kSensorTimed, 9000000, 4096},
                                           {kSensorTimed, 20000000, 8192},
                                           {kSensorTimed, 50000000, 16384},
                                           {kSensorTimed, 100000000, 32768},
                                           {kSensorTimed, 144000000, 0xFFFF},
                                           {kFpgaTimed, 4000000, 5376},
                                           {kFpgaTimed, 99999999, 5376},
                                           {kFpgaTimed, 100000000, 36864},
                                           {kFpgaTimed, 2000000000, 36864}}) {
        EXPECT_EQ(rid174::longLineLength(rid174::generationOf(r.firmware), r.us), r.line) << r.us;
    }
    EXPECT_FALSE(rid174::generationOf(0x11).fpgaTimed);
    EXPECT_TRUE(rid174::generationOf(0x12).fpgaTimed);
    EXPECT_TRUE(rid174::generationOf(0x20).fpgaTimed);
}

// After the init table's writes, each generation must write its own set-up sequence in the order
// given. Only the head of the captured writes is compared, so later writes are free.
TEST_F(Rid174Test, InitCameraFollowsTheGeneration) {
    struct Case {
        uint8_t firmware;
        std::vector<W> setUp;
        // The expected CMOS clock: 37125 for FPGA-timed and 74250 for sensor-timed firmware.
        int32_t clock;
    };
    const std::vector<W> gains{F(10, 1), F(12, 128), F(13, 128), F(14, 128), F(15, 128)};
    const std::vector<W> adc12{S(0x21C, 0x11), S(0x214, 1), S(0x2BC, 0x10), S(0x2BF, 0x20),
                               S(0x2C0, 2),    S(0x2C6, 3), S(0x2D2, 0x0F), S(0x412, 0x20),
                               S(0x413, 0x20), S(0x41A, 8), S(0x568, 0x11), S(0x575, 0x0F)};
    // Concatenates the parts in order to build one expected write list.
    auto join = [](std::initializer_list<std::vector<W>> parts) {
        std::vector<W> out;
        for (const auto& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    const std::vector<W> start{S(0x21C, 0), S(0x214, 0), S(0x300, 3), S(0x213, 0), F(0, 0)};
    const std::vector<W> black{S(0x459, 0), S(0x458, 1)};
    const std::vector<W> clock{S(0x221, 0), S(0x292, 0x20), S(0x294, 0x20)};
    for (const Case& c : std::vector<Case>{{kFpgaTimed,
                                            join({start,
                                                  {S(0x212, 1), S(0x22E, 0), F(1, 1), F(0, 48)},
                                                  gains,
                                                  {F(1, 0)},
                                                  {F(1, 1), F(12, 153), F(15, 253), F(1, 0)},
                                                  black,
                                                  adc12,
                                                  {F(10, 1)},
                                                  clock}),
                                            37125},
                                           {kSensorTimed,
                                            join({start,
                                                  {F(1, 1)},
                                                  gains,
                                                  {F(12, 153), F(15, 253)},
                                                  black,
                                                  adc12,
                                                  {F(1, 1), F(10, 0)},
                                                  clock}),
                                            74250}}) {
        SCOPED_TRACE(static_cast<int>(c.firmware));
        // Taken before openOn, this is the new camera's fake index.
        const size_t index = devices.size();
        auto& cam = openOn(c.firmware);
        const std::vector<W> seen = initWrites(cam, index);
        std::vector<W> expected = tableWrites(rid174::kInitTable, rid174::kWaitEntry);
        expected.insert(expected.end(), c.setUp.begin(), c.setUp.end());
        EXPECT_EQ(head(seen, expected.size()), expected);
        EXPECT_EQ(cam.cmosClock, c.clock);
        // These three requests must appear in this order among the fake's requests.
        EXPECT_TRUE(containsInOrder(fake(index).requests(), {{0xBD, 0, 0}, {0xAE}, {0xB6, 0x459}}));
    }
}

// For each generation, compares the writes caused by starting the stream, stopping it, and setting
// a 10 ms exposure.
TEST_F(Rid174Test, StreamAndExposureTrafficFollowTheGeneration) {
    struct Case {
        uint8_t firmware;
        std::vector<W> start, stop, exposure;
    };
    for (const Case& c :
         std::vector<Case>{{kFpgaTimed,
                            {S(0x200, 0), F(0, 33)},
                            {F(0, 49), S(0x200, 1)},
                            {S(0x20C, 1), F(1, 1), F(16, 1621 & 0xFF), F(17, 1621 >> 8), F(18, 0),
                             F(1, 0), S(0x22A, 0), S(0x29A, 10), S(0x29B, 0), S(0x20C, 0)}},
                           {kSensorTimed,
                            {S(0x200, 0), S(0x212, 0), S(0x22E, 10)},
                            {S(0x212, 1), S(0x200, 1)},
                            {S(0x20C, 1), S(0x217, 1614 & 0xFF), S(0x218, 1614 >> 8), S(0x22A, 0),
                             S(0x29A, 10), S(0x29B, 0), S(0x20C, 0)}}}) {
        SCOPED_TRACE(static_cast<int>(c.firmware));
        const size_t index = devices.size();
        auto& cam = camera(c.firmware);
        // Marks where the start's writes begin, so earlier init traffic is left out.
        size_t from = requestCount(index);
        // Only startStream runs under advancing; stopStream is called directly.
        advancing([&] {
            rid174::startStream(cam, rid174::kCapture);
            return true;
        });
        EXPECT_EQ(writes(index, from), c.start);
        EXPECT_TRUE(containsInOrder(fake(index).requests(), {{0xA9}, {0xB6, 0x200, 0}}));
        from = requestCount(index);
        rid174::stopStream(cam, rid174::kCapture);
        EXPECT_EQ(writes(index, from), c.stop);
        from = requestCount(index);
        ASSERT_TRUE(cam.SetExp(10000, false));
        EXPECT_EQ(writes(index, from), c.exposure);
    }
}

// Full frame, 8-bit, HighSpeed off, USB 3 host, 80 %.
TEST_F(Rid174Test, FullFrameTimingOfBothGenerations) {
    // One row per generation and exposure. line and minLine are the initial line length and its
    // minimum. vmax and shs are the frame and shutter registers after SetExp. pre is the sensor's
    // 0x22A flag, and bandwidthLine is the line after HighSpeed mode is switched on.
    struct Case {
        uint8_t firmware;
        uint64_t us;
        int32_t line, minLine, vmax, shs, frameTime;
        bool pre;
        int32_t bandwidthLine;
    };
    // With a 1 ms exposure, VMAX shrinks from 1621 to 1254 and SHS rises to 1095, so exposureReg =
    // 1254 - 1095 = 159. At 200 ms, VMAX grows to 32290 and the 0x22A flag is set. frameTimeUs
    // stays 7782 in all three FPGA rows.
    for (const Case& c :
         std::vector<Case>{{kFpgaTimed, 10000, 230, 230, 1621, 10, 7782, false, 223},
                           {kFpgaTimed, 1000, 230, 230, 1254, 1095, 7782, false, 223},
                           {kFpgaTimed, 200000, 230, 230, 32290, 10, 7782, true, 223},
                           {kSensorTimed, 10000, 462, 462, 1614, 10, 7816, false, 446}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.firmware) << " " << c.us);
        DebugCapture log;
        const size_t index = devices.size();
        auto& cam = camera(c.firmware);
        EXPECT_TRUE(logged(log, "fps:132.53"));
        EXPECT_EQ(cam.lineLength, c.line);
        EXPECT_EQ(cam.MinLineLength(), c.minLine);
        EXPECT_EQ(lineRegisters(c.firmware, index), c.line);
        ASSERT_TRUE(cam.SetExp(c.us, false));
        EXPECT_EQ(cam.frameTimeUs, c.frameTime);
        EXPECT_EQ(frameLines(c.firmware, index), c.vmax);
        EXPECT_EQ(sensorWide(0x29A, 2, index), c.shs);
        // exposureReg is the frame length minus the shutter line. For example, 1621 - 10 = 1611 at
        // 10 ms.
        EXPECT_EQ(cam.exposureReg, c.vmax - c.shs);
        EXPECT_EQ(fake(index).sensorRegister8(0x22A), c.pre ? 1 : 0);
        if (c.pre) {
            // The four 3-wide sensor registers hold 1254 and VMAX - 18; with VMAX 32290 that is
            // 32272.
            EXPECT_EQ(sensorWide(0x244, 3, index), 1254);
            EXPECT_EQ(sensorWide(0x247, 3, index), c.vmax - 18);
            EXPECT_EQ(sensorWide(0x24A, 3, index), 1254);
            EXPECT_EQ(sensorWide(0x24D, 3, index), c.vmax - 18);
            EXPECT_EQ(fake(index).sensorRegister8(0x25C), 0xFF);
        }
        // The 10-bit ADC's shorter minimum shows the line the bandwidth asks for.
        ASSERT_TRUE(cam.SetHighSpeedMode(true));
        EXPECT_EQ(cam.lineLength, c.bandwidthLine);
        EXPECT_EQ(lineRegisters(c.firmware, index), c.bandwidthLine);
    }
}

// Each step sets an exposure and checks mode, line, clock and registers. The steps cross each
// generation's threshold both ways: sensor-timed at 400000 us, FPGA-timed at 4000000 us.
TEST_F(Rid174Test, LongExposureModeEntersAndLeavesByTheGenerationsThreshold) {
    struct Step {
        uint64_t us;
        bool longMode;
        int32_t line, clock, clockReg, stream;  // stream -1: not checked
    };
    struct Case {
        uint8_t firmware;
        std::vector<Step> steps;
    };
    // Entering sensor-timed long mode drops the clock from 74250 to 13920 and sensor 0x292/0x294
    // from 0x20 to 5. Returning to 100 ms restores 462, 74250 and 0x20.
    for (const Case& c : std::vector<Case>{{kSensorTimed,
                                            {{399999, false, 462, 74250, 0x20, -1},
                                             {400000, true, 2048, 13920, 5, -1},
                                             {9000000, true, 4096, 13920, 5, -1},
                                             {300000000, true, 0xFFFF, 13920, 5, -1},
                                             {100000, false, 462, 74250, 0x20, -1}}},
                                           {kFpgaTimed,
                                            {{3999999, false, 230, 37125, 0x20, 48},
                                             {4000000, true, 5376, 37125, 0x20, 225},
                                             {100000000, true, 36864, 37125, 0x20, 225},
                                             {100000, false, 230, 37125, 0x20, 33}}}}) {
        SCOPED_TRACE(static_cast<int>(c.firmware));
        const size_t index = devices.size();
        auto& cam = camera(c.firmware);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.us);
            ASSERT_TRUE(cam.SetExp(s.us, false));
            EXPECT_EQ(cam.longExpMode, s.longMode);
            EXPECT_EQ(cam.lineLength, s.line);
            EXPECT_EQ(lineRegisters(c.firmware, index), s.line);
            EXPECT_EQ(cam.cmosClock, s.clock);
            EXPECT_EQ(fake(index).sensorRegister8(0x292), s.clockReg);
            EXPECT_EQ(fake(index).sensorRegister8(0x294), s.clockReg);
            if (s.stream >= 0) {
                EXPECT_EQ(fake(index).fpgaRegister(0), s.stream);
            }
            // The slowed clock refuses a bandwidth.
            if (s.longMode && !rid174::generationOf(c.firmware).fpgaTimed) {
                // A sensor-timed camera in long mode refuses SetFPSPerc, and the bandwidth stays
                // at the 80 % set at start.
                EXPECT_FALSE(cam.SetFPSPerc(50, false));
                EXPECT_EQ(cam.bandwidthPercent, 80);
            }
        }
    }
}

// Checks how SetExp clamps each request, and the exposure maximum that FillControlCaps reports,
// for uncooled and cooled models on both generations.
TEST_F(Rid174Test, ExposureLimits) {
    struct Case {
        bool cooled;
        uint8_t firmware;
        uint64_t us, stored;
        int32_t line, vmax;  // -1: not checked
    };
    // 31 us is raised to 32, and an uncooled FPGA camera clamps 300000001 to 300 s. The expected
    // VMAX is exposure over line time plus 10. With a 36864 line at 37125 kHz, one line takes
    // about 993 us, so 2000 s needs about 2014157 + 10 lines.
    for (const Case& c : std::vector<Case>{
             {false, kFpgaTimed, 31, 32, -1, -1},
             {false, kFpgaTimed, 300000001, 300000000, 36864, -1},
             {true, kFpgaTimed, 2000000001, 2000000000, 36864,
              static_cast<int32_t>((2000000000 - 13.73) / (36864 * 1000.0 / 37125)) + 10},
             // VMAX reaches its 16 bits at about 308.5 s: the cooled model on a
             // sensor-timed controller takes at most 300 s, as the uncooled ones.
             {true, kSensorTimed, 2000000001, 300000000, 0xFFFF,
              static_cast<int32_t>((300000000 - 13.73) / (65535 * 1000.0 / 13920)) + 10},
             {true, kSensorTimed, 308000000, 300000000, 0xFFFF, -1},
             {true, kSensorTimed, 300000000, 300000000, 0xFFFF,
              static_cast<int32_t>((300000000 - 13.73) / (65535 * 1000.0 / 13920)) + 10}}) {
        SCOPED_TRACE(testing::Message()
                     << c.cooled << " " << static_cast<int>(c.firmware) << " " << c.us);
        const size_t index = devices.size();
        CCameraBase& cam = c.cooled ? static_cast<CCameraBase&>(camera<CCamera174C_Cool>(
                                          c.firmware, rid174::kProductColourCool))
                                    : static_cast<CCameraBase&>(camera(c.firmware));
        ASSERT_TRUE(cam.SetExp(c.us, false));
        EXPECT_EQ(cam.exposureUs, c.stored);
        // The exposure control's maximum says what the camera takes.
        ZLKControlCaps caps{};
        ASSERT_TRUE(cam.FillControlCaps(kCtrlExposure, &caps));
        // The limit is 300 s for any sensor-timed camera, 2000 s for a cooled FPGA-timed camera,
        // and 300 s otherwise.
        const uint64_t limit = c.firmware == kSensorTimed ? 300000000
                               : c.cooled                 ? 2000000000
                                                          : 300000000;
        EXPECT_EQ(static_cast<uint64_t>(caps.maxValue), limit);
        if (c.line >= 0) {
            EXPECT_EQ(lineRegisters(c.firmware, index), c.line);
        }
        if (c.vmax >= 0) {
            // The tolerance of 1 absorbs rounding in the line-time division.
            EXPECT_NEAR(frameLines(c.firmware, index), c.vmax, 1);
        }
    }
}

// Checks which windows SetResolution rejects, how binning sets the sensor window, and how
// SetStartPos clamps and aligns the start.
TEST_F(Rid174Test, WindowChecksAndPlacement) {
    auto& cam = camera(kFpgaTimed);
    // Misaligned (1004 is no multiple of 8, 601 is odd), wrong type, too tall.
    EXPECT_FALSE(cam.SetResolution(1004, 600, 1, kOutput8Bit));
    EXPECT_FALSE(cam.SetResolution(1000, 601, 1, kOutput8Bit));
    EXPECT_FALSE(cam.SetResolution(968, 608, 1, 5));
    EXPECT_FALSE(cam.SetResolution(1936, 1218, 1, kOutput8Bit));
    // Rejected windows leave the full 1936x1216 window in place.
    EXPECT_EQ(cam.width, 1936);
    EXPECT_EQ(cam.height, 1216);
    ASSERT_TRUE(cam.SetResolution(968, 608, 2, kOutput8Bit));
    EXPECT_EQ(cam.startX, 0);
    EXPECT_EQ(cam.startY, 0);
    // The sensor reads the unbinned window.
    EXPECT_EQ(sensorWide(0x305, 2), 1936);
    EXPECT_EQ(sensorWide(0x307, 2), 1216);
    EXPECT_EQ(fpgaWide(4, 2), 1936);
    EXPECT_EQ(fpgaWide(8, 2), 1216);
    // Frame lines are the unbinned height plus 38, the same 1254 seen as VMAX for a 1 ms exposure.
    EXPECT_EQ(sensorWide(0x217, 2), 1216 + 38);
    ASSERT_TRUE(cam.SetResolution(968, 608, 1, kOutput8Bit));
    struct Case {
        int32_t x, y, storedX, storedY;
    };
    // x is clamped to 0..1936-968 and rounded down to a multiple of 4, and y to 0..1216-608
    // rounded down to even. For example, 7,9 gives 4,8 and -5,3 gives 0,2.
    for (const Case& c : std::vector<Case>{{-5, 3, 0, 2}, {2000, 1000, 968, 608}, {7, 9, 4, 8}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        ASSERT_TRUE(cam.SetStartPos(c.x, c.y));
        EXPECT_EQ(cam.startX, c.storedX);
        EXPECT_EQ(cam.startY, c.storedY);
        EXPECT_EQ(sensorWide(0x301, 2), c.storedX);
        EXPECT_EQ(sensorWide(0x303, 2), c.storedY);
    }
}

TEST_F(Rid174Test, WhiteBalanceKeepsTheSensorTimedOutputModeAndTemperatureReads) {
    for (const uint8_t firmware : {kFpgaTimed, kSensorTimed}) {
        SCOPED_TRACE(static_cast<int>(firmware));
        const size_t index = devices.size();
        auto& cam = camera(firmware);
        // Red 0 is raised to 1 and blue 150 is lowered to 99.
        cam.SetWB(0, 150, false);
        EXPECT_EQ(cam.wbRed, 1);
        EXPECT_EQ(cam.wbBlue, 99);
        EXPECT_EQ(fake(index).fpgaRegister(12), 2);
        EXPECT_EQ(fake(index).fpgaRegister(15), 253);
        // Register 1: the hold released, or the sensor-timed output mode kept.
        EXPECT_EQ(fake(index).fpgaRegister(1), firmware >= kFpgaTimed ? 0 : 1);
    }
    auto& cam = camera(kFpgaTimed);
    struct Case {
        std::vector<uint8_t> reply;
        float celsius;
    };
    for (const Case& c :
         std::vector<Case>{{{0x00, 0xFF}, -1.0f}, {{0x40, 0x01}, 1.25f}, {{0x00, 0x00}, 1.25f}}) {
        // devices.size() - 1 is the fake of the camera just made.
        fake(devices.size() - 1).setReply(0xB3, c.reply);
        EXPECT_FLOAT_EQ(cam.GetTemperature(), c.celsius);
    }
}

// For each generation and exposure, a snap must succeed. The test checks the logged wait and sleep
// times, the trigger writes and the halt reset.
TEST_F(Rid174Test, LongExposuresWaitTheirStepsAndTail) {
    struct Case {
        uint8_t firmware;
        uint64_t us;
        int64_t sleptMs;
        bool triggered, haltCleared;
        int64_t waitMs = 2000;
    };
    // The sleep shortfall grows with the exposure: 200 ms at 2 s, 400 ms at 40 s, 800 ms at 150 s.
    // FPGA-timed runs sleep the whole exposure.
    for (const Case& c : std::vector<Case>{{kSensorTimed, 2000000, 1800, false, false},
                                           {kSensorTimed, 40000000, 39600, false, true},
                                           // Line 0xFFFF at 13920 kHz: a frame of 5.9 s.
                                           {kSensorTimed, 150000000, 149200, false, true, 5903},
                                           {kFpgaTimed, 40000000, 40000, true, false},
                                           {kFpgaTimed, 250000000, 250000, true, false}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.firmware) << " " << c.us);
        DebugCapture log;
        const size_t index = devices.size();
        auto& cam = camera(c.firmware);
        ASSERT_TRUE(cam.SetExp(c.us, false));
        const size_t from = requestCount(index);
        ASSERT_TRUE(cam.StartCapture(true));
        // The deadline allows the exposure plus 30 s of manual clock.
        EXPECT_EQ(snapOutcome(cam, std::chrono::seconds(c.us / 1000000 + 30)), kExpSuccess);
        EXPECT_TRUE(logged(log, "wait:" + std::to_string(c.waitMs) + "\n"));
        EXPECT_TRUE(logged(log, "after sleep: " + std::to_string(c.sleptMs) + "\n"))
            << testing::PrintToString(lines(log, "after sleep"));
        const std::vector<W> seen = writes(index, from);
        // Only FPGA-timed runs write F(11, 1) and then F(11, 0), once each per snap.
        EXPECT_EQ(count(seen, F(11, 1)), c.triggered ? 1 : 0);
        EXPECT_EQ(count(seen, F(11, 0)), c.triggered ? 1 : 0);
        // The "reset 3" line appears only for the sensor-timed 40 s and 150 s exposures.
        EXPECT_EQ(logged(log, "reset 3"), c.haltCleared);
        EXPECT_FALSE(cam.captureRunning);
    }
}

// A sensor-timed video at 2 s has its exposure changed to 3 s, and the stream must then stop and
// start again through its registers.
TEST_F(Rid174Test, ExposureChangeRestartsTheSensorTimedStream) {
    DebugCapture log;
    auto& cam = camera(kSensorTimed);
    ASSERT_TRUE(cam.SetExp(2000000, false));
    ASSERT_TRUE(cam.StartCapture(false));
    // Waits for the long exposure to begin, so the change hits a running long exposure.
    capture.advanceUntil([&] { return logged(log, "Begin long exp"); });
    // Uses the single camera's fake, index 0, as writes(0, from) does below.
    const size_t from = requestCount();
    ASSERT_TRUE(cam.SetExp(3000000, false));
    const auto deadline = environment.clock().now() + 10s;
    capture.advanceUntil(
        [&] { return logged(log, "stop and restarted") || environment.clock().now() >= deadline; });
    EXPECT_TRUE(logged(log, "stop and restarted"));
    advancing([&] { return cam.StopCapture(); });
    const std::vector<W> restart{S(0x212, 1), S(0x200, 1), S(0x200, 0), S(0x212, 0), S(0x22E, 10)};
    // Only the stream's registers: other threads of the camera may write theirs
    // in between.
    std::vector<W> seen = writes(0, from);
    // Keeps only writes whose kind and register occur in restart. std::search then requires the
    // five writes to be adjacent, in order, with those values.
    std::erase_if(seen, [&](const W& w) {
        return std::none_of(restart.begin(), restart.end(),
                            [&](const W& r) { return r.kind == w.kind && r.reg == w.reg; });
    });
    EXPECT_NE(std::search(seen.begin(), seen.end(), restart.begin(), restart.end()), seen.end());
}

// One error queued on 0x81 must lead to a reconnection, after which the video keeps delivering
// frames.
TEST_F(Rid174Test, CameraLostDuringALongExposureIsReconnected) {
    DebugCapture log;
    auto& cam = camera(kFpgaTimed);
    ASSERT_TRUE(cam.SetExp(5000000, false));
    fake().device().queueFault(0x81, FakeUsbFault::error());
    ASSERT_TRUE(cam.StartCapture(false));
    const auto deadline = environment.clock().now() + 60s;
    // Three "Get one Frame" lines show that frames continue after the fault, with 60 s of manual
    // clock as the limit.
    capture.advanceUntil([&] {
        return lines(log, "Long exp:Get one Frame").size() >= 3 ||
               environment.clock().now() >= deadline;
    });
    EXPECT_TRUE(logged(log, "reconnect camera"));
    // Two open events mean the device was opened once at start and once more on reconnection.
    EXPECT_EQ(fake().device().events(FakeUsbEvent::Kind::open).size(), 2u);
    EXPECT_TRUE(cam.captureRunning);
    // The buffer holds one full 8-bit 1936x1216 frame.
    std::vector<uint8_t> image(1936 * 1216);
    EXPECT_TRUE(advancing(
        [&] { return cam.GetImage(image.data(), static_cast<int32_t>(image.size()), 20000); }));
    advancing([&] { return cam.StopCapture(); });
}

// A camera that cannot be opened again ends the run: no thread, transfer or
// running flag is left, a snap fails.
TEST_F(Rid174Test, FailedReconnectionEndsTheCapture) {
    // The unplug fault is run once for a snap and once for a video.
    for (const bool snap : {true, false}) {
        SCOPED_TRACE(snap ? "snap" : "video");
        DebugCapture log;
        const size_t index = devices.size();
        auto& cam = camera(kFpgaTimed);
        ASSERT_TRUE(cam.SetExp(5000000, false));
        fake(index).device().queueFault(0x81, FakeUsbFault::unplug());
        ASSERT_TRUE(cam.StartCapture(snap));
        const auto deadline = environment.clock().now() + 60s;
        // The outcome is the run's last step, after its exit line.
        capture.advanceUntil([&] {
            return cam.ExposureStatus() != kExpWorking || environment.clock().now() >= deadline;
        });
        EXPECT_TRUE(logged(log, "reconnect failed"));
        EXPECT_TRUE(logged(log, "working thread exit!"));
        EXPECT_FALSE(cam.captureRunning);
        EXPECT_FALSE(cam.autoThreadRunning);
        EXPECT_EQ(cam.expStatus, kExpFailed);
        // Either a successful stop or a disconnected fx3 is accepted after the failed
        // reconnection.
        EXPECT_TRUE(advancing([&] { return cam.StopCapture() || !cam.fx3.connected; }));
    }
}

// A settings file with a HardwareBin entry for the model still leaves hardware binning off and
// refuses to turn it on.
TEST_F(Rid174Test, HardwareBinFromTheSettingsIsOff) {
    const ConfigFolder folder;
    std::ofstream(folder.file()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<software>"
                                    "<DOD174IV><HardwareBin type=\"3\">01</HardwareBin></DOD174IV>"
                                    "</software>\n";
    auto& cam = camera(kFpgaTimed);
    EXPECT_FALSE(cam.hardwareBin);
    EXPECT_FALSE(cam.SetHardwareBin(true));
    ASSERT_TRUE(cam.SetResolution(968, 608, 2, kOutput8Bit));
    // With binning in software, a 2x2-binned 968x608 window still transfers the full 1936x1216
    // bytes, and the snap yields the 968x608 image.
    EXPECT_EQ(usb3FrameBytes(cam), size_t{1936} * 1216);
    ASSERT_TRUE(cam.StartCapture(true));
    EXPECT_EQ(snapOutcome(cam, 60s), kExpSuccess);
    std::vector<uint8_t> image(968 * 608);
    EXPECT_TRUE(cam.GetDataAfterExp(image.data(), static_cast<int32_t>(image.size())));
}

// Cooled colour and mono models start with the cooler off and power 0 even with a settings file
// holding power and target entries. The colour model still reads a target of -10 and runs its
// temperature thread.
TEST_F(Rid174Test, CooledTwinsStartWithTheCoolerOff) {
    const ConfigFolder folder;
    std::ofstream(folder.file()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<software>"
                                    "<DOD174IV-C><CoolPowerPctg type=\"4\">2a000000</CoolPowerPctg>"
                                    "<TargetTemp type=\"4\">f6ffffff</TargetTemp></DOD174IV-C>"
                                    "</software>\n";
    auto& colour = camera<CCamera174C_Cool>(kFpgaTimed, rid174::kProductColourCool);
    auto& mono = camera<CCamera174M_Cool>(kSensorTimed, rid174::kProductMonoCool);
    for (CCameraBase* cam :
         {static_cast<CCameraBase*>(&colour), static_cast<CCameraBase*>(&mono)}) {
        EXPECT_FALSE(cam->coolerOn);
        EXPECT_EQ(cam->coolPowerPercent, 0.0f);
    }
    // Exposures of 2000 s, except where the sensor times the frame (300 s).
    EXPECT_EQ(colour.limits.exposureMax, 2000000000);
    EXPECT_EQ(mono.limits.exposureMax, 300000000);
    EXPECT_EQ(colour.targetTemp, -10);
    EXPECT_TRUE(colour.TemperatureThreadRunning());
}

// Each camera keeps its own host flag, shortest line and the line saved on
// entering long-exposure mode.
TEST_F(Rid174Test, CamerasRestoreTheirOwnLineLength) {
    // Two FPGA-timed colour cameras differ only in the host flag.
    auto& usb3 = camera(kFpgaTimed, rid174::kProductColour, true);
    auto& usb2 = camera(kFpgaTimed, rid174::kProductColour, false);
    const uint16_t usb3Line = usb3.lineLength;
    const uint16_t usb2Line = usb2.lineLength;
    EXPECT_EQ(usb3Line, 230);
    EXPECT_GT(usb2Line, 1000);
    EXPECT_TRUE(usb3.Usb3HostCopy());
    EXPECT_FALSE(usb2.Usb3HostCopy());
    // Going to 5 s puts both into long mode (FPGA threshold 4 s), and 10 ms brings them back. Each
    // must restore its own saved line in its own FPGA register 19.
    ASSERT_TRUE(usb3.SetExp(5000000, false));
    ASSERT_TRUE(usb2.SetExp(5000000, false));
    ASSERT_TRUE(usb3.SetExp(10000, false));
    ASSERT_TRUE(usb2.SetExp(10000, false));
    EXPECT_EQ(usb3.lineLength, usb3Line);
    EXPECT_EQ(usb2.lineLength, usb2Line);
    EXPECT_EQ(fpgaWide(19, 2, 0), usb3Line);
    EXPECT_EQ(fpgaWide(19, 2, 1), usb2Line);
    // A mono camera in HighSpeed takes the 10-bit ADC's shortest line alone.
    auto& mono = camera<CCamera174M>(kFpgaTimed, rid174::kProductMono);
    ASSERT_TRUE(mono.SetHighSpeedMode(true));
    EXPECT_EQ(mono.MinLineLength(), 181);
    EXPECT_EQ(usb3.MinLineLength(), 230);
    // HighSpeed changes sensor 0x21C from the init value 0x11 to 0x10 and FPGA 10 from 1 to 0, and
    // it leaves the colour camera's minimum at 230.
    EXPECT_EQ(fake(2).sensorRegister8(0x21C), 0x10);
    EXPECT_EQ(fake(2).fpgaRegister(10), 0);
}

}  // namespace rid174_test
