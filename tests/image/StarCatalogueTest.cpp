#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/FITSImage.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

struct CatalogueStar {
    int number = 0;
    double x = 0;  // FITS pixel coordinates: the first pixel's centre is (1, 1)
    double y = 0;
    double windowedX = 0;
    double windowedY = 0;
    double flux = 0;
    int flags = 0;

    // The isophotal barycentre (X_IMAGE, Y_IMAGE), unless it is more than half a
    // pixel away from the windowed centroid (XWIN_IMAGE, YWIN_IMAGE): then the
    // object is extended or lumpy, its barycentre is pulled by faint outer
    // light, and the windowed position is the better reference for a centroid
    // over a 9 x 9 window.
    ImagePoint reference() const {
        if (std::abs(x - windowedX) > 0.5 || std::abs(y - windowedY) > 0.5) {
            return {windowedX, windowedY};
        }
        return {x, y};
    }
};

// A Source Extractor ASCII catalogue: header lines "#  <column> <NAME> ..."
// name the 1-based columns of the rows that follow.
std::vector<CatalogueStar> readCatalogue(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::map<std::string, int> columns;
    std::vector<CatalogueStar> stars;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        if (line.starts_with("#")) {
            std::string hash;
            int column = 0;
            std::string name;
            fields >> hash >> column >> name;
            columns[name] = column - 1;
            continue;
        }
        const std::vector<double> values{std::istream_iterator<double>(fields),
                                         std::istream_iterator<double>()};
        const auto value = [&](const std::string& name) {
            const auto found = columns.find(name);
            return found != columns.end() && found->second < static_cast<int>(values.size())
                       ? values[found->second]
                       : std::nan("");
        };
        stars.push_back({static_cast<int>(value("NUMBER")), value("X_IMAGE"), value("Y_IMAGE"),
                         value("XWIN_IMAGE"), value("YWIN_IMAGE"), value("FLUX_AUTO"),
                         static_cast<int>(value("FLAGS"))});
    }
    return stars;
}

}  // namespace

// Star rows count up from the bottom of the frame: memory row height - y holds
// the sample of (x, y). Memory row 0 is the first FITS row, whose pixel centres
// have FITS y = 1, so a catalogue position (X, Y) is the star point
// (X - 1, height + 1 - Y).
TEST(StarCatalogue, FindsAndCentresTheBrightestStarsOfARealField) {
    if (testDataDirectory().empty()) {
        GTEST_SKIP() << "the shared test data is not beside this checkout";
    }
    const auto image = FITSImage::withPath((testDataDirectory() / "field-256.fits").string());
    ASSERT_TRUE(image);
    auto catalogue = readCatalogue(testDataDirectory() / "field-256.cat");
    std::erase_if(catalogue, [](const CatalogueStar& star) {
        return star.flags != 0 || std::isnan(star.x) || std::isnan(star.windowedX) ||
               std::isnan(star.flux);
    });
    ASSERT_GE(catalogue.size(), 5u);
    std::sort(catalogue.begin(), catalogue.end(),
              [](const auto& a, const auto& b) { return a.flux > b.flux; });
    catalogue.resize(5);

    for (const auto& entry : catalogue) {
        SCOPED_TRACE(testing::Message()
                     << "catalogue star " << entry.number << " at " << entry.x << ", " << entry.y);
        const ImagePoint reference = entry.reference();
        const ImagePoint expected{reference.x - 1, image->height() + 1 - reference.y};
        // Searched from a whole pixel a little away, as the guide loop does
        // from the star's last position.
        const ImagePoint searchedAt{std::round(expected.x) + 2, std::round(expected.y) - 2};
        auto star = image->findStar(searchedAt, 5);
        ASSERT_TRUE(star);
        EXPECT_LE(std::abs(star->x - expected.x), 1.0);
        EXPECT_LE(std::abs(star->y - expected.y), 1.0);

        image->updatePosition(*star);
        EXPECT_GT(star->total, 0);
        EXPECT_NEAR(star->x, expected.x, 0.5);
        EXPECT_NEAR(star->y, expected.y, 0.5);
    }
}
