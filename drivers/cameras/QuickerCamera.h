#pragma once

#include <memory>
#include <string>

#include "drivers/cameras/USBCamera.h"

// An Atik Quicker camera: binnings 1 x 1, 2 x 2 and 4 x 4, one value each of
// binning and subframe; every readout takes the whole sensor and the subframe is
// cut out of the frame. Exposures under 1.3 seconds are only read, the read
// timing them; longer ones are started, reported as remaining, and counted down.
// A failed read at the end of a countdown is also logged with a line of its own.
class QuickerCamera final : public USBCamera {
  public:
    static const Family kFamily;

    QuickerCamera(std::string name, USBDeviceHandle handle);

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
