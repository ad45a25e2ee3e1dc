#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "image/FITSImage.h"

namespace {

struct EllipticalStar {
    double x = 0;  // image coordinates: the star's sample row is height - y
    double y = 0;
    double sx = 1;  // widths along the major and minor axes
    double sy = 1;
    double theta = 0;  // major axis, counter-clockwise from the x axis with y up
    double amplitude = 20000;
};

double starValue(const EllipticalStar& star, double x, double y) {
    const double dx = x - star.x;
    const double dy = y - star.y;
    const double along = dx * std::cos(star.theta) + dy * std::sin(star.theta);
    const double across = -dx * std::sin(star.theta) + dy * std::cos(star.theta);
    return star.amplitude * std::exp(-(along * along / (2 * star.sx * star.sx) +
                                       across * across / (2 * star.sy * star.sy)));
}

// The star sampled at the pixel centres on a background of 1000, with Gaussian
// noise of the given deviation.
std::shared_ptr<FITSImage> starImage(const EllipticalStar& star, double noise = 0,
                                     unsigned seed = 1) {
    constexpr int kWidth = 60;
    constexpr int kHeight = 50;
    std::mt19937 random(seed);
    std::normal_distribution<double> jitter(0, 1);
    FITSImage::Plane plane(static_cast<size_t>(kWidth) * kHeight);
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            const double value =
                1000 + starValue(star, column, kHeight - row) + noise * jitter(random);
            plane[static_cast<size_t>(row) * kWidth + column] =
                static_cast<uint16_t>(std::clamp(std::round(value), 0.0, 65535.0));
        }
    }
    return FITSImage::withPixels(kWidth, kHeight, std::move(plane));
}

// A 20 x 20 frame of zeros with the given samples around the star point
// (10, 10), offsets dx columns right and dy rows up.
struct Spot {
    int dx;
    int dy;
    uint16_t value;
};

std::shared_ptr<FITSImage> spotImage(std::initializer_list<Spot> spots) {
    FITSImage::Plane plane(20 * 20, 0);
    for (const auto& [dx, dy, value] : spots) {
        plane[static_cast<size_t>(20 - (10 + dy)) * 20 + 10 + dx] = value;
    }
    return FITSImage::withPixels(20, 20, std::move(plane));
}

// Angles of an ellipse's axis are the same modulo pi.
double angleBetween(double a, double b) {
    return std::abs(std::remainder(a - b, std::numbers::pi));
}

}  // namespace

TEST(StarProfile, RecoversTheWidthsAndAngleOfAnEllipticalStar) {
    // Stars centred on a pixel: the fit takes the sample there as the model's
    // amplitude. The noise is a quarter percent of the amplitude, tried with
    // several noise patterns.
    const EllipticalStar shapes[] = {
        {30, 25, 1.8, 1.2, 0.0}, {30, 25, 1.5, 1.0, 0.5}, {30, 25, 2.2, 1.4, 1.0},
        {30, 25, 1.6, 0.9, 1.6}, {30, 25, 1.8, 1.2, 2.4}, {30, 25, 1.4, 1.1, 2.9},
    };
    for (const unsigned seed : {0u, 1u, 2u, 3u}) {
        const double noise = seed == 0 ? 0.0 : 50.0;
        for (const auto& shape : shapes) {
            SCOPED_TRACE(testing::Message()
                         << "widths " << shape.sx << ", " << shape.sy << " angle " << shape.theta
                         << " noise " << noise << " seed " << seed);
            FITSStar star = FITSStar::starWithX(30.2, 24.7, 0);
            starImage(shape, noise, seed)->updatePSF(star);
            EXPECT_NEAR(star.sx, shape.sx, 0.05);
            EXPECT_NEAR(star.sy, shape.sy, 0.05);
            EXPECT_LE(angleBetween(star.theta, shape.theta), 0.05);
        }
    }
}

TEST(StarProfile, RoundStarHasEqualWidths) {
    for (const double sigma : {0.8, 1.3, 2.0}) {
        SCOPED_TRACE(testing::Message() << "sigma " << sigma);
        FITSStar star = FITSStar::starWithX(30, 25, 0);
        starImage({30, 25, sigma, sigma, 0}, 100, 9)->updatePSF(star);
        EXPECT_NEAR(star.sx, sigma, 0.05);
        EXPECT_NEAR(star.sy, sigma, 0.05);
    }
}

TEST(StarProfile, CentresTheStarAndReadsPeakAndBackgroundAsTheCentroidDoes) {
    const auto image = starImage({30.3, 24.8, 1.5, 1.2, 0.7}, 30, 3);
    FITSStar centred = FITSStar::starWithX(30.4, 25.4, 77);
    image->updatePosition(centred);

    FITSStar star = FITSStar::starWithX(30.4, 25.4, 77);
    image->updatePSF(star);
    EXPECT_EQ(star.x, centred.x);
    EXPECT_EQ(star.y, centred.y);
    EXPECT_EQ(star.total, centred.total);
    EXPECT_EQ(star.fit, 77);

    // The window of the rounded position (30, 25): memory rows 21 ... 29 of 50.
    const uint16_t* gray = image->gray();
    uint16_t lowest = 65535;
    for (int row = 21; row <= 29; ++row) {
        for (int column = 26; column <= 34; ++column) {
            lowest = std::min(lowest, gray[row * 60 + column]);
        }
    }
    EXPECT_EQ(star.peak, gray[25 * 60 + 30]);
    EXPECT_EQ(star.background, lowest);
}

