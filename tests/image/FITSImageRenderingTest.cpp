#include <gtest/gtest.h>

#include <cmath>

#include "tests/image/SyntheticFrames.h"

namespace {

constexpr Color kRed{1, 0, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};

// Sets the class-wide overlay colours for one test and restores them after.
class OverlayColours {
  public:
    OverlayColours(Color marker, Color crosshair, double markerSize = 10)
        : marker_(FITSImage::markerColorForDrawing()),
          size_(FITSImage::markerSize()),
          crosshair_(FITSImage::crosshairColorForDrawing()) {
        FITSImage::setMarkerColor(marker, markerSize);
        FITSImage::setCrosshairColor(crosshair);
    }
    ~OverlayColours() {
        FITSImage::setMarkerColor(marker_, size_);
        FITSImage::setCrosshairColor(crosshair_);
    }

  private:
    Color marker_;
    double size_;
    Color crosshair_;
};

// A black frame: samples 0, stretched between 0 and 255.
std::shared_ptr<FITSImage> blackFrame(int width, int height) {
    auto image = flatFrame(width, height, 0);
    image->setBlack(0);
    image->setWhite(255);
    return image;
}

// The strongest red, green or blue level within one pixel of (x, y).
int strongestNear(const QImage& picture, int x, int y, int (*channel)(QRgb)) {
    int strongest = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (picture.valid(x + dx, y + dy)) {
                strongest = std::max(strongest, channel(picture.pixel(x + dx, y + dy)));
            }
        }
    }
    return strongest;
}

