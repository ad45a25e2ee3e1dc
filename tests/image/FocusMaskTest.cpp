#include <gtest/gtest.h>

#include <QColor>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "image/FITSImage.h"
#include "support/Log.h"

namespace {

constexpr double kDegree = std::numbers::pi / 180;

// A straight spike through a point, at an angle counter-clockwise from the x
// axis (image coordinates, y up), with a Gaussian profile across it.
struct Spike {
    double x;
    double y;
    double angle;
    double amplitude;
};

// The star seen through a focusing mask: a main spike at `angle` moved by
// `offset` along (sin angle, -cos angle), and two side spikes turned by +-20
// degrees crossing at (200, 200), with a bright core there; background 1000
// with noise.
std::shared_ptr<FITSImage> maskImage(double angle, double offset,
                                     const std::vector<std::string>& header = {}) {
    constexpr int kSize = 400;
    const Spike spikes[] = {
        {200 + offset * std::sin(angle), 200 - offset * std::cos(angle), angle, 12000},
        {200, 200, angle + 20 * kDegree, 8000},
        {200, 200, angle - 20 * kDegree, 8000},
    };
    std::mt19937 random(4);
    std::normal_distribution<double> noise(0, 30);
    FITSImage::Plane plane(static_cast<size_t>(kSize) * kSize);
    for (int row = 0; row < kSize; ++row) {
        const double y = kSize - 1 - row;  // the picture reads memory row height - 1 - y
        for (int x = 0; x < kSize; ++x) {
            double value = 1000 + noise(random);
            for (const auto& spike : spikes) {
                const double across =
                    (x - spike.x) * std::sin(spike.angle) - (y - spike.y) * std::cos(spike.angle);
                value += spike.amplitude * std::exp(-across * across / 2);
            }
            const double core = (x - 200.0) * (x - 200.0) + (y - 200.0) * (y - 200.0);
            value += 30000 * std::exp(-core / 32);
            plane[static_cast<size_t>(row) * kSize + x] =
                static_cast<uint16_t>(std::clamp(std::round(value), 0.0, 65535.0));
        }
    }
    auto image = FITSImage::withPixels(kSize, kSize, std::move(plane));
    image->header() = header;
    image->setBlack(1000);
    image->setWhite(13000);
    return image;
}

std::string realCard(const char* keyword, double value) {
    char text[81];
    std::snprintf(text, sizeof text, "%-8s= %20g", keyword, value);
    return text;
}

// Gray levels written as samples, so that with black 0 and white 255 each
// sample is its own level.
std::shared_ptr<FITSImage> levelImage(int width, int height, uint16_t fill) {
    auto image = FITSImage::withPixels(width, height,
                                       FITSImage::Plane(static_cast<size_t>(width) * height, fill));
    image->setBlack(0);
    image->setWhite(255);
    return image;
}

// Image point (x, y) of a picture read from memory row height - 1 - y.
void setSample(FITSImage& image, int x, int y, uint16_t value) {
    image.gray()[static_cast<size_t>(image.height() - 1 - y) * image.width() + x] = value;
}

int level(const QImage& picture, int column, int row) {
    return qRed(picture.pixel(column, row));
}

}  // namespace

TEST(FocusMaskPicture, ShowsTheSquareAroundThePointWithItsTopRowUppermost) {
    auto image = levelImage(50, 40, 0);
    const ImagePoint point{20, 15};
    setSample(*image, 15, 20, 200);  // the top-left pixel: x - 5, y + 5
    setSample(*image, 22, 14, 128);  // two right of and one below the point
    setSample(*image, 25, 10, 300);  // the bottom-right pixel, above white
    setSample(*image, 20, 15, 49);   // too faint
    const QImage picture = image->bahtinovImage(point, 5, false);
    ASSERT_EQ(picture.size(), QSize(11, 11));
    EXPECT_EQ(picture.format(), QImage::Format_RGB888);
    EXPECT_EQ(picture.pixel(0, 0), qRgb(200, 200, 200));
    EXPECT_EQ(level(picture, 7, 6), 128);
    EXPECT_EQ(level(picture, 10, 10), 255);
    EXPECT_EQ(level(picture, 5, 5), 0);
    EXPECT_EQ(level(picture, 1, 0), 0);
    EXPECT_EQ(image->focusError(), 0);
}

