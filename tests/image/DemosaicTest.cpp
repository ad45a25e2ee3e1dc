// The demosaicing against a straightforward version of the same rules, taken
// sample by sample in double precision, on random frames.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "image/Demosaic.h"

namespace {

using demosaic::ColourPlanes;
using demosaic::Plane;
using DemosaicSettings = demosaic::Settings;

// A result truncated to an integer and kept within 16 bits.
uint16_t sample16(double value) {
    // Truncation drops the fraction before clamping, so 1.37 × 1000 = 1370.0 gives 1370 and 0.8 ×
    // 3 = 2.4 gives 2.
    const double whole = std::trunc(value);
    // Written as a negated comparison so that zero, negative results and NaN all give 0.
    if (!(whole > 0)) {
        return 0;
    }
    // Clamping at 65535 keeps large factors in range: 60000 × 2.5 = 150000 gives 65535.
    return whole >= 65535 ? 65535 : static_cast<uint16_t>(whole);
}

class Raw {
  public:
    Raw(std::span<const uint16_t> samples, int width) : samples_(samples), width_(width) {}
    // Reads a sample in row-major order as a double, so sums of up to four samples times a factor
    // never overflow before sample16 truncates them.
    double operator()(int row, int column) const {
        return samples_[static_cast<size_t>(row) * static_cast<size_t>(width_) +
                        static_cast<size_t>(column)];
    }

  private:
    std::span<const uint16_t> samples_;
    int width_;
};

class Output {
  public:
    Output(Plane& plane, int width) : plane_(plane), width_(width) {}
    uint16_t& operator()(int row, int column) {
        return plane_[static_cast<size_t>(row) * static_cast<size_t>(width_) +
                      static_cast<size_t>(column)];
    }

  private:
    Plane& plane_;
    int width_;
};

// Red-green-green-blue cells; each site keeps its own colour, the missing
// colours are averaged from the neighbouring sites inside the frame and taken
// from the cell itself on the border.
void redGreenGreenBlue(const Raw& g, int width, int height, const DemosaicSettings& k, Output red,
                       Output green, Output blue) {
    // Cells start at the offsets and step by two while a whole 2×2 cell fits. Rows and columns
    // before the offset, and a last odd row or column, keep the zero they were created with. For
    // example, width 5 with offsetX 1 gives cells at columns 1 and 3, and column 0 stays zero.
    for (int i = k.offsetY; i <= height - 2; i += 2) {
        for (int x = k.offsetX; x <= width - 2; x += 2) {
            red(i, x) = sample16(g(i, x) * k.red);
            green(i, x + 1) = sample16(g(i, x + 1) * k.green);
            green(i + 1, x) = sample16(g(i + 1, x) * k.green);
            blue(i + 1, x + 1) = sample16(g(i + 1, x + 1) * k.blue);

            // A cell counts as interior only when every neighbour read below exists. i != 0 allows
            // i - 1, and i <= height - 3 allows i + 2; the same holds for x.
            const bool interior = i != 0 && i != height - 2 && x != 0 && x != width - 2;
            if (interior) {
                red(i, x + 1) = sample16((g(i, x) + g(i, x + 2)) * k.red / 2);
                red(i + 1, x) = sample16((g(i, x) + g(i + 2, x)) * k.red / 2);
                red(i + 1, x + 1) = sample16((g(i, x) + g(i + 2, x + 2)) * k.red / 2);
                green(i, x) =
                    sample16((g(i, x + 1) + g(i + 1, x) + g(i, x - 1) + g(i - 1, x)) * k.green / 4);
                green(i + 1, x + 1) = sample16(
                    (g(i, x + 1) + g(i + 1, x) + g(i + 1, x + 2) + g(i + 2, x + 1)) * k.green / 4);
                blue(i, x) = sample16((g(i + 1, x + 1) + g(i - 1, x - 1)) * k.blue / 2);
                blue(i, x + 1) = sample16((g(i + 1, x + 1) + g(i - 1, x + 1)) * k.blue / 2);
                blue(i + 1, x) = sample16((g(i + 1, x + 1) + g(i + 1, x - 1)) * k.blue / 2);
            } else {
                // On the border each missing colour comes from the cell alone: red and blue from
                // their one site, and green as the mean of the cell's two green sites.
                const uint16_t cellRed = sample16(g(i, x) * k.red);
                const uint16_t cellBlue = sample16(g(i + 1, x + 1) * k.blue);
                const uint16_t cellGreen = sample16((g(i, x + 1) + g(i + 1, x)) * k.green / 2);
                red(i, x + 1) = red(i + 1, x) = red(i + 1, x + 1) = cellRed;
                blue(i, x) = blue(i, x + 1) = blue(i + 1, x) = cellBlue;
                green(i, x) = green(i + 1, x + 1) = cellGreen;
            }
        }
    }
}

// One colour value of a complementary-colour cell spread over the cell: whole
// in the first cell row and column, elsewhere half of it added to the sample
// already built up and to the left of each site.
void spreadCell(Output plane, int i, int x, uint16_t value) {
    // Cells in the first cell row or column have no earlier neighbours to add to, so the whole
    // value fills the cell.
    if (i == 0 || x == 0) {
        plane(i, x) = plane(i, x + 1) = plane(i + 1, x) = plane(i + 1, x + 1) = value;
        return;
    }
    // Integer halving: a value of 7 adds 3.
    const int half = value / 2;
    plane(i + 1, x + 1) = value;
    // These reads use sites of the cells above and to the left. They are already written only
    // because complementary walks the cells row by row and left to right.
    plane(i, x) = sample16(half + plane(i - 1, x - 1));
    plane(i, x + 1) = sample16(half + plane(i - 1, x + 1));
    plane(i + 1, x) = sample16(half + plane(i + 1, x - 1));
}

void complementary(const Raw& g, int width, int height, const DemosaicSettings& k, Output red,
                   Output green, Output blue) {
    // The complementary layout ignores the offsets and always starts at the top left corner.
    for (int i = 0; i <= height - 2; i += 2) {
        // Every other cell row (i = 2, 6, 10, ...) swaps the two samples of its lower row.
        const bool swapped = (i & 2) != 0;
        for (int x = 0; x <= width - 2; x += 2) {
            const double a = g(i, x);
            const double b = g(i, x + 1);
            const double c = swapped ? g(i + 1, x + 1) : g(i + 1, x);
            const double d = swapped ? g(i + 1, x) : g(i + 1, x + 1);
            const double sum = a + b + c + d;
            spreadCell(red, i, x, sample16((b - a - c + d + k.red * sum) * 0.25));
            spreadCell(green, i, x, sample16((a - b - c + d + k.green * sum) * 0.25));
            spreadCell(blue, i, x, sample16((k.blue * sum - 2 * (d - c)) * 0.25));
        }
    }
}

ColourPlanes reference(std::span<const uint16_t> gray, int width, int height,
                       const DemosaicSettings& k) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Planes start at zero, so sites that no cell covers are expected to be zero.
    ColourPlanes planes{Plane(count, 0), Plane(count, 0), Plane(count, 0)};
    const Raw raw(gray, width);
    Output red(planes.red, width);
    Output green(planes.green, width);
    Output blue(planes.blue, width);
    // Any mask type other than 0 is taken as the complementary layout.
    if (k.maskType == 0) {
        redGreenGreenBlue(raw, width, height, k, red, green, blue);
    } else {
        complementary(raw, width, height, k, red, green, blue);
    }
    return planes;
}

}  // namespace

