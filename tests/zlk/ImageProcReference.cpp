/*
 * Computes reference results one sample at a time. debayer interpolates each whole 2 x 2 block of
 * a Bayer frame, applies the whiteBalance tables to red and blue, converts to the output type
 * through 16.16 fixed-point tables, and copies the last column and row when a dimension is odd.
 * rolesFor tells where each colour sits in the block for a given type and flips. softBin sums or
 * averages bin x bin input samples, choosing samples of the same colour when the mosaic is kept.
 */
#include "tests/zlk/ImageProcReference.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace reference {

namespace {

using Table = std::array<int32_t, 256>;

// Entry i is i x coefficient in 16.16 fixed point, truncated: for 0.504, entry 200 is 100.8 x
// 65536 = 6606028.8, stored as 6606028.
Table conversion(double coefficient) {
    Table table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = static_cast<int32_t>(std::trunc(i * coefficient * 65536));
    }
    return table;
}

struct Pixel {
    int blue = 0;
    int green = 0;
    int red = 0;
};

// Cells of the Bayer types, 0 red, 1 green, 2 blue, raster order.
constexpr int kCells[4][4] = {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};

// Role positions (x, y) in the block: green on a red row, green on a blue row,
// blue, red.
struct Roles {
    int x[4];
    int y[4];
};

// Turns the cell by the flips (both flags give a half turn, flipRow swaps within rows, flipColumn
// swaps the rows), then gives each position a role; type 0 unflipped puts red at (0, 0), role 0 at
// (1, 0), role 1 at (0, 1) and blue at (1, 1).
Roles rolesFor(int bayerType, bool flipColumn, bool flipRow) {
    // The camera's cell with red and blue exchanged.
    int c[4];
    for (int p = 0; p < 4; ++p) {
        const int code = kCells[bayerType][p];
        c[p] = code == 1 ? 1 : 2 - code;
    }
    if (flipColumn && flipRow) {
        std::swap(c[0], c[3]);
        std::swap(c[1], c[2]);
    } else if (flipRow) {
        std::swap(c[0], c[1]);
        std::swap(c[2], c[3]);
    } else if (flipColumn) {
        std::swap(c[0], c[2]);
        std::swap(c[1], c[3]);
    }
    Roles roles{};
    for (int p = 0; p < 4; ++p) {
        int role = 0;
        if (c[p] == 0) {
            role = 2;
        } else if (c[p] == 2) {
            role = 3;
        } else {
            // A green's role comes from its neighbour in the same row, p ^ 1: role 0 beside code
            // 2, role 1 otherwise.
            role = c[p ^ 1] == 2 ? 0 : 1;
        }
        roles.x[role] = p % 2;
        roles.y[role] = p / 2;
    }
    return roles;
}

}  // namespace

WhiteBalance whiteBalance(int red, int blue) {
    WhiteBalance balance;
    // Factors of 50 leave values unchanged, so the tables are skipped unless either factor
    // differs.
    balance.active = red != 50 || blue != 50;
    for (int i = 0; i < 256; ++i) {
        // Entry i is i x factor / 50, clamped: a factor of 100 maps 100 to 200 and 200 to 255.
        balance.red[i] = static_cast<uint8_t>(std::min(255, i * red / 50));
        balance.blue[i] = static_cast<uint8_t>(std::min(255, i * blue / 50));
    }
    return balance;
}