TEST(FocusMaskPicture, ColourSamplesGiveTheMeanOfTheirLevels) {
    const size_t count = 30 * 30;
    auto image = FITSImage::withPixels(30, 30, FITSImage::Plane(count, 200),
                                       FITSImage::Plane(count, 100), FITSImage::Plane(count, 30));
    image->setBlack(0);
    image->setWhite(255);
    const QImage picture = image->bahtinovImage({15, 15}, 3, false);
    EXPECT_EQ(picture.pixel(3, 3), qRgb(100, 100, 100));  // (200 + 100 + 0) / 3
}

TEST(FocusMaskPicture, PixelsOffTheImageAreBlack) {
    const auto image = levelImage(30, 20, 100);
    const QImage picture = image->bahtinovImage({1, 1}, 3, false);
    ASSERT_EQ(picture.size(), QSize(7, 7));
    // Columns -2 ... 4 and rows 4 ... -2: the image starts at column 2, and
    // its row 0 is picture row 4.
    for (int row = 0; row < 7; ++row) {
        for (int column = 0; column < 7; ++column) {
            const bool inside = column >= 2 && row <= 4;
            EXPECT_EQ(level(picture, column, row), inside ? 100 : 0)
                << "column " << column << " row " << row;
        }
    }
}

TEST(FocusMaskPicture, RefusesPointsOffTheImageAndSizesBeyondTheBuffer) {
    const auto image = levelImage(30, 20, 100);
    EXPECT_TRUE(image->bahtinovImage({-0.5, 10}, 3, false).isNull());
    EXPECT_TRUE(image->bahtinovImage({30, 10}, 3, false).isNull());
    EXPECT_TRUE(image->bahtinovImage({10, 20}, 3, false).isNull());
    EXPECT_TRUE(image->bahtinovImage({NAN, 10}, 3, false).isNull());
    EXPECT_TRUE(FITSImage().bahtinovImage({0, 0}, 3, false).isNull());
    {
        LogCapture log;
        EXPECT_TRUE(image->bahtinovImage({10, 10}, 151, false).isNull());
        EXPECT_TRUE(image->bahtinovImage({10, 10}, 0, false).isNull());
        EXPECT_TRUE(log.contains("half size 151"));
    }
    EXPECT_EQ(image->bahtinovImage({10, 10}, 150, false).size(), QSize(301, 301));
}

TEST(FocusMaskPicture, EveryCallGivesAPictureOfItsOwn) {
    auto image = levelImage(30, 30, 100);
    const QImage first = image->bahtinovImage({15, 15}, 4, false);
    std::fill_n(image->gray(), image->pixelCount(), 222);
    const QImage second = image->bahtinovImage({15, 15}, 4, false);
    EXPECT_EQ(level(first, 4, 4), 100);
    EXPECT_EQ(level(second, 4, 4), 222);

    // No stretch range: everything is black.
    image->setWhite(0);
    EXPECT_EQ(level(image->bahtinovImage({15, 15}, 4, false), 4, 4), 0);
}

