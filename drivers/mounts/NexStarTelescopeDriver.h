#pragma once

#include <memory>
#include <string>

#include "drivers/mounts/NexStarTelescope.h"
#include "drivers/mounts/OneMountDriver.h"

// The driver of the NexStar / SynScan mount; the guider controller creates it at
// start-up when the setting "useNexStar" is on (default on).
class NexStarTelescopeDriver final : public OneMountDriver<NexStarTelescope> {
  public:
    using OneMountDriver::OneMountDriver;

    std::string name() const override { return "Celestron NexStar Telescope Driver"; }
};

// Creates the driver with its delegate; the mount is announced before this returns.
std::shared_ptr<NexStarTelescopeDriver> createNexStarTelescopeDriver(
    const std::shared_ptr<PXDriverDelegate>& delegate);
