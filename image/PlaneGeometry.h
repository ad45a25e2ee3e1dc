#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Shape-changing operations on one 16-bit plane of width x height samples in
// row-major order (memory row 0 first). Each returns or fills a plane of the
// stated size; none of them allocates more than the result.
namespace plane_geometry {

using Plane = std::vector<uint16_t>;

// A window of whole memory rows and columns.
struct Window {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The window of a rectangle given in pixels with its origin counted from the
// bottom edge (top memory row = height - y - trunc(h)), clipped to the plane.
// Nothing when the rectangle is not made of numbers or misses the plane.
std::optional<Window> windowFromBottom(double x, double y, double w, double h, int planeWidth,
                                       int planeHeight);

Plane cut(std::span<const uint16_t> plane, int width, const Window& window);
void flipRows(std::span<uint16_t> plane, int width, int height);
void flipColumns(std::span<uint16_t> plane, int width, int height);
// A quarter turn clockwise: the result is height samples wide and width high.
Plane rotatedRight(std::span<const uint16_t> plane, int width, int height);
// A quarter turn counter-clockwise: the result is height samples wide and width high.
Plane rotatedLeft(std::span<const uint16_t> plane, int width, int height);
// Cyclic shift of the flat array: result[k] = plane[(k + shift) mod size].
void rotateFlat(std::span<uint16_t> plane, int64_t shift);

}  // namespace plane_geometry
