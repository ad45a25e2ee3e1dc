#pragma once

#include <memory>
#include <string>

#include "drivers/cameras/USBCamera.h"

// An Atik GP camera: binnings 1 x 1 and 2 x 2, one value each of binning and
// subframe, no guide port and no worker thread. Every exposure is one read on the
// background queue that exposes and takes the whole sensor, the subframe then cut
// out of the frame; exposures of 0.55 seconds or more are refused. An abort is
// reported at once (a frame without image); the frame of a read under way is then
// dropped.
class GPCamera final : public USBCamera {
  public:
    static const Family kFamily;

    GPCamera(std::string name, USBDeviceHandle handle);

    // The camera has no guide port: nothing is sent, nothing reported.
    void guide(double ra, double dec) override;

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
