#pragma once

#include <memory>
#include <string>

#include "drivers/mounts/CGUSBST4Guider.h"
#include "drivers/mounts/OneMountDriver.h"

// The driver of the USB ST4 adapter guide port; the guider controller creates it
// at start-up when the setting "useCGUSBST4" is on (default on).
class CGUSBST4GuiderDriver final : public OneMountDriver<CGUSBST4Guider> {
  public:
    // The guide port looks for its adapter where `search` says.
    CGUSBST4GuiderDriver(std::shared_ptr<PXDriverDelegate> delegate, ST4AdapterSearch search)
        : OneMountDriver(std::move(delegate)), search_(std::move(search)) {}

    std::string name() const override { return "CGUSB ST4 Guider Driver"; }

  protected:
    std::shared_ptr<CGUSBST4Guider> makeTelescope() override {
        return std::make_shared<CGUSBST4Guider>(search_);
    }

  private:
    const ST4AdapterSearch search_;
};

// Creates the driver with its delegate; the guide port is announced before this
// returns. The adapter is looked for where `search` says.
std::shared_ptr<CGUSBST4GuiderDriver> createCGUSBST4GuiderDriver(
    const std::shared_ptr<PXDriverDelegate>& delegate, const ST4AdapterSearch& search = {});
