#pragma once

#include <memory>
#include <string>

#include "drivers/mounts/LXTelescope.h"
#include "drivers/mounts/OneMountDriver.h"

// The driver of the LX200 mount; the guider controller creates it at start-up
// when the setting "useLX" is on (default on).
class LXTelescopeDriver final : public OneMountDriver<LXTelescope> {
  public:
    using OneMountDriver::OneMountDriver;

    std::string name() const override { return "LX200 Telescope Driver"; }
};

// Creates the driver with its delegate; the mount is announced before this returns.
std::shared_ptr<LXTelescopeDriver> createLXTelescopeDriver(
    const std::shared_ptr<PXDriverDelegate>& delegate);
