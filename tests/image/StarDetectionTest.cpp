#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "image/FITSImage.h"
#include "image/StarWindow.h"

namespace {

struct GaussianStar {
    double x = 0;  // image coordinates: the star's sample row is height - y
    double y = 0;
    double amplitude = 30000;
    double sigma = 1;
};

FITSImage::Plane starPlane(int width, int height, double background,
                           const std::vector<GaussianStar>& stars) {
    FITSImage::Plane plane(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            double value = background;
            const double y = height - row;
            for (const auto& star : stars) {
                const double dx = column - star.x;
                const double dy = y - star.y;
                value +=
                    star.amplitude * std::exp(-(dx * dx + dy * dy) / (2 * star.sigma * star.sigma));
            }
            plane[static_cast<size_t>(row) * width + column] =
                static_cast<uint16_t>(std::min(65535.0, std::round(value)));
        }
    }
    return plane;
}

std::shared_ptr<FITSImage> starImage(int width, int height, double background,
                                     const std::vector<GaussianStar>& stars) {
    return FITSImage::withPixels(width, height, starPlane(width, height, background, stars));
}

std::shared_ptr<FITSImage> flatImage(int width, int height, uint16_t value) {
    return FITSImage::withPixels(width, height,
                                 FITSImage::Plane(static_cast<size_t>(width) * height, value));
}

}  // namespace

TEST(StarDetection, FindsAGaussianStarAtItsBrightestPixel) {
    struct Case {
        GaussianStar star;
        ImagePoint searchedAt;
        ImagePoint expected;
    };
    const Case cases[] = {
        {{40, 30}, {40, 30}, {40, 30}},
        {{43, 26}, {40, 30}, {43, 26}},      // 3 right, 4 below the point
        {{36.3, 33.6}, {40, 30}, {36, 34}},  // off the grid: the nearest pixel
        {{6, 6}, {8, 8}, {6, 6}},            // in the bottom-left corner of the range
        {{73, 54}, {75, 57}, {73, 54}},      // up against the right and top edges
        {{44, 34}, {40, 30}, {44, 34}},      // the last candidate, 4 right and above
        {{45, 35}, {40, 30}, {44, 34}},      // one beyond it: only its neighbour is tried
        {{74, 54}, {75, 57}, {74, 54}},      // the last candidate the edges leave
        {{75, 55}, {75, 57}, {74, 54}},
    };
    for (const auto& [star, point, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "star at " << star.x << ", " << star.y);
        const auto image = starImage(80, 60, 100, {star});
        const auto found = image->findStar(point, 5);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->point(), expected);
        EXPECT_GT(found->fit, 1000);
    }
}

TEST(StarDetection, EachSampleOfTheWindowIsWeighedByItsRing) {
    // A centre spike A and one more sample B at an offset (dx columns right,
    // dr memory rows down) on a black field: the score is 0.906 A + w B minus
    // the nominal counts times the mean, whose weights add up to 0.002.
    struct Case {
        int dx;
        int dr;
        double weight;
    };
    const Case cases[] = {
        {0, 1, 0.584},   {1, -1, 0.365},  {-2, 0, 0.117},   {2, 1, 0.049},   {-2, 2, -0.05},
        {0, -3, -0.064}, {-3, 1, -0.074}, {-3, -1, -0.074}, {1, -3, -0.074}, {-1, 3, -0.074},
        {3, 1, -0.094},  {3, -1, -0.094}, {4, 4, -0.094},   {-4, 0, -0.094}, {2, 3, -0.094},
    };
    constexpr int kSize = 30;
    constexpr int kCentre = 15;  // column 15, memory row 15: star point (15, 15)
    constexpr double kA = 20000;
    constexpr double kB = 1000;
    for (const auto& [dx, dr, weight] : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << dx << ", " << dr);
        FITSImage::Plane plane(kSize * kSize, 0);
        plane[kCentre * kSize + kCentre] = kA;
        plane[(kCentre + dr) * kSize + kCentre + dx] = kB;
        const auto found =
            FITSImage::withPixels(kSize, kSize, std::move(plane))->findStar({15, 15}, 5);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->point(), (ImagePoint{15, 15}));
        EXPECT_NEAR(found->fit, 0.906 * kA + weight * kB - 0.002 * (kA + kB) / 85, 1e-6);
    }
}

