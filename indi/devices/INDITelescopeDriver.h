#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "indi/devices/INDIDeviceDriver.h"
#include "indi/devices/INDITelescope.h"

// Makes an INDITelescope of every INDI device and announces it to the guider
// controller once the device's driver interface has every bit of the
// interface mask (0 when made: every device with driver information passes;
// the guider controller asks for 4, the guider bit); see INDIDeviceDriver.h.
class INDITelescopeDriver final : public INDIDeviceDriver<INDITelescope, PXTelescopeDriver> {
  public:
    using INDIDeviceDriver::INDIDeviceDriver;
    std::string name() const override { return "INDI Telescope Driver"; }

    int64_t interfaceMask() const { return interfaceMask_; }
    void setInterfaceMask(int64_t mask) { interfaceMask_ = mask; }

  protected:
    bool accepts(int64_t bits) const override {
        const int64_t mask = interfaceMask_;
        return (bits & mask) == mask;
    }
    std::string_view tag() const override { return "INDITelescopeDriver"; }

  private:
    std::atomic<int64_t> interfaceMask_ = 0;
};