std::vector<uint8_t> debayer(const std::vector<uint8_t>& frame, int width, int height,
                             int bayerType, int outType, bool flipColumn, bool flipRow,
                             const WhiteBalance& balance) {
    // These tables are built once, on the first call, and shared by every later call.
    static const Table y257 = conversion(0.257), y504 = conversion(0.504), y098 = conversion(0.098),
                       c439 = conversion(0.439), v071 = conversion(0.071), v368 = conversion(0.368),
                       u291 = conversion(0.291), u148 = conversion(0.148);
    const int pixelBytes = outType == 0 ? 1 : outType == 1 ? 3 : 2;
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * pixelBytes);
    // A flip moves the cell only along an even dimension.
    const Roles roles =
        rolesFor(bayerType, flipColumn && height % 2 == 0, flipRow && width % 2 == 0);
    const auto at = [&](int row, int column) { return int{frame[row * width + column]}; };

    // Only whole blocks are visited; an odd last row or column is filled by the copies after the
    // loop.
    for (int i = 0; i + 2 <= height; i += 2) {
        for (int j = 0; j + 2 <= width; j += 2) {
            Pixel block[2][2];
            const int gRx = j + roles.x[0], gRy = i + roles.y[0];
            const int gBx = j + roles.x[1], gBy = i + roles.y[1];
            const int bx = j + roles.x[2], by = i + roles.y[2];
            const int rx = j + roles.x[3], ry = i + roles.y[3];
            // An interior block has rows i - 1 to i + 2 and columns j - 1 to j + 2 inside the
            // frame, which the neighbour averages below need.
            const bool border = i == 0 || i + 2 == height || j == 0 || j + 2 == width;
            if (border) {
                // Along the edge, each pixel takes the block's single blue and red samples. It
                // keeps its own value on a green cell and otherwise takes the mean of the two
                // greens.
                for (int y = 0; y < 2; ++y) {
                    for (int x = 0; x < 2; ++x) {
                        Pixel& p = block[y][x];
                        p.blue = at(by, bx);
                        p.red = at(ry, rx);
                        const bool green =
                            (j + x == gRx && i + y == gRy) || (j + x == gBx && i + y == gBy);
                        p.green = green ? at(i + y, j + x) : (at(gRy, gRx) + at(gBy, gBx)) >> 1;
                    }
                }
            } else {
                // Each cell keeps its own colour and averages the others from neighbours,
                // truncated by the shifts. A green takes its row's colour from left and right and
                // the other from above and below; blue and red take green from the four sides and
                // each other from the four corners.
                Pixel& gR = block[gRy - i][gRx - j];
                gR.green = at(gRy, gRx);
                gR.red = (at(gRy, gRx - 1) + at(gRy, gRx + 1)) >> 1;
                gR.blue = (at(gRy - 1, gRx) + at(gRy + 1, gRx)) >> 1;
                Pixel& gB = block[gBy - i][gBx - j];
                gB.green = at(gBy, gBx);
                gB.blue = (at(gBy, gBx - 1) + at(gBy, gBx + 1)) >> 1;
                gB.red = (at(gBy - 1, gBx) + at(gBy + 1, gBx)) >> 1;
                Pixel& b = block[by - i][bx - j];
                b.blue = at(by, bx);
                b.green = (at(by - 1, bx) + at(by + 1, bx) + at(by, bx - 1) + at(by, bx + 1)) >> 2;
                b.red = (at(by - 1, bx - 1) + at(by - 1, bx + 1) + at(by + 1, bx - 1) +
                         at(by + 1, bx + 1)) >>
                        2;
                Pixel& r = block[ry - i][rx - j];
                r.red = at(ry, rx);
                r.green = (at(ry - 1, rx) + at(ry + 1, rx) + at(ry, rx - 1) + at(ry, rx + 1)) >> 2;
                r.blue = (at(ry - 1, rx - 1) + at(ry - 1, rx + 1) + at(ry + 1, rx - 1) +
                          at(ry + 1, rx + 1)) >>
                         2;
            }
            for (auto& row : block) {
                for (Pixel& p : row) {
                    // Balance applies after interpolation and to red and blue only; every value is
                    // still 0 to 255, so it indexes the tables directly.
                    if (balance.active) {
                        p.blue = balance.blue[p.blue];
                        p.red = balance.red[p.red];
                    }
                }
            }
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 2; ++x) {
                    const Pixel& p = block[y][x];
                    uint8_t* o = &out[((i + y) * width + j + x) * pixelBytes];
                    if (outType == 0) {
                        // Luma here leaves out the offset of 16 that type 2 adds.
                        o[0] = static_cast<uint8_t>((y257[p.red] + y504[p.green] + y098[p.blue]) >>
                                                    16);
                    } else if (outType == 1) {
                        o[0] = static_cast<uint8_t>(p.blue);
                        o[1] = static_cast<uint8_t>(p.green);
                        o[2] = static_cast<uint8_t>(p.red);
                    } else {
                        // Chroma from the left pixel of the pixel's row in the block:
                        // V on the left, U on the right.
                        const Pixel& left = block[y][0];
                        const int luma =
                            ((16 << 16) + y257[p.red] + y504[p.green] + y098[p.blue]) >> 16;
                        const int u =
                            ((128 << 16) - u148[left.red] - u291[left.green] + c439[left.blue]) >>
                            16;
                        const int v =
                            ((128 << 16) + c439[left.red] - v368[left.green] - v071[left.blue]) >>
                            16;
                        // Luma goes in the low byte, then V for the left pixel and U for the
                        // right. The coefficients of each chroma sum to zero, so a grey block
                        // gives U and V of about 128.
                        const int word = luma | ((x == 0 ? v : u) << 8);
                        o[0] = static_cast<uint8_t>(word & 0xFF);
                        o[1] = static_cast<uint8_t>(word >> 8);
                    }
                }
            }
        }
    }
    // Each byte of the last column repeats the column before it; this runs before the row copy so
    // that the last row takes the corrected corner.
    if (width % 2 != 0) {
        for (int row = 0; row < height; ++row) {
            for (int b = 0; b < pixelBytes; ++b) {
                out[(row * width + width - 1) * pixelBytes + b] =
                    out[(row * width + width - 2) * pixelBytes + b];
            }
        }
    }
    if (height % 2 != 0) {
        std::copy_n(out.begin() + (height - 2) * width * pixelBytes, width * pixelBytes,
                    out.begin() + (height - 1) * width * pixelBytes);
    }
    return out;
}

