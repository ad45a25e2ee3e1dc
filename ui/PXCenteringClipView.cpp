/*
 * Sets up the guide image's scroll area: frameless, centred, keeping its picture's own size,
 * crosshair pointer.
 */
#include "ui/PXCenteringClipView.h"

PXCenteringClipView::PXCenteringClipView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    setWidgetResizable(false);
    viewport()->setCursor(Qt::CrossCursor);
}