bool allBlack(const QImage& picture) {
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if ((picture.pixel(x, y) & 0xffffff) != 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

TEST(FITSImageRendering, StretchMapsBetweenTheBlackAndWhitePoints) {
    struct Case {
        uint16_t sample;
        QRgb expected;
    };
    const Case cases[] = {
        {1128, qRgb(128, 128, 128)}, {900, qRgb(0, 0, 0)},     {2000, qRgb(255, 255, 255)},
        {1000, qRgb(0, 0, 0)},       {65535, qRgb(255, 0, 0)},  // saturation mark
    };
    const auto image = grayFrame(5, 1, [&](int, int column) { return cases[column].sample; });
    image->setBlack(1000);
    image->setWhite(1255);
    const QImage picture = image->image();
    ASSERT_EQ(picture.size(), QSize(5, 1));
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(picture.pixel(column, 0), cases[column].expected) << cases[column].sample;
    }
}

TEST(FITSImageRendering, ColourFramesStretchEachChannelWithoutASaturationMark) {
    const auto image =
        FITSImage::withPixels(2, 1, FITSImage::Plane{1128, 65535}, FITSImage::Plane{900, 65535},
                              FITSImage::Plane{2000, 65535});
    image->setBlack(1000);
    image->setWhite(1255);
    const QImage picture = image->image();
    EXPECT_EQ(picture.pixel(0, 0), qRgb(128, 0, 255));
    EXPECT_EQ(picture.pixel(1, 0), qRgb(255, 255, 255));
}

TEST(FITSImageRendering, EqualBlackAndWhiteDrawsBlackExceptSaturation) {
    const auto image = grayFrame(3, 1, [](int, int column) {
        return static_cast<uint16_t>(column == 2 ? 65535 : 500 + column * 1000);
    });
    for (const double point : {0.0, 500.0, 1000.0}) {
        image->setBlack(point);
        image->setWhite(point);
        const QImage picture = image->image();
        EXPECT_EQ(picture.pixel(0, 0), qRgb(0, 0, 0));
        EXPECT_EQ(picture.pixel(1, 0), qRgb(0, 0, 0));
        EXPECT_EQ(picture.pixel(2, 0), qRgb(255, 0, 0));
    }
    // A white point a hair above black is a huge but finite gain.
    image->setWhite(500.001);
    image->setBlack(500);
    EXPECT_EQ(image->image().pixel(1, 0), qRgb(255, 255, 255));
}

TEST(FITSImageRendering, MemoryRowZeroIsTheTopRowAndHeldPicturesStayUnchanged) {
    const auto image =
        grayFrame(2, 3, [](int row, int) { return static_cast<uint16_t>(row * 100); });
    image->setBlack(0);
    image->setWhite(255);
    const QImage first = image->image();
    EXPECT_EQ(first.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(first.pixel(0, 2), qRgb(200, 200, 200));

    image->setWhite(510);
    const QImage second = image->image();
    EXPECT_EQ(second.pixel(0, 2), qRgb(100, 100, 100));
    EXPECT_EQ(first.pixel(0, 2), qRgb(200, 200, 200));
}

TEST(FITSImageRendering, NothingToDrawGivesNullPictures) {
    FITSImage empty;
    EXPECT_TRUE(empty.image().isNull());
    EXPECT_TRUE(empty.imageScaledBy(1).isNull());
    const auto image = flatFrame(4, 4, 10);
    for (const double scale : {0.0, -1.0, double{NAN}, double{INFINITY}, 1e-320, 1e308}) {
        EXPECT_TRUE(image->imageScaledBy(scale).isNull()) << scale;
    }
}

TEST(FITSImageRendering, HalfScaleMarkerSitsAtTheSpecifiedPoint) {
    // Marker (100, 200) at scale 0.5 on 1280 x 960: centre (50.25, 99.75) counted
    // from the bottom, which is (50.25, 380.25) in the picture's top-down rows.
    const OverlayColours colours(kRed, kBlue);
    const auto image = blackFrame(1280, 960);
    image->setMarker({100, 200});
    const QImage picture = image->imageScaledBy(0.5);
    ASSERT_EQ(picture.size(), QSize(640, 480));
    EXPECT_EQ(picture.devicePixelRatio(), 1);
    // Arms run 3 to 10 points from the centre.
    EXPECT_GT(qRed(picture.pixel(56, 380)), 128);  // right arm
    EXPECT_GT(qRed(picture.pixel(44, 380)), 128);  // left arm
    EXPECT_GT(qRed(picture.pixel(50, 374)), 128);  // upper arm
    EXPECT_GT(qRed(picture.pixel(50, 386)), 128);  // lower arm
    EXPECT_EQ(qRed(picture.pixel(50, 380)), 0);    // the gap around the centre
    EXPECT_EQ(qRed(picture.pixel(62, 380)), 0);    // past the arm's end
    // Nothing where an unflipped drawing would have put it.
    EXPECT_EQ(strongestNear(picture, 56, 100, qRed), 0);
}

TEST(FITSImageRendering, FullScaleMarkerCoversTheStarRow) {
    // At scale 1 the marker's centre is the pixel of memory row height - y.
    const OverlayColours colours(kRed, kBlue, 6);
    const auto image = blackFrame(64, 64);
    image->addMarker({10, 20});
    image->addMarker({40, 50});
    const QImage picture = image->imageScaledBy(1);
    for (const auto& [x, row] : {std::pair{10, 44}, {40, 14}}) {
        EXPECT_EQ(picture.pixel(x, row - 4), qRgb(255, 0, 0)) << x;  // crisp one-pixel arm
        EXPECT_EQ(picture.pixel(x + 5, row), qRgb(255, 0, 0));
        EXPECT_EQ(picture.pixel(x, row), qRgb(0, 0, 0));
        EXPECT_EQ(picture.pixel(x + 7, row), qRgb(0, 0, 0));  // arms end at size 6
    }
}

TEST(FITSImageRendering, SaturatedPixelStaysRedInTheDisplayPicture) {
    const auto image = grayFrame(8, 8, [](int row, int column) {
        return static_cast<uint16_t>(row == 1 && column == 6 ? 65535 : 0);
    });
    image->setBlack(0);
    image->setWhite(255);
    EXPECT_EQ(image->imageScaledBy(1).pixel(6, 1), qRgb(255, 0, 0));
}

TEST(FITSImageRendering, SunCircleIsFlippedIntoPlace) {
    // Sun at (20, 10), diameter 10, on 64 x 64: the square (15, 5, 10, 10) counted
    // from the bottom is rows 49 ... 59 from the top; its centre is (20, 54).
    const OverlayColours colours(kRed, kBlue);
    const auto image = blackFrame(64, 64);
    image->setSunMarker(FITSSun::sunWithX(20, 10, 10));
    const QImage picture = image->imageScaledBy(1);
    EXPECT_GT(strongestNear(picture, 20, 49, qRed), 128);
    EXPECT_GT(strongestNear(picture, 20, 59, qRed), 128);
    EXPECT_GT(strongestNear(picture, 15, 54, qRed), 128);
    EXPECT_GT(strongestNear(picture, 25, 54, qRed), 128);
    EXPECT_EQ(strongestNear(picture, 20, 54, qRed), 0);
    EXPECT_EQ(strongestNear(picture, 20, 5, qRed), 0);  // the unflipped place
}

TEST(FITSImageRendering, FrameRectangleOutlineAndNoneForAnEmptyRectangle) {
    // Frame (10, 5, 20, 10) on 64 x 48: rows 33 ... 43 from the top, columns 10 ... 30.
    const OverlayColours colours(kRed, kBlue);
    const auto image = blackFrame(64, 48);
    image->setFrame({10, 5, 20, 10});
    const QImage picture = image->imageScaledBy(1);
    EXPECT_GT(strongestNear(picture, 20, 33, qGreen), 100);
    EXPECT_GT(strongestNear(picture, 20, 43, qGreen), 100);
    EXPECT_GT(strongestNear(picture, 10, 38, qGreen), 100);
    EXPECT_GT(strongestNear(picture, 30, 38, qGreen), 100);
    EXPECT_EQ(strongestNear(picture, 20, 38, qGreen), 0);
    EXPECT_EQ(strongestNear(picture, 20, 5, qGreen), 0);

    image->setFrame({10, 5, 0, 0});
    EXPECT_TRUE(allBlack(image->imageScaledBy(1)));
    image->setFrame({10, 5, 20, 0});
    EXPECT_TRUE(allBlack(image->imageScaledBy(1)));
}

TEST(FITSImageRendering, CrosshairSpansThePictureWithAGapAtTheCentre) {
    const OverlayColours colours(kRed, kBlue);
    const auto image = blackFrame(64, 48);
    image->setCrosshair(true);
    const QImage picture = image->imageScaledBy(1);
    EXPECT_GT(strongestNear(picture, 1, 24, qBlue), 100);
    EXPECT_GT(strongestNear(picture, 62, 24, qBlue), 100);
    EXPECT_GT(strongestNear(picture, 32, 1, qBlue), 100);
    EXPECT_GT(strongestNear(picture, 32, 46, qBlue), 100);
    EXPECT_EQ(strongestNear(picture, 32, 24, qBlue), 0);  // the gap of 10
    EXPECT_EQ(strongestNear(picture, 10, 10, qBlue), 0);

    image->setCrosshair(false);
    EXPECT_TRUE(allBlack(image->imageScaledBy(1)));
}

TEST(FITSImageRendering, EnlargedPictureKeepsTheFramesPixelsAndCarriesTheScale) {
    // Scale 4: 64 x 48 pixels showing as 256 x 192. The marker at (10, 20) is
    // centred on (42, 114) logical, the pixel (10, 28) of the frame.
    const OverlayColours colours(kRed, kBlue);
    const auto image = blackFrame(64, 48);
    image->setMarker({10, 20});
    image->setFrame({0, 0, 64, 48});
    const QImage picture = image->imageScaledBy(4);
    ASSERT_EQ(picture.size(), QSize(64, 48));
    EXPECT_DOUBLE_EQ(picture.devicePixelRatio(), 0.25);
    EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(256, 192));
    // The arm from 3 to 10 logical units above the centre covers frame row 26.
    EXPECT_GT(qRed(picture.pixel(10, 26)), 100);
    EXPECT_EQ(qRed(picture.pixel(10, 24)), 0);
    // The frame outline hugs the picture's edges.
    EXPECT_GT(strongestNear(picture, 30, 0, qGreen), 100);
    EXPECT_GT(strongestNear(picture, 30, 47, qGreen), 100);
}

TEST(FITSImageRendering, ValueReadsTheSampleCountingRowsFromTheBottom) {
    const auto image = grayFrame(4, 3, positionCode);
    EXPECT_EQ(image->value({0, 0}), "[0, 0] = " + std::to_string(positionCode(2, 0)));
    EXPECT_EQ(image->value({3.9, 2.5}), "[3, 2] = " + std::to_string(positionCode(0, 3)));
    EXPECT_EQ(image->value({-0.5, 0}), "[0, 0] = " + std::to_string(positionCode(2, 0)));
    for (const ImagePoint outside : {ImagePoint{4, 0}, ImagePoint{0, 3}, ImagePoint{-1, 0},
                                     ImagePoint{NAN, 0}, ImagePoint{0, 1e300}}) {
        EXPECT_EQ(image->value(outside), "") << outside.x << ", " << outside.y;
    }
    EXPECT_EQ(FITSImage().value({0, 0}), "");

    const auto colour =
        FITSImage::withPixels(1, 1, FITSImage::Plane{1}, FITSImage::Plane{2}, FITSImage::Plane{3});
    EXPECT_EQ(colour->value({0, 0}), "[0, 0] = 1:2:3");
}

TEST(FITSImageRendering, ShrinkingAveragesSoASingleBrightPixelStaysVisible) {
    // One white pixel among black ones at scale 0.25: its 4 x 4 block shows it at
    // a sixteenth of its level, in the block that holds it (rows counted from the top).
    const auto image = grayFrame(16, 8, [](int row, int column) {
        return static_cast<uint16_t>(row == 5 && column == 9 ? 255 : 0);
    });
    image->setBlack(0);
    image->setWhite(255);
    const QImage picture = image->imageScaledBy(0.25);
    ASSERT_EQ(picture.size(), QSize(4, 2));
    EXPECT_EQ(picture.pixel(2, 1), qRgb(16, 16, 16));
    EXPECT_EQ(picture.pixel(2, 0), qRgb(0, 0, 0));
    EXPECT_EQ(picture.pixel(1, 1), qRgb(0, 0, 0));
}
