#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tests/testsupport/SteppingClock.h"
#include "tests/zlk/ZlkCameraFixture.h"

// The automatic exposure, gain and white balance steps on frames of known
// brightness, with a generator that always gives 0, and the thread that runs
// them for fast frames.

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using zlk_test::kTestColour;
using zlk_test::kTestMono;
using zlk_test::TestModelCamera;

struct AutoCase {
    const char* name;
    uint8_t value;  // every sample of the 8-bit frame
    int32_t bin;
    bool hardwareBin;
    bool autoExposure;
    bool autoGain;
    uint64_t exposureUs;
    int32_t gain;
    int32_t autoGainMax;
    std::vector<uint64_t> exposures;  // what SetExp was given
    std::vector<int32_t> gains;       // what SetGain was given
};

// Gain range 0..500: small step 5, large step 10. Target 100, tolerance 15.
const AutoCase kAutoCases[] = {
    // mean + 1 = 100: on target.
    {"onTarget", 99, 1, false, true, true, 50000, 100, 400, {}, {}},
    // Software bin 2 scales the mean by 4 (400, at most 255): too bright.
    {"softBinScales",
     99,
     2,
     false,
     true,
     false,
     200000,
     100,
     400,
     {200000 - 155 * 200000 / 400},
     {}},
    // Hardware bin 2: no scaling.
    {"hardBinDoesNot", 99, 2, true, true, false, 200000, 100, 400, {}, {}},
    // Mean 85 is within the tolerance; 84 is too dark.
    {"edgeInside", 84, 1, false, true, false, 200000, 100, 400, {}, {}},
    {"edgeOutside", 83, 1, false, true, false, 200000, 100, 400, {200000 + 16 * 200000 / 200}, {}},
    // Gain only: the large step, capped at the automatic maximum.
    {"gainOnlyStep", 20, 1, false, false, true, 50000, 100, 400, {}, {110}},
    {"gainOnlyCapped", 20, 1, false, false, true, 50000, 395, 400, {}, {400}},
    // Both, long exposure, gain at its maximum: the exposure rises.
    {"bothAtMaxGain",
     49,
     1,
     false,
     true,
     true,
     200000,
     400,
     400,
     {200000 + 50 * 200000 / 200},
     {400}},
    // Both, long exposure, gain below: small step, then large step.
    {"bothBelowMax", 49, 1, false, true, true, 200000, 100, 400, {}, {105, 115}},
    // Both, short exposure: gain, exposure, gain again.
    {"bothShort",
     49,
     1,
     false,
     true,
     true,
     50000,
     100,
     400,
     {50000 + 50 * 50000 / 200},
     {105, 110}},
    // Very short exposure (register 2): a near miss leaves the exposure alone...
    {"dampedNear", 70, 1, false, true, false, 200, 100, 400, {}, {}},
    // ...a far one does not (mean 50 <= 100 - 30).
    {"dampedFar", 49, 1, false, true, false, 200, 100, 400, {200 + 50 * 200 / 200}, {}},
    // Register 1 needs 45 off: 40 is not enough.
    {"dampedRegister1", 59, 1, false, true, false, 150, 100, 400, {}, {}},
    // Too bright, gain only: a small step down.
    {"brightGainOnly", 200, 1, false, false, true, 50000, 100, 400, {}, {95}},
    // Too bright, both, short exposure: exposure down, gain down twice at register 2.
    {"brightShortBoth",
     254,
     1,
     false,
     true,
     true,
     250,
     100,
     400,
     {250 - 155 * 250 / 400},
     {95, 90}},
};

class AutoExpGainTest : public testing::TestWithParam<AutoCase> {};

