#include "image/Demosaic.h"

#include <algorithm>
#include <cmath>

namespace demosaic {

namespace {

// A result truncated to an integer and kept within 16 bits.
uint16_t sample16(double value) {
    const double whole = std::trunc(value);
    if (!(whole > 0)) {
        return 0;
    }
    return whole >= 65535 ? 65535 : static_cast<uint16_t>(whole);
}

// A channel factor of exactly 1: a sample, the mean of two and the mean of four
// samples truncated are exact in integers.
struct UnitScale {
    uint16_t one(uint32_t sample) const { return static_cast<uint16_t>(sample); }
    uint16_t half(uint32_t sum) const { return static_cast<uint16_t>(sum >> 1); }
    uint16_t quarter(uint32_t sum) const { return static_cast<uint16_t>(sum >> 2); }
};

// Any other factor, in double precision: sums of samples are exact in a double,
// so these give the values of (a + b) * factor / 2 and so on taken in doubles.
struct FactorScale {
    double factor;
    uint16_t one(uint32_t sample) const { return sample16(sample * factor); }
    uint16_t half(uint32_t sum) const { return sample16(sum * factor / 2); }
    uint16_t quarter(uint32_t sum) const { return sample16(sum * factor / 4); }
};

// The two raw rows of a cell row with their neighbours above and below (null
// where the frame ends), and the two output rows of each colour.
struct CellRow {
    const uint16_t* above;
    const uint16_t* top;
    const uint16_t* bottom;
    const uint16_t* below;
    uint16_t* red0;
    uint16_t* red1;
    uint16_t* green0;
    uint16_t* green1;
    uint16_t* blue0;
    uint16_t* blue1;
};

// The cells x = first, first + 2, ... last of a row, all inside the frame: each
// site keeps its own colour, the missing colours are the means of neighbouring
// sites. The rows never overlap, which lets the compiler vectorise the loop.
template <typename Scale>
void interiorCells(const uint16_t* __restrict above, const uint16_t* __restrict top,
                   const uint16_t* __restrict bottom, const uint16_t* __restrict below,
                   uint16_t* __restrict red0, uint16_t* __restrict red1,
                   uint16_t* __restrict green0, uint16_t* __restrict green1,
                   uint16_t* __restrict blue0, uint16_t* __restrict blue1, int first, int last,
                   const Scale& red, const Scale& green, const Scale& blue) {
#pragma omp simd
    for (int x = first; x <= last; x += 2) {
        const uint32_t r = top[x];
        const uint32_t gRight = top[x + 1];
        const uint32_t gBelow = bottom[x];
        const uint32_t b = bottom[x + 1];
        red0[x] = red.one(r);
        red0[x + 1] = red.half(r + top[x + 2]);
        red1[x] = red.half(r + below[x]);
        red1[x + 1] = red.half(r + below[x + 2]);
        green0[x] = green.quarter(gRight + gBelow + top[x - 1] + above[x]);
        green0[x + 1] = green.one(gRight);
        green1[x] = green.one(gBelow);
        green1[x + 1] = green.quarter(gRight + gBelow + bottom[x + 2] + below[x + 1]);
        blue0[x] = blue.half(b + above[x - 1]);
        blue0[x + 1] = blue.half(b + above[x + 1]);
        blue1[x] = blue.half(b + bottom[x - 1]);
        blue1[x + 1] = blue.one(b);
    }
}

// A cell on the border: the cell's own red and blue for the whole cell, the mean
// of its two greens on the red and blue sites.
template <typename Scale>
inline void borderCell(const CellRow& row, int x, const Scale& red, const Scale& green,
                       const Scale& blue) {
    const uint16_t cellRed = red.one(row.top[x]);
    const uint16_t cellBlue = blue.one(row.bottom[x + 1]);
    const uint16_t cellGreen = green.half(uint32_t{row.top[x + 1]} + row.bottom[x]);
    row.red0[x] = row.red0[x + 1] = row.red1[x] = row.red1[x + 1] = cellRed;
    row.blue0[x] = row.blue0[x + 1] = row.blue1[x] = row.blue1[x + 1] = cellBlue;
    row.green0[x] = row.green1[x + 1] = cellGreen;
    row.green0[x + 1] = green.one(row.top[x + 1]);
    row.green1[x] = green.one(row.bottom[x]);
}

// The cells of a frame from the offsets on: `rows` cell rows from row y0 and
// `columns` cells from column x0.
struct Coverage {
    int x0;
    int y0;
    int columns;
    int rows;
};

Coverage coverage(int width, int height, int x0, int y0) {
    const int columns = x0 <= width - 2 ? (width - 2 - x0) / 2 + 1 : 0;
    const int rows = y0 <= height - 2 ? (height - 2 - y0) / 2 + 1 : 0;
    if (columns == 0 || rows == 0) {
        return {x0, y0, 0, 0};
    }
    return {x0, y0, columns, rows};
}

// Zeroes the samples of the planes that no cell covers.
void clearUncovered(ColourPlanes& planes, int width, int height, const Coverage& cells) {
    const size_t stride = static_cast<size_t>(width);
    const int firstRow = cells.rows == 0 ? height : cells.y0;
    const int endRow = cells.rows == 0 ? height : cells.y0 + 2 * cells.rows;
    const int endColumn = cells.x0 + 2 * cells.columns;
    for (Plane* plane : {&planes.red, &planes.green, &planes.blue}) {
        uint16_t* samples = plane->data();
        std::fill(samples, samples + static_cast<size_t>(firstRow) * stride, 0);
        std::fill(samples + static_cast<size_t>(endRow) * stride,
                  samples + static_cast<size_t>(height) * stride, 0);
        for (int row = firstRow; row < endRow; ++row) {
            uint16_t* line = samples + static_cast<size_t>(row) * stride;
            std::fill(line, line + cells.x0, 0);
            std::fill(line + endColumn, line + width, 0);
        }
    }
}

// Red-green-green-blue cells from the offsets, one cell row (two output rows of
// each plane) at a time.
template <typename Scale>
void redGreenGreenBlue(const uint16_t* gray, int width, int height, const Coverage& cells,
                       ColourPlanes& planes, const Scale& red, const Scale& green,
                       const Scale& blue) {
    const size_t stride = static_cast<size_t>(width);
    const int lastCell = cells.x0 + 2 * (cells.columns - 1);
    // Interior cells of a row lie between a border cell in column 0 and one in
    // column width - 2.
    const int firstInterior = cells.x0 == 0 ? 2 : cells.x0;
    const int lastInterior = lastCell == width - 2 ? lastCell - 2 : lastCell;
    for (int cellRow = 0; cellRow < cells.rows; ++cellRow) {
        const int i = cells.y0 + 2 * cellRow;
        const size_t top = static_cast<size_t>(i) * stride;
        const bool interiorRow = i != 0 && i != height - 2;
        const CellRow row{
            i > 0 ? gray + top - stride : nullptr,
            gray + top,
            gray + top + stride,
            i + 2 < height ? gray + top + 2 * stride : nullptr,
            planes.red.data() + top,
            planes.red.data() + top + stride,
            planes.green.data() + top,
            planes.green.data() + top + stride,
            planes.blue.data() + top,
            planes.blue.data() + top + stride,
        };
        if (!interiorRow) {
            for (int x = cells.x0; x <= lastCell; x += 2) {
                borderCell(row, x, red, green, blue);
            }
            continue;
        }
        if (cells.x0 == 0) {
            borderCell(row, 0, red, green, blue);
        }
        interiorCells(row.above, row.top, row.bottom, row.below, row.red0, row.red1, row.green0,
                      row.green1, row.blue0, row.blue1, firstInterior, lastInterior, red, green,
                      blue);
        if (lastCell == width - 2 && lastCell >= firstInterior) {
            borderCell(row, lastCell, red, green, blue);
        }
    }
}

class Raw {
  public:
    Raw(const uint16_t* samples, int width) : samples_(samples), width_(width) {}
    double operator()(int row, int column) const {
        return samples_[static_cast<size_t>(row) * static_cast<size_t>(width_) +
                        static_cast<size_t>(column)];
    }

