/*
 * Checks star finding and centroiding on a real field against its Source Extractor catalogue. The
 * five brightest usable catalogue stars are turned into star points, and each is searched for from
 * a pixel a little away. The detected pixel must lie within one pixel of the catalogue position,
 * and the refined centroid within half a pixel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/FITSImage.h"
#include "tests/image/SourceCatalogue.h"
#include "tests/testsupport/TestEnvironment.h"

// Star rows count up from the bottom of the frame (see CatalogueStar::starPoint).
TEST(StarCatalogue, FindsAndCentresTheBrightestStarsOfARealField) {
    if (testDataDirectory().empty()) {
        GTEST_SKIP() << "the shared test data is not beside this checkout";
    }
    const auto image = FITSImage::withPath((testDataDirectory() / "field-256.fits").string());
    ASSERT_TRUE(image);
    auto catalogue = readCatalogue(testDataDirectory() / "field-256.cat");
    // readCatalogue gives NaN for a column missing from the header or the row, so such rows are
    // dropped along with flagged ones.
    std::erase_if(catalogue, [](const CatalogueStar& star) {
        return star.flags != 0 || std::isnan(star.x) || std::isnan(star.windowedX) ||
               std::isnan(star.flux);
    });
    // Five must remain, since resize(5) would otherwise pad with default stars at (0, 0).
    ASSERT_GE(catalogue.size(), 5u);
    std::sort(catalogue.begin(), catalogue.end(),
              [](const auto& a, const auto& b) { return a.flux > b.flux; });
    catalogue.resize(5);

    for (const auto& entry : catalogue) {
        SCOPED_TRACE(testing::Message()
                     << "catalogue star " << entry.number << " at " << entry.x << ", " << entry.y);
        // For example, catalogue Y = 100 in a 256-row frame gives star y = 157.
        const ImagePoint expected = entry.starPoint(image->height());
        // Searched from a whole pixel a little away, as the guide loop does
        // from the star's last position.
        const ImagePoint searchedAt{std::round(expected.x) + 2, std::round(expected.y) - 2};
        auto star = image->findStar(searchedAt, 5);
        ASSERT_TRUE(star);
        EXPECT_LE(std::abs(star->x - expected.x), 1.0);
        EXPECT_LE(std::abs(star->y - expected.y), 1.0);

        // updatePosition refines the whole-pixel detection to a centroid, so the tolerance
        // tightens from 1 to 0.5.
        image->updatePosition(*star);
        EXPECT_GT(star->total, 0);
        EXPECT_NEAR(star->x, expected.x, 0.5);
        EXPECT_NEAR(star->y, expected.y, 0.5);
    }
}
