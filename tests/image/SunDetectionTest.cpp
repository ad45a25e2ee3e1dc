#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>

#include "image/FITSImage.h"
#include "image/SunDiscSearch.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr uint16_t kBackground = 100;
constexpr uint16_t kDisc = 65000;

// Discs and covering moons in sun coordinates: rows count up from the bottom,
// so (x, y) is the sample in memory row height - 1 - y.
struct Circle {
    double x = 0;
    double y = 0;
    double radius = 0;
    bool contains(int column, int row) const {
        const double dx = column - x;
        const double dy = row - y;
        return dx * dx + dy * dy <= radius * radius;
    }
};

struct SunScene {
    explicit SunScene(std::vector<Circle> discs, int width = kWidth, int height = kHeight)
        : discs(std::move(discs)), width(width), height(height) {}

    std::vector<Circle> discs;
    int width;
    int height;
    uint16_t level = kDisc;
    std::vector<Circle> moons;
    std::function<bool(int column, int row)> hidden;  // optional extra cut-out

    FITSImage::Plane plane() const {
        FITSImage::Plane samples(static_cast<size_t>(width) * height, kBackground);
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                const auto inside = [&](const Circle& c) { return c.contains(column, row); };
                if (std::any_of(discs.begin(), discs.end(), inside) &&
                    std::none_of(moons.begin(), moons.end(), inside) &&
                    !(hidden && hidden(column, row))) {
                    samples[static_cast<size_t>(height - 1 - row) * width + column] = level;
                }
            }
        }
        return samples;
    }
    std::shared_ptr<FITSImage> image() const {
        return FITSImage::withPixels(width, height, plane());
    }
};

// A frame given sample by sample, rows counted up from the bottom.
std::shared_ptr<FITSImage> sunImage(int width, int height,
                                    const std::function<uint16_t(int column, int row)>& sample) {
    FITSImage::Plane samples(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            samples[static_cast<size_t>(height - 1 - row) * width + column] = sample(column, row);
        }
    }
    return FITSImage::withPixels(width, height, std::move(samples));
}

// Runs mode 1's reference search on the image's plane, the yardstick of the
// fast search behind findSun.
std::optional<DiscCentre> referenceSearch(const FITSImage& image, double diameter,
                                          double threshold) {
    const SunSearchPlane plane{image.gray(), image.width(), image.height()};
    return findDiscOfRadiusReference(plane, static_cast<int>(0.5 * diameter),
                                     static_cast<int>(std::clamp(threshold * 65535, 0.0, 65535.0)));
}

// Mode 1 through findSun, checked against the reference search.
std::optional<FITSSun> knownDiameterSearch(const FITSImage& image, double diameter,
                                           double threshold) {
    const auto found = image.findSun(diameter, threshold, 1);
    const auto reference = referenceSearch(image, diameter, threshold);
    EXPECT_EQ(found.has_value(), reference.has_value());
    if (found && reference) {
        EXPECT_EQ(found->x, reference->x);
        EXPECT_EQ(found->y, reference->y);
        EXPECT_EQ(found->diameter, diameter);
    }
    return found;
}

}  // namespace

TEST(SunDetection, WholeDiscInBothModes) {
    const Circle discs[] = {{640, 480, 180}, {400, 659, 180}, {900.5, 300.25, 180}};
    for (const auto& disc : discs) {
        SCOPED_TRACE(testing::Message() << "disc at " << disc.x << ", " << disc.y);
        const auto image = SunScene{{disc}}.image();

        const auto whole = image->findSun(0, 0.2, 0);
        ASSERT_TRUE(whole);
        EXPECT_NEAR(whole->x, disc.x, 0.5);
        EXPECT_NEAR(whole->y, disc.y, 0.5);
        EXPECT_EQ(whole->diameter, 360);

        const auto known = knownDiameterSearch(*image, 360, 0.2);
        ASSERT_TRUE(known);
        EXPECT_NEAR(known->x, disc.x, 2);
        EXPECT_NEAR(known->y, disc.y, 2);
    }
}