TEST_P(AutoExpGainTest, Step) {
    const AutoCase& c = GetParam();
    TestModelCamera camera(kTestMono);
    camera.SetRandomSource([] { return 0u; });
    camera.hardwareBin = c.hardwareBin;
    ASSERT_TRUE(camera.SetResolution(64 / c.bin, 48 / c.bin, c.bin, kOutput8Bit));
    ASSERT_TRUE(camera.SetExp(c.exposureUs, c.autoExposure));
    ASSERT_TRUE(camera.SetGain(c.gain, c.autoGain));
    camera.autoGainMax = c.autoGainMax;
    const size_t exposuresBefore = camera.exposures().size();
    const size_t gainsBefore = camera.gains().size();

    const std::vector<uint8_t> frame(64 * 48, c.value);
    camera.AutoExpGain(reinterpret_cast<const uint16_t*>(frame.data()));

    const auto exposures = camera.exposures();
    const auto gains = camera.gains();
    EXPECT_EQ(std::vector<uint64_t>(exposures.begin() + exposuresBefore, exposures.end()),
              c.exposures);
    std::vector<int32_t> given;
    for (size_t i = gainsBefore; i < gains.size(); ++i) {
        given.push_back(gains[i].first);
        EXPECT_EQ(gains[i].second, c.autoGain);
    }
    EXPECT_EQ(given, c.gains);
}

INSTANTIATE_TEST_SUITE_P(Frames, AutoExpGainTest, testing::ValuesIn(kAutoCases),
                         [](const testing::TestParamInfo<AutoCase>& info) {
                             return info.param.name;
                         });

TEST(AutoExpGainWideTest, LongExposuresAndHighLimitsDoNotWrap) {
    TestModelCamera camera(kTestMono);
    camera.SetRandomSource([] { return 0u; });
    camera.destBrightness = 160;
    camera.autoExpMaxSec = 2000;
    ASSERT_TRUE(camera.SetExp(30'000'000, true));
    const std::vector<uint8_t> dark(64 * 48, 0);
    camera.AutoExpGain(reinterpret_cast<const uint16_t*>(dark.data()));
    // 159 x 30 s overflows 32 bits.
    EXPECT_EQ(camera.exposureUs, 30'000'000u + 159ull * 30'000'000u / 200);

    // The limit in seconds caps the rise.
    camera.autoExpMaxSec = 40;
    camera.AutoExpGain(reinterpret_cast<const uint16_t*>(dark.data()));
    EXPECT_EQ(camera.exposureUs, 40'000'000u);
}

// A limit below a second (0 s for models whose exposures end sooner) still
// lets a dark frame raise the exposure, up to 1 s; a limit of a second or more
// is kept as it is.
TEST(AutoExpGainWideTest, RiseLimitIsAtLeastOneSecond) {
    TestModelCamera camera(kTestMono);
    camera.SetRandomSource([] { return 0u; });
    ASSERT_TRUE(camera.SetResolution(64, 48, 1, kOutput8Bit));
    const std::vector<uint8_t> dark(64 * 48, 0);
    const struct {
        int32_t limitSec;
        uint64_t from;
        uint64_t to;
    } cases[] = {
        {0, 10000, 10000 + 99 * 10000 / 200},
        {0, 900000, 1000000},
        {-5, 900000, 1000000},
        {1, 900000, 1000000},
        {2, 1900000, 2000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limitSec << " s from " << c.from);
        camera.autoExpMaxSec = c.limitSec;
        ASSERT_TRUE(camera.SetExp(c.from, true));
        camera.AutoExpGain(reinterpret_cast<const uint16_t*>(dark.data()));
        EXPECT_EQ(camera.exposureUs, c.to);
    }
}

TEST(AutoExpGainWideTest, SixteenBitFramesUseTheHighByteUnlessTheModelSaysLow) {
    for (const bool low : {false, true}) {
        ZlkModelInfo model = kTestMono;
        model.autoSamplesLowByte = low;
        TestModelCamera camera(model);
        camera.SetRandomSource([] { return 0u; });
        ASSERT_TRUE(camera.SetResolution(64, 48, 1, kOutputRaw16));
        ASSERT_TRUE(camera.SetExp(200000, true));
        // High byte 99 (on target), low byte 10 (too dark).
        const std::vector<uint16_t> frame(64 * 48, 99 * 256 + 10);
        camera.AutoExpGain(frame.data());
        EXPECT_EQ(camera.exposureUs != 200000u, low) << low;
    }
}

