#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "drivers/mounts/CGUSBST4Guider.h"
#include "drivers/mounts/OneMountDriver.h"

// The driver of the USB ST4 adapter guide port; the guider controller creates it
// at start-up when the setting "useCGUSBST4" is on (default on).
class CGUSBST4GuiderDriver final : public OneMountDriver<CGUSBST4Guider> {
  public:
    // The guide port looks for its adapter in `folder`.
    CGUSBST4GuiderDriver(std::shared_ptr<PXDriverDelegate> delegate, std::filesystem::path folder)
        : OneMountDriver(std::move(delegate)), folder_(std::move(folder)) {}

    std::string name() const override { return "CGUSB ST4 Guider Driver"; }

  protected:
    std::shared_ptr<CGUSBST4Guider> makeTelescope() override {
        return std::make_shared<CGUSBST4Guider>(folder_);
    }

  private:
    const std::filesystem::path folder_;
};

// Creates the driver with its delegate; the guide port is announced before this
// returns. The adapter is looked for in `folder`.
std::shared_ptr<CGUSBST4GuiderDriver> createCGUSBST4GuiderDriver(
    const std::shared_ptr<PXDriverDelegate>& delegate,
    const std::filesystem::path& folder = "/dev");
