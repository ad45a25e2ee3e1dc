/*
 * Reshapes 16-bit row-major planes. A bottom-origin rectangle becomes a clipped memory window,
 * which cut copies out. The flips work in place, the quarter turns write new planes by visiting
 * the source tile by tile, and rotateFlat shifts the flat array cyclically. Every flat index goes
 * through at.
 */
#include "image/PlaneGeometry.h"

#include <algorithm>
#include <cmath>

namespace plane_geometry {

namespace {

// Rotations walk the plane in square tiles so that reads and writes both stay
// within a few cache lines per row.
constexpr int kTile = 64;

// Widens before multiplying, so a plane of more than INT_MAX samples, such as 50000 x 50000, still
// indexes correctly.
size_t at(int row, int column, int width) {
    return static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column);
}

// Visits every (row, column) of a width x height plane tile by tile.
template <typename Visit>
void forEachTiled(int width, int height, Visit visit) {
    // Edge tiles are cut short by min: a width of 100 is visited as columns 0 to 63, then 64 to
    // 99.
    for (int rowStart = 0; rowStart < height; rowStart += kTile) {
        const int rowEnd = std::min(height, rowStart + kTile);
        for (int columnStart = 0; columnStart < width; columnStart += kTile) {
            const int columnEnd = std::min(width, columnStart + kTile);
            for (int row = rowStart; row < rowEnd; ++row) {
                for (int column = columnStart; column < columnEnd; ++column) {
                    visit(row, column);
                }
            }
        }
    }
}

}  // namespace

std::optional<Window> windowFromBottom(double x, double y, double w, double h, int planeWidth,
                                       int planeHeight) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) {
        return std::nullopt;
    }
    const double left = std::trunc(x);
    // For a 100-row plane, y = 10 and h = 20.7 give trunc(h) = 20 and top = 70, so memory rows 70
    // to 89.
    const double top = std::trunc(planeHeight - y - std::trunc(h));
    const double right = std::min<double>(left + std::trunc(w), planeWidth);
    const double bottom = std::min<double>(top + std::trunc(h), planeHeight);
    // Clipping the left edge after right is fixed shrinks the width: x = -5, w = 20 gives columns
    // 0 to 14.
    const double clippedLeft = std::max(left, 0.0);
    const double clippedTop = std::max(top, 0.0);
    // A rectangle entirely off the plane, or of zero or negative size, leaves no positive extent
    // here.
    if (!(right > clippedLeft) || !(bottom > clippedTop)) {
        return std::nullopt;
    }
    return Window{static_cast<int>(clippedLeft), static_cast<int>(clippedTop),
                  static_cast<int>(right - clippedLeft), static_cast<int>(bottom - clippedTop)};
}

Plane cut(std::span<const uint16_t> plane, int width, const Window& window) {
    Plane result(static_cast<size_t>(window.width) * static_cast<size_t>(window.height));
    for (int row = 0; row < window.height; ++row) {
        const auto source = plane.subspan(at(window.top + row, window.left, width),
                                          static_cast<size_t>(window.width));
        std::copy(source.begin(), source.end(), result.begin() + at(row, 0, window.width));
    }
    return result;
}

void flipRows(std::span<uint16_t> plane, int width, int height) {
    // Rows are swapped from the outside in; the middle row of an odd height stays, and heights 0
    // or 1 do nothing.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::swap_ranges(plane.begin() + at(top, 0, width), plane.begin() + at(top + 1, 0, width),
                         plane.begin() + at(bottom, 0, width));
    }
}

void flipColumns(std::span<uint16_t> plane, int width, int height) {
    for (int row = 0; row < height; ++row) {
        std::reverse(plane.begin() + at(row, 0, width), plane.begin() + at(row + 1, 0, width));
    }
}

Plane rotatedRight(std::span<const uint16_t> plane, int width, int height) {
    // The new plane is `height` wide: new(row i, column j) = old(row height - 1 - j, column i).
    Plane result(plane.size());
    forEachTiled(width, height, [&](int oldRow, int oldColumn) {
        // With width 3 and height 2, old (0, 0) lands at new row 0, column 1: the top-left corner
        // goes to the top-right.
        result[at(oldColumn, height - 1 - oldRow, height)] = plane[at(oldRow, oldColumn, width)];
    });
    return result;
}

Plane rotatedLeft(std::span<const uint16_t> plane, int width, int height) {
    // The new plane is `height` wide: new(row i, column j) = old(row j, column width - 1 - i).
    Plane result(plane.size());
    forEachTiled(width, height, [&](int oldRow, int oldColumn) {
        // With width 3, old (0, 0) lands at new row 2, column 0: the top-left corner goes to the
        // bottom-left.
        result[at(width - 1 - oldColumn, oldRow, height)] = plane[at(oldRow, oldColumn, width)];
    });
    return result;
}

void rotateFlat(std::span<uint16_t> plane, int64_t shift) {
    const auto size = static_cast<int64_t>(plane.size());
    if (size == 0) {
        return;
    }
    // C++ % keeps the sign of the shift, so it is brought into 0 ... size - 1: shift -1 with size
    // 10 gives 9, and result[0] = plane[9].
    const int64_t start = ((shift % size) + size) % size;
    std::rotate(plane.begin(), plane.begin() + start, plane.end());
}

}  // namespace plane_geometry
