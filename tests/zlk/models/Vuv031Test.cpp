#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/models/ModelFixture.h"
#include "zlk/models/Camera031.h"

namespace vuv031_test {

// A 16-bit sensor write (0xA6), an FPGA write (0xBD) or a controller command, as
// the camera saw it, in order.
struct Step {
    uint8_t request;
    uint16_t reg;
    uint16_t value;
    bool operator==(const Step&) const = default;
};

class Vuv031Test : public ZlkModelFixture {
  protected:
    template <class Model>
    Model& ready(uint16_t product, bool usb3Host = true) {
        Model& camera = open<Model>(product, 1, usb3Host);
        EXPECT_TRUE(advancing([&] { return camera.InitCamera(); }));
        return camera;
    }
    CCamera031C& colour() { return ready<CCamera031C>(vuv031::kProductColour); }

    std::vector<Step> steps(size_t from = 0) {
        std::vector<Step> found;
        const std::vector<FakeZlkRequest> log = fake().requests();
        for (size_t i = from; i < log.size(); ++i) {
            found.push_back({log[i].request, log[i].value, log[i].index});
        }
        return found;
    }
    // Index of the first step from `from` on that matches.
    template <class Match>
    std::optional<size_t> find(const std::vector<Step>& seen, Match match, size_t from = 0) {
        for (size_t i = from; i < seen.size(); ++i) {
            if (match(seen[i])) {
                return i;
            }
        }
        return std::nullopt;
    }
    std::optional<size_t> findLast(const std::vector<Step>& seen, uint8_t request, uint16_t reg,
                                   uint16_t value) {
        for (size_t i = seen.size(); i-- > 0;) {
            if (seen[i] == Step{request, reg, value}) {
                return i;
            }
        }
        return std::nullopt;
    }
    // Whether a sensor write at or past register 384 (the readout program) came
    // from the `from`-th request on.
    bool programLoaded(size_t from) {
        const std::vector<Step> seen = steps(from);
        return find(seen, [](const Step& s) { return s.request == 0xA6 && s.reg >= 384; })
            .has_value();
    }
    uint16_t sensor(uint16_t reg) { return fake().sensorRegister16(reg); }
    uint16_t field(uint16_t reg, int lo, int hi) {
        return static_cast<uint16_t>((sensor(reg) >> lo) & ((1u << (hi - lo + 1)) - 1));
    }