TEST(FocusMask, ErrorIsTheMainSpikesDistanceFromTheSideSpikesCrossing) {
    // A line is read by interpolating between the two pixels beside it, which
    // cannot tell apart the lines between two pixels that lie equally far from a
    // spike: each spike is placed to within half a pixel. The main spike's half
    // pixel, plus the crossing of the side spikes, which an error of either one
    // moves along the main spike's normal by 1 / (2 cos 20 degrees) of it, add up
    // to about one pixel.
    struct Case {
        double angle;
        double offset;
    };
    const Case cases[] = {
        {90 * kDegree, 0},   {90 * kDegree, 3}, {90 * kDegree, -2.5}, {75 * kDegree, 4},
        {110 * kDegree, -3}, {30 * kDegree, 2}, {160 * kDegree, 3.5},
    };
    for (const auto& [angle, offset] : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << angle / kDegree << " offset " << offset);
        const auto image = maskImage(angle, offset);
        const QImage picture = image->bahtinovImage({200, 200}, 150, true);
        ASSERT_EQ(picture.size(), QSize(301, 301));
        EXPECT_NEAR(image->focusError(), offset, 1.0);
    }
}

TEST(FocusMask, HeaderOpticsConvertTheErrorAndChooseTheMainSpikesColour) {
    // f = 500 mm, D = 100 mm, 3.75 micron pixels: critical focus zone 18.75.
    const std::vector<std::string> optics = {realCard("FOCALLEN", 500), realCard("APERTURE", 100),
                                             realCard("XPIXSZ", 3.75),  realCard("YPIXSZ", 3.75),
                                             realCard("XBINNING", 1),   realCard("YBINNING", 1)};
    const auto plain = maskImage(90 * kDegree, 3);
    plain->bahtinovImage({200, 200}, 150, true);
    const double pixels = plain->focusError();
    ASSERT_NEAR(pixels, 3, 1.0);

    const auto far = maskImage(90 * kDegree, 3, optics);
    ASSERT_EQ(far->criticalFocusZone(), 18.75);
    const QImage farPicture = far->bahtinovImage({200, 200}, 150, true);
    // The side spikes open 40 degrees: 3 pixels become about 102, outside the zone.
    const double scale = 0.28125 / (500.0 / 100.0) / 3.75;
    const double factor = ((std::tan(20 * kDegree) + 1) * 0.707106781 + 1) * scale;
    EXPECT_NEAR(far->focusError(), pixels / factor, 0.01 * pixels / factor);

    const auto near = maskImage(90 * kDegree, 0, optics);
    const QImage nearPicture = near->bahtinovImage({200, 200}, 150, true);
    EXPECT_LE(std::abs(near->focusError()), 18.75);

    const auto count = [](const QImage& picture, QColor color) {
        int pixels = 0;
        for (int row = 0; row < picture.height(); ++row) {
            for (int column = 0; column < picture.width(); ++column) {
                pixels += picture.pixelColor(column, row).rgb() == color.rgb();
            }
        }
        return pixels;
    };
    const QColor green = QColor::fromRgbF(0, 1, 0);
    const QColor orange = QColor::fromRgbF(1, 0.5f, 0);
    const QColor blue = QColor::fromRgbF(0, 0, 1);
    EXPECT_GE(count(farPicture, orange), 280);  // one pixel in nearly every row
    EXPECT_EQ(count(farPicture, green), 0);
    EXPECT_GE(count(nearPicture, green), 280);
    EXPECT_EQ(count(nearPicture, orange), 0);
    EXPECT_GE(count(nearPicture, blue), 2 * 250);
}

TEST(FocusMask, ABlankOrOblongPictureHasNoError) {
    auto image = maskImage(90 * kDegree, 3);
    image->bahtinovImage({200, 200}, 150, true);
    ASSERT_NE(image->focusError(), 0);

    // Sky without the star: every level is cut to black.
    const QImage blank = image->bahtinovImage({60, 340}, 40, true);
    EXPECT_EQ(image->focusError(), 0);
    for (int row = 0; row < blank.height(); ++row) {
        for (int column = 0; column < blank.width(); ++column) {
            ASSERT_EQ(blank.pixel(column, row), qRgb(0, 0, 0));  // nothing drawn
        }
    }

    QImage oblong(20, 10, QImage::Format_RGB888);
    oblong.fill(Qt::white);
    LogCapture log;
    image->error(oblong);
    EXPECT_EQ(image->focusError(), 0);
    EXPECT_TRUE(log.contains("not square"));
}
