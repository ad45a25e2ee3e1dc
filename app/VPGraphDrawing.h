#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <cstddef>
#include <vector>

// The drawing of one pair of value histories as a strip chart and as a target
// (scatter) plot. Values are plotted at `pixelSize` pixels per unit; each value
// takes 2 pixels horizontally, so a graph W pixels wide shows the newest W / 2.

// The pixels per unit of the largest fixed scale, and the numerator of the
// automatic scale.
inline constexpr double kGraphMax = 33;
// A history that is drawn keeps at most this many values, its newest.
inline constexpr std::size_t kGraphHistoryLimit = 1000;

struct VPGraphColors {
    QColor x;       // first curve (x or RA)
    QColor y;       // second curve (y or Dec)
    QColor z;       // newest point of the target plot
    QColor target;  // older points of the target plot
};

// The values a graph of that width shows: `count` values from `start` on, the
// newest last.
struct VPGraphWindow {
    std::size_t start = 0;
    std::size_t count = 0;
};

// The window over `values` values (the shorter of the two histories of a pair)
// for a graph `width` pixels wide.
VPGraphWindow graphWindow(std::size_t values, double width);

// The automatic scale for the window: kGraphMax divided by the largest absolute
// value of either history, that value clamped to 1...10; kGraphMax for an empty
// window.
double automaticPixelSize(const std::vector<double>& xs, const std::vector<double>& ys,
                          VPGraphWindow window);

// The strip chart: the grid, a vertical line after the newest value and, from two
// values on, the two curves (positive values above the middle line). A scale of 0
// or less draws no grid lines.
QImage drawStripChart(const std::vector<double>& xs, const std::vector<double>& ys,
                      VPGraphWindow window, QSize size, double pixelSize,
                      const VPGraphColors& colors);

// The target plot, a square as wide as the strip chart of `graphSize`: a cross,
// rings one unit apart, the window's values but its oldest as small discs and the
// newest pair as a larger one.
QImage drawTargetPlot(const std::vector<double>& xs, const std::vector<double>& ys,
                      VPGraphWindow window, QSize graphSize, double pixelSize,
                      const VPGraphColors& colors);
