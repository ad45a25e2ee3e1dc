#pragma once

#include <QLabel>

// The lights of a device's state.
enum class PXStatusLight {
    None,                // nothing selected, or the device failed
    Available,           // ready
    PartiallyAvailable,  // busy: an exposure is running
    Unavailable,         // reading out or stopped
};

// A small round light showing a PXStatusLight.
class PXStatusImage : public QLabel {
  public:
    explicit PXStatusImage(QWidget* parent = nullptr);

    PXStatusLight status() const { return status_; }
    void setStatus(PXStatusLight status);

  private:
    PXStatusLight status_ = PXStatusLight::None;
};
