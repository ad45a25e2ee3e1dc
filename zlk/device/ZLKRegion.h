#pragma once

// The region of an exposure request in the camera's binned pixels: the start is
// the unbinned position divided by the bin factor, the width a multiple of 4 and
// the height a multiple of 2 (divisions truncate toward zero). `bin` must be at
// least 1.
struct ZLKRegion {
    int startX = 0, startY = 0, width = 0, height = 0;
};

constexpr ZLKRegion zlkRegion(int x, int y, int width, int height, int bin) {
    return {x / bin, y / bin, ((width / 4) / bin) * 4, ((height / 2) / bin) * 2};
}
