#pragma once

#include <memory>
#include <string>

#include "drivers/cameras/USBCamera.h"

// An Atik IC24 camera: binnings 1 x 1, 2 x 2 and 4 x 4; exposures under a second
// are started and timed by the camera in the read, longer ones counted down. An
// abort that no tick has reported yet is reported by the next startExposure, whose
// exposure then starts as any other.
class IC24Camera final : public USBCamera {
  public:
    static const Family kFamily;

    IC24Camera(std::string name, USBDeviceHandle handle);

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