// The step reads the frame as the capture delivers it: the output size for a
// bin the sensor does itself (hardware bin 4 only halves it, so the frame is
// twice the output size), bin times the output size for software bins. The
// frame here is exactly that big and bright only in the rows the step samples,
// so a step that takes another size reads dark rows (or beyond the frame); the
// brightness puts the scaled mean on target.
TEST(AutoExpGainWideTest, TheFrameIsReadInTheGeometryOfItsBinning) {
    const struct {
        int32_t bin;
        bool hardwareBin;
        int32_t width;  // the output's; its height is 3/4 of it
        int32_t rawWidth;
        uint8_t value;  // mean + 1, scaled by the bin, is 100 or near
    } cases[] = {
        {2, true, 32, 32, 99},   // hardware bin 2: the output size, unscaled
        {3, true, 16, 16, 99},   // hardware bin 3: likewise
        {4, true, 16, 32, 24},   // hardware bin 4: binned 2 x 2 only, the mean x 4
        {2, false, 32, 64, 24},  // software bin 2: the mean x 4
        {4, false, 16, 64, 5},   // software bin 4: the mean x 16 (96)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bin " << c.bin << (c.hardwareBin ? " hardware" : ""));
        TestModelCamera camera(kTestMono);
        camera.SetRandomSource([] { return 0u; });
        camera.hardwareBin = c.hardwareBin;
        ASSERT_TRUE(camera.SetResolution(c.width, c.width * 3 / 4, c.bin, kOutput8Bit));
        ASSERT_TRUE(camera.SetExp(200000, true));
        const size_t before = camera.exposures().size();
        const int32_t rawHeight = c.rawWidth * 3 / 4;
        std::vector<uint8_t> frame(static_cast<size_t>(c.rawWidth * rawHeight), 0);
        for (int32_t y = rawHeight / 5; y <= 4 * rawHeight / 5; ++y) {
            std::fill_n(frame.begin() + y * c.rawWidth, c.rawWidth, c.value);
        }
        camera.AutoExpGain(reinterpret_cast<const uint16_t*>(frame.data()));
        EXPECT_EQ(camera.exposures().size(), before) << "the step found the frame off target";
    }
}

