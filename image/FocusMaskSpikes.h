#pragma once

#include <optional>
#include <span>
#include <vector>

// The spikes of a star seen through a focusing mask: a main spike and two side
// spikes crossing it at a small angle. They are searched among straight lines
// from border to border of a square picture of levels (n x n, row-major, rows
// from the top); positions are (column, row) with pixel centres at whole numbers.
namespace FocusMask {

struct Point {
    double x = 0;  // column
    double y = 0;  // row from the top
};

struct Line {
    Point from;
    Point to;
    double strength = 0;  // summed levels along the line, its middle third left out
    double angle = 0;     // direction in [0, pi), rows counted downwards
};

struct Spikes {
    Line main;
    // The strongest lines turned from the main spike by more than pi / 12 and
    // less than pi / 6, one each way (a larger angle, then a smaller one); a
    // line along which every level is 0 is none.
    std::optional<Line> above;
    std::optional<Line> below;
};

// The strongest line from every point of the top row to the bottom row, and
// from every point of the left column to the right column; of these the
// strongest is the main spike. Nothing when n < 3, the levels do not fill the
// square, or every line is dark.
std::optional<Spikes> findSpikes(std::span<const float> levels, int n);

// The signed distance of the main spike's line from the crossing of the side
// spikes' lines, positive along (sin a, -cos a) for the main spike's angle a: a
// main spike that is not horizontal counts positive when it passes right of
// the crossing. Nothing without both side spikes.
std::optional<double> offsetFromCrossing(const Spikes& spikes);

// The angle between the side spikes, each turned from the main spike: between
// pi / 6 and pi / 3. Nothing without both side spikes.
std::optional<double> sideSpikeOpening(const Spikes& spikes);

}  // namespace FocusMask