  private:
    const uint16_t* samples_;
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

// One colour value of a complementary-colour cell spread over the cell: whole
// in the first cell row and column, elsewhere half of it added to the sample
// already built up and to the left of each site.
void spreadCell(Output plane, int i, int x, uint16_t value) {
    if (i == 0 || x == 0) {
        plane(i, x) = plane(i, x + 1) = plane(i + 1, x) = plane(i + 1, x + 1) = value;
        return;
    }
    const int half = value / 2;
    plane(i + 1, x + 1) = value;
    plane(i, x) = sample16(half + plane(i - 1, x - 1));
    plane(i, x + 1) = sample16(half + plane(i - 1, x + 1));
    plane(i + 1, x) = sample16(half + plane(i + 1, x - 1));
}

void complementary(const Raw& g, const Coverage& cells, const Settings& k, Output red, Output green,
                   Output blue) {
    for (int i = 0; i < 2 * cells.rows; i += 2) {
        const bool swapped = (i & 2) != 0;
        for (int x = 0; x < 2 * cells.columns; x += 2) {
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

}  // namespace

bool fillColourPlanes(std::span<const uint16_t> gray, int width, int height,
                      const Settings& settings, ColourPlanes& planes) {
    if ((settings.maskType != 0 && settings.maskType != 1) || settings.offsetX < 0 ||
        settings.offsetY < 0) {
        return false;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (Plane* plane : {&planes.red, &planes.green, &planes.blue}) {
        plane->resize(count);
    }
    // The complementary cells always start at (0, 0).
    const Coverage cells = settings.maskType == 0
                               ? coverage(width, height, settings.offsetX, settings.offsetY)
                               : coverage(width, height, 0, 0);
    clearUncovered(planes, width, height, cells);
    if (cells.rows == 0) {
        return true;
    }
    if (settings.maskType == 1) {
        complementary(Raw(gray.data(), width), cells, settings, Output(planes.red, width),
                      Output(planes.green, width), Output(planes.blue, width));
    } else if (settings.red == 1 && settings.green == 1 && settings.blue == 1) {
        redGreenGreenBlue(gray.data(), width, height, cells, planes, UnitScale{}, UnitScale{},
                          UnitScale{});
    } else {
        redGreenGreenBlue(gray.data(), width, height, cells, planes, FactorScale{settings.red},
                          FactorScale{settings.green}, FactorScale{settings.blue});
    }
    return true;
}

std::optional<ColourPlanes> colourPlanes(std::span<const uint16_t> gray, int width, int height,
                                         const Settings& settings) {
    ColourPlanes planes;
    if (!fillColourPlanes(gray, width, height, settings, planes)) {
        return std::nullopt;
    }
    return planes;
}

}  // namespace demosaic
