#pragma once

#include <array>
#include <cstdint>
#include <optional>

// The 2 x 2 colour filter cells of ZLK colour sensors and where each colour sits
// in a frame's 2 x 2 blocks after the frame was flipped.

// Colour codes of a cell.
enum BayerColour : int32_t { kBayerRed = 0, kBayerGreen = 1, kBayerBlue = 2 };

// A cell's codes in raster order: top-left, top-right, bottom-left, bottom-right.
using BayerLayout = std::array<int32_t, 4>;

// The cell of a Bayer type: 0 red, green / green, blue; 1 blue, green / green,
// red; 2 green, red / blue, green; 3 green, blue / red, green. Nothing for other
// types.
constexpr std::optional<BayerLayout> bayerCell(int32_t type) {
    switch (type) {
        case 0:
            return BayerLayout{kBayerRed, kBayerGreen, kBayerGreen, kBayerBlue};
        case 1:
            return BayerLayout{kBayerBlue, kBayerGreen, kBayerGreen, kBayerRed};
        case 2:
            return BayerLayout{kBayerGreen, kBayerRed, kBayerBlue, kBayerGreen};
        case 3:
            return BayerLayout{kBayerGreen, kBayerBlue, kBayerRed, kBayerGreen};
        default:
            return std::nullopt;
    }
}

// The cell with the red and blue codes exchanged.
constexpr BayerLayout swappedRedBlue(const BayerLayout& cell) {
    BayerLayout swapped = cell;
    for (int32_t& code : swapped) {
        if (code != kBayerGreen) {
            code = kBayerBlue - code;
        }
    }
    return swapped;
}

// Positions (raster index y x 2 + x inside a 2 x 2 block) of the four colour sites.
struct BayerRoles {
    int32_t greenOnRedRow = 0;
    int32_t greenOnBlueRow = 0;
    int32_t blue = 0;
    int32_t red = 0;

    constexpr bool isGreen(int32_t position) const {
        return position == greenOnRedRow || position == greenOnBlueRow;
    }
    // Whether the row of the block at `rowInBlock` (0 or 1) holds the red site.
    constexpr bool redRow(int32_t rowInBlock) const { return red / 2 == rowInBlock; }
};

// The roles in the blocks of a frame taken with the cell whose red and blue codes
// are exchanged in `flipLayout` (so code 0 marks blue sites and code 2 red
// ones), after its rows were swapped in pairs (`swapRows`, a frame with an even
// number of rows turned upside down) and its columns likewise (`swapColumns`).
constexpr BayerRoles bayerRoles(const BayerLayout& flipLayout, bool swapRows, bool swapColumns) {
    BayerLayout cell = flipLayout;
    if (swapRows) {
        cell = {cell[2], cell[3], cell[0], cell[1]};
    }
    if (swapColumns) {
        cell = {cell[1], cell[0], cell[3], cell[2]};
    }
    BayerRoles roles;
    for (int32_t position = 0; position < 4; ++position) {
        const int32_t otherInRow = cell[position ^ 1];
        switch (cell[position]) {
            case 0:
                roles.blue = position;
                break;
            case 2:
                roles.red = position;
                break;
            default:
                if (otherInRow == 2) {
                    roles.greenOnRedRow = position;
                } else {
                    roles.greenOnBlueRow = position;
                }
        }
    }
    return roles;
}
