#pragma once

#include <memory>

#include "DriverAPI/PXDriver.h"

// The guide outputs reached over INDI, as the guider controller sees them: the
// driver of INDI mounts that can take guide pulses, and the guide client of the
// sibling telescope application, both registered with the application's INDI
// client. Each announces its outputs to the guider controller as they appear.
class VPINDIGuideOutputs {
  public:
    virtual ~VPINDIGuideOutputs() = default;

    // Creates the driver of INDI mounts with the guider bit in their interface
    // mask, with the delegate, and registers it with the INDI client; none while
    // the application has no INDI client.
    virtual std::shared_ptr<PXTelescopeDriver> createMountDriver(
        const std::shared_ptr<PXDriverDelegate>& delegate) = 0;
    // Registers the sibling application's guide client with the INDI client.
    virtual void registerMountClient() = 0;
};

// Stands in while the application has no INDI guide outputs.
class VPNullINDIGuideOutputs final : public VPINDIGuideOutputs {
  public:
    std::shared_ptr<PXTelescopeDriver> createMountDriver(
        const std::shared_ptr<PXDriverDelegate>&) override {
        return nullptr;
    }
    void registerMountClient() override {}
};