TEST(StarDetection, StarRowsCountUpFromTheBottomEdge) {
    // The star's brightest sample is in memory row 10 of a 50-row frame.
    FITSImage::Plane plane(40 * 50, 100);
    plane[10 * 40 + 20] = 20000;
    const auto image = FITSImage::withPixels(40, 50, std::move(plane));
    const auto found = image->findStar({20, 38}, 5);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->point(), (ImagePoint{20, 40}));  // 50 - 10
}

TEST(StarDetection, FlatFieldScoresAThirdOfItsLevel) {
    EXPECT_FALSE(flatImage(60, 60, 100)->findStar({30, 30}, 5));  // scores 33.6

    const auto found = flatImage(60, 60, 149)->findStar({30, 30}, 5);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->point(), (ImagePoint{25, 25}));  // the first candidate
    EXPECT_NEAR(found->fit, 0.336094 * 149, 1e-3);
}

TEST(StarDetection, EqualCandidatesGoToTheSmallerXThenTheSmallerY) {
    // Stars 9 pixels apart have windows that are exact copies of each other.
    const auto sameRow = starImage(80, 60, 100, {{44, 30}, {35, 30}});
    EXPECT_EQ(sameRow->findStar({40, 30}, 5)->point(), (ImagePoint{35, 30}));

    const auto sameColumn = starImage(80, 60, 100, {{40, 34}, {40, 25}});
    EXPECT_EQ(sameColumn->findStar({40, 30}, 5)->point(), (ImagePoint{40, 25}));

    const auto diagonal = starImage(80, 60, 100, {{44, 25}, {35, 34}});
    EXPECT_EQ(diagonal->findStar({40, 30}, 5)->point(), (ImagePoint{35, 34}));
}

TEST(StarDetection, CandidateRangeIsClippedSoTheWindowFitsTheFrame) {
    // On a flat field of 149 every candidate scores alike, so the first
    // candidate of the range is found.
    struct Case {
        ImagePoint point;
        int radius;
        std::optional<ImagePoint> expected;
    };
    const Case cases[] = {
        {{20, 10}, 5, ImagePoint{15, 5}},
        {{6, 6}, 2, ImagePoint{5, 5}},  // a small radius keeps 5 pixels from the edges
        {{27, 17}, 4, ImagePoint{23, 13}},
        {{28, 19}, 7, ImagePoint{21, 12}},
        {{1, 1}, 2, std::nullopt},
        {{0, 10}, 5, std::nullopt},  // no candidate column
        {{-3, 10}, 5, std::nullopt},
        {{15, 10}, 0, std::nullopt},
        {{15, 10}, -4, std::nullopt},
        {{std::numeric_limits<double>::quiet_NaN(), 10}, 5, std::nullopt},
        {{15, 1e300}, 5, std::nullopt},
    };
    const auto image = flatImage(30, 20, 149);
    for (const auto& [point, radius, expected] : cases) {
        SCOPED_TRACE(testing::Message() << point.x << ", " << point.y << " radius " << radius);
        const auto found = image->findStar(point, radius);
        ASSERT_EQ(found.has_value(), expected.has_value());
        if (found) {
            EXPECT_EQ(found->point(), *expected);
        }
    }
}

TEST(StarDetection, ReadsTheRedPlaneOfAColourImage) {
    const auto star = starPlane(60, 60, 100, {{30, 30}});
    const FITSImage::Plane dark(star.size(), 100);
    const auto image = FITSImage::withPixels(60, 60, star, dark, dark);
    const auto found = image->findStar({28, 28}, 5);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->point(), (ImagePoint{30, 30}));

    EXPECT_FALSE(FITSImage().findStar({30, 30}, 5));
}

TEST(StarCentroid, RecoversSubPixelOffsets) {
    const double offsets[][2] = {{0, 0}, {0.3, 0}, {-0.4, 0.2}, {0.25, -0.35}, {0.49, 0.49}};
    for (const auto& [dx, dy] : offsets) {
        SCOPED_TRACE(testing::Message() << "offset " << dx << ", " << dy);
        const auto image = starImage(60, 50, 100, {{30 + dx, 25 + dy, 30000, 1.2}});
        auto star = image->findStar({30, 25}, 5);
        ASSERT_TRUE(star);
        ASSERT_EQ(star->point(), (ImagePoint{30, 25}));
        image->updatePosition(*star);
        EXPECT_NEAR(star->x, 30 + dx, 0.03);
        EXPECT_NEAR(star->y, 25 + dy, 0.03);
        EXPECT_GT(star->total, 10000);
    }
}