TEST(SunDetection, HalfDisc) {
    SunScene scene({{640, 480, 180}});
    scene.hidden = [](int column, int) { return column < 640; };
    const auto image = scene.image();
    // Mode 0 measures the centroid of the remaining half, 4R / 3 pi to the right.
    const auto whole = image->findSun(0, 0.2, 0);
    ASSERT_TRUE(whole);
    EXPECT_NEAR(whole->x, 640 + 4 * 180 / (3 * std::numbers::pi), 1.5);
    EXPECT_NEAR(whole->y, 480, 0.5);
    // Mode 1 still holds the known disc over the half that is there.
    const auto known = knownDiameterSearch(*image, 360, 0.2);
    ASSERT_TRUE(known);
    EXPECT_NEAR(known->x, 640, 2);
    EXPECT_NEAR(known->y, 480, 2);
}

TEST(SunDetection, DiscTouchingTheBorder) {
    for (const Circle& disc : {Circle{180, 480, 180}, Circle{640, 779, 180}}) {
        SCOPED_TRACE(testing::Message() << "disc at " << disc.x << ", " << disc.y);
        const auto image = SunScene{{disc}}.image();
        EXPECT_FALSE(image->findSun(0, 0.2, 0));
        // The fine search tries circles that reach beyond the frame and counts
        // only what lies inside.
        const auto known = knownDiameterSearch(*image, 360, 0.2);
        ASSERT_TRUE(known);
        EXPECT_NEAR(known->x, disc.x, 2);
        EXPECT_NEAR(known->y, disc.y, 2);
    }
}

TEST(SunDetection, NothingAboveAFullScaleThreshold) {
    SunScene saturated{{{640, 480, 180}}};
    saturated.level = 65535;  // not above a threshold of 1.0 either
    for (const auto& image : {SunScene{{{640, 480, 180}}}.image(), saturated.image()}) {
        for (const double threshold : {1.0, 1.5, std::numeric_limits<double>::infinity()}) {
            EXPECT_FALSE(image->findSun(360, threshold, 0));
            EXPECT_FALSE(knownDiameterSearch(*image, 360, threshold));
        }
    }
    const auto image = saturated.image();
    EXPECT_FALSE(image->findSun(360, std::numeric_limits<double>::quiet_NaN(), 0));
    EXPECT_FALSE(image->findSun(360, std::numeric_limits<double>::quiet_NaN(), 1));
}

TEST(SunDetection, RejectsDiametersWithoutATrialCircleAndOtherModes) {
    const auto image = SunScene{{{640, 480, 180}}}.image();
    const double diameters[] = {1.9,
                                0,
                                -360,
                                2,
                                3,
                                950,  // no trial centre fits the frame's height
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity()};
    for (const double diameter : diameters) {
        SCOPED_TRACE(diameter);
        EXPECT_FALSE(image->findSun(diameter, 0.2, 1));
    }
    EXPECT_FALSE(image->findSun(360, 0.2, 2));
    EXPECT_FALSE(image->findSun(360, 0.2, -1));

    const FITSImage::Plane samples(64 * 64, kDisc);
    EXPECT_FALSE(FITSImage::withPixels(64, 64, samples, samples, samples)->findSun(20, 0.2, 0));
    EXPECT_FALSE(FITSImage().findSun(20, 0.2, 1));
}

TEST(SunDetection, WholeDiscNeedsRoomAndARadiusOfFive) {
    EXPECT_FALSE((SunScene{{{15, 15, 8}}, 30, 30}.image()->findSun(0, 0.2, 0)));
    EXPECT_FALSE((SunScene{{{100, 100, 3}}, 200, 200}.image()->findSun(0, 0.2, 0)));
    const auto small = SunScene{{{100, 100, 7}}, 200, 200}.image()->findSun(0, 0.2, 0);
    ASSERT_TRUE(small);
    EXPECT_NEAR(small->diameter, 14, 2);
}

