#pragma once

#include <memory>

#include "DriverAPI/PXDriver.h"

// A driver with one fixed mount or guide port: it makes the device when it
// starts and announces it to its delegate at once.
template <class Mount>
class OneMountDriver : public PXTelescopeDriver {
  public:
    using PXTelescopeDriver::PXTelescopeDriver;

    const std::shared_ptr<Mount>& telescope() const { return telescope_; }

  private:
    void start() override {
        telescope_ = std::make_shared<Mount>();
        announceAdded(telescope_);
    }

    std::shared_ptr<Mount> telescope_;
};
