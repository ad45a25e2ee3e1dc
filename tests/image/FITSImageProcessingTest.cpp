/*
 * Checks FITSImage's in-place processing on synthetic frames from the shared helpers: dark
 * subtraction and its window lookup, subframing, scrolling, flips and rotations, debayering for
 * two mask types, deinterlacing, the median estimate and box blur. Positions in the checks go as
 * (row, column) through sampleAt, while rectangles given to the image count y from the bottom, so
 * several tests trace the conversion between the two. Every case starts from a freshly made frame,
 * because the operations change the image they are called on.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "image/BoxBlur.h"
#include "tests/image/SyntheticFrames.h"

namespace {

// Gives neighbouring positions different values, so a sample taken from the wrong row or column
// shows up as a mismatch.
uint16_t wideCode(int row, int column) {
    return static_cast<uint16_t>(row * 640 + column);
}

// Varies with both row and column and stays below 200, so the checks reveal which dark window was
// used, and subtracting it from 1000 never reaches the clamp at 0.
uint16_t darkPattern(int row, int column) {
    return static_cast<uint16_t>((row * 7 + column * 3) % 200);
}

// Copies every gray sample in memory order, for comparing whole planes before and after an
// operation.
std::vector<uint16_t> samples(const FITSImage& image) {
    return {image.gray(), image.gray() + image.pixelCount()};
}

}  // namespace

TEST(FITSImageProcessing, DarkSubtractionKeepsSamplesBelowTheirDark) {
    struct Case {
        uint16_t sample, dark, expected;
    };
    // A sample below its dark keeps its own value (250 against 300), equal values give 0, and
    // 65535 minus 0 stays 65535.
    for (const Case& c :
         {Case{1000, 300, 700}, Case{250, 300, 250}, Case{300, 300, 0}, Case{65535, 0, 65535}}) {
        const auto image = flatFrame(8, 4, c.sample);
        image->substractDarkFrame(*flatFrame(8, 4, c.dark));
        EXPECT_EQ(sampleAt(*image, 3, 7), c.expected) << c.sample << " - " << c.dark;
    }
}

TEST(FITSImageProcessing, SubframeIsReducedByItsWindowOfTheDark) {
    // A 640 x 480 frame taken as the rectangle (100, 50, 640, 480) of a 1280 x 960
    // dark uses dark rows 430 ... 909 and columns 100 ... 739.
    const auto dark = grayFrame(1280, 960, darkPattern);
    dark->setFrame({100, 50, 640, 480});
    const auto image = flatFrame(640, 480, 1000);
    image->substractDarkFrame(*dark);
    for (const auto& [row, column] :
         {std::pair{0, 0}, {0, 639}, {479, 0}, {479, 639}, {200, 321}}) {
        // Image row r reads dark row 430 + r, where 430 = 960 - 50 - 480 turns the bottom-based y
        // into a top-down row.
        EXPECT_EQ(sampleAt(*image, row, column), 1000 - darkPattern(430 + row, 100 + column))
            << row << ", " << column;
    }
}

TEST(FITSImageProcessing, DarkWindowIsTakenInTheFramesBinnedPixels) {
    // The camera's subframe (200, 100, 640, 480) in sensor pixels is (100, 50,
    // 320, 240) at 2 x 2 binning: rows 480 - 50 - 240 = 190 ... of the binned dark.
    const auto dark = grayFrame(640, 480, darkPattern);
    dark->setFrame({200, 100, 640, 480});
    const auto image = flatFrame(320, 240, 1000);
    // The binning is read from the image's own cards; the dark's rectangle, given in sensor
    // pixels, is divided by 2 before the window is looked up.
    image->header() = {"XBINNING=                    2", "YBINNING=                    2"};
    image->substractDarkFrame(*dark);
    EXPECT_EQ(sampleAt(*image, 0, 0), 1000 - darkPattern(190, 100));
    // The last image sample (239, 319) reads dark row 190 + 239 = 429 and dark column 100 + 319 =
    // 419.
    EXPECT_EQ(sampleAt(*image, 239, 319), 1000 - darkPattern(429, 419));
}

TEST(FITSImageProcessing, DarkWindowThatDoesNotFitLeavesTheFrameAlone) {
    // The last two windows, a NaN x and an empty rectangle, are refused as well; after each one
    // both corner samples keep 1000.
    const ImageRect windows[] = {
        {1000, 0, 640, 480},  // past the right edge of the dark
        {-1, 0, 640, 480},    // left of it
        {0, 500, 640, 480},   // above its top row
        {0, 0, 320, 480},     // not the frame's size
        {NAN, 0, 640, 480},  {0, 0, 0, 0},
    };
    const auto dark = flatFrame(1280, 960, 100);
    for (const ImageRect& window : windows) {
        dark->setFrame(window);
        const auto image = flatFrame(640, 480, 1000);
        image->substractDarkFrame(*dark);
        EXPECT_EQ(sampleAt(*image, 0, 0), 1000) << window.x << ", " << window.y;
        EXPECT_EQ(sampleAt(*image, 479, 639), 1000);
    }
    // A dark without a gray plane is not used either.
    const auto image = flatFrame(4, 4, 1000);
    image->substractDarkFrame(FITSImage());
    EXPECT_EQ(sampleAt(*image, 0, 0), 1000);
}

TEST(FITSImageProcessing, SubframeCountsItsOriginFromTheBottomAndUpdatesStatistics) {
    const auto image = grayFrame(640, 480, wideCode);
    // The frame rectangle is set beforehand so the check at the end can show that subframe leaves
    // it as it was.
    image->setFrame({1, 2, 3, 4});
    // Rectangle (10, 20, 100, 50) counts y from the bottom, so its first memory row is 480 - 20 -
    // 50 = 410.
    ASSERT_TRUE(image->subframe({10, 20, 100, 50}));
    ASSERT_EQ(image->width(), 100);
    ASSERT_EQ(image->height(), 50);
    for (int row = 0; row < 50; ++row) {
        for (int column = 0; column < 100; ++column) {
            ASSERT_EQ(sampleAt(*image, row, column), wideCode(410 + row, 10 + column));
        }
    }
    // Statistics are recomputed on the cut: the minimum is the sample at its first row and column.
    EXPECT_EQ(image->min(), wideCode(410, 10));
    EXPECT_EQ(image->frame(), (ImageRect{1, 2, 3, 4}));
}

TEST(FITSImageProcessing, SubframeClipsToTheFrameAndRejectsMisses) {
    const auto image = grayFrame(640, 480, wideCode);
    // x 600 plus width 100 passes 640, so the width is clipped to 40; the first memory row is 480
    // - 0 - 50 = 430.
    ASSERT_TRUE(image->subframe({600, 0, 100, 50}));  // reaches past the right edge
    EXPECT_EQ(image->width(), 40);
    EXPECT_EQ(image->height(), 50);
    EXPECT_EQ(sampleAt(*image, 0, 0), wideCode(430, 600));
    EXPECT_EQ(sampleAt(*image, 49, 39), wideCode(479, 639));

    // These rectangles are tried against the clipped 40 x 50 image: x 40 and y 50 start on its far
    // edges, a zero width is empty, and NaN or infinite values are refused; the size stays 40 x 50
    // after each.
    for (const ImageRect& miss :
         {ImageRect{40, 0, 10, 10}, ImageRect{0, 50, 10, 10}, ImageRect{0, 0, 0, 10},
          ImageRect{NAN, 0, 10, 10}, ImageRect{0, 0, INFINITY, 10}}) {
        EXPECT_FALSE(image->subframe(miss));
        EXPECT_EQ(image->width(), 40);
        EXPECT_EQ(image->height(), 50);
    }
}

TEST(FITSImageProcessing, SubframeCutsTheColourPlanesAlike) {
    const auto image = FITSImage::withPixels(4, 4, planeOf(4, 4, positionCode),
                                             FITSImage::Plane(16, 7), FITSImage::Plane(16, 9));
    // On 4 x 4, y 1 with height 2 gives memory rows 4 - 1 - 2 = 1 to 2, so red[0] comes from (1,
    // 1) and red[3] from (2, 2), while the flat green and blue planes keep 7 and 9.
    ASSERT_TRUE(image->subframe({1, 1, 2, 2}));
    EXPECT_EQ(image->red()[0], positionCode(1, 1));
    EXPECT_EQ(image->red()[3], positionCode(2, 2));
    EXPECT_EQ(image->green()[3], 7);
    EXPECT_EQ(image->blue()[3], 9);
}

TEST(FITSImageProcessing, ScrollShiftsTheFlatPlaneCyclically) {
    constexpr int kWidth = 8;
    constexpr int kHeight = 5;
    const auto flat = [](int row, int column) { return row * kWidth + column; };
    struct Case {
        double x, y;
        int shift;  // new[k] = old[(k + shift) mod N]
    };
    // The shift works out as x - y * width, with x taken modulo the width and y modulo the height:
    // y 2 gives -16, x 9 acts as 1, y -6 acts as -1 row and so as +8, 2.5 acts as 3, and NaN with
    // infinity leaves the plane as it was.
    for (const Case& c :
         {Case{3, 0, 3}, Case{0, 2, -2 * kWidth}, Case{2.5, 0, 3}, Case{-1, 0, -1},
          Case{kWidth + 1, 0, 1}, Case{0, -kHeight - 1, kWidth}, Case{NAN, INFINITY, 0}}) {
        const auto image = grayFrame(kWidth, kHeight, positionCode);
        const std::vector<uint16_t> before = samples(*image);
        image->scrollXY(c.x, c.y);
        for (int row = 0; row < kHeight; ++row) {
            for (int column = 0; column < kWidth; ++column) {
                // Adding N before the second modulo keeps the index non-negative, since C++ %
                // keeps the sign of a negative left operand.
                const int source =
                    ((flat(row, column) + c.shift) % (kWidth * kHeight) + kWidth * kHeight) %
                    (kWidth * kHeight);
                ASSERT_EQ(sampleAt(*image, row, column), before[source])
                    << c.x << ", " << c.y << " at " << row << ", " << column;
            }
        }
    }
}

TEST(FITSImageProcessing, ScrollExamples) {
    const auto right = grayFrame(8, 3, positionCode);
    right->scrollXY(3, 0);
    EXPECT_EQ(sampleAt(*right, 0, 0), positionCode(0, 3));
    EXPECT_EQ(sampleAt(*right, 0, 5), positionCode(1, 0));  // next row wraps in
    EXPECT_EQ(sampleAt(*right, 0, 7), positionCode(1, 2));

    const auto down = grayFrame(8, 5, positionCode);
    down->scrollXY(0, 2);
    // Scrolling y by 2 moves every row two rows further down in memory, so row 2 now holds old row
    // 0.
    EXPECT_EQ(sampleAt(*down, 2, 4), positionCode(0, 4));
    EXPECT_EQ(sampleAt(*down, 0, 4), positionCode(3, 4));  // the last two rows wrap to the top
    EXPECT_EQ(sampleAt(*down, 1, 4), positionCode(4, 4));
}

TEST(FITSImageProcessing, FlipsAndRotationsMoveSamplesAndRoundTrip) {
    const auto image = grayFrame(5, 3, positionCode);
    const std::vector<uint16_t> original = samples(*image);

    // On this 5 x 3 frame flipVertical swaps rows 0 and 2 and flipHorizontal swaps columns 0 and
    // 4; each undoes itself when applied twice.
    image->flipVertical();
    EXPECT_EQ(sampleAt(*image, 0, 1), positionCode(2, 1));
    image->flipVertical();
    image->flipHorizontal();
    EXPECT_EQ(sampleAt(*image, 1, 0), positionCode(1, 4));
    image->flipHorizontal();
    EXPECT_EQ(samples(*image), original);

    image->rotateRight();  // clockwise: the top-left sample goes to the top-right corner
    ASSERT_EQ(image->width(), 3);
    ASSERT_EQ(image->height(), 5);
    EXPECT_EQ(sampleAt(*image, 0, 2), positionCode(0, 0));
    // After rotateRight the former bottom-right sample (2, 4) sits at the bottom-left (4, 0).
    EXPECT_EQ(sampleAt(*image, 4, 0), positionCode(2, 4));
    image->rotateLeft();
    EXPECT_EQ(image->width(), 5);
    EXPECT_EQ(samples(*image), original);

    image->rotateLeft();  // counter-clockwise: the top-left sample goes to the bottom-left
    EXPECT_EQ(sampleAt(*image, 4, 0), positionCode(0, 0));
    // Three more left turns make four in all, which brings back the original layout.
    for (int turn = 0; turn < 3; ++turn) {
        image->rotateLeft();
    }
    EXPECT_EQ(samples(*image), original);
}

TEST(FITSImageProcessing, GeometryOperationsTurnColourPlanesToo) {
    const auto image = FITSImage::withPixels(3, 2, FITSImage::Plane{1, 2, 3, 4, 5, 6},
                                             FITSImage::Plane(6, 0), FITSImage::Plane(6, 0));
    // Red 1 to 6 in two rows of three turns clockwise into three rows of two; the first row reads
    // 4, 1, old column 0 taken from the bottom up.
    image->rotateRight();
    EXPECT_EQ(std::vector<uint16_t>(image->red(), image->red() + 6),
              (std::vector<uint16_t>{4, 1, 5, 2, 6, 3}));
    image->flipHorizontal();
    // Mirroring the rotated rows makes the first row read 1, 4.
    EXPECT_EQ(image->red()[0], 1);
}

TEST(FITSImageProcessing, DebayerRedGreenGreenBlue) {
    // Red sites (even row, even column) at 1000, the rest 0; offsets (0, 0).
    const auto image = grayFrame(8, 8, [](int row, int column) {
        return static_cast<uint16_t>(row % 2 == 0 && column % 2 == 0 ? 1000 : 0);
    });
    // Mask type 0 with offsets (0, 0) puts the red sites at even rows and even columns, matching
    // the 1000s above.
    image->setMaskType(0);
    image->setBayerOffsetX(0);
    image->setBayerOffsetY(0);
    image->debayer();
    ASSERT_NE(image->red(), nullptr);
    ASSERT_NE(image->gray(), nullptr);  // the raw plane stays
    const auto at = [&](const uint16_t* plane, int row, int column) {
        return plane[row * 8 + column];
    };
    // Interior cell (2, 2): every site has red 1000, green and blue 0.
    for (const auto& [row, column] : {std::pair{2, 2}, {2, 3}, {3, 2}, {3, 3}}) {
        EXPECT_EQ(at(image->red(), row, column), 1000) << row << ", " << column;
        EXPECT_EQ(at(image->green(), row, column), 0);
        EXPECT_EQ(at(image->blue(), row, column), 0);
    }
    // Border cell (0, 0) spreads its own red over the cell too.
    EXPECT_EQ(at(image->red(), 1, 1), 1000);
    EXPECT_EQ(at(image->green(), 0, 0), 0);

    // Channel factors scale and saturate instead of wrapping.
    image->setBayerRed(100);
    image->debayer();
    EXPECT_EQ(at(image->red(), 2, 2), 65535);
}

TEST(FITSImageProcessing, DebayerStartsAtTheOffsetsAndLeavesUncoveredSamplesBlack) {
    // Offsets (1, 1) on 8 x 8: cells cover rows and columns 1 ... 6.
    const auto image = flatFrame(8, 8, 500);
    image->setMaskType(0);
    image->setBayerOffsetX(1);
    image->setBayerOffsetY(1);
    image->debayer();
    ASSERT_NE(image->red(), nullptr);
    const auto at = [](const uint16_t* plane, int row, int column) {
        return plane[row * 8 + column];
    };
    // Row 0 and column 0 lie before the first cell at offset (1, 1), so they stay 0.
    EXPECT_EQ(at(image->red(), 0, 0), 0);
    EXPECT_EQ(at(image->red(), 1, 1), 500);    // first red site
    EXPECT_EQ(at(image->green(), 2, 2), 500);  // interior blue site, green averaged
    EXPECT_EQ(at(image->blue(), 6, 6), 500);
    EXPECT_EQ(at(image->blue(), 7, 7), 0);  // the last row and column are not covered
}

TEST(FITSImageProcessing, DebayerComplementaryCellsSwapEveryOtherCellRow) {
    // Two cells in the first cell column: rows 0-1 read c, d = g(1, 0), g(1, 1);
    // rows 2-3 (bit 1 of the row set) read them swapped.
    const auto image = grayFrame(2, 4, [](int row, int column) {
        static const uint16_t raw[4][2] = {{0, 0}, {100, 300}, {0, 0}, {100, 300}};
        return raw[row][column];
    });
    // Mask type 1 derives each cell's colours from sums and differences of its samples instead of
    // copying single sites.
    image->setMaskType(1);
    image->setBayerOffsetX(0);
    image->setBayerOffsetY(0);
    image->debayer();
    ASSERT_NE(image->blue(), nullptr);
    // s = 400. Unswapped: red = green = (300 - 100 + 400) / 4, blue = (400 - 400) / 4.
    EXPECT_EQ(image->red()[0], 150);
    EXPECT_EQ(image->green()[3], 150);
    EXPECT_EQ(image->blue()[1], 0);
    // Swapped: c = 300, d = 100: red = (100 - 300 + 400) / 4, blue = (400 + 400) / 4.
    EXPECT_EQ(image->red()[4], 50);
    EXPECT_EQ(image->blue()[7], 200);
}

TEST(FITSImageProcessing, DebayerComplementaryBuildsOnTheSitesBefore) {
    const auto image = flatFrame(4, 4, 100);
    image->setMaskType(1);
    image->setBayerOffsetX(0);
    image->setBayerOffsetY(0);
    image->debayer();
    // Flat 100: every cell value is 100. Cell (2, 2) keeps it at (3, 3) and adds
    // half of it to the earlier sites (1, 1), (1, 3) and (3, 1) elsewhere.
    for (const uint16_t* plane : {image->red(), image->green(), image->blue()}) {
        // A flat frame makes red, green and blue equal, so the same sites are checked in every
        // plane.
        EXPECT_EQ(plane[3 * 4 + 3], 100);
        EXPECT_EQ(plane[2 * 4 + 2], 150);
        EXPECT_EQ(plane[2 * 4 + 3], 150);
        EXPECT_EQ(plane[3 * 4 + 2], 150);
        EXPECT_EQ(plane[0], 100);
    }
}

TEST(FITSImageProcessing, DebayerWithoutAUsableMaskOnlyDropsOldColourPlanes) {
    struct Case {
        int mask, offsetX, offsetY;
    };
    for (const Case& c : {Case{-1, 0, 0}, Case{0, -1, 0}, Case{0, 0, -1}, Case{0, -2, 0},
                          Case{1, 0, -7}, Case{5, 0, 0}}) {
        const auto image = flatFrame(6, 6, 100);
        image->setMaskType(0);
        image->setBayerOffsetX(0);
        image->setBayerOffsetY(0);
        // A valid first pass creates colour planes, so the second pass can show that an unusable
        // mask or offset removes them while the gray plane remains.
        image->debayer();
        ASSERT_NE(image->red(), nullptr);
        image->setMaskType(c.mask);
        image->setBayerOffsetX(c.offsetX);
        image->setBayerOffsetY(c.offsetY);
        image->debayer();
        EXPECT_EQ(image->red(), nullptr) << c.mask << " " << c.offsetX << " " << c.offsetY;
        EXPECT_EQ(image->blue(), nullptr);
        EXPECT_NE(image->gray(), nullptr);
    }
}

TEST(FITSImageProcessing, DeinterlaceEqualisesOddRowsWithTheirNeighbours) {
    // Row means 100, 50, 100, 60; the last row's lower neighbour is itself.
    const auto image = grayFrame(3, 4, [](int row, int) {
        static const uint16_t rows[] = {100, 50, 100, 60};
        return rows[row];
    });
    // Each odd row is scaled toward the mean of its neighbouring rows: row 1 with mean 50 between
    // rows of 100 becomes 100, and row 3 with mean 60 between 100 and itself becomes (100 + 60) /
    // 2 = 80.
    image->deinterlace();
    EXPECT_EQ(sampleAt(*image, 1, 0), 100);  // factor 50 / 100
    EXPECT_EQ(sampleAt(*image, 3, 2), 80);   // factor 60 / 80
    EXPECT_EQ(sampleAt(*image, 2, 0), 100);  // even rows stay
}

TEST(FITSImageProcessing, DeinterlaceGuardsZeroMeansAndSaturates) {
    // A row between black rows is equalised to them; a row of mean 0 stays 0
    // (no 0 / 0); a brightened sample stops at 65535.
    const auto image = grayFrame(2, 6, [](int row, int column) {
        static const uint16_t rows[6][2] = {{0, 0}, {80, 80},       {0, 0},
                                            {0, 0}, {65535, 65535}, {65535, 1}};
        return rows[row][column];
    });
    image->deinterlace();
    // Row 1, mean 80 between black rows, is scaled down to 0.
    EXPECT_EQ(sampleAt(*image, 1, 0), 0);
    EXPECT_EQ(sampleAt(*image, 3, 0), 0);
    // Row 5: mean 32768 against (65535 + 32768) / 2, a factor of about 2 / 3.
    EXPECT_EQ(sampleAt(*image, 5, 0), 65535);
    EXPECT_EQ(sampleAt(*image, 5, 1), 1);
}

TEST(FITSImageProcessing, MedianEstimate) {
    const auto small = FITSImage::withPixels(5, 1, FITSImage::Plane{1, 2, 3, 4, 100});
    // The bin width is 2 sigma / 1000, about 0.08.
    EXPECT_NEAR(small->median(), 3, 0.08);
    const auto even = FITSImage::withPixels(4, 1, FITSImage::Plane{1, 2, 3, 4});
    EXPECT_NEAR(even->median(), 2.5, 0.01);
    // A flat frame has no spread, so the estimate comes out as the flat value itself.
    EXPECT_EQ(flatFrame(10, 10, 1234)->median(), 1234);  // sigma 0
    // An image without samples returns -1.
    EXPECT_EQ(FITSImage().median(), -1);
    const auto colour = FITSImage::withPixels(3, 1, FITSImage::Plane{5, 6, 7},
                                              FITSImage::Plane(3, 0), FITSImage::Plane(3, 0));
    EXPECT_NEAR(colour->median(), 6, 0.01);  // the red plane
}

TEST(FITSImageProcessing, BoxRadiiApproximateTheGaussian) {
    EXPECT_EQ(box_blur::radiiForSigma(0), (box_blur::Radii{0, 0, 0}));
    // Sigma 2 gives the three box radii 1, 1, 2 and sigma 3 gives 2, 2, 3; sigma 0 gives radii of
    // 0.
    EXPECT_EQ(box_blur::radiiForSigma(2), (box_blur::Radii{1, 1, 2}));
    EXPECT_EQ(box_blur::radiiForSigma(3), (box_blur::Radii{2, 2, 3}));
}

TEST(FITSImageProcessing, BlurOfAPointMatchesAGaussian) {
    constexpr int kSize = 61;
    constexpr int kCentre = 30;
    constexpr double kPeak = 60000;
    constexpr int kSigma = 3;
    const auto image = grayFrame(kSize, kSize, [](int row, int column) {
        return static_cast<uint16_t>(row == kCentre && column == kCentre ? kPeak : 0);
    });
    // For sigma 3 the three box passes use radii 2, 2, 3, and the result is compared against the
    // true Gaussian below.
    image->blur(kSigma);
    double total = 0;
    double spread = 0;
    double worst = 0;
    for (int row = 0; row < kSize; ++row) {
        for (int column = 0; column < kSize; ++column) {
            const double sample = sampleAt(*image, row, column);
            const double distance2 = std::pow(row - kCentre, 2) + std::pow(column - kCentre, 2);
            const double gaussian =
                kPeak / (2 * M_PI * kSigma * kSigma) * std::exp(-distance2 / (2 * kSigma * kSigma));
            worst = std::max(worst, std::abs(sample - gaussian));
            total += sample;
            spread += sample * distance2;
        }
    }
    const double gaussianPeak = kPeak / (2 * M_PI * kSigma * kSigma);
    // The largest deviation must stay under 7 % of the Gaussian's peak, 60000 / (2 pi 9), about
    // 1061, so under about 74.
    EXPECT_LT(worst, 0.07 * gaussianPeak);
    // The sum stays within 1 % of 60000, so the blur keeps the point's light within the 61 x 61
    // frame.
    EXPECT_NEAR(total, kPeak, 0.01 * kPeak);
    // The variance per axis lies near sigma squared.
    EXPECT_NEAR(spread / total / 2, kSigma * kSigma, 0.15 * kSigma * kSigma);
    // Equal samples on either side of the centre show the result is not shifted to one side.
    EXPECT_EQ(sampleAt(*image, kCentre, kCentre - 1), sampleAt(*image, kCentre, kCentre + 1));
}

TEST(FITSImageProcessing, BlurKeepsFlatPlanesAndHandlesBoxesWiderThanTheFrame) {
    const auto image = flatFrame(5, 3, 777);
    // Sigma 20 makes boxes wider than the 5 x 3 frame, and the plane still stays flat at 777.
    image->blur(20);
    EXPECT_EQ(samples(*image), std::vector<uint16_t>(15, 777));

    const auto colour = FITSImage::withPixels(3, 3, FITSImage::Plane{0, 0, 0, 0, 900, 0, 0, 0, 0},
                                              FITSImage::Plane(9, 5), FITSImage::Plane(9, 6));
    colour->blur(1);
    EXPECT_LT(colour->red()[4], 900);
    EXPECT_GT(colour->red()[0], 0);
    // The blur spreads red's central 900 outward, while the flat green plane keeps 5.
    EXPECT_EQ(colour->green()[0], 5);

    const auto unchanged = grayFrame(5, 5, positionCode);
    const std::vector<uint16_t> before = samples(*unchanged);
    // Sigma 0 leaves every sample as it was.
    unchanged->blur(0);
    EXPECT_EQ(samples(*unchanged), before);
}