    // Every test loads the settings of a fresh folder.
    ConfigFolder settings;
};

TEST_F(Vuv031Test, ExposureIsClampedIntoItsMicrosecondRegister) {
    auto& cam = colour();
    const struct {
        uint64_t asked;
        uint64_t stored;
    } cases[] = {{5, 16}, {100000, 64000}, {16, 16}, {33333, 33333}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        ASSERT_TRUE(cam.SetExp(c.asked, false));
        EXPECT_EQ(cam.exposureUs, c.stored);
        EXPECT_EQ(sensor(201), c.stored);
        EXPECT_FALSE(cam.longExpMode);
    }
}

// 0..15 and 16..100 take their own register pairs, in and out of HighSpeed; the
// top of the range (100) is mapped like 16..99.
TEST_F(Vuv031Test, GainTakesTheRegisterPairOfItsRange) {
    auto& cam = colour();
    const struct {
        int32_t asked;
        bool highSpeed;
        int32_t stored;
        uint16_t stage;
        uint16_t value;
    } cases[] = {
        {15, false, 15, 483, 248},   {15, true, 15, 481, 248},   {16, false, 16, 481, 128},
        {16, true, 16, 484, 128},    {-3, false, 0, 483, 128},   {99, false, 99, 481, 792},
        {100, false, 100, 481, 800}, {100, true, 100, 484, 800}, {250, false, 100, 481, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked << (c.highSpeed ? " HighSpeed" : ""));
        ASSERT_TRUE(cam.SetHighSpeedMode(c.highSpeed));
        ASSERT_TRUE(cam.SetGain(1, false));
        ASSERT_TRUE(cam.SetGain(c.asked, true));
        EXPECT_EQ(cam.gain, c.stored);
        EXPECT_TRUE(cam.autoGain);
        EXPECT_EQ(sensor(204), c.stage);
        EXPECT_EQ(sensor(205), c.value);
    }
}

TEST_F(Vuv031Test, WindowStartsOnSixteenColumnsAndTwoRowsInsideTheSensor) {
    auto& cam = colour();
    ASSERT_TRUE(cam.SetResolution(640, 480, 1, kOutput8Bit));
    ASSERT_TRUE(cam.SetStartPos(100, 51));
    EXPECT_EQ(cam.startX, 0);
    EXPECT_EQ(cam.startY, 0);
    EXPECT_EQ(sensor(256), 0 + (640 / 8 + 1) * 256);
    EXPECT_EQ(sensor(258), 479);

    ASSERT_TRUE(cam.SetResolution(320, 240, 1, kOutput8Bit));
    EXPECT_EQ(cam.startX, 160);
    EXPECT_EQ(cam.startY, 120);
    ASSERT_TRUE(cam.SetStartPos(100, 51));
    EXPECT_EQ(cam.startX, 96);
    EXPECT_EQ(cam.startY, 50);
    EXPECT_EQ(sensor(256), 96 / 8 + ((96 + 320) / 8 + 1) * 256);
    EXPECT_EQ(sensor(257), 50);
    EXPECT_EQ(sensor(258), 289);
    // Past the edge the window moves back; a negative start becomes 0.
    ASSERT_TRUE(cam.SetStartPos(630, 479));
    EXPECT_EQ(cam.startX, 320);
    EXPECT_EQ(cam.startY, 240);
    ASSERT_TRUE(cam.SetStartPos(-20, -1));
    EXPECT_EQ(cam.startX, 0);
    EXPECT_EQ(cam.startY, 0);
}

TEST_F(Vuv031Test, ResolutionRefusesWhatDoesNotFitAndSetsTheTransferAndFormat) {
    auto& cam = colour();
    ASSERT_TRUE(cam.SetResolution(320, 240, 1, kOutput8Bit));
    const struct {
        int32_t w, h, bin, type;
    } refused[] = {{648, 480, 1, 0}, {640, 482, 1, 0}, {100, 240, 1, 0},
                   {320, 241, 1, 0}, {0, 240, 1, 0},   {320, 240, 1, 5}};
    for (const auto& r : refused) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " type " << r.type);
        EXPECT_FALSE(cam.SetResolution(r.w, r.h, r.bin, r.type));
        EXPECT_EQ(cam.width, 320);
        EXPECT_EQ(cam.height, 240);
    }
    ASSERT_TRUE(cam.SetResolution(320, 240, 1, kOutputRaw16));
    EXPECT_TRUE(cam.output16Bit);
    EXPECT_EQ(fake().fpgaRegister(10), 17);
    EXPECT_EQ(fake().fpgaRegister(4) + 256 * fake().fpgaRegister(5), 320);
    EXPECT_EQ(fake().fpgaRegister(8) + 256 * fake().fpgaRegister(9), 240);
    ASSERT_TRUE(cam.SetHighSpeedMode(true));
    ASSERT_TRUE(cam.SetResolution(320, 240, 1, kOutput8Bit));
    EXPECT_FALSE(cam.output16Bit);
    EXPECT_EQ(fake().fpgaRegister(10), 0);
    ASSERT_TRUE(cam.SetHighSpeedMode(false));
    ASSERT_TRUE(cam.SetResolution(320, 240, 1, kOutput8Bit));
    EXPECT_EQ(fake().fpgaRegister(10), 1);
}

TEST_F(Vuv031Test, FrameTimeFollowsTheWindowAndTheReadout) {
    auto& cam = colour();
    ASSERT_TRUE(cam.SetHighSpeedMode(false));
    ASSERT_TRUE(cam.SetResolution(640, 480, 1, kOutput8Bit));
    // A line of 656 x 125 / 36 + 1000 = 3277 ns.
    EXPECT_EQ(cam.frameTimeUs, 1622);
    // HighSpeed: 2277 + 56 = 2333 ns.
    ASSERT_TRUE(cam.SetHighSpeedMode(true));
    EXPECT_EQ(cam.frameTimeUs, 1169);
    // A narrow window's HighSpeed line is the shortest, 1260 ns; without
    // HighSpeed, 80 x 125 / 36 + 1000 = 1277 ns.
    ASSERT_TRUE(cam.SetResolution(64, 480, 1, kOutput8Bit));
    EXPECT_EQ(cam.frameTimeUs, 654);
    ASSERT_TRUE(cam.SetHighSpeedMode(false));
    EXPECT_EQ(cam.frameTimeUs, 662);
}

