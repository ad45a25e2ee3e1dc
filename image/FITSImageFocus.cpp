/*
 * Builds the square picture shown for focusing-mask work: a patch of the frame around a chosen
 * point, turned into gray display levels with faint levels cut to black, written into one buffer
 * that is reused across calls. `bahtinovImage` fills the buffer and wraps it as a picture, then
 * either resets `focusError_` or passes the picture to `error`. `error` reads the levels back,
 * asks `FocusMask` for the spikes, sets `focusError_` from their crossing offset, and draws the
 * spikes onto the picture. The caller always receives a copy, so the next call can overwrite the
 * buffer freely.
 */
#include <QColor>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <vector>

#include "image/DisplayStretch.h"
#include "image/FITSImage.h"
#include "image/FocusMaskSpikes.h"
#include "support/Log.h"

namespace {

constexpr int kMaxHalfSize = 150;
// The buffer is sized for the largest allowed half size, 2 * 150 + 1 = 301 pixels a side, so one
// allocation serves every size.
constexpr int kBufferSide = 2 * kMaxHalfSize + 1;
constexpr int kBytesPerPixel = 3;
constexpr int kBufferStride = kBufferSide * kBytesPerPixel;  // 903 bytes a row
// Levels below this are background: the spikes stand out on black.
constexpr int kDarkestLevel = 50;

// The display level of a sample, with the faint levels cut to black.
class MaskStretch {
  public:
    MaskStretch(double black, double white) : display_(black, white) {}

    // For example, a display level of 49 becomes 0, while 50 is kept as it is.
    int level(uint16_t sample) const {
        const int level = display_.level(sample);
        return level < kDarkestLevel ? 0 : level;
    }

  private:
    DisplayStretch display_;
};

QColor drawingColor(double red, double green, double blue) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green),
                            static_cast<float>(blue));
}

void drawLine(QPainter& painter, const FocusMask::Line& line, const QColor& color) {
    painter.setPen(QPen(color, 1));
    // Pixel (column, row) covers the unit square whose corner is (column, row).
    painter.drawLine(QPointF(line.from.x + 0.5, line.from.y + 0.5),
                     QPointF(line.to.x + 0.5, line.to.y + 0.5));
}

}  // namespace

// Returns an empty picture when there is no plane, when the point is not finite or lies outside
// the frame, or when the half size is outside 1 ... 150. A half size of 2 gives a picture of 5 x 5
// pixels.
QImage FITSImage::bahtinovImage(ImagePoint point, int size, bool detect) {
    if (!hasPlane() || !std::isfinite(point.x) || !std::isfinite(point.y) || point.x < 0 ||
        point.y < 0 || point.x >= width_ || point.y >= height_) {
        return {};
    }
    if (size < 1 || size > kMaxHalfSize) {
        logFormat("Focusing-mask picture half size %d is outside 1 ... %d", size, kMaxHalfSize);
        return {};
    }
    bahtinovRadius_ = size;
    if (bahtinov_.empty()) {
        bahtinov_.resize(static_cast<size_t>(kBufferStride) * kBufferSide);
    }

    // The point is known to be non-negative here, so truncation works as a floor.
    const int centreX = static_cast<int>(point.x);
    const int centreY = static_cast<int>(point.y);
    const int side = 2 * size + 1;
    const MaskStretch stretch(black_, white_);
    const bool colour = !red_.empty() && !green_.empty() && !blue_.empty();
    for (int row = 0; row < side; ++row) {
        uint8_t* out = bahtinov_.data() + static_cast<size_t>(row) * kBufferStride;
        // The top row shows image row y + size; image row y is memory row height - 1 - y.
        const int imageRow = centreY + size - row;
        const int memoryRow = height_ - 1 - imageRow;
        for (int column = 0; column < side; ++column) {
            const int imageColumn = centreX - size + column;
            int level = 0;
            // Pixels that fall outside the frame stay black.
            if (imageColumn >= 0 && imageColumn < width_ && memoryRow >= 0 && memoryRow < height_) {
                const size_t index = static_cast<size_t>(memoryRow) * width_ + imageColumn;
                // The three channel levels are averaged with integer division, for example (120 +
                // 60 + 0) / 3 = 60.
                level = colour ? (stretch.level(red_[index]) + stretch.level(green_[index]) +
                                  stretch.level(blue_[index])) /
                                     3
                               : stretch.level(gray_[index]);
            }
            // Writing the same level into all three bytes makes the pixel gray.
            std::fill_n(out + kBytesPerPixel * column, kBytesPerPixel, static_cast<uint8_t>(level));
        }
    }

    // The picture wraps the buffer without copying it. The full buffer stride lets a smaller
    // picture use only the top-left part of the buffer.
    QImage picture(bahtinov_.data(), side, side, kBufferStride, QImage::Format_RGB888);
    if (detect) {
        error(picture);
    } else {
        focusError_ = 0;
    }
    // The buffer is reused by the next call; the caller gets a picture of its own.
    return picture.copy();
}

// Leaves `focusError_` at 0 when the picture is not square or when no spikes are found. In that
// case nothing is drawn.
void FITSImage::error(QImage& picture) {
    focusError_ = 0;
    const int n = picture.width();
    if (picture.isNull() || picture.height() != n) {
        logMessage("Focusing-mask picture is not square");
        return;
    }
    const QImage readable = picture.format() == QImage::Format_RGB888
                                ? picture
                                : picture.convertToFormat(QImage::Format_RGB888);
    std::vector<float> levels(static_cast<size_t>(n) * n);
    for (int row = 0; row < n; ++row) {
        const uchar* pixels = readable.constScanLine(row);
        for (int column = 0; column < n; ++column) {
            // Only the first byte of each pixel is read. For the pictures built by
            // `bahtinovImage`, it equals the other two bytes.
            levels[static_cast<size_t>(row) * n + column] = pixels[kBytesPerPixel * column];
        }
    }
    const auto spikes = FocusMask::findSpikes(levels, n);
    if (!spikes) {
        return;
    }
    // When the spikes give no crossing, the offset is taken as 0.
    const double offset = FocusMask::offsetFromCrossing(*spikes).value_or(0);
    const double zone = criticalFocusZone();
    const auto opening = FocusMask::sideSpikeOpening(*spikes);
    // Without a critical focus zone or a side-spike opening, the error stays in pixels.
    if (zone != 0 && opening) {
        // The offset in pixels turned into the units of the critical focus zone.
        const double scale =
            0.28125 / (focalLength() / aperture()) /
            std::min(pixelWidth() * horiznotalBinning(), pixelHeight() * verticalBinning());
        // With an opening of 0, tan(0) is 0, so the factor is (0.707106781 + 1) * scale.
        const double factor = ((std::tan(*opening / 2) + 1) * 0.707106781 + 1) * scale;
        focusError_ = offset / factor;
    } else {
        focusError_ = offset;
    }

    QPainter painter(&picture);
    if (spikes->above) {
        drawLine(painter, *spikes->above, drawingColor(0, 0, 1));
    }
    if (spikes->below) {
        drawLine(painter, *spikes->below, drawingColor(0, 0, 1));
    }
    // When the zone is 0, only an error of exactly 0 counts as in focus. When there is no opening,
    // the pixel offset is compared against the zone directly.
    const bool inFocus = std::abs(focusError_) <= zone;
    drawLine(painter, spikes->main, inFocus ? drawingColor(0, 1, 0) : drawingColor(1, 0.5, 0));
}
