#pragma once

// A Source Extractor ASCII catalogue of the shared sky field: header lines
// "#  <column> <NAME> ..." name the 1-based columns of the rows that follow.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/Geometry.h"

struct CatalogueStar {
    int number = 0;
    double x = 0;  // FITS pixel coordinates: the first pixel's centre is (1, 1)
    double y = 0;
    double windowedX = 0;
    double windowedY = 0;
    double x2 = 0;  // second moments (variances) along x and y, pixels squared
    double y2 = 0;
    double xy = 0;
    double majorAxis = 0;  // RMS along the major axis, pixels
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

    // Star rows count up from the bottom of the frame: memory row height - y
    // holds the sample of (x, y). Memory row 0 is the first FITS row, whose pixel
    // centres have FITS y = 1, so a catalogue position (X, Y) is the star point
    // (X - 1, height + 1 - Y).
    ImagePoint starPoint(int imageHeight) const {
        const ImagePoint fits = reference();
        return {fits.x - 1, imageHeight + 1 - fits.y};
    }
};

inline std::vector<CatalogueStar> readCatalogue(const std::filesystem::path& path) {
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
        CatalogueStar star;
        star.number = static_cast<int>(value("NUMBER"));
        star.x = value("X_IMAGE");
        star.y = value("Y_IMAGE");
        star.windowedX = value("XWIN_IMAGE");
        star.windowedY = value("YWIN_IMAGE");
        star.x2 = value("X2_IMAGE");
        star.y2 = value("Y2_IMAGE");
        star.xy = value("XY_IMAGE");
        star.majorAxis = value("A_IMAGE");
        star.flux = value("FLUX_AUTO");
        star.flags = static_cast<int>(value("FLAGS"));
        stars.push_back(star);
    }
    return stars;
}
