/*
 * Tests for the FITSImage sky painters (noise, stars, the eclipsed sun and blur) on frames built
 * with the SyntheticFrames helpers. Each test builds a frame, calls one painter and reads samples
 * back through gray() or sampleAt. Because the draws are random, the tests assert bounds and
 * statistics. Some painter state outlives a call: the eclipse test depends on a step that each
 * randomSun(true) advances and randomSun(false) restarts, and the thread test depends on each new
 * thread drawing a different sky.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "image/FITSImage.h"
#include "tests/image/SyntheticFrames.h"
#include "tests/testsupport/TestThread.h"

// The painters draw from the C library generator: these tests check bounds and
// statistics of the draws, never particular values.

namespace {

// Bounds of the halo a sun painted at (x, y) adds at (row, column): the painting
// position is x - 0.5 plus a jitter of 0 to 0.2.
std::pair<int, int> haloBounds(double x, double y, int row, int column) {
    // Corner jitters of -0.5 and -0.3 on each axis give the extreme squared distances. For
    // example, at (640, 480) seen from row 480, column 840, the squared distance runs from about
    // 40120 to 40200.
    double nearest = INFINITY;
    double farthest = 0;
    for (const double jx : {-0.5, -0.3}) {
        for (const double jy : {-0.5, -0.3}) {
            const double m = std::pow(x + jx - column, 2) + std::pow(y + jy - row, 2);
            nearest = std::min(nearest, m);
            farthest = std::max(farthest, m);
        }
    }
    // A larger distance gives a weaker halo, so the farthest corner sets the lower bound: about
    // 8976 to 9049 in the example.
    return {static_cast<int>(500000 * std::exp(-farthest / 10000)),
            static_cast<int>(500000 * std::exp(-nearest / 10000))};
}

}  // namespace

TEST(SyntheticSky, ReplacingNoiseLiesWithinOneBaseLevelAndSetsTheHotColumn) {
    const auto image = flatFrame(640, 480, 30000);
    image->randomNoise(true);
    const uint16_t* gray = image->gray();
    int hot = 0;
    uint16_t low = 65535;
    uint16_t high = 0;
    double sum = 0;
    for (int row = 0; row < 480; ++row) {
        for (int column = 0; column < 640; ++column) {
            const uint16_t value = gray[row * 640 + column];
            // The hot column's 50 fixed samples are kept out of the noise statistics.
            if (column == 50 && row < 50) {
                EXPECT_EQ(value, 20000);
                ++hot;
                continue;
            }
            low = std::min(low, value);
            high = std::max(high, value);
            sum += value;
        }
    }
    EXPECT_EQ(hot, 50);
    // A low of 99 or less also shows that the flat 30000 was replaced rather than added to.
    EXPECT_LE(low, 99);  // the base level B is below 100
    EXPECT_LE(high, low + 500);
    EXPECT_GE(high, low + 490);  // the draws cover the whole range
    // The mean is taken over every sample except the 50 hot ones.
    const double mean = sum / (640 * 480 - 50);
    // Draws spread evenly over 0 to 500 above the base average 250 above it.
    EXPECT_NEAR(mean - low, 250, 5);
}

TEST(SyntheticSky, EachThreadPaintsItsOwnSky) {
    // The first frame a thread paints, as a simulator worker does after connecting.
    const auto firstFrameOnANewThread = [] {
        const auto image = flatFrame(320, 240, 0);
        // The painting runs on a fresh thread that is joined before the plane is copied out.
        TestThread([&] {
            image->randomStars();
            image->randomNoise(false);
        }).join("the painting thread did not end");
        return std::vector<uint16_t>(image->gray(), image->gray() + 320 * 240);
    };
    const auto first = firstFrameOnANewThread();
    const auto second = firstFrameOnANewThread();
    // Two new threads making the same calls must not repeat each other's draws.
    EXPECT_NE(first, second);
}

TEST(SyntheticSky, AddedNoiseSparesBrightSamples) {
    FITSImage::Plane plane(200 * 100);
    for (size_t i = 0; i < plane.size(); ++i) {
        // The samples repeat a three-step pattern by flat index: 10000 stays bright, 100 gets
        // noise, and 9999 sits just below the bright level.
        plane[i] = i % 3 == 0 ? 10000 : i % 3 == 1 ? 100 : 9999;
    }
    const auto image = FITSImage::withPixels(200, 100, std::move(plane));
    image->randomNoise(false);
    int lowest = 65535;
    int highest = 0;
    for (size_t i = 0; i < image->pixelCount(); ++i) {
        const int value = image->gray()[i];
        // Add mode also writes the hot column, at flat index 50 of each of the first 50 rows of
        // this 200-wide frame.
        if (i % 200 == 50 && i / 200 < 50) {
            EXPECT_EQ(value, 20000);
        } else if (i % 3 == 0) {
            EXPECT_EQ(value, 10000);
        } else if (i % 3 == 1) {
            lowest = std::min(lowest, value - 100);
            highest = std::max(highest, value - 100);
        } else {
            // At most 600 is added: a base level below 100 plus a draw of at most 500.
            EXPECT_GE(value, 9999);
            EXPECT_LE(value, 9999 + 600);
        }
    }
    EXPECT_GE(lowest, 0);
    EXPECT_LE(lowest, 99);
    EXPECT_LE(highest, lowest + 500);
}

TEST(SyntheticSky, ColourNoiseIsWeakerAndHasNoHotColumn) {
    const size_t count = 100 * 60;
    const auto image =
        FITSImage::withPixels(100, 60, FITSImage::Plane(count, 0), FITSImage::Plane(count, 0),
                              FITSImage::Plane(count, 0));
    image->randomNoise(true);
    // Each colour plane gets a range of about 200. No sample reaches 20000, so there is no hot
    // column.
    for (const uint16_t* plane : {image->red(), image->green(), image->blue()}) {
        const auto [low, high] = std::minmax_element(plane, plane + count);
        EXPECT_LE(*low, 99);
        EXPECT_LE(*high, *low + 200);
        EXPECT_GE(*high, *low + 190);
    }
}

TEST(SyntheticSky, HotColumnStaysInsideNarrowAndLowFrames) {
    struct Case {
        int width;
        int height;
        int hotSamples;
    };
    // Narrow frames have no column 50: its positions fall into later rows, and
    // none is written past the plane.
    const Case cases[] = {{640, 480, 50}, {640, 30, 29}, {10, 20, 15}, {2, 100, 50},
                          {1, 100, 0},    {640, 1, 0},   {51, 2, 1}};
    // Noise stays below 600, so each 20000 counted is a hot sample, and the count checks each
    // frame shape against its expected value.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const auto image = flatFrame(c.width, c.height, 0);
        image->randomNoise(true);
        const uint16_t* gray = image->gray();
        EXPECT_EQ(std::count(gray, gray + image->pixelCount(), 20000), c.hotSamples);
    }
}

TEST(SyntheticSky, StarIsAJitteredGaussianAwayFromTheEdges) {
    const auto image = flatFrame(640, 480, 0);
    image->starXYA(100, 100, 30000);
    // Painted at 99.5 to 99.7 on both axes: the peak is at row 100, column 100.
    EXPECT_GE(sampleAt(*image, 100, 100), static_cast<int>(30000 * std::exp(-0.25)));
    EXPECT_LE(sampleAt(*image, 100, 100), static_cast<int>(30000 * std::exp(-0.09)));
    const uint16_t* gray = image->gray();
    EXPECT_EQ(*std::max_element(gray, gray + image->pixelCount()), sampleAt(*image, 100, 100));
    const double total = std::accumulate(gray, gray + image->pixelCount(), 0.0);
    // A Gaussian A·exp(-r²/2) sums to 2πA, about 188496 here. The 9 x 9 window loses under 1%.
    EXPECT_NEAR(total, 2 * M_PI * 30000, 2 * M_PI * 30000 * 0.01);
    EXPECT_EQ(sampleAt(*image, 100, 95), 0);  // the 9 x 9 window ends 4 pixels out
    EXPECT_GT(sampleAt(*image, 100, 96), 0);

    // Stars within 5 pixels of any edge, and a NaN position, paint nothing.
    const double skipped[][2] = {{5, 100}, {100, 5}, {635, 100}, {100, 475}, {NAN, 100}};
    const auto empty = flatFrame(640, 480, 0);
    for (const auto& position : skipped) {
        empty->starXYA(position[0], position[1], 30000);
    }
    const uint16_t* blank = empty->gray();
    EXPECT_EQ(*std::max_element(blank, blank + empty->pixelCount()), 0);

    empty->starXYA(10.5, 100, 30000);  // painted at 10.0 to 10.2: just inside
    EXPECT_GT(*std::max_element(blank, blank + empty->pixelCount()), 0);
}

// A peak of about 30000 on 60000 passes 65535 and wraps, so the sample comes out lower.
TEST(SyntheticSky, BrightStarsWrapInSixteenBits) {
    const auto image = flatFrame(100, 100, 60000);
    image->starXYA(50, 50, 30000);
    EXPECT_LT(sampleAt(*image, 50, 50), 60000);
}

TEST(SyntheticSky, FiveStandardStars) {
    const auto image = flatFrame(1280, 960, 0);
    image->randomStars();
    struct Star {
        int column;
        int row;
        double amplitude;
    };
    // The stars sit at the centre and the four quarter points of the 1280 x 960 frame.
    const Star stars[] = {{640, 480, 60000},
                          {320, 240, 30000},
                          {960, 720, 25000},
                          {320, 720, 45000},
                          {960, 240, 50000}};
    for (const Star& star : stars) {
        SCOPED_TRACE(testing::Message() << star.column << ", " << star.row);
        const uint16_t peak = sampleAt(*image, star.row, star.column);
        EXPECT_GE(peak, static_cast<int>(star.amplitude * std::exp(-0.25)));
        EXPECT_LE(peak, static_cast<int>(star.amplitude * std::exp(-0.09)));
    }
}

TEST(SyntheticSky, SunDiscHaloAndSaturation) {
    const auto image = flatFrame(1280, 960, 0);
    // With a third argument of 1000 the disc centre stays uncovered, as the check on the next line
    // shows.
    image->sunXYEclipse(640, 480, 1000);
    EXPECT_EQ(sampleAt(*image, 480, 640), 65000);
    // The disc is saturated at 65000 out to at least 179 pixels from the centre.
    EXPECT_EQ(sampleAt(*image, 480, 640 + 179), 65000);
    const auto [low, high] = haloBounds(640, 480, 480, 840);  // about 200 pixels out
    EXPECT_GE(sampleAt(*image, 480, 840), low);
    EXPECT_LE(sampleAt(*image, 480, 840), high);
    EXPECT_NEAR(sampleAt(*image, 480, 840), 9157, 200);
    // A corner about 800 pixels out gets no halo.
    EXPECT_EQ(sampleAt(*image, 0, 0), 0);  // the halo vanishes far out

    // Bright samples next to the disc saturate instead of wrapping.
    const auto bright = flatFrame(1280, 960, 60000);
    bright->sunXYEclipse(640, 480, 1000);
    // Just outside the disc, halo added to 60000 clamps at 65535.
    EXPECT_EQ(sampleAt(*bright, 480, 640 + 185), 65535);
    EXPECT_EQ(sampleAt(*bright, 0, 0), 60000);
}

TEST(SyntheticSky, MoonCoversTheDiscWhenCentred) {
    const auto image = flatFrame(1280, 960, 1000);
    image->sunXYEclipse(640, 480, 0);
    for (int row = 280; row <= 680; ++row) {
        for (int column = 440; column <= 840; ++column) {
            // The distance is taken from the middle of the jitter range. A band from 189.7 to
            // 190.5 is left unchecked because the edge moves with the jitter.
            const double distance = std::hypot(row - 479.6, column - 639.6);
            if (distance <= 189.7) {
                ASSERT_EQ(sampleAt(*image, row, column), 0) << row << ", " << column;
            } else if (distance > 190.5) {
                // Outside the moon the halo lifts samples above the flat 1000.
                ASSERT_GT(sampleAt(*image, row, column), 1000) << row << ", " << column;
            }
        }
    }
}

TEST(SyntheticSky, SunIsSkippedOnFramesTooSmallForIt) {
    const auto image = flatFrame(300, 1000, 7);
    // A 300-wide frame is too small for the sun, so every sample keeps its 7.
    image->sunXYEclipse(150, 500, 0);
    const uint16_t* gray = image->gray();
    EXPECT_TRUE(std::all_of(gray, gray + image->pixelCount(), [](uint16_t v) { return v == 7; }));
}

TEST(SyntheticSky, EclipseMoonCrossesTwoPixelsAFrame) {
    // The moon's offset from the painted sun centre, read along the diagonal of a
    // 1000 x 1000 frame: the zeros there are centred on it.
    const auto moonOffset = [] {
        const auto image = flatFrame(1000, 1000, 1000);
        image->randomSun(true);
        int first = -1;
        int last = -1;
        for (int i = 0; i < 1000; ++i) {
            if (sampleAt(*image, i, i) == 0) {
                first = first < 0 ? i : first;
                last = i;
            }
        }
        // The middle of the run of zeros along the diagonal, minus the middle of the painted sun
        // centre's jitter range.
        return (first + last) / 2.0 - 499.6;
    };
    // A frame too small for the sun still moves the shared step.
    const auto tiny = flatFrame(10, 10, 0);
    // Calls on the tiny frame paint nothing but move the step, so frames can be skipped cheaply.
    const auto advance = [&tiny](int frames) {
        for (int i = 0; i < frames; ++i) {
            tiny->randomSun(true);
        }
    };

    tiny->randomSun(false);  // restarts the step
    // After a restart, frame n shows an offset of 2n - 300: frame 1 gives -298, frame 2 gives
    // -296.
    EXPECT_NEAR(moonOffset(), -298, 1);
    EXPECT_NEAR(moonOffset(), -296, 1);
    advance(147);
    EXPECT_NEAR(moonOffset(), 0, 1);  // frame 150
    advance(148);
    EXPECT_NEAR(moonOffset(), 298, 1);   // frame 299
    // The step wraps at frame 300, giving 2·300 - 300 - 600 = -300.
    EXPECT_NEAR(moonOffset(), -300, 1);  // frame 300 starts again
    tiny->randomSun(false);
    EXPECT_NEAR(moonOffset(), -298, 1);
}

TEST(SyntheticSky, BlurIsAThreeByThreeMeanByFlatIndex) {
    const auto image = flatFrame(10, 10, 0);
    image->gray()[5 * 10 + 5] = 900;
    image->gray()[3 * 10 + 0] = 900;  // first column: a neighbour is the last of row 2
    image->blur2(1);
    // 900 spread over the 3 x 3 window around (5, 5) gives 100 at each of the nine samples.
    for (int row = 4; row <= 6; ++row) {
        for (int column = 4; column <= 6; ++column) {
            EXPECT_EQ(sampleAt(*image, row, column), 100);
        }
    }
    // Row 2, column 9 is flat index 29, which is next to index 30 (row 3, column 0).
    EXPECT_EQ(sampleAt(*image, 2, 9), 100);
    EXPECT_EQ(sampleAt(*image, 4, 1), 100);
    // Column 2 of row 4 is flat index 42, which is more than one step from 30, so it stays 0.
    EXPECT_EQ(sampleAt(*image, 4, 2), 0);
    EXPECT_EQ(sampleAt(*image, 5, 7), 0);

    const auto flat = flatFrame(30, 20, 1234);
    flat->gray()[0] = 9;  // outside the filtered range: kept
    flat->blur2(3);
    // Averaging a flat 1234 gives 1234 back.
    EXPECT_EQ(sampleAt(*flat, 10, 10), 1234);
    EXPECT_EQ(flat->gray()[0], 9);
    // Arguments of zero and below still leave the sample at index 0 as it was.
    flat->blur2(0);
    flat->blur2(-2);
    EXPECT_EQ(flat->gray()[0], 9);
}