TEST(SunDetection, WholeDiscEndsAtTheLastCircleWithEightBrightPoints) {
    // Discs around (100, 75) of a 200 x 150 frame, threshold 0.2 (level 13107).
    // Circles are tried from radius 5 up, 49 points each (the direction 0
    // twice); the last circle with at least 8 points above the level is the
    // disc's radius.
    constexpr int kLevel = 13107;
    const auto distanceSquared = [](int column, int row) {
        return (column - 100) * (column - 100) + (row - 75) * (row - 75);
    };
    // Past a disc of radius 20, a wedge of samples one above the level out to
    // radius 28.5, wide enough for the points in the directions 0 (twice), 1 ...
    // `last` times pi / 24. Its weight is too small to move the centre.
    const auto wedge = [&](int last) {
        return [&, last](int column, int row) -> uint16_t {
            const int d2 = distanceSquared(column, row);
            if (d2 <= 400) {
                return kDisc;
            }
            const double angle = std::atan2(row - 75, column - 100);
            const bool inWedge = d2 <= 28.5 * 28.5 && angle > -std::numbers::pi / 48 &&
                                 angle < (last + 0.5) * std::numbers::pi / 24;
            return inWedge ? kLevel + 1 : kBackground;
        };
    };
    const auto disc = [&](int radiusSquared, int holeSquared = -1) {
        return [&, radiusSquared, holeSquared](int column, int row) -> uint16_t {
            const int d2 = distanceSquared(column, row);
            return d2 <= radiusSquared && d2 > holeSquared ? kDisc : kBackground;
        };
    };
    const auto ringAround = [&](uint16_t ring) {
        return [&, ring](int column, int row) -> uint16_t {
            const int d2 = distanceSquared(column, row);
            return d2 <= 400 ? kDisc : d2 <= 625 ? ring : kBackground;
        };
    };
    struct Case {
        const char* what;
        std::function<uint16_t(int, int)> sample;
        std::optional<double> diameter;
    };
    const Case cases[] = {
        {"radius 20", disc(400), 40},
        {"radius 5, the first circle tried", disc(25), 10},
        {"radius 4", disc(16), std::nullopt},
        {"a hole inside the first circle", disc(400, 25), 40},
        {"a hole that darkens the first circle", disc(400, 30), std::nullopt},
        {"a ring at the level is not bright", ringAround(kLevel), 40},
        {"a ring one above the level is", ringAround(kLevel + 1), 50},
        {"eight bright points on each circle past the disc", wedge(6), 56},
        {"seven", wedge(5), 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = sunImage(200, 150, c.sample)->findSun(0, 0.2, 0);
        ASSERT_EQ(found.has_value(), c.diameter.has_value());
        if (found) {
            EXPECT_EQ(found->diameter, *c.diameter);
            EXPECT_NEAR(found->x, 100, 1e-3);
            EXPECT_NEAR(found->y, 75, 1e-3);
        }
    }
}

TEST(SunDetection, WholeDiscKeepsTenPixelsBetweenItsLastCircleAndTheEdges) {
    // A disc of radius 20 is measured by trying circles up to radius 21, which
    // needs the centre more than 31 pixels inside every edge of the 200 x 150 frame.
    struct Case {
        int x;
        int y;
        bool found;
    };
    const Case cases[] = {
        {32, 75, true},  {31, 75, false},  {168, 75, true},  {169, 75, false},
        {100, 32, true}, {100, 31, false}, {100, 118, true}, {100, 119, false},
    };
    for (const auto& [x, y, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "disc at " << x << ", " << y);
        const auto found =
            (SunScene{{{1.0 * x, 1.0 * y, 20}}, 200, 150}.image()->findSun(0, 0.2, 0));
        ASSERT_EQ(found.has_value(), expected);
        if (found) {
            EXPECT_EQ(found->point(), (ImagePoint{1.0 * x, 1.0 * y}));
            EXPECT_EQ(found->diameter, 40);
        }
    }
}

TEST(SunDetection, WholeDiscCentreWeighsEachSampleByItsExcessOverTheLevel) {
    // A disc of radius 30 whose right half is twice as bright as its left.
    const auto sample = [](int column, int row) -> uint16_t {
        const int d2 = (column - 100) * (column - 100) + (row - 75) * (row - 75);
        return d2 > 900 ? kBackground : column < 100 ? 30000 : 60000;
    };
    constexpr int kLevel = 13107;  // threshold 0.2
    double weight = 0;
    double weightedColumn = 0;
    for (int row = 0; row < 150; ++row) {
        for (int column = 0; column < 200; ++column) {
            const double excess = std::max(0, sample(column, row) - kLevel);
            weight += excess;
            weightedColumn += excess * column;
        }
    }
    const auto found = sunImage(200, 150, sample)->findSun(0, 0.2, 0);
    ASSERT_TRUE(found);
    EXPECT_DOUBLE_EQ(found->x, weightedColumn / weight);  // about 105.93
    EXPECT_EQ(found->y, 75);
    // The circles around the shifted centre stay on the disc up to radius 34.
    EXPECT_EQ(found->diameter, 68);
}

TEST(SunDetection, LeavesTheImageAsItWas) {
    const auto image = SunScene{{{640, 480, 180}}}.image();
    const FITSImage::Plane before(image->gray(), image->gray() + image->pixelCount());
    EXPECT_TRUE(image->findSun(0, 0.2, 0));
    EXPECT_TRUE(image->findSun(360, 0.2, 1));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), image->gray()));
}

