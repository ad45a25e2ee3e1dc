/*
 * Draws the state lights as 16 by 16 pixmaps: a disc inset two pixels, outlined grey and unfilled
 * for None, and filled green, amber or red for the other states. PXStatusImage shows the current
 * light as a fixed-size label and redraws it on each setStatus.
 */
#include "ui/PXStatusImage.h"

#include <QPainter>
#include <QPixmap>

namespace {

constexpr int kSize = 16;

}  // namespace

QPixmap statusLightPixmap(PXStatusLight status) {
    QPixmap pixmap(kSize, kSize);
    // Filled transparent first, so the corners outside the disc, and the inside of the unfilled
    // None ring, show whatever lies beneath.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(2, 2, kSize - 4, kSize - 4);
    switch (status) {
        case PXStatusLight::None:
            painter.setPen(QPen(QColor(128, 128, 128), 1.5));
            painter.setBrush(Qt::NoBrush);
            break;
        case PXStatusLight::Available:
            painter.setPen(QPen(QColor(20, 120, 20), 1));
            painter.setBrush(QColor(60, 200, 60));
            break;
        case PXStatusLight::PartiallyAvailable:
            painter.setPen(QPen(QColor(160, 120, 0), 1));
            painter.setBrush(QColor(250, 200, 30));
            break;
        case PXStatusLight::Unavailable:
            painter.setPen(QPen(QColor(150, 20, 20), 1));
            painter.setBrush(QColor(230, 50, 50));
            break;
    }
    painter.drawEllipse(disc);
    return pixmap;
}

PXStatusImage::PXStatusImage(QWidget* parent) : QLabel(parent) {
    setFixedSize(kSize, kSize);
    setPixmap(statusLightPixmap(status_));
}

void PXStatusImage::setStatus(PXStatusLight status) {
    status_ = status;
    setPixmap(statusLightPixmap(status_));
}