TEST(Demosaic, MatchesTheStraightforwardVersionOnRandomFrames) {
    // A fixed seed makes every frame, and so every failure, repeat from run to run.
    std::mt19937 generator(14);
    std::uniform_int_distribution<int> sample(0, 65535);
    struct Factors {
        double red, green, blue;
    };
    const Factors factors[] = {{1, 1, 1}, {1.37, 0.8, 2.5}, {1, 1, 0.5}};
    // The sizes include frames too small for any interior cell, odd widths and heights, and width
    // 1, where no cell fits and every plane stays zero.
    const std::pair<int, int> sizes[] = {{2, 2},  {3, 3},   {5, 4},   {4, 7},
                                         {16, 9}, {33, 20}, {64, 64}, {1, 5}};
    for (const auto& [width, height] : sizes) {
        // One random frame per size is shared by every mask, offset and factor combination.
        Plane gray(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (auto& value : gray) {
            value = static_cast<uint16_t>(sample(generator));
        }
        for (int mask = 0; mask <= 1; ++mask) {
            // Offsets 2 and 3 move the cells by a whole cell or more. In the 2 × 2 frame that
            // leaves no cell at all.
            for (int offsetY = 0; offsetY <= 3; ++offsetY) {
                for (int offsetX = 0; offsetX <= 3; ++offsetX) {
                    for (const Factors& k : factors) {
                        const DemosaicSettings settings{mask,  offsetX, offsetY,
                                                        k.red, k.green, k.blue};
                        SCOPED_TRACE(testing::Message()
                                     << width << " x " << height << " mask " << mask << " offsets "
                                     << offsetX << ", " << offsetY << " factors " << k.red << " "
                                     << k.green << " " << k.blue);
                        const ColourPlanes expected = reference(gray, width, height, settings);
                        const auto planes = demosaic::colourPlanes(gray, width, height, settings);
                        ASSERT_TRUE(planes);
                        ASSERT_EQ(planes->red, expected.red);
                        ASSERT_EQ(planes->green, expected.green);
                        ASSERT_EQ(planes->blue, expected.blue);
                        // Planes of an earlier call are written over completely.
                        ColourPlanes reused{Plane(gray.size(), 7), Plane(gray.size(), 7),
                                            Plane(gray.size(), 7)};
                        // The reused planes are filled with 7 beforehand, so any site that
                        // fillColourPlanes leaves unwritten shows up as a mismatch against the
                        // reference.
                        ASSERT_TRUE(
                            demosaic::fillColourPlanes(gray, width, height, settings, reused));
                        ASSERT_EQ(reused.red, expected.red);
                        ASSERT_EQ(reused.green, expected.green);
                        ASSERT_EQ(reused.blue, expected.blue);
                    }
                }
            }
        }
    }
}
