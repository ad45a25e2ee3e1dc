#pragma once

#include <string>

#include "DriverAPI/PXDriver.h"

// The driver class of the simulated mount. It creates and announces no device:
// a simulated mount is made directly where one is wanted.
class SITelescopeDriver final : public PXTelescopeDriver {
  public:
    using PXTelescopeDriver::PXTelescopeDriver;

    std::string name() const override { return "Telescope Simulator Driver"; }
};