TEST(StarProfile, HalfFluxRadiusIsTheDistanceWhereTheSumReachesHalf) {
    struct Case {
        const char* name;
        std::shared_ptr<FITSImage> image;
        double radius;
    };
    const Case cases[] = {
        // Total 1400: the centre alone holds more than half, but the first
        // sample never counts; the next one, at distance 1, does.
        {"bright centre",
         spotImage({{0, 0, 1000}, {1, 0, 100}, {-1, 0, 100}, {0, 1, 100}, {0, -1, 100}}), 1.0},
        // Total 4500: 500 within distance 1, 2500 once two diagonals are added.
        {"bright ring",
         spotImage({{0, 0, 100},
                    {1, 0, 100},
                    {-1, 0, 100},
                    {0, 1, 100},
                    {0, -1, 100},
                    {1, 1, 1000},
                    {-1, 1, 1000},
                    {1, -1, 1000},
                    {-1, -1, 1000}}),
         std::sqrt(2.0)},
        // Two equal samples put the centroid between them: both lie half a
        // pixel from it.
        {"pair", spotImage({{0, 0, 1000}, {1, 0, 1000}}), 0.5},
    };
    for (const auto& [name, image, radius] : cases) {
        SCOPED_TRACE(name);
        FITSStar star = FITSStar::starWithX(10, 10, 0);
        image->updatePSF(star);
        EXPECT_DOUBLE_EQ(star.hfd, radius);
    }
}

TEST(StarProfile, HalfFluxRadiusFollowsTheStarWidth) {
    // A Gaussian star holds half its flux within 1.1774 sigma. The measure is the
    // distance of one of the window's samples, so it lands within the spacing of
    // those distances (up to about half a pixel) of the true radius.
    double previous = 0;
    for (const double sigma : {0.9, 1.2, 1.6, 2.0}) {
        SCOPED_TRACE(testing::Message() << "sigma " << sigma);
        for (const double offset : {0.0, 0.2, 0.4}) {
            FITSStar star = FITSStar::starWithX(30, 25, 0);
            starImage({30 + offset, 25 + offset / 2, sigma, sigma, 0})->updatePSF(star);
            EXPECT_NEAR(star.hfd, 1.1774 * sigma, 0.3) << "offset " << offset;
            if (offset == 0) {
                EXPECT_GE(star.hfd, previous);
                previous = star.hfd;
            }
        }
    }
}

TEST(StarProfile, WindowOutsideThePlaneClearsOnlyTheWidths) {
    // 60 x 50: rounded x from 4 to 55, rounded y from 5 to 45.
    const auto image = starImage({30, 25, 1.5, 1.2, 0});
    const ImagePoint outside[] = {{3.4, 25},
                                  {55.5, 25},
                                  {30, 4.4},
                                  {30, 45.5},
                                  {std::numeric_limits<double>::quiet_NaN(), 25},
                                  {30, std::numeric_limits<double>::infinity()}};
    for (const auto point : outside) {
        SCOPED_TRACE(testing::Message() << point.x << ", " << point.y);
        FITSStar star = FITSStar::starWithX(point.x, point.y, 3);
        star.total = 7;
        star.sx = 2;
        star.sy = 1;
        star.theta = 0.5;
        star.hfd = 1.5;
        star.peak = 900;
        star.background = 90;
        image->updatePSF(star);
        EXPECT_EQ(star.sx, 0);
        EXPECT_EQ(star.sy, 0);
        EXPECT_EQ(star.total, 7);
        EXPECT_EQ(star.theta, 0.5);
        EXPECT_EQ(star.hfd, 1.5);
        EXPECT_EQ(star.peak, 900);
        EXPECT_EQ(star.background, 90);
    }
    const auto noisy = starImage({30, 25, 1.5, 1.2, 0}, 20);
    for (const ImagePoint inside : {ImagePoint{4, 5}, ImagePoint{55, 45}}) {
        FITSStar star = FITSStar::starWithX(inside.x, inside.y, 0);
        noisy->updatePSF(star);
        EXPECT_GT(star.total, 0);
        EXPECT_GT(star.sx, 0);
    }
}

TEST(StarProfile, FlatWindowKeepsThePositionAndClearsTheFit) {
    const auto flat =
        FITSImage::withPixels(40, 40, FITSImage::Plane(static_cast<size_t>(40 * 40), 1234));
    FITSStar star = FITSStar::starWithX(20.3, 19.8, 1);
    star.total = 5;
    star.sx = 2;
    star.sy = 1;
    star.theta = 0.5;
    star.peak = 900;
    star.background = 90;
    flat->updatePSF(star);
    EXPECT_EQ(star.point(), (ImagePoint{20.3, 19.8}));
    EXPECT_EQ(star.total, 0);
    EXPECT_EQ(star.sx, 0);
    EXPECT_EQ(star.sy, 0);
    EXPECT_EQ(star.theta, 0);
    EXPECT_EQ(star.peak, 0);
    EXPECT_EQ(star.background, 0);
}

TEST(StarProfile, MeasuresTheRedPlaneOfAColourImageAndNothingWithoutPlanes) {
    const auto mono = starImage({30, 25, 1.6, 1.1, 1.2});
    const FITSImage::Plane red(mono->gray(), mono->gray() + mono->pixelCount());
    const FITSImage::Plane dark(red.size(), 1000);
    const auto colour = FITSImage::withPixels(60, 50, red, dark, dark);
    FITSStar star = FITSStar::starWithX(30, 25, 0);
    colour->updatePSF(star);
    EXPECT_NEAR(star.sx, 1.6, 0.05);
    EXPECT_NEAR(star.sy, 1.1, 0.05);

    FITSStar untouched = FITSStar::starWithX(30, 25, 0);
    untouched.sx = 3;
    FITSImage().updatePSF(untouched);
    EXPECT_EQ(untouched.sx, 3);
}
