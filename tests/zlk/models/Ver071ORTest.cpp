/*
 * Checks the VER071OR model, CCamera071C, against a fake device whose model row gates the stream
 * and flags long exposures through FPGA register 0. The fixture opens each camera on its own
 * device index and settings folder, runs InitCamera and sets the full 4944 x 3284 frame. Tests
 * then change one setting and compare the recorded writes, the fake's registers or the debug log.
 * Covered are the init table, cooler defaults, frame timing, bandwidth, gain split, start
 * position, hardware binning, and long exposures with their trigger order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/models/ModeSensorFixture.h"
#include "zlk/models/Camera071.h"

namespace ver071_test {

using namespace std::chrono_literals;

class Ver071ORTest : public ModeSensorFixture {
  protected:
    // Each test's cameras save and load their settings in a folder of their
    // own, so no test starts from what another left (exposure, hardware bin).
    const ConfigFolder settingsFolder;

    // FPGA register 0 gates the stream and flags long exposures (161).
    static constexpr FakeZlkModelRow kFake{.streamRegisterGates = true,
                                           .longExposureByRegisterOnly = true};

    // A VER071OR on a USB 3 host, initialised and set to the full frame as the
    // camera library does after InitCamera.
    CCamera071C& camera(int32_t type = kOutput8Bit, bool usb3Host = true) {
        // devices.size() + 1 gives each camera opened in a test a new device index, so several
        // cameras can coexist.
        auto& cam = open<CCamera071C>(ver071or::kProductId, static_cast<int>(devices.size()) + 1,
                                      usb3Host, kFake);
        EXPECT_TRUE(advancing([&] { return cam.InitCamera(); }));
        EXPECT_TRUE(cam.SetResolution(4944, 3284, 1, type));
        return cam;
    }

    static int count(const std::vector<W>& seen, W write) {
        return static_cast<int>(std::count(seen.begin(), seen.end(), write));
    }
    // Returns the position of the first match at or after from, or seen.size() when there is none;
    // callers compare positions, so a missing write fails the ordering checks.
    static size_t indexOf(const std::vector<W>& seen, W write, size_t from = 0) {
        return static_cast<size_t>(
            std::find(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end(), write) -
            seen.begin());
    }
};

// The tests run as several suites, each a test process of its own, so that
// the large sensor's set-ups spread over the cores.
class Ver071ORRunTest : public Ver071ORTest {};

TEST_F(Ver071ORTest, SetUpTableIsWrittenInOrderWithoutPauses) {
    const auto& table = ver071or::kInitTable;
    for (SensorRegisterEntry given : std::vector<SensorRegisterEntry>{{0x201, 0x22},
                                                                      {0x20E, 2},
                                                                      {0x244, 0x6E},
                                                                      {0x298, 0x7E},
                                                                      {0x2A5, 0xE1},
                                                                      {0x2FA, 3},
                                                                      {0x2FB, 1}}) {
        // Each pinned register and value pair must appear exactly once; then every entry must lie
        // in 0x200..0x2FF with a one-byte value.
        EXPECT_EQ(std::count_if(table.begin(), table.end(),
                                [&](SensorRegisterEntry e) {
                                    return e.reg == given.reg && e.value == given.value;
                                }),
                  1)
            << std::hex << given.reg;
    }
    for (SensorRegisterEntry e : table) {
        EXPECT_TRUE(e.reg >= 0x200 && e.reg <= 0x2FF && e.value <= 0xFF) << std::hex << e.reg;
    }

    auto& cam = open<CCamera071C>(ver071or::kProductId);
    const std::vector<W> seen = initWrites(cam);
    // The whole table is expected as writes, unlike tables with a wait entry, and then the same
    // three FPGA writes as the Var094AD set-up.
    std::vector<W> expected = tableWrites(table, table.size());
    expected.insert(expected.end(), {F(0, 0), F(0, 49), F(10, 1)});
    EXPECT_EQ(head(seen, expected.size()), expected);
}

TEST_F(Ver071ORTest, FreshCameraHasItsCoolerOffAndItsHeaterListed) {
    DebugCapture log;
    auto& cam = camera();
    // The cooler is limited by the table's row for a drive of 60.
    EXPECT_TRUE(logged(log, "DA_Min:60.00, I_Max:1.55"));
    EXPECT_FALSE(cam.coolerOn);
    EXPECT_EQ(cam.coolPowerPercent, 0.0f);
    // The temperature thread is already running after set-up, even with the cooler off.
    EXPECT_TRUE(cam.TemperatureThreadRunning());
    EXPECT_TRUE(cam.capabilities.antiDewHeater);
    EXPECT_FALSE(cam.capabilities.st4);
    EXPECT_FALSE(cam.capabilities.highSpeed);
    // Row 3 of the bin phase table, one pair of offsets for each of its three entries.
    EXPECT_EQ(cam.binPhaseTable[3][0], (std::array<int8_t, 2>{-2, 0}));
    EXPECT_EQ(cam.binPhaseTable[3][1], (std::array<int8_t, 2>{-4, -2}));
    EXPECT_EQ(cam.binPhaseTable[3][2], (std::array<int8_t, 2>{127, 127}));
}

TEST_F(Ver071ORTest, FullFrameTimingAndTheLongExposureBoundary) {
    DebugCapture log;
    auto& cam = camera();
    EXPECT_EQ(cam.lineLength, 585);
    EXPECT_EQ(fpgaWide(19, 2), 585);
    // The target of 16.05 fps asks for a line of 382; the shortest line of 585
    // gives 10.48 fps, which the bandwidth log shows.
    EXPECT_TRUE(logged(log, "clk:20250 fps:10.48 size:170.2"));
    EXPECT_TRUE(logged(log, " 1H:0p value:80 pkg:585 \n"));
    EXPECT_NEAR(cam.MaxFps(), 10.48f, 0.005f);
    ASSERT_TRUE(cam.SetExp(10000, false));
    // Worked: a line lasts 585 x 1000 / 20250, about 28.89 us; 10 ms is about 346 lines, and 3302
    // - 346 = 2956 goes to sensor register 0x206. The log's 10.48 fps is 20250000 / (585 x 3302).
    EXPECT_EQ(fpgaWide(16, 3), 3302);
    EXPECT_EQ(sensorWide(0x206, 2), 2956);
    EXPECT_EQ(cam.frameTimeUs, static_cast<int32_t>(3301 * (585 * 1000.0f / 20250)));

    struct Case {
        uint64_t us;
        bool longMode;
        uint8_t stream;
    };
    // The boundary is 1000000 us: from there on register 0 reads 161, below it 33, and even
    // 5000000000 stays in long mode.
    for (const Case& c : std::vector<Case>{{1000000, true, 161},
                                           {999999, false, 33},
                                           {1000000, true, 161},
                                           {5000000000, true, 161}}) {
        SCOPED_TRACE(c.us);
        ASSERT_TRUE(cam.SetExp(c.us, false));
        EXPECT_EQ(cam.longExpMode, c.longMode);
        EXPECT_EQ(fake().fpgaRegister(0), c.stream);
    }
    ASSERT_TRUE(cam.SetExp(1000000, false));
    EXPECT_EQ(sensorWide(0x206, 2), 1);
    // In long mode 0x206 drops to 1 and register 16 carries the whole exposure in lines: 1000000 /
    // 28.89 is about 34615.
    EXPECT_EQ(fpgaWide(16, 3), static_cast<int32_t>(1000000.0f / (585 * 1000.0f / 20250)));
}

// Bandwidth: clamped to 40..100, 80 when auto is asked while it was off, and
// refused below the clock; the black level goes high byte first, unclamped.
TEST_F(Ver071ORTest, BandwidthRulesAndBlackLevel) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetFPSPerc(80, false));
    struct Case {
        int32_t percent;
        bool autoFps;
        int32_t bandwidth;
    };
    // Auto asked while it was off gives 80, not the requested 100; asked again with auto already
    // on, the 100 is taken.
    for (const Case& c : std::vector<Case>{{30, false, 40}, {100, true, 80}, {100, true, 100}}) {
        SCOPED_TRACE(testing::Message() << c.percent << (c.autoFps ? " auto" : ""));
        ASSERT_TRUE(cam.SetFPSPerc(c.percent, c.autoFps));
        EXPECT_EQ(cam.bandwidthPercent, c.bandwidth);
        EXPECT_EQ(cam.autoBandwidth, c.autoFps);
    }
    // 40 %: 8.02 fps asks for a line of 764, above the shortest.
    ASSERT_TRUE(cam.SetFPSPerc(40, false));
    EXPECT_EQ(fpgaWide(19, 2), 764);

    ASSERT_TRUE(cam.SetCMOSClk(20000));
    EXPECT_FALSE(cam.SetFPSPerc(100, true));
    EXPECT_EQ(cam.bandwidthPercent, 40);
    EXPECT_FALSE(cam.autoBandwidth);
    ASSERT_TRUE(cam.SetCMOSClk(20250));

    const size_t from = requestCount();
    EXPECT_TRUE(cam.SetBrightness(300));
    EXPECT_EQ(cam.brightness, 300);
    // Worked: 300 is 0x12C, so the high byte 1 goes to 0x220 first, then the low byte 0x2C to
    // 0x21F.
    EXPECT_EQ(writes(0, from), (std::vector<W>{S(0x220, 1), S(0x21F, 0x2C)}));
}

TEST_F(Ver071ORTest, GainSplitsIntoAnalogCodesAndDigitalGain) {
    struct Case {
        int32_t gain, red, blue;
        bool hardwareBin3;
        int32_t digital, green, redCode, blueCode;
    };
    auto& cam = camera();
    // A gain of 0 gives analog codes of 0 and a digital gain of 4, whatever the white balance. At
    // 600 under hardware bin 3 the digital gain reaches 255 and the codes drop to 3579.
    for (const Case& c : std::vector<Case>{{300, 60, 99, false, 7, 3836, 3879, 3964},
                                           {240, 50, 50, false, 4, 3836, 3836, 3836},
                                           {0, 50, 50, false, 4, 0, 0, 0},
                                           {600, 60, 99, false, 252, 3836, 3879, 3964},
                                           {600, 50, 50, true, 255, 3579, 3579, 3579},
                                           {0, 20, 50, false, 4, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.gain << " " << c.red << "/" << c.blue);
        ASSERT_TRUE(cam.SetResolution(c.hardwareBin3 ? 1648 : 4944, c.hardwareBin3 ? 1094 : 3284,
                                      c.hardwareBin3 ? 3 : 1, kOutput8Bit));
        ASSERT_TRUE(cam.SetHardwareBin(c.hardwareBin3));
        ASSERT_TRUE(cam.SetGain(c.gain, false));
        cam.SetWB(c.red, c.blue, false);
        EXPECT_EQ(fake().fpgaRegister(12), c.digital);
        EXPECT_EQ(sensorWide(0x232, 2), c.green);
        EXPECT_EQ(sensorWide(0x22E, 2), c.green);
        EXPECT_EQ(sensorWide(0x230, 2), c.blueCode);
        // The red code is split across two registers: for 3879, 0x22C gets (3879 & 0xF) << 4 =
        // 0x70 and 0x22D gets 3879 >> 4 = 242.
        EXPECT_EQ(fake().sensorRegister8(0x22C), (c.redCode & 0xF) << 4);
        EXPECT_EQ(fake().sensorRegister8(0x22D), c.redCode >> 4);
    }
    DebugCapture log;
    cam.SetWB(60, 99, false);
    EXPECT_TRUE(logged(log, "R:1.58 B:5.93"));
}

TEST_F(Ver071ORTest, StartPositionAtBinThreeAndUnderHardwareBin) {
    auto& cam = camera();
    // The full frame leaves no room: the start goes back to 0, the log shows it
    // as rounded.
    DebugCapture log;
    ASSERT_TRUE(cam.SetStartPos(101, 103));
    EXPECT_EQ(cam.startX, 0);
    EXPECT_EQ(cam.startY, 0);
    EXPECT_TRUE(logged(log, "SetStartPos: x:100 y:102\n"));
    ASSERT_TRUE(cam.SetResolution(1000, 800, 3, kOutput8Bit));
    ASSERT_TRUE(cam.SetStartPos(100, 101));
    // At bin 3 with a 1000 x 800 window, the start (100, 101) is stored as (96, 100); the FPGA
    // then gets 104 and the sensor row 158.
    EXPECT_EQ(cam.startX, 96);
    EXPECT_EQ(cam.startY, 100);
    EXPECT_EQ(fpgaWide(2, 2), 104);
    EXPECT_EQ(sensorWide(0x208, 2), 158);
    ASSERT_TRUE(cam.SetHardwareBin(true));
    EXPECT_EQ(sensorWide(0x20F, 1), 0x60);
    EXPECT_EQ(fpgaWide(8, 2), 800);
    EXPECT_EQ(fpgaWide(4, 2), 1000);
    // Under hardware bin the sensor window height is the delivered height plus 4: 800 gives 804.
    EXPECT_EQ(sensorWide(0x20A, 2), 804);
    EXPECT_EQ(fake().fpgaRegister(10), 0);
    ASSERT_TRUE(cam.SetStartPos(100, 101));
    // Under hardware bin the same start gives different values: the FPGA start becomes 36 and the
    // sensor row 152.
    EXPECT_EQ(fpgaWide(2, 2), 36);
    EXPECT_EQ(sensorWide(0x208, 2), 152);
}

TEST_F(Ver071ORTest, HardwareBinAtBinTwoOnlyStoresAndTheOutputStillBins) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(2472, 1642, 2, kOutput8Bit));
    const size_t from = requestCount();
    ASSERT_TRUE(cam.SetHardwareBin(true));
    EXPECT_TRUE(cam.hardwareBin);
    // At bin 2 the flag is stored but the readout stays normal: no request is sent, the full frame
    // is read and the software bins by 2.
    EXPECT_FALSE(cam.IsHardwareBin());
    EXPECT_EQ(requestCount(), from);
    EXPECT_EQ(usb3FrameBytes(cam), size_t{4944} * 3284);
    EXPECT_EQ(cam.outputTraits.softBinFactor(2, true, cam.IsHardwareBin()), 2);
    ASSERT_TRUE(cam.SetResolution(1648, 1094, 3, kOutput8Bit));
    EXPECT_TRUE(cam.IsHardwareBin());
    EXPECT_EQ(usb3FrameBytes(cam), size_t{1648} * 1094);
    EXPECT_EQ(cam.outputTraits.softBinFactor(3, true, cam.IsHardwareBin()), 1);
    ASSERT_TRUE(cam.SetResolution(1232, 820, 4, kOutput8Bit));
    // Bin 4 leaves the 3 x 3 readout again; the frame is the window times 4, 1232 x 4 = 4928 by
    // 820 x 4 = 3280, and software bins by 4.
    EXPECT_EQ(usb3FrameBytes(cam), size_t{4928} * 3280);
    EXPECT_EQ(cam.outputTraits.softBinFactor(4, true, cam.IsHardwareBin()), 4);
}

// A running video pauses the stream around the row write, and goes on in the
// sensor's 3 x 3 readout once hardware binning is switched on.
TEST_F(Ver071ORRunTest, RunningVideoFollowsTheStartAndHardwareBin) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(1600, 1000, 3, kOutput8Bit));
    const size_t started = requestCount();
    ASSERT_TRUE(cam.StartCapture(false));
    // Waits until the stream is opened with F(0, 33), the value register 0 takes for a short
    // exposure.
    capture.advanceUntil([&] { return wroteSince(started, F(0, 33)); });
    const size_t from = requestCount();
    ASSERT_TRUE(cam.SetStartPos(12, 10));
    const std::vector<W> seen = writes(0, from);
    // Four FPGA writes come first, then F(0, 49) stops the stream. The two-byte start row is
    // written to 0x208 and 0x209, and F(0, 33) restarts the stream.
    const std::vector<W> expected{F(1, 1),  F(2, 20),     F(3, 0),     F(1, 0),
                                  F(0, 49), S(0x208, 68), S(0x209, 0), F(0, 33)};
    EXPECT_EQ(seen, expected);
    // Run under advancing because switching the readout of a running capture waits on fake time;
    // the capture must still be running afterwards.
    ASSERT_TRUE(advancing([&] { return cam.SetHardwareBin(true); }));
    EXPECT_TRUE(cam.captureRunning);
    EXPECT_EQ(fake().sensorRegister8(0x20F), 0x60);
    EXPECT_EQ(cam.startX, 12);
    EXPECT_EQ(cam.startY, 10);
    EXPECT_EQ(fpgaWide(2, 2), 8);
    EXPECT_TRUE(advancing([&] { return cam.StopCapture(); }));
}

// Each camera's readout sets its own shortest line, and each takes its own
// host's rate.
TEST_F(Ver071ORRunTest, CamerasKeepTheirOwnShortestLineAndHost) {
    auto& first = camera();
    auto& second = camera();
    ASSERT_TRUE(second.SetResolution(1648, 1094, 3, kOutput8Bit));
    ASSERT_TRUE(second.SetHardwareBin(true));
    EXPECT_EQ(second.MinLineLength(), 310);
    ASSERT_TRUE(first.SetFPSPerc(100, false));
    EXPECT_EQ(first.MinLineLength(), 585);
    EXPECT_EQ(first.lineLength, 585);

    // On a USB 2 host: 43272 x 80 x 10 / 3284 / 4944 = 2.13 fps, a line of 2876.
    auto& slow = camera(kOutput8Bit, false);
    ASSERT_TRUE(slow.SetFPSPerc(80, false));
    EXPECT_TRUE(slow.OnUsb2Host());
    EXPECT_NEAR(slow.lineLength, 2876, 1);
    ASSERT_TRUE(first.SetFPSPerc(80, false));
    EXPECT_FALSE(first.OnUsb2Host());
    EXPECT_EQ(first.lineLength, 585);
}

TEST_F(Ver071ORRunTest, LongExposureHoldsTheShortLineOnTheManualClock) {
    DebugCapture log;
    auto& cam = camera();
    // Presets a sensor byte in the fake's state before the snap, so the capture path reads this
    // value from the fake.
    fake().withState([](FakeZlkState& state) { state.sensor8[0x8200] = 0x04; });
    ASSERT_TRUE(cam.SetExp(2000000, false));
    const size_t from = requestCount();
    const auto start = environment.clock().now();
    ASSERT_TRUE(cam.StartCapture(true));
    EXPECT_EQ(snapOutcome(cam), kExpSuccess);
    // 100 ms lead, then (2000 - 100) / 200 = 9 steps of 200 ms.
    EXPECT_GE(environment.clock().now() - start, 1900ms);
    const std::vector<W> seen = writes(0, from);
    // Every position is searched after the trigger F(11, 1) except the short line, which must be
    // written before it; low bytes are matched because register 19 is written byte-wise.
    const size_t shortLine = indexOf(seen, F(19, 0x24));
    const size_t trigger = indexOf(seen, F(11, 1));
    const size_t held = indexOf(seen, S(0x200, 0x06), trigger);
    const size_t restored = indexOf(seen, F(19, 585 & 0xFF), trigger);
    const size_t released = indexOf(seen, F(11, 0), trigger);
    EXPECT_LT(shortLine, trigger);
    EXPECT_LT(trigger, held);
    EXPECT_LT(held, restored);
    EXPECT_LT(restored, released);
    EXPECT_LT(released, seen.size());
    // Sensor register 0x200 returns to 0x04 exactly three writes after the line is restored.
    EXPECT_EQ(indexOf(seen, S(0x200, 0x04), held), restored + 3);
    EXPECT_TRUE(logged(log, "wait:2000\n"));
}

// A long snap whose read brings nothing is a dropped frame, and its one
// failure of 2 s gives the snap up.
TEST_F(Ver071ORRunTest, LongSnapThatBringsNothingIsADrop) {
    DebugCapture log;
    auto& cam = camera();
    ASSERT_TRUE(cam.SetExp(2000000, false));
    // The only queued frame stalls, so the one read of the 2 s snap fails and nothing arrives.
    fake().queueFrames({FakeZlkFrameScript::failing(FakeZlkFrameScript::Fault::stall)});
    ASSERT_TRUE(cam.StartCapture(true));
    EXPECT_EQ(snapOutcome(cam), kExpFailed);
    EXPECT_TRUE(logged(log, "drop frames:1"));
    // The failed read is logged as a dropped frame, not as an empty read, and the snap ends as
    // failed.
    EXPECT_FALSE(logged(log, "nothing get"));
    EXPECT_TRUE(logged(log, "snap Exp: EXP_FAILED:1"));
}

}  // namespace ver071_test