template <typename Sample>
std::vector<Sample> softBin(const std::vector<Sample>& frame, int width, int height, int bin,
                            bool keepMosaic) {
    // The input is bin times larger along each side than the output.
    const int inWidth = width * bin;
    const int inHeight = height * bin;
    const int64_t maximum = sizeof(Sample) == 1 ? 255 : 65535;
    std::vector<Sample> out(static_cast<size_t>(width) * height);
    for (int j = 0; j < height; ++j) {
        for (int k = 0; k < width; ++k) {
            int64_t sum = 0;
            int64_t count = 0;
            for (int m = 0; m < bin; ++m) {
                for (int l = 0; l < bin; ++l) {
                    // With the mosaic kept, each pair of output rows spans 2 x bin input rows,
                    // stepping by 2, so the rows summed share the colour of j: with bin 2, j = 3
                    // reads rows 5 and 7.
                    const int row = keepMosaic ? j / 2 * 2 * bin + j % 2 + 2 * m : j * bin + m;
                    const int column = keepMosaic ? k / 2 * 2 * bin + k % 2 + 2 * l : k * bin + l;
                    // Blocks of an odd mosaic's last row or column reach past it.
                    if (row < inHeight && column < inWidth) {
                        sum += frame[row * inWidth + column];
                        ++count;
                    }
                }
            }
            // 8-bit samples are summed, scaled up when a block is cut short, then clamped: bin 2
            // over four 100s gives 400, stored as 255, while two 50s give 200. 16-bit samples are
            // averaged.
            const int64_t value = sizeof(Sample) == 1 ? sum * bin * bin / count : sum / count;
            out[j * width + k] = static_cast<Sample>(std::min(value, maximum));
        }
    }
    return out;
}

// These explicit instantiations let the header declare the template without its body.
template std::vector<uint8_t> softBin(const std::vector<uint8_t>&, int, int, int, bool);
template std::vector<uint16_t> softBin(const std::vector<uint16_t>&, int, int, int, bool);

}  // namespace reference
