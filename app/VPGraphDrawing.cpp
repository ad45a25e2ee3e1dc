/*
 * Draws the guiding graphs into images. graphWindow picks the newest values that fit the width,
 * and automaticPixelSize derives a scale from those values. The two drawing functions then paint a
 * grid and the data into a fresh grey image whose y axis points up. Callers pass the same window
 * and scale to both drawings.
 */
#include "app/VPGraphDrawing.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

// The background under the white grid lines.
const QColor kBackground(190, 190, 190);

// Rings and grid lines on each side of the middle: the whole units that fit.
int unitLines(double halfExtent, double pixelSize) {
    // A scale of zero, a negative scale, NaN, or an overflowing ratio gives no lines instead of an
    // undefined conversion to int. For example, a half height of 60 at scale 16.5 gives 3 lines.
    if (!(pixelSize > 0) || !std::isfinite(halfExtent / pixelSize)) {
        return 0;
    }
    return static_cast<int>(halfExtent / pixelSize);
}

QImage blankImage(QSize size) {
    // expandedTo keeps an empty size from making a null image, which QPainter cannot paint on.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(kBackground);
    return image;
}

// A painter whose y axis grows upwards from the bottom edge.
void flipVertically(QPainter& painter, int height) {
    painter.translate(0, height);
    painter.scale(1, -1);
}

QPen linePen(const QColor& color) {
    QPen pen(color);
    pen.setWidthF(1);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void drawCurve(QPainter& painter, const std::vector<double>& values, VPGraphWindow window,
               double pixelSize, double middle, const QColor& color) {
    // The window must hold at least one value; callers draw a curve only from two values on. Each
    // value sits 2 pixels right of the previous one, at value times scale from the middle line.
    QPainterPath path(QPointF(0, values[window.start] * pixelSize + middle));
    for (std::size_t j = 1; j < window.count; ++j) {
        path.lineTo(2.0 * static_cast<double>(j), values[window.start + j] * pixelSize + middle);
    }
    painter.strokePath(path, linePen(color));
}

}  // namespace

VPGraphWindow graphWindow(std::size_t values, double width) {
    // Width 240 shows 120 values. With 50 values the window is start 0, count 50; with 300 values
    // it is start 180, count 120.
    const auto shown = width > 0 ? static_cast<std::size_t>(width / 2) : 0;
    const std::size_t count = std::min(shown, values);
    return {values - count, count};
}

double automaticPixelSize(const std::vector<double>& xs, const std::vector<double>& ys,
                          VPGraphWindow window) {
    if (window.count == 0) {
        return kGraphMax;
    }
    double largest = 0;
    for (std::size_t i = window.start; i < window.start + window.count; ++i) {
        largest = std::max({largest, std::abs(xs[i]), std::abs(ys[i])});
    }
    // A value that is no number drops out of std::max.
    if (largest < 1) {
        return kGraphMax;
    }
    // The negated test also sends an infinite value to the smallest scale.
    if (!(largest <= 10)) {
        return kGraphMax / 10;
    }
    return kGraphMax / largest;
}

QImage drawStripChart(const std::vector<double>& xs, const std::vector<double>& ys,
                      VPGraphWindow window, QSize size, double pixelSize,
                      const VPGraphColors& colors) {
    QImage image = blankImage(size);
    const double width = size.width();
    const double height = size.height();
    const double middle = height / 2;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    flipVertically(painter, size.height());
    painter.setPen(linePen(Qt::white));
    // Lines sit whole units above and below the middle, and the middle line is always drawn.
    // Height 120 at scale 33 gives lines at y 27, 60 and 93.
    const int lines = unitLines(middle, pixelSize);
    for (int i = -lines; i <= lines; ++i) {
        const double y = middle - i * pixelSize;
        painter.drawLine(QPointF(0, y), QPointF(width, y));
    }
    // This line marks the edge just past the newest value, at 2 pixels per value.
    const double end = 2.0 * static_cast<double>(window.count);
    painter.drawLine(QPointF(end, 0), QPointF(end, height));
    if (window.count > 1) {
        drawCurve(painter, xs, window, pixelSize, middle, colors.x);
        drawCurve(painter, ys, window, pixelSize, middle, colors.y);
    }
    return image;
}

QImage drawTargetPlot(const std::vector<double>& xs, const std::vector<double>& ys,
                      VPGraphWindow window, QSize graphSize, double pixelSize,
                      const VPGraphColors& colors) {
    const int side = graphSize.width();
    QImage image = blankImage(QSize(side, side));
    const double half = side / 2.0;
    // A unit on the square is scaled from the chart's height to the square's side: a 240×120 chart
    // at scale 33 gives 66 pixels per unit. A zero height gives unit 0.
    const double unit = graphSize.height() > 0 ? pixelSize * side / graphSize.height() : 0;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    flipVertically(painter, side);
    painter.setPen(linePen(Qt::white));
    painter.drawLine(QPointF(0, half), QPointF(side, half));
    painter.drawLine(QPointF(half, 0), QPointF(half, side));
    // Rings are counted from the chart's half height, so there are as many rings as the strip
    // chart has lines on each side of its middle.
    const int rings = unitLines(graphSize.height() / 2.0, pixelSize);
    for (int j = 0; j <= rings; ++j) {
        painter.drawEllipse(QPointF(half, half), j * unit, j * unit);
    }
    if (window.count < 2) {
        return image;
    }
    const auto point = [&](std::size_t i) {
        return QPointF(half + xs[i] * unit, half + ys[i] * unit);
    };
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.target);
    // The loop skips the oldest value and stops before the newest one, which is drawn larger
    // below. With start 0 and count 5, values 1 to 3 are small discs and value 4 is the large one.
    for (std::size_t i = window.start + 1; i + 1 < window.start + window.count; ++i) {
        painter.drawEllipse(point(i), 2.0, 2.0);
    }
    painter.setBrush(colors.z);
    painter.drawEllipse(point(window.start + window.count - 1), 3.0, 3.0);
    return image;
}