// A new window's frame period (register 200) is already that of the new window,
// though the bandwidth is set before the exposure: setting the bandwidth again
// changes nothing.
TEST_F(Vuv031Test, NewWindowTakesItsOwnFramePeriod) {
    auto& cam = colour();
    ASSERT_TRUE(cam.SetResolution(640, 480, 1, kOutput8Bit));
    const uint16_t full = sensor(200);
    for (const auto& [w, h] : {std::pair{320, 240}, std::pair{640, 480}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        ASSERT_TRUE(cam.SetResolution(w, h, 1, kOutput8Bit));
        const uint16_t period = sensor(200);
        ASSERT_TRUE(cam.SetFPSPerc(cam.bandwidthPercent, cam.autoBandwidth));
        EXPECT_EQ(sensor(200), period);
        EXPECT_EQ(period == full, w == 640);
    }
}

TEST_F(Vuv031Test, WhiteBalanceOnTheColourCameraOnly) {
    auto& cam = colour();
    cam.SetWB(0, 200, true);
    EXPECT_EQ(cam.wbRed, 1);
    EXPECT_EQ(cam.wbBlue, 99);
    EXPECT_TRUE(cam.autoWhiteBalance);
    EXPECT_EQ(fake().fpgaRegister(12), 2);
    EXPECT_EQ(fake().fpgaRegister(15), 253);

    auto& mono = open<CCamera031M>(vuv031::kProductMono);
    const size_t before = requestCount(1);
    mono.SetWB(10, 20, false);
    EXPECT_EQ(requestCount(1), before);
    EXPECT_FALSE(mono.capabilities.wbRed);
    EXPECT_TRUE(mono.capabilities.rgb24);
}

TEST_F(Vuv031Test, TemperatureKeepsTheLastGoodReading) {
    auto& cam = colour();
    const struct {
        std::vector<uint8_t> reply;
        float celsius;
    } cases[] = {{{0x00, 0x19}, 25.0f}, {{0x00, 0xF0}, -16.0f}, {{0x00, 0x00}, -16.0f}};
    for (const auto& c : cases) {
        fake().setReply(0xB3, c.reply);
        EXPECT_FLOAT_EQ(cam.GetTemperature(), c.celsius);
    }
}

// InitCamera on a USB 3 host loads the normal program and runs the stream (FPGA
// 0 = 1); switching HighSpeed stops the readout and the FPGA, reloads the
// mode's program and timing, and starts both again.
TEST_F(Vuv031Test, HighSpeedReloadsTheReadoutProgramBetweenStopAndStart) {
    auto& cam = colour();
    EXPECT_EQ(fake().fpgaRegister(0), 1);
    EXPECT_EQ(field(192, 0, 0), 1);
    EXPECT_EQ(sensor(199), 72);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        const size_t before = requestCount();
        ASSERT_TRUE(cam.SetHighSpeedMode(on));
        EXPECT_EQ(cam.highSpeed, on);
        const std::vector<Step> seen = steps(before);
        const auto stop = find(seen, [](const Step& s) { return s == Step{0xBD, 0, 17}; });
        const auto program =
            find(seen, [](const Step& s) { return s.request == 0xA6 && s.reg >= 384; });
        const auto start = find(seen, [](const Step& s) { return s == Step{0xBD, 0, 1}; });
        const auto exposure =
            find(seen, [](const Step& s) { return s.request == 0xA6 && s.reg == 201; });
        ASSERT_TRUE(stop && program && start && exposure);
        EXPECT_LT(*stop, *program);
        EXPECT_LT(*program, *exposure);
        EXPECT_LT(*exposure, *start);
        EXPECT_EQ(field(192, 0, 0), 1);
        EXPECT_EQ(field(192, 2, 3), on ? 3 : 0);
        EXPECT_EQ(field(220, 8, 14), on ? 58 : 57);
        EXPECT_EQ(field(221, 0, 6), on ? 77 : 74);
        EXPECT_EQ(fake().fpgaRegister(0), 1);
        EXPECT_EQ(sensor(204), on ? 484 : 481);
    }
}

// On a USB 2 host the mode is stored but no program is loaded, and the FPGA
// stream stays idle after InitCamera; the bandwidth is that host's.
TEST_F(Vuv031Test, UsbTwoHostLoadsNoHighSpeedProgram) {
    auto& cam = ready<CCamera031C>(vuv031::kProductColour, false);
    EXPECT_EQ(fake().fpgaRegister(0), 16);
    EXPECT_EQ(cam.bandwidthPercent, 80);
    const size_t before = requestCount();
    EXPECT_FALSE(cam.SetHighSpeedMode(true));
    EXPECT_TRUE(cam.highSpeed);
    EXPECT_FALSE(programLoaded(before));
    // 43 MB/s over 656 x 480 is 136 frames a second: 1e8 / 136 / 80 - 50.
    EXPECT_FALSE(cam.SetHighSpeedMode(false));
    ASSERT_TRUE(cam.SetResolution(640, 480, 1, kOutput8Bit));
    ASSERT_TRUE(cam.SetFPSPerc(80, false));
    EXPECT_EQ(sensor(200), 9141);
    cam.cmosClock = 71;
    EXPECT_FALSE(cam.SetFPSPerc(80, false));
}