TEST(SunDiscSearch, FineSearchPicksTheFirstOfEqualCircles) {
    // Every sample is bright: the first circle that lies wholly inside the
    // frame in the fine search's order is (R, R).
    const FITSImage::Plane samples(200 * 150, kDisc);
    const SunSearchPlane plane{samples.data(), 200, 150};
    for (const int radius : {20, 33}) {
        EXPECT_EQ(findDiscOfRadius(plane, radius, 1000), (DiscCentre{radius, radius}));
        EXPECT_EQ(findDiscOfRadiusReference(plane, radius, 1000), (DiscCentre{radius, radius}));
        // Only samples above the threshold are bright.
        EXPECT_EQ(findDiscOfRadius(plane, radius, kDisc - 1), (DiscCentre{radius, radius}));
        EXPECT_EQ(findDiscOfRadius(plane, radius, kDisc), std::nullopt);
        EXPECT_EQ(findDiscOfRadiusReference(plane, radius, kDisc), std::nullopt);
    }
}

TEST(SunDiscSearch, FineSearchFollowsTheBestCircleFarFromTheCoarseWinner) {
    // The coarse search sees only the samples at columns and rows 5 + 8k: those
    // left of column 60 are bright and make it pick (35, 35). The other samples,
    // which only the fine search sees, are bright from column 60 on, so every
    // step right holds more of them and the best position walks far away.
    constexpr int kW = 300;
    constexpr int kH = 120;
    constexpr int kRadius = 30;
    // The dark samples also sit exactly at the threshold, which is not bright.
    for (const uint16_t dark : {kBackground, uint16_t{1000}}) {
        SCOPED_TRACE(dark);
        FITSImage::Plane samples(kW * kH, dark);
        for (int row = 0; row < kH; ++row) {
            for (int column = 0; column < kW; ++column) {
                const bool lattice = column % 8 == 5 && row % 8 == 5;
                const bool bright = lattice ? column < 60 : column >= 60;
                if (bright) {
                    samples[static_cast<size_t>(kH - 1 - row) * kW + column] = kDisc;
                }
            }
        }
        const SunSearchPlane plane{samples.data(), kW, kH};
        const auto reference = findDiscOfRadiusReference(plane, kRadius, 1000);
        ASSERT_TRUE(reference);
        EXPECT_GT(reference->x, 60 + kRadius - 8);
        EXPECT_EQ(findDiscOfRadius(plane, kRadius, 1000), reference);
    }
}

