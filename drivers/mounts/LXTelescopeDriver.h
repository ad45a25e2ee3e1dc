#pragma once

#include <memory>
#include <string>

#include "DriverAPI/PXDriver.h"

class LXTelescope;

// The driver of the LX200 mount. It owns one LXTelescope, made and announced to
// the delegate when the driver starts; the guider controller creates the driver
// at start-up when the setting "useLX" is on (default on).
class LXTelescopeDriver final : public PXTelescopeDriver {
  public:
    using PXTelescopeDriver::PXTelescopeDriver;

    std::string name() const override { return "LX200 Telescope Driver"; }

    const std::shared_ptr<LXTelescope>& telescope() const { return telescope_; }

  private:
    void start() override;

    std::shared_ptr<LXTelescope> telescope_;
};

// Creates the driver with its delegate; the mount is announced before this returns.
std::shared_ptr<LXTelescopeDriver> createLXTelescopeDriver(
    const std::shared_ptr<PXDriverDelegate>& delegate);
