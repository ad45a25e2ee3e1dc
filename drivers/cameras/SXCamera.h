#pragma once

#include <memory>
#include <string>

#include "drivers/cameras/USBCamera.h"

// A Starlight Xpress camera: binnings 1 x 1, 2 x 2 and 4 x 4; exposures under two
// seconds are timed by the camera, longer ones counted down and, when about three
// seconds are left, cleared once more before the readout (cameras with a shutter).
class SXCamera final : public USBCamera {
  public:
    static const Family kFamily;

    SXCamera(std::string name, USBDeviceHandle handle);

  protected:
    bool openDevice(USBDeviceContext& context) override;
    bool startDeviceExposure(USBDeviceContext& context, bool dark,
                             const PXBinning& binning) override;
    USBReadResult readDevice(USBDeviceContext& context, const PXFrame& frame, int64_t row,
                             const PXBinning& binning, double duration) override;
    void countdownTick(USBDeviceContext& context, double remaining) override;
    bool abortDevice(USBDeviceContext& context) override;
    void guideDevice(USBDeviceContext& context, double ra, double dec) override;
    void closeDevice(USBDeviceContext& context) override;
};
