#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

#include "image/FITSImage.h"
#include "tests/image/SourceCatalogue.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

// The fitted ellipse's spread along the x and the y axis, the quantities whose
// squares Source Extractor reports as X2_IMAGE and Y2_IMAGE (the sign of y does
// not change them).
struct AxisWidths {
    double x = 0;
    double y = 0;
};

AxisWidths axisWidths(const FITSStar& star) {
    const double cosine = std::cos(star.theta);
    const double sine = std::sin(star.theta);
    const double major = star.sx * star.sx;
    const double minor = star.sy * star.sy;
    return {std::sqrt(major * cosine * cosine + minor * sine * sine),
            std::sqrt(major * sine * sine + minor * cosine * cosine)};
}

double nearestNeighbour(const CatalogueStar& star, const std::vector<CatalogueStar>& all) {
    double nearest = INFINITY;
    for (const auto& other : all) {
        if (other.number != star.number) {
            nearest = std::min(nearest, std::hypot(other.x - star.x, other.y - star.y));
        }
    }
    return nearest;
}

}  // namespace

// The Gaussian fit against Source Extractor's second moments, for the brightest
// stars of a real field. The fit follows the core of the profile while the
// moments also take in the wings of a real star, so the two agree to within 30 %
// where the 9 x 9 window sees the whole star and nothing else: no other object
// within 10 pixels, and a major-axis RMS of at most 1.6 pixels (the window's
// half width of 4 pixels covers 2.5 times it).
TEST(StarProfileCatalogue, WidthsAgreeWithSourceExtractorMoments) {
    if (testDataDirectory().empty()) {
        GTEST_SKIP() << "the shared test data is not beside this checkout";
    }
    const auto image = FITSImage::withPath((testDataDirectory() / "field-256.fits").string());
    ASSERT_TRUE(image);
    const auto all = readCatalogue(testDataDirectory() / "field-256.cat");
    auto brightest = all;
    std::erase_if(brightest, [](const CatalogueStar& star) {
        return star.flags != 0 || std::isnan(star.flux) || std::isnan(star.x2) ||
               std::isnan(star.y2);
    });
    std::sort(brightest.begin(), brightest.end(),
              [](const auto& a, const auto& b) { return a.flux > b.flux; });
    brightest.resize(std::min<size_t>(brightest.size(), 20));

    std::printf(
        "star  neighbour  A_IMAGE |    sx     sy  theta |  fit x  fit y | sqrtX2 sqrtY2 |"
        " x/SE  y/SE | checked\n");
    int checked = 0;
    for (const auto& entry : brightest) {
        const ImagePoint point = entry.starPoint(image->height());
        FITSStar star = FITSStar::starWithX(point.x, point.y, 0);
        image->updatePSF(star);
        const AxisWidths fitted = axisWidths(star);
        const double momentX = std::sqrt(entry.x2);
        const double momentY = std::sqrt(entry.y2);
        const double neighbour = nearestNeighbour(entry, all);
        const bool whole = neighbour >= 10 && entry.majorAxis <= 1.6;
        std::printf(
            "%4d %10.1f %8.2f | %5.2f  %5.2f  %5.2f | %5.2f  %5.2f | %6.2f %6.2f |"
            " %4.2f  %4.2f | %s\n",
            entry.number, neighbour, entry.majorAxis, star.sx, star.sy, star.theta, fitted.x,
            fitted.y, momentX, momentY, fitted.x / momentX, fitted.y / momentY,
            whole ? "yes" : "no");
        if (!whole) {
            continue;
        }
        ++checked;
        SCOPED_TRACE(testing::Message() << "catalogue star " << entry.number);
        EXPECT_NEAR(fitted.x / momentX, 1, 0.3);
        EXPECT_NEAR(fitted.y / momentY, 1, 0.3);
    }
    EXPECT_GE(checked, 5);
}
