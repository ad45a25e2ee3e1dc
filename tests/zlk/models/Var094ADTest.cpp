/*
 * Checks the Var094AD model, CCamera094C on a fake device, through LargeColourFixture. It covers
 * the power-up writes and the defaults they leave, and the register sets and FPGA values that
 * switching hardware bin 3 sends. It also checks the frame timing and shortest line of each
 * readout, and that high-speed mode and one camera's binning change nothing else. Most tests take
 * requestCount() just before the call under test, so only that call's writes are compared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tests/zlk/models/LargeColourFixture.h"
#include "zlk/models/Camera094.h"

namespace var094_test {

using namespace std::chrono_literals;

class Var094ADTest : public LargeColourFixture {
  protected:
    CCamera094C& camera(int32_t type = kOutput8Bit) {
        return LargeColourFixture::camera<kVar094AD>(type);
    }
};

// The tests run as several suites, each a test process of its own, so that
// the large sensor's set-ups spread over the cores.
class Var094ADBinTest : public Var094ADTest {};

TEST_F(Var094ADTest, PowerUpSetReachesTheCameraVerbatim) {
    auto& cam = open<CCamera094C>(var094::kProductId, 1, true, kFake);
    // Read before initWrites runs the set-up, so the checks below can show that the set-up leaves
    // the cooler's DA limits as they were.
    const CCameraCool::CoolerState before = cam.Cooler();
    const std::vector<W> seen = initWrites(cam);
    std::vector<W> expected = tableWrites(var094::kPowerUpSet, var094::kPowerUpSet.size());
    // The whole power-up set is followed by three FPGA writes; head() trims the seen writes to the
    // expected length, so later traffic is not compared.
    expected.insert(expected.end(), {F(0, 0), F(0, 49), F(10, 1)});
    EXPECT_EQ(head(seen, expected.size()), expected);
    // No cooler-table limit at set-up; the cooler stays off.
    EXPECT_EQ(cam.Cooler().daMin, before.daMin);
    EXPECT_EQ(cam.Cooler().daMax, before.daMax);
    EXPECT_FALSE(cam.coolerOn);
    EXPECT_EQ(cam.coolPowerPercent, 0.0f);
    EXPECT_TRUE(cam.capabilities.antiDewHeater);
    EXPECT_FALSE(cam.capabilities.highSpeed);
    EXPECT_EQ(cam.lineLength, 858);
}

TEST_F(Var094ADBinTest, ReadoutSetsFollowHardwareBinThree) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(2456, 1000, 3, kOutput8Bit));
    size_t from = requestCount();
    ASSERT_TRUE(cam.SetHardwareBin(true));
    EXPECT_TRUE(sentWhole(writes(0, from), var094::kBin3Set));
    EXPECT_EQ(fake().fpgaRegister(6), 0);
    EXPECT_EQ(fake().fpgaRegister(10), 0);
    // Under hardware bin the frame is the delivered window itself, one byte per pixel at 8 bits:
    // 2456 x 1000 bytes.
    EXPECT_EQ(usb3FrameBytes(cam), size_t{2456} * 1000);
    size_t streamFrom = requestCount();
    advancing([&] {
        cam.StartSensorStream();
        return true;
    });
    // The first write of a stream start is sensor register 0x200, and its value tells the readouts
    // apart: 0x54 under bin 3, 0x04 in the normal readout.
    EXPECT_EQ(writes(0, streamFrom).front(), S(0x200, 0x54));

    from = requestCount();
    ASSERT_TRUE(cam.SetHardwareBin(false));
    EXPECT_TRUE(sentWhole(writes(0, from), var094::kNormalSet));
    EXPECT_EQ(fake().fpgaRegister(6), 3);
    EXPECT_EQ(fake().fpgaRegister(10), 1);
    streamFrom = requestCount();
    advancing([&] {
        cam.StartSensorStream();
        return true;
    });
    EXPECT_EQ(writes(0, streamFrom).front(), S(0x200, 0x04));
}

// Under hardware bin 3 the sensor reads two rows for each row delivered.
TEST_F(Var094ADBinTest, HardwareBinThreeAtHeightThousandReadsTwoThousandRows) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetResolution(2456, 1000, 3, kOutput8Bit));
    ASSERT_TRUE(cam.SetHardwareBin(true));
    ASSERT_TRUE(cam.SetExp(1000, false));
    // One line's time in microseconds at the 20250 clock: 858 x 1000 / 20250 is about 42.37, so
    // 2013 lines give a frame of about 85,290 us.
    const float lineUs = static_cast<float>(cam.lineLength) * 1000.0f / 20250.0f;
    EXPECT_EQ(cam.frameTimeUs, static_cast<int32_t>(2013 * lineUs));
    // Two sensor rows per delivered row plus 14 gives 2 x 1000 + 14 = 2014; the normal readout
    // reads all 3000 rows for the software bin, giving 3014.
    EXPECT_EQ(fpgaWide(16, 3), 2014);
    EXPECT_EQ(fpgaWide(8, 2), 1000);
    EXPECT_EQ(fpgaWide(4, 2), 2456);
    EXPECT_EQ(sensorWide(0x20A, 2), 1002);
    ASSERT_TRUE(cam.SetHardwareBin(false));
    ASSERT_TRUE(cam.SetExp(1000, false));
    EXPECT_EQ(fpgaWide(16, 3), 3014);
    EXPECT_EQ(fpgaWide(8, 2), 3000);
}

TEST_F(Var094ADTest, HighSpeedOnlyStores) {
    auto& cam = camera();
    for (bool hardwareBin3 : {false, true}) {
        ASSERT_TRUE(cam.SetResolution(2456, 1000, 3, kOutput8Bit));
        ASSERT_TRUE(cam.SetHardwareBin(hardwareBin3));
        for (bool on : {true, false}) {
            const size_t from = requestCount();
            ASSERT_TRUE(cam.SetHighSpeedMode(on));
            EXPECT_EQ(cam.highSpeed, on);
            EXPECT_EQ(requestCount(), from);
        }
    }
}

// Both windows ask for a shorter line than their readout allows. The bandwidth
// log's frame rate counts the delivered rows plus 14: under hardware bin 3 at
// height 1000 that is 1014 lines of 240, not the sensor's 2014.
TEST_F(Var094ADBinTest, ShortestLineFollowsHardwareBinThree) {
    auto& cam = camera();
    struct Case {
        bool hardwareBin3;
        int32_t minLine;
        const char* log;
    };
    // The last case repeats the first, so going back from the normal readout must bring the
    // shorter line back. Worked rates: 20250000 / (240 x 1014) = 83.21 fps and 20250000 / (858 x
    // 3014) = 7.83 fps.
    for (const Case& c : std::vector<Case>{{true, 240, "clk:20250 fps:83.21 size:204.36 "},
                                           {false, 858, "clk:20250 fps:7.83 size:173.09 "},
                                           {true, 240, "clk:20250 fps:83.21 size:204.36 "}}) {
        SCOPED_TRACE(c.hardwareBin3);
        ASSERT_TRUE(cam.SetResolution(2456, 1000, 3, kOutput8Bit));
        ASSERT_TRUE(cam.SetHardwareBin(c.hardwareBin3));
        DebugCapture log;
        ASSERT_TRUE(cam.SetFPSPerc(100, false));
        EXPECT_EQ(cam.MinLineLength(), c.minLine);
        EXPECT_EQ(cam.lineLength, c.minLine);
        EXPECT_EQ(fpgaWide(19, 2), c.minLine);
        EXPECT_TRUE(logged(log, c.log));
    }
}

TEST_F(Var094ADTest, StartRowIsTwentyFourBelowInBothReadouts) {
    auto& cam = camera();
    ASSERT_TRUE(cam.SetHardwareBin(false));
    ASSERT_TRUE(cam.SetResolution(1000, 800, 3, kOutput8Bit));
    ASSERT_TRUE(cam.SetStartPos(100, 101));
    // The sensor's start row 124 is the requested 100 plus 24 in both readouts, while the FPGA's
    // start drops to 34 under bin 3.
    EXPECT_EQ(fpgaWide(2, 2), 100);
    EXPECT_EQ(sensorWide(0x208, 2), 124);
    ASSERT_TRUE(cam.SetHardwareBin(true));
    ASSERT_TRUE(cam.SetStartPos(100, 101));
    EXPECT_EQ(fpgaWide(2, 2), 34);
    EXPECT_EQ(sensorWide(0x208, 2), 124);
}

TEST_F(Var094ADBinTest, HardwareBinThreeOnOneCameraLeavesTheOthersShortestLine) {
    auto& first = camera();
    auto& second = camera();
    ASSERT_TRUE(second.SetResolution(2456, 1000, 3, kOutput8Bit));
    ASSERT_TRUE(second.SetHardwareBin(true));
    EXPECT_EQ(second.MinLineLength(), 240);
    ASSERT_TRUE(first.SetFPSPerc(100, false));
    // The binned camera's shortest line stays its own; the first camera, still in the normal
    // readout, gets 858 at full bandwidth.
    EXPECT_EQ(first.MinLineLength(), 858);
    EXPECT_EQ(first.lineLength, 858);
}

TEST_F(Var094ADTest, LongExposureHoldsItsShortLineOnTheManualClock) {
    auto& cam = camera();
    expectLongExposure(cam, 1000000, 200ms, 1010ms);
    expectLongExposure(cam, 3000000, 200ms, 3010ms);
}

}  // namespace var094_test
