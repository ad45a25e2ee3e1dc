/*
 * Checks the colour model-120 driver through the Zur120 fixture: white balance limits and how red
 * and blue follow the gain, the gain's writes to the colour gain registers, and the colour
 * capabilities beside the timings it keeps.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/zlk/models/Zur120Fixture.h"

namespace {

using Reg = Zur120Fixture::Write;

class Vir120IDTest : public Zur120Fixture {
  protected:
    CCamera120C& colour() { return ready<CCamera120C>(zur120::kProductColour); }
};

TEST_F(Vir120IDTest, SetWBClampsAndScalesRedAndBlueFromTheGain) {
    auto& camera = colour();
    ASSERT_TRUE(camera.SetGain(60, false));
    const size_t before = requestCount();
    // Red 0 rises to 1 and blue 200 falls to 100; each is written as its share of d over 55, so at
    // gain 60 blue is 100 x 56 / 55 = 101.
    camera.SetWB(0, 200, true);
    EXPECT_EQ(camera.wbRed, 1);
    EXPECT_EQ(camera.wbBlue, 100);
    EXPECT_TRUE(camera.autoWhiteBalance);
    // d = 56 at gain 60.
    EXPECT_EQ(writes(before), (std::vector<Reg>{{0x305A, 56 / 55}, {0x3058, 100 * 56 / 55}}));
}

TEST_F(Vir120IDTest, SetGainGoesToTheFourColourGains) {
    auto& camera = colour();
    camera.SetWB(52, 95, false);
    struct Case {
        int32_t gain;
        uint16_t range;
        uint16_t d;
        uint16_t red;
        uint16_t blue;
    };
    // Above 47 the colour sensor stays on 2g - 64; red and blue are 52 and 95
    // fifty-fifths of d.
    const std::vector<Case> cases{
        {60, 0x1330, 56, 52, 96}, {20, 0x1310, 40, 37, 69},     {5, 0x1300, 42, 39, 72},
        {40, 0x1320, 48, 45, 82}, {100, 0x1330, 136, 128, 234},
    };
    // At gain 60, d = 2 x 60 - 64 = 56, red is 52 x 56 / 55 = 52 and blue 95 x 56 / 55 = 96, with
    // 0x30B0 holding the range.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        const size_t before = requestCount();
        EXPECT_TRUE(camera.SetGain(c.gain, false));
        EXPECT_EQ(writes(before), (std::vector<Reg>{{0x30B0, c.range},
                                                    {0x3056, c.d},
                                                    {0x305C, c.d},
                                                    {0x305A, c.red},
                                                    {0x3058, c.blue}}));
    }
    EXPECT_EQ(fake().sensorRegister16(0x305E), 0) << "no global gain on the colour sensor";
}

TEST_F(Vir120IDTest, OffersColourAndKeepsTheMonoTimings) {
    auto& camera = colour();
    EXPECT_EQ(camera.bayerPattern, 2);
    EXPECT_TRUE(kVir120ID.info.capabilities.wbRed);
    EXPECT_TRUE(kVir120ID.info.capabilities.rgb24);
    EXPECT_FALSE(kZur120AR.info.capabilities.wbRed);
    EXPECT_EQ(camera.cmosClock, 50);
    EXPECT_EQ(camera.lineLength, 1854);
}

}  // namespace
