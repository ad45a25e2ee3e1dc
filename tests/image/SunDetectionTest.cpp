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
                    samples[static_cast<size_t>(height - 1 - row) * width + column] = kDisc;
                }
            }
        }
        return samples;
    }
    std::shared_ptr<FITSImage> image() const {
        return FITSImage::withPixels(width, height, plane());
    }
};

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
        EXPECT_NEAR(whole->diameter, 360, 4);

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
    const auto image = SunScene{{{640, 480, 180}}}.image();
    for (const double threshold : {1.0, 1.5, std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(image->findSun(360, threshold, 0));
        EXPECT_FALSE(knownDiameterSearch(*image, 360, threshold));
    }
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
    FITSImage::Plane samples(kW * kH, kBackground);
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
