#pragma once

#include <memory>
#include <string>

#include "drivers/mounts/EQMacGuider.h"
#include "drivers/mounts/OneMountDriver.h"

// The driver of the EQMac guide port; the guider controller creates it at
// start-up when the setting "useEQMac" is on (default on).
class EQMacGuiderDriver final : public OneMountDriver<EQMacGuider> {
  public:
    using OneMountDriver::OneMountDriver;

    std::string name() const override { return "EQMac Guider Driver"; }
};

// Creates the driver with its delegate; the guide port is announced before this returns.
std::shared_ptr<EQMacGuiderDriver> createEQMacGuiderDriver(
    const std::shared_ptr<PXDriverDelegate>& delegate);
