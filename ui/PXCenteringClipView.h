#pragma once

#include <QScrollArea>

// The scroll area of the guide image: a picture smaller than the visible area is
// shown centred in it, a larger one scrolls from its top-left corner, and the
// pointer over the image is a crosshair. It has no frame of its own, so its size
// is the area available to the picture.
class PXCenteringClipView : public QScrollArea {
    Q_OBJECT

  public:
    explicit PXCenteringClipView(QWidget* parent = nullptr);

    // The area a picture can fill without scroll bars.
    QSize visibleSize() const { return maximumViewportSize(); }
};