TEST(StarCentroid, WeightsAreTheScaledExcessOverTheWindowMinimum) {
    // Background 100, a centre of 1100 and a right neighbour of 600: the range
    // is 1000, so the weights are 10000 and 5000.
    FITSImage::Plane plane(20 * 20, 100);
    const int row = 20 - 10;  // star rows: memory row height - y
    plane[row * 20 + 10] = 1100;
    plane[row * 20 + 11] = 600;
    const auto image = FITSImage::withPixels(20, 20, std::move(plane));
    FITSStar star = FITSStar::starWithX(10.2, 9.7, 0);
    image->updatePosition(star);
    EXPECT_DOUBLE_EQ(star.x, 10 + 5000.0 / 15000.0);
    EXPECT_DOUBLE_EQ(star.y, 10);
    EXPECT_EQ(star.total, 15000);
}

TEST(StarCentroid, WindowRangeStartsAt64000) {
    // The window's low value starts at 64000 and its high value at 0, taken in
    // scan order from the bottom-left sample (column 6, image row 6 for a star
    // at (10, 10)); a sample that lowers the low value is not taken for the high.
    struct Case {
        const char* what;
        uint16_t background;
        uint16_t corner;  // the first sample scanned
        uint16_t centre;
        double x;
        double y;
        double total;
    };
    const Case cases[] = {
        // The corner is the only sample taken for the high value.
        {"a first sample of 64000 is the high value", 100, 64000, 100, 6, 6, 10000},
        {"and one above it", 100, 65000, 100, 6, 6, 10000},
        // The corner lowers the low value: nothing is ever taken for the high.
        {"one below it lowers the low value", 100, 63999, 100, 10, 10, 0},
        // A window all above 64000 keeps 64000 as its low value, so the
        // background weighs half as much as the centre.
        {"a bright window", 64500, 64500, 65000, 10, 10, 80 * 5000 + 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FITSImage::Plane plane(20 * 20, c.background);
        plane[(20 - 6) * 20 + 6] = c.corner;
        plane[(20 - 10) * 20 + 10] = c.centre;
        FITSStar star = FITSStar::starWithX(10, 10, 0);
        FITSImage::withPixels(20, 20, std::move(plane))->updatePosition(star);
        EXPECT_DOUBLE_EQ(star.x, c.x);
        EXPECT_DOUBLE_EQ(star.y, c.y);
        EXPECT_EQ(star.total, c.total);
    }
}

TEST(StarCentroid, LeavesTheStarWhenItsWindowLeavesThePlane) {
    const auto image = starImage(40, 40, 100, {{4, 5}, {35, 35}, {20, 4}, {20, 36}});
    const ImagePoint outside[] = {{3.4, 20}, {35.5, 20}, {20, 4}, {20, 4.4}, {20, 35.5}};
    for (const auto point : outside) {
        SCOPED_TRACE(testing::Message() << point.x << ", " << point.y);
        FITSStar star = FITSStar::starWithX(point.x, point.y, 1);
        star.total = 7;
        image->updatePosition(star);
        EXPECT_EQ(star.point(), point);
        EXPECT_EQ(star.total, 7);
    }
    // The lowest and highest rows whose window fits: y = 5 reads memory rows
    // 31 ... 39 of 40, y = 35 memory rows 1 ... 9.
    for (const double y : {5.0, 35.0}) {
        FITSStar star = FITSStar::starWithX(20, y, 1);
        image->updatePosition(star);
        EXPECT_GT(star.total, 0);
    }
    FITSStar nowhere = FITSStar::starWithX(std::numeric_limits<double>::infinity(), 20, 1);
    image->updatePosition(nowhere);
    EXPECT_TRUE(std::isinf(nowhere.x));
}

// Windows whose weights sum to 0: a flat one, and one whose samples fall in scan
// order, so that none is taken for the high value and the range wraps. Neither has
// a centroid; the star keeps its position and its fit is cleared.
TEST(StarCentroid, AWindowWhoseWeightsSumToZeroHasNoPosition) {
    const auto windowPlane = [](const std::function<uint16_t(int index)>& sample) {
        // A 20 x 20 plane, the window around (10, 10), samples given by their
        // place in scan order (bottom row first, left to right).
        FITSImage::Plane plane(20 * 20, 5000);
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) {
                plane[static_cast<size_t>((20 - (10 + dy)) * 20 + 10 + dx)] =
                    sample((dy + 4) * 9 + dx + 4);
            }
        }
        return plane;
    };
    struct Case {
        const char* what;
        FITSImage::Plane plane;
        bool flat;
        uint32_t low, high;
    };
    const Case cases[] = {
        {"flat", windowPlane([](int) -> uint16_t { return 1234; }), true, 1234, 1234},
        {"falling in scan order",
         windowPlane([](int index) { return static_cast<uint16_t>(2000 - index); }), false, 1920,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto window = StarWindow::around(c.plane.data(), 20, 20, {10.2, 9.8});
        ASSERT_TRUE(window);
        EXPECT_EQ(window->flat(), c.flat);
        EXPECT_EQ(window->low(), c.low);
        EXPECT_EQ(window->high(), c.high);
        const StarWindow::Centroid centroid = window->centroid();
        EXPECT_EQ(centroid.total, 0);
        EXPECT_EQ(centroid.x, 0);
        EXPECT_EQ(centroid.y, 0);

        const auto image = FITSImage::withPixels(20, 20, c.plane);
        for (const bool fit : {false, true}) {
            FITSStar star = FITSStar::starWithX(10.2, 9.8, 1);
            star.total = 5;
            star.sx = 2;
            if (fit) {
                image->updatePSF(star);
                EXPECT_EQ(star.sx, 0);
            } else {
                image->updatePosition(star);
            }
            EXPECT_EQ(star.point(), (ImagePoint{10.2, 9.8}));
            EXPECT_EQ(star.total, 0);
        }
    }
}

