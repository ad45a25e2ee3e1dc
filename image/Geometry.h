#pragma once

// Points and rectangles in image coordinates: x counts columns from the left
// edge, y counts upwards from the bottom edge of the frame. Memory row 0 of a
// plane is the top row, so each operation states how it maps y to a memory row.
struct ImagePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ImagePoint&, const ImagePoint&) = default;
};

struct ImageRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const ImageRect&, const ImageRect&) = default;
};
