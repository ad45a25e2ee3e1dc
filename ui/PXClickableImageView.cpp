/*
 * Shows a picture at its device-independent size and turns mouse input into calls on a weakly held
 * delegate. A button-free move reports the point. A left press stores downPoint_, later moves
 * report a running drag rectangle, and the release reports either a selection (same point) or a
 * final drag. A right press deselects, and leaving the widget reports an exit. Points go through
 * viewPoint, which flips them against the widget height, and drag rectangles keep the current
 * point inside the widget.
 */
#include "ui/PXClickableImageView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Per axis: from the smaller of the two coordinates, as long as their distance.
void span(double down, double current, double& origin, double& extent) {
    const double distance = current - down;
    origin = distance < 0 ? current : down;
    extent = std::abs(distance);
}

}  // namespace

// Only the current point is clamped to the view. For example, down (10,10) and current (-5,30) in
// 100x100 give x 0, so left 0, width 10, bottom 10, height 20.
QRectF dragRectangle(QPointF down, QPointF current, QSizeF viewSize) {
    const double x = std::min(std::max(0.0, current.x()), viewSize.width());
    const double y = std::min(std::max(0.0, current.y()), viewSize.height());
    double left = 0;
    double bottom = 0;
    double width = 0;
    double height = 0;
    span(down.x(), x, left, width);
    span(down.y(), y, bottom, height);
    return {left, bottom, width, height};
}

PXClickableImageView::PXClickableImageView(QWidget* parent) : QWidget(parent) {
    // Moves without a button are reported too.
    setMouseTracking(true);
    // paintEvent fills every exposed rectangle itself, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PXClickableImageView::setImage(QImage image) {
    image_ = std::move(image);
    // A null image shrinks the widget to 0x0.
    resize(logicalSize());
    update();
}

QSize PXClickableImageView::logicalSize() const {
    if (image_.isNull()) {
        return {0, 0};
    }
    // This is the pixel size divided by the pixel ratio, rounded half away from zero: 1281x961 at
    // ratio 2 gives 641x481.
    const QSizeF size = image_.deviceIndependentSize();
    return {static_cast<int>(std::lround(size.width())),
            static_cast<int>(std::lround(size.height()))};
}

QSize PXClickableImageView::sizeHint() const {
    return logicalSize();
}

void PXClickableImageView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect exposed = event->rect();
    painter.fillRect(exposed, palette().window());
    if (image_.isNull()) {
        return;
    }
    // The picture pixels under the exposed area, whole ones only, drawn where
    // they lie at the logical size: every repaint lands on the same grid.
    const double ratio = image_.devicePixelRatio();
    // For example, exposed (3,3,5,5) at ratio 1.5 spans 4.5 to 12, which aligns to (4,4,8,8).
    const QRect source = QRectF(exposed.x() * ratio, exposed.y() * ratio, exposed.width() * ratio,
                                exposed.height() * ratio)
                             .toAlignedRect()
                             .intersected(image_.rect());
    // The exposed area lies wholly outside the picture, so only the background is drawn.
    if (source.isEmpty()) {
        return;
    }
    const QRectF target(source.x() / ratio, source.y() / ratio, source.width() / ratio,
                        source.height() / ratio);
    painter.drawImage(target, image_, source);
}

QPointF PXClickableImageView::viewPoint(QPointF widgetPoint) const {
    return flippedPoint(widgetPoint, height());
}

void PXClickableImageView::mousePressEvent(QMouseEvent* event) {
    // With no delegate a left press stores nothing, so no drag or selection follows.
    const auto delegate = delegate_.lock();
    if (event->button() == Qt::LeftButton) {
        if (delegate) {
            downPoint_ = viewPoint(event->position());
        }
    } else if (event->button() == Qt::RightButton) {
        if (delegate) {
            delegate->deselected();
        }
    }
}

void PXClickableImageView::mouseMoveEvent(QMouseEvent* event) {
    const auto delegate = delegate_.lock();
    if (!delegate) {
        return;
    }
    const QPointF point = viewPoint(event->position());
    // Moves with only other buttons held report nothing.
    if (event->buttons() & Qt::LeftButton) {
        if (downPoint_) {
            delegate->dragged(dragRectangle(*downPoint_, point, size()), false);
        }
    } else if (event->buttons() == Qt::NoButton) {
        delegate->moved(point);
    }
}

void PXClickableImageView::mouseReleaseEvent(QMouseEvent* event) {
    // downPoint_ is cleared before the delegate check, so a vanished delegate leaves no stale
    // press.
    if (event->button() != Qt::LeftButton || !downPoint_) {
        return;
    }
    const QPointF down = *downPoint_;
    downPoint_.reset();
    const auto delegate = delegate_.lock();
    if (!delegate) {
        return;
    }
    const QPointF point = viewPoint(event->position());
    // Exact equality: any movement, even a fraction of a pixel, makes the release a drag.
    if (point.x() == down.x() && point.y() == down.y()) {
        delegate->selected(point);
    } else {
        delegate->dragged(dragRectangle(down, point, size()), true);
    }
}

void PXClickableImageView::leaveEvent(QEvent*) {
    if (const auto delegate = delegate_.lock()) {
        delegate->exited();
    }
}