// A disc drifting out of the frame lies past the last coarse centre (R + 5 from the
// edge), so the fine search alone walks to it, 10 pixels or more from where it
// starts. In a 640 x 480 frame with R = 101 the counts it keeps for the region
// around its first circle end one column (or row) before the frame's last: every
// circle cut by that edge must be counted from fresh counts, not from the next row's.
TEST(SunDetection, KnownDiameterFollowsADiscDriftingOutOfTheFrame) {
    const Circle discs[] = {
        {539, 240, 101},  // the first centre whose circle is cut on the right
        {560, 240, 101},
        {320, 379, 101},  // likewise at the top
    };
    for (const Circle& disc : discs) {
        SCOPED_TRACE(testing::Message() << "disc at " << disc.x << ", " << disc.y);
        const auto image = SunScene{{disc}, 640, 480}.image();
        const auto found = knownDiameterSearch(*image, 202, 0.2);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->point(), (ImagePoint{disc.x, disc.y}));
    }
}

TEST(SunDiscSearch, FastSearchMatchesTheReferenceOnRandomFrames) {
    std::mt19937 random(20240517);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    int found = 0;
    constexpr int kCases = 150;
    for (int index = 0; index < kCases; ++index) {
        const int width = static_cast<int>(uniform(40, 200));
        const int height = static_cast<int>(uniform(40, 200));
        const int radius = static_cast<int>(uniform(8, 0.45 * std::min(width, height)));
        SunScene scene{{}, width, height};
        const int discCount = 1 + index % 3;
        for (int disc = 0; disc < discCount; ++disc) {
            // Centres may lie off the frame, so discs are cut by the border.
            scene.discs.push_back(
                {uniform(-10, width + 10), uniform(-10, height + 10), radius * uniform(0.7, 1.2)});
        }
        if (index % 2 == 1) {
            const Circle& disc = scene.discs.front();
            scene.moons.push_back({disc.x + uniform(-1, 1) * radius,
                                   disc.y + uniform(-1, 1) * radius, radius * uniform(0.5, 1.0)});
        }
        FITSImage::Plane samples = scene.plane();
        // Speckle that straddles the threshold.
        const double speckle = uniform(0, 0.3);
        for (auto& sample : samples) {
            if (uniform(0, 1) < speckle) {
                sample = static_cast<uint16_t>(uniform(0, 65535));
            }
        }
        const int threshold = static_cast<int>(uniform(0.05, 0.9) * 65535);
        const SunSearchPlane plane{samples.data(), width, height};

        SCOPED_TRACE(testing::Message() << "case " << index << ": " << width << " x " << height
                                        << ", radius " << radius);
        const auto reference = findDiscOfRadiusReference(plane, radius, threshold);
        EXPECT_EQ(findDiscOfRadius(plane, radius, threshold), reference);
        found += reference ? 1 : 0;
    }
    // Most frames hold a disc, and some are rejected.
    EXPECT_GT(found, kCases / 2);
    EXPECT_LT(found, kCases);
}