// Gain steps are hundredths and fiftieths of the model's gain range, whatever
// its minimum; stepping down in both modes stops at 1 even where the model's
// minimum is 0.
TEST(AutoExpGainWideTest, GainStepsFollowTheRangeAndStopAtOne) {
    const struct {
        const char* name;
        int32_t gainMin;
        int32_t gainMax;
        uint8_t value;
        bool autoExposure;
        uint64_t exposureUs;
        int32_t gain;
        std::vector<int32_t> gains;
    } cases[] = {
        // Range 100..600: steps 5 and 10.
        {"darkGainOnly", 100, 600, 20, false, 50000, 200, {210}},
        {"brightGainOnly", 100, 600, 200, false, 50000, 200, {195}},
        {"darkBoth", 100, 600, 49, true, 200000, 200, {205, 215}},
        // Range 0..500 near its minimum: both modes stop at 1, the gain-only step
        // asks for what the subtraction gives (the model clamps it).
        {"brightBothAtMinimum", 0, 500, 254, true, 250, 3, {1, 1}},
        {"brightGainOnlyAtMinimum", 0, 500, 200, false, 50000, 3, {-2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZlkModelInfo model = kTestMono;
        model.limits.gainMin = c.gainMin;
        model.limits.gainMax = c.gainMax;
        TestModelCamera camera(model);
        camera.SetRandomSource([] { return 0u; });
        ASSERT_TRUE(camera.SetResolution(64, 48, 1, kOutput8Bit));
        ASSERT_TRUE(camera.SetExp(c.exposureUs, c.autoExposure));
        ASSERT_TRUE(camera.SetGain(c.gain, true));
        camera.autoGainMax = c.gainMax;
        const size_t before = camera.gains().size();
        const std::vector<uint8_t> frame(64 * 48, c.value);
        camera.AutoExpGain(reinterpret_cast<const uint16_t*>(frame.data()));
        const auto gains = camera.gains();
        std::vector<int32_t> given;
        for (size_t i = before; i < gains.size(); ++i) {
            given.push_back(gains[i].first);
        }
        EXPECT_EQ(given, c.gains);
    }
}

TEST(AutoWhiteBalanceTest, GreyChangesNothingAndAColourCastIsCorrected) {
    TestModelCamera camera(kTestColour);
    camera.SetWB(50, 50, true);
    const size_t before = camera.whiteBalances().size();
    // A grey frame with a little texture, so that every channel has weight.
    std::vector<uint8_t> grey(64 * 48);
    for (size_t i = 0; i < grey.size(); ++i) {
        grey[i] = static_cast<uint8_t>(100 + (i / 64 % 2) * 2 + i % 4 / 2 * 2);
    }
    camera.AutoWB(grey.data());
    EXPECT_EQ(camera.whiteBalances().size(), before);

    // Red sites (even row, even column) at half the others: red goes up.
    std::vector<uint8_t> cast = grey;
    for (size_t y = 0; y < 48; y += 2) {
        for (size_t x = 0; x < 64; x += 2) {
            cast[y * 64 + x] /= 2;
        }
    }
    camera.AutoWB(cast.data());
    ASSERT_EQ(camera.whiteBalances().size(), before + 1);
    EXPECT_GT(camera.wbRed, 90);
    EXPECT_NEAR(camera.wbBlue, 50, 2);

    // Mono sensors have no white balance step.
    TestModelCamera mono(kTestMono);
    const size_t monoBefore = mono.whiteBalances().size();
    mono.AutoWB(cast.data());
    EXPECT_EQ(mono.whiteBalances().size(), monoBefore);
}

class AutoThreadTest : public ZlkCameraFixture {
  protected:
    // Runs the automatic-exposure thread alone (as if a capture ran) with the
    // automatic gain on, offers it one dark frame and steps the clock through
    // `steps` slices of 10 ms; true when the gain was stepped. Right after the
    // offer the frame's buffer is filled bright, as the capture reads the next
    // frame into it at once: the step must see the frame as offered.
    bool threadStepsGain(uint64_t exposureUs, int steps) {
        const auto stepping = installSteppingClock(environment.clock());
        Camera& cam = openAndInit(kTestMono);
        cam.SetRandomSource([] { return 0u; });
        EXPECT_TRUE(cam.SetExp(exposureUs, false));
        cam.autoGain = true;
        const size_t before = cam.gains().size();
        cam.captureRunning = true;
        cam.startAutoControlThr();
        EXPECT_TRUE(stepping->waitForSleeps(1, 1));
        std::vector<uint8_t> frame(64 * 48, 10);
        const int32_t gainBefore = cam.gain;
        cam.OfferAutoFrame(frame.data(), frame.size());
        std::fill(frame.begin(), frame.end(), uint8_t{250});
        for (int step = 0; step < steps; ++step) {
            EXPECT_TRUE(stepping->step(10ms));
        }
        const std::vector<std::pair<int32_t, bool>> gains = cam.gains();
        const bool stepped = gains.size() > before;
        // A dark frame raises the gain.
        EXPECT_TRUE(!stepped || gains.back().first > gainBefore);
        cam.captureRunning = false;
        cam.stopAutoControlThr();
        unplug();
        return stepped;
    }
};

// A frame offered to the thread is copied into its buffer only as far as the
// buffer goes, however long the frame.
TEST_F(AutoThreadTest, AnOfferLongerThanTheBufferIsCutToIt) {
    const auto stepping = installSteppingClock(environment.clock());
    Camera& cam = openAndInit(kTestMono);
    cam.SetRandomSource([] { return 0u; });
    ASSERT_TRUE(cam.SetExp(5000, false));
    cam.autoGain = true;
    const size_t before = cam.gains().size();
    cam.captureRunning = true;
    cam.startAutoControlThr();
    ASSERT_TRUE(stepping->waitForSleeps(1, 1));
    // The buffer holds a full frame of 16-bit samples; the offer is longer.
    const size_t bufferBytes = static_cast<size_t>(cam.maxWidth * cam.maxHeight * 2);
    const std::vector<uint8_t> frame(bufferBytes + 4096, 10);
    cam.OfferAutoFrame(frame.data(), frame.size());
    for (int step = 0; step < 20; ++step) {
        EXPECT_TRUE(stepping->step(10ms));
    }
    // The dark frame, copied, raised the gain.
    EXPECT_GT(cam.gains().size(), before);
    cam.captureRunning = false;
    cam.stopAutoControlThr();
    unplug();
}

TEST_F(AutoThreadTest, FastFramesAreSteppedSlowOnesNever) {
    // The first step comes after 200 ms.
    EXPECT_FALSE(threadStepsGain(5000, 19));
    EXPECT_TRUE(threadStepsGain(5000, 20));
    // 150 ms frames are the capture routine's to step.
    EXPECT_FALSE(threadStepsGain(150000, 150));
}

}  // namespace
