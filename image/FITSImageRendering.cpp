#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "image/DisplayStretch.h"
#include "image/FITSImage.h"
#include "image/PictureShrink.h"
#include "support/StringFormat.h"

namespace {

constexpr double kMarkerGap = 3;
constexpr double kCrosshairGap = 10;

QColor toQColor(const Color& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

// Overlays are one device pixel wide whatever the picture's scale.
QPen overlayPen(const QColor& color) {
    QPen pen(color);
    pen.setCosmetic(true);
    pen.setWidthF(1);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

// Points of the overlay drawing are laid out as image points are: x to the
// right, y up from the bottom edge of the W x H display area. Qt's y runs down
// from the top, so every point and rectangle is flipped here.
class OverlayCanvas {
  public:
    OverlayCanvas(QPainter& painter, double height) : painter_(painter), height_(height) {}

    QPointF point(double x, double y) const { return {x, height_ - y}; }
    QRectF rect(double x, double y, double width, double height) const {
        return {x, height_ - y - height, width, height};
    }
    QPainter& painter() { return painter_; }

  private:
    QPainter& painter_;
    double height_;
};

void addSegment(QPainterPath& path, const QPointF& from, const QPointF& to) {
    path.moveTo(from);
    path.lineTo(to);
}

void drawMarkers(OverlayCanvas& canvas, const std::vector<ImagePoint>& markers, double scale) {
    if (markers.empty()) {
        return;
    }
    const double length = FITSImage::markerSize();
    QPainterPath path;
    for (const ImagePoint& marker : markers) {
        const double x = (marker.x + 0.5) * scale;
        const double y = (marker.y - 0.5) * scale;
        addSegment(path, canvas.point(x - kMarkerGap, y), canvas.point(x - length, y));
        addSegment(path, canvas.point(x + kMarkerGap, y), canvas.point(x + length, y));
        addSegment(path, canvas.point(x, y - kMarkerGap), canvas.point(x, y - length));
        addSegment(path, canvas.point(x, y + kMarkerGap), canvas.point(x, y + length));
    }
    canvas.painter().strokePath(path, overlayPen(toQColor(FITSImage::markerColorForDrawing())));
}

void drawSun(OverlayCanvas& canvas, const FITSSun& sun, double scale) {
    const double scaled = std::trunc(sun.diameter * scale);
    if (!std::isfinite(scaled) || std::abs(scaled) > 1e9) {
        return;  // not a disc that can be drawn
    }
    const auto diameter = static_cast<int>(scaled);
    const int half = diameter / 2;
    canvas.painter().setPen(overlayPen(toQColor(FITSImage::markerColorForDrawing())));
    canvas.painter().setBrush(Qt::NoBrush);
    canvas.painter().drawEllipse(
        canvas.rect(sun.x * scale - half, sun.y * scale - half, diameter, diameter));
}

void drawFrame(OverlayCanvas& canvas, const ImageRect& frame, double scale) {
    if (!(frame.width > 0) || !(frame.height > 0)) {
        return;
    }
    canvas.painter().setPen(overlayPen(Qt::green));
    canvas.painter().setBrush(Qt::NoBrush);
    canvas.painter().drawRect(
        canvas.rect(frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale));
}

void drawCrosshair(OverlayCanvas& canvas, double width, double height) {
    const double middleX = width / 2;
    const double middleY = height / 2;
    QPainterPath path;
    addSegment(path, canvas.point(0, middleY), canvas.point(middleX - kCrosshairGap, middleY));
    addSegment(path, canvas.point(width, middleY), canvas.point(middleX + kCrosshairGap, middleY));
    addSegment(path, canvas.point(middleX, 0), canvas.point(middleX, middleY - kCrosshairGap));
    addSegment(path, canvas.point(middleX, height), canvas.point(middleX, middleY + kCrosshairGap));
    canvas.painter().strokePath(path, overlayPen(toQColor(FITSImage::crosshairColorForDrawing())));
}

// A picture of the given size that no one else holds, reusing `kept` when it can.
void prepareExclusive(QImage& kept, int width, int height) {
    if (kept.isNull() || kept.width() != width || kept.height() != height || !kept.isDetached()) {
        kept = QImage(width, height, QImage::Format_RGB888);
    }
}

bool hasColourPlanes(const FITSImage& image) {
    return image.red() && image.green() && image.blue();
}

// Stretches the frame into `picture`, which has the frame's size: the colour
// planes when the image has them, else the gray plane with its saturation mark.
void renderStretched(const FITSImage& image, QImage& picture) {
    const DisplayStretch stretch(image.black(), image.white());
    if (hasColourPlanes(image)) {
        stretch.renderColour(image.red(), image.green(), image.blue(), picture);
    } else {
        stretch.renderGray(image.gray(), picture);
    }
}

}  // namespace

QImage FITSImage::image() {
    if (!hasColourPlanes(*this) && gray_.empty()) {
        return {};
    }
    prepareExclusive(display_, width_, height_);
    renderStretched(*this, display_);
    return display_;
}

QImage FITSImage::imageScaledBy(double scale) {
    // The stretched frame that a shrunk picture is averaged from stays with the
    // image, as image() keeps it.
    DisplayBuffers buffers;
    buffers.stretched = std::move(display_);
    QImage picture = imageScaledBy(scale, buffers);
    display_ = std::move(buffers.stretched);
    return picture;
}

QImage FITSImage::imageScaledBy(double scale, DisplayBuffers& buffers) {
    const double displayWidth = width_ * scale;
    const double displayHeight = height_ * scale;
    const auto drawable = [](double length) {
        return std::isfinite(length) && length > 0 && std::isfinite(1 / length);
    };
    if (!hasPlane() || !drawable(displayWidth) || !drawable(displayHeight)) {
        return {};
    }

    // Shrinking averages the stretched frame down to the shown size; enlarging
    // is left to the view, which draws the frame-sized picture at its logical size.
    // The picture is drawn into a kept one that no one else holds any more.
    QImage& picture =
        *std::find_if(buffers.pictures.begin(), buffers.pictures.end() - 1,
                      [](const QImage& kept) { return kept.isNull() || kept.isDetached(); });
    if (scale < 1) {
        const int pixelsWide = std::max(1, static_cast<int>(std::lround(displayWidth)));
        const int pixelsHigh = std::max(1, static_cast<int>(std::lround(displayHeight)));
        // A gray frame is averaged straight from its samples' levels, the same
        // picture without the stretched frame in between.
        bool shrunk = false;
        if (hasColourPlanes(*this)) {
            prepareExclusive(buffers.stretched, width_, height_);
            renderStretched(*this, buffers.stretched);
            shrunk = shrinkPictureInto(buffers.stretched, pixelsWide, pixelsHigh, picture);
        } else {
            const DisplayStretch stretch(black_, white_);
            shrunk = shrinkGrayInto(gray_.data(), width_, height_, stretch, pixelsWide, pixelsHigh,
                                    picture);
        }
        if (!shrunk) {
            return {};
        }
    } else {
        if (picture.width() != width_ || picture.height() != height_ ||
            picture.format() != QImage::Format_RGB32 || !picture.isDetached()) {
            picture = QImage(width_, height_, QImage::Format_RGB32);
            if (picture.isNull()) {
                return {};
            }
        }
        renderStretched(*this, picture);
    }
    picture.setDevicePixelRatio(1);

    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(picture.width() / displayWidth, picture.height() / displayHeight);
        OverlayCanvas canvas(painter, displayHeight);
        drawMarkers(canvas, markers(), scale);
        if (sunMarker_) {
            drawSun(canvas, *sunMarker_, scale);
        }
        drawFrame(canvas, frame_, scale);
        if (crosshair_) {
            drawCrosshair(canvas, displayWidth, displayHeight);
        }
    }
    if (scale > 1) {
        picture.setDevicePixelRatio(1 / scale);
    }
    return picture;
}

std::string FITSImage::value(ImagePoint point) const {
    const double column = std::trunc(point.x);
    const double rowFromBottom = std::trunc(point.y);
    if (!hasPlane() || !(column >= 0 && column < width_) ||
        !(rowFromBottom >= 0 && rowFromBottom < height_)) {
        return {};
    }
    const int c = static_cast<int>(column);
    const int d = static_cast<int>(rowFromBottom);
    const size_t index =
        static_cast<size_t>(c) + static_cast<size_t>(height_ - d - 1) * static_cast<size_t>(width_);
    if (hasColourPlanes(*this)) {
        return stringPrintf("[%d, %d] = %d:%d:%d", c, d, red_[index], green_[index], blue_[index]);
    }
    if (gray_.empty()) {
        return {};
    }
    return stringPrintf("[%d, %d] = %d", c, d, gray_[index]);
}