// Synthetic discs in small frames, at and just past the margins the searches keep
// from the edges: the position found is the disc's known centre.
TEST(SunDetection, PositionsAreTheKnownCentresAtTheEdgeMarginsOfSmallFrames) {
    struct Case {
        const char* what;
        int width, height;
        Circle disc;
        int mode;
        std::optional<ImagePoint> found;  // the diameter is the disc's
    };
    const Case cases[] = {
        // The whole disc: its circles from radius 5 up need more than 10 pixels to
        // every edge, so the smallest frame that holds one is 33 pixels wide.
        {"whole, 33 x 33", 33, 33, {16.5, 16.5, 5}, 0, ImagePoint{16.5, 16.5}},
        {"whole, 33 x 33 off centre", 33, 33, {16, 16, 5}, 0, std::nullopt},
        {"whole, 34 x 34", 34, 34, {17, 17, 5}, 0, ImagePoint{17, 17}},
        {"whole, 32 x 32", 32, 32, {15.5, 15.5, 5}, 0, std::nullopt},
        {"whole, 32 wide", 32, 200, {15.5, 100, 5}, 0, std::nullopt},
        {"whole, 32 high", 200, 32, {100, 15.5, 5}, 0, std::nullopt},
        {"whole, 30 x 30", 30, 30, {15, 15, 5}, 0, std::nullopt},
        // A known diameter 2R needs frames wider and higher than 2R + 10.
        {"R 20, 51 x 51", 51, 51, {25, 25, 20}, 1, ImagePoint{25, 25}},
        {"R 20, 50 x 51", 50, 51, {25, 25, 20}, 1, std::nullopt},
        {"R 20, 51 x 50", 51, 50, {25, 25, 20}, 1, std::nullopt},
        {"R 8, 27 x 27", 27, 27, {13, 13, 8}, 1, ImagePoint{13, 13}},
        {"R 8, 26 x 27", 26, 27, {13, 13, 8}, 1, std::nullopt},
        // In a 120 x 90 frame, at the first and last centre of the coarse search
        // (R + 5 from the edge), just past them, touching the edge and half out.
        {"R 20, left 25", 120, 90, {25, 45, 20}, 1, ImagePoint{25, 45}},
        {"R 20, left 24", 120, 90, {24, 45, 20}, 1, ImagePoint{24, 45}},
        {"R 20, left 20", 120, 90, {20, 45, 20}, 1, ImagePoint{20, 45}},
        {"R 20, left 10", 120, 90, {10, 45, 20}, 1, ImagePoint{10, 45}},
        {"R 20, right 25", 120, 90, {95, 45, 20}, 1, ImagePoint{95, 45}},
        {"R 20, right 20", 120, 90, {100, 45, 20}, 1, ImagePoint{100, 45}},
        {"R 20, right 10", 120, 90, {110, 45, 20}, 1, ImagePoint{110, 45}},
        {"R 20, bottom 25", 120, 90, {60, 25, 20}, 1, ImagePoint{60, 25}},
        {"R 20, top 25", 120, 90, {60, 65, 20}, 1, ImagePoint{60, 65}},
        {"R 20, top 15", 120, 90, {60, 75, 20}, 1, ImagePoint{60, 75}},
        // Too little of the disc for the coarse search's share of a whole one.
        {"R 20, top 5", 120, 90, {60, 85, 20}, 1, std::nullopt},
        // The fine search reaches 8 pixels below the first coarse centre (R + 5),
        // no further: a centre nearer the edge is found at R - 3.
        {"R 8, bottom 3", 40, 30, {20, 3, 8}, 1, ImagePoint{20, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = SunScene{{c.disc}, c.width, c.height}.image();
        const double diameter = 2 * c.disc.radius;
        const auto found =
            c.mode == 0 ? image->findSun(0, 0.2, 0) : knownDiameterSearch(*image, diameter, 0.2);
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(found->point(), *c.found);
            EXPECT_EQ(found->diameter, diameter);
        }
    }
}

// Frames too small to hold a single trial centre of the given radius give nothing,
// whichever search is asked.
TEST(SunDiscSearch, FramesBelowTheMarginHoldNoTrialCentre) {
    const FITSImage::Plane samples(64 * 64, kDisc);
    struct Case {
        int width, height, radius;
    };
    const Case cases[] = {{50, 64, 20}, {64, 50, 20}, {5, 5, 20}, {1, 1, 1},
                          {12, 12, 1},  {64, 1, 1},   {1, 64, 1}, {49, 49, 20}};
    for (const auto& [width, height, radius] : cases) {
        SCOPED_TRACE(testing::Message() << width << " x " << height << ", radius " << radius);
        const SunSearchPlane plane{samples.data(), width, height};
        EXPECT_EQ(findDiscOfRadius(plane, radius, 1000), std::nullopt);
        EXPECT_EQ(findDiscOfRadiusReference(plane, radius, 1000), std::nullopt);
    }
    // One trial centre: the frame is 2R + 11 across.
    const SunSearchPlane smallest{samples.data(), 27, 27};
    EXPECT_EQ(findDiscOfRadius(smallest, 8, 1000), (DiscCentre{8, 8}));
    EXPECT_EQ(findDiscOfRadiusReference(smallest, 8, 1000), (DiscCentre{8, 8}));
}
