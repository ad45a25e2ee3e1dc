#pragma once

#include <QLabel>
#include <QPixmap>

// The lights of a device's state.
enum class PXStatusLight {
    None,                // nothing selected, or the device failed
    Available,           // ready
    PartiallyAvailable,  // busy: an exposure is running
    Unavailable,         // reading out or stopped
};

// The light of a state as a small picture (16 by 16), for tables and icons.
QPixmap statusLightPixmap(PXStatusLight status);

// A small round light showing a PXStatusLight.
class PXStatusImage : public QLabel {
  public:
    explicit PXStatusImage(QWidget* parent = nullptr);

    PXStatusLight status() const { return status_; }
    void setStatus(PXStatusLight status);

  private:
    PXStatusLight status_ = PXStatusLight::None;
};