TEST(StarCentroid, FlatWindowKeepsThePositionWithNoWeight) {
    FITSStar star = FITSStar::starWithX(20.3, 19.8, 1);
    star.total = 5;
    flatImage(40, 40, 1234)->updatePosition(star);
    EXPECT_EQ(star.point(), (ImagePoint{20.3, 19.8}));
    EXPECT_EQ(star.total, 0);

    // A colour image has no gray plane to measure.
    const FITSImage::Plane samples(40 * 40, 100);
    const auto colour = FITSImage::withPixels(40, 40, samples, samples, samples);
    FITSStar untouched = FITSStar::starWithX(20.3, 19.8, 1);
    colour->updatePosition(untouched);
    EXPECT_EQ(untouched.x, 20.3);
}

TEST(StarGrid, ProbesEverySquareColumnByColumnAndMarksTheStars) {
    // On a flat field of 149 each probe finds its first candidate, 5 pixels
    // left of and below the square's centre (the first squares are clipped to 5).
    const auto image = flatImage(100, 100, 149);
    image->setMarker({1, 1});
    const auto stars = image->findStarsWithRadius(5);
    // Centres 5, 16, ... 93: the last square, columns 88 ... 98, ends below 100.
    ASSERT_EQ(stars.size(), 81u);
    EXPECT_EQ(stars[0].point(), (ImagePoint{5, 5}));
    EXPECT_EQ(stars[1].point(), (ImagePoint{5, 11}));
    EXPECT_EQ(stars[9].point(), (ImagePoint{11, 5}));
    EXPECT_EQ(stars[80].point(), (ImagePoint{88, 88}));

    const auto markers = image->markers();
    ASSERT_EQ(markers.size(), stars.size());
    EXPECT_EQ(markers[80], stars[80].point());

    EXPECT_TRUE(image->findStarsWithRadius(-3).empty());
    EXPECT_TRUE(image->markers().empty());

    // A frame of exactly 10 x 9 squares of side 11: the last column and row of
    // squares reach the far edges and are not probed.
    const auto exact = flatImage(110, 99, 149)->findStarsWithRadius(5);
    ASSERT_EQ(exact.size(), 72u);
    EXPECT_EQ(exact.back().point(), (ImagePoint{88, 77}));
}

TEST(StarGrid, FindsSeparateStars) {
    const auto image = starImage(100, 80, 100, {{16, 16}, {50, 38}, {82, 60}});
    const auto stars = image->findStarsWithRadius(5);
    std::vector<ImagePoint> points;
    for (const auto& star : stars) {
        points.push_back(star.point());
    }
    EXPECT_EQ(points, (std::vector<ImagePoint>{{16, 16}, {50, 38}, {82, 60}}));
}