// The sensor is powered down while the handle is still open: its writes reach
// the camera, and then the handle closes.
TEST_F(Vuv031Test, CloseCameraPowersTheSensorDownFirst) {
    auto& cam = colour();
    const size_t before = requestCount();
    cam.CloseCamera();
    EXPECT_EQ(fake().device().openHandles(), 0);
    EXPECT_TRUE(find(steps(before), [](const Step& s) { return s.request == 0xA6; }));
    EXPECT_EQ(field(192, 0, 0), 0);
    EXPECT_EQ(sensor(10) & 0xFFF, 0x999);
    EXPECT_EQ(field(112, 0, 2), 0);
    EXPECT_EQ(field(32, 0, 0), 0);
}

// A capture run stops the stream with the controller's command first and ends
// it with the controller's command last; the FPGA stays at 17 between runs.
TEST_F(Vuv031Test, CaptureRunsStartAndEndTheStreamInTheSensorsOrder) {
    auto& cam = colour();
    ASSERT_TRUE(cam.SetResolution(640, 480, 1, kOutput8Bit));
    const size_t before = requestCount();
    ASSERT_TRUE(cam.StartCapture(true));
    ASSERT_EQ(snapOutcome(cam), kExpSuccess);
    const std::vector<Step> seen = steps(before);
    const auto bitWrite = [](const Step& s) { return s.request == 0xA6 && s.reg == 192; };
    const auto firstStop = find(seen, [](const Step& s) { return s.request == 0xAA; });
    const auto firstStart = find(seen, [](const Step& s) { return s.request == 0xA9; });
    ASSERT_TRUE(firstStop && firstStart);
    // Start of the run: 0xAA, readout off, FPGA 17; then 0xA9, readout on, FPGA 1.
    const auto stopBit = find(seen, bitWrite, *firstStop);
    ASSERT_TRUE(stopBit);
    EXPECT_EQ(seen[*stopBit].value & 1, 0);
    EXPECT_EQ(seen.at(*stopBit + 1), (Step{0xBD, 0, 17}));
    const auto startBit = find(seen, bitWrite, *firstStart);
    ASSERT_TRUE(startBit);
    EXPECT_EQ(seen[*startBit].value & 1, 1);
    EXPECT_EQ(seen.at(*startBit + 1), (Step{0xBD, 0, 1}));
    // End of the run: readout off, FPGA 17, then 0xAA.
    const auto lastStop = findLast(seen, 0xBD, 0, 17);
    ASSERT_TRUE(lastStop);
    EXPECT_GT(*lastStop, *startBit);
    EXPECT_EQ(seen.at(*lastStop - 1).reg, 192);
    EXPECT_EQ(seen.at(*lastStop - 1).value & 1, 0);
    EXPECT_EQ(seen.at(*lastStop + 1).request, 0xAA);
    EXPECT_FALSE(fake().streaming());
}

// The automatic exposure's own limit is 0 s on this model, yet a dark frame
// raises the exposure (up to the model's 64 ms).
TEST_F(Vuv031Test, DarkFrameRaisesTheAutomaticExposure) {
    auto& cam = colour();
    EXPECT_EQ(cam.autoExpMaxSec, 0);
    ASSERT_TRUE(cam.SetResolution(640, 480, 1, kOutput8Bit));
    ASSERT_TRUE(cam.SetGain(50, false));
    ASSERT_TRUE(cam.SetExp(10000, true));
    const std::vector<uint8_t> dark(640 * 480, 0);
    cam.AutoExpGain(reinterpret_cast<const uint16_t*>(dark.data()));
    EXPECT_GT(cam.exposureUs, 10000u);
    ASSERT_TRUE(cam.SetExp(60000, true));
    cam.AutoExpGain(reinterpret_cast<const uint16_t*>(dark.data()));
    EXPECT_EQ(cam.exposureUs, 64000u);
    EXPECT_EQ(sensor(201), 64000);
}

}  // namespace vuv031_test
