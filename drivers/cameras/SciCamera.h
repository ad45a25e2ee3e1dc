#pragma once

#include <memory>
#include <string>

#include "drivers/cameras/USBCamera.h"

// An Atik Sci camera: binnings 1 x 1, 2 x 2 and 4 x 4; exposures under a second
// are only read, the read timing them, after the duration is reported as
// remaining; longer ones are started (with the dark flag) and counted down. It has
// no shutter. Each new subframe is logged.
class SciCamera final : public USBCamera {
  public:
    static const Family kFamily;

    SciCamera(std::string name, USBDeviceHandle handle);

    void setFrame(PXFrame frame) override;

  protected:
    bool openDevice(USBDeviceContext& context) override;
    bool startDeviceExposure(USBDeviceContext& context, bool dark,
                             const PXBinning& binning) override;
    USBReadResult readDevice(USBDeviceContext& context, const PXFrame& frame, int64_t row,
                             const PXBinning& binning, double duration) override;
    bool abortDevice(USBDeviceContext& context) override;
    void guideDevice(USBDeviceContext& context, double ra, double dec) override;
    void closeDevice(USBDeviceContext& context) override;
};
