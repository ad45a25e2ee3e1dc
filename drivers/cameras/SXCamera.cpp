#include "drivers/cameras/SXCamera.h"

#include <algorithm>
#include <limits>

#include "drivers/usb/SXProtocol.h"

namespace {

constexpr PXBinning kBinnings[] = {{1, 1}, {2, 2}, {4, 4}};

// The protocol's integer arguments; values beyond them are held at the limits,
// which the protocol refuses.
int argument(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

}  // namespace

const USBCamera::Family SXCamera::kFamily{"SXCamera", kBinnings, 2.0};

SXCamera::SXCamera(std::string name, USBDeviceHandle handle)
    : USBCamera(kFamily, std::move(name), std::move(handle)) {}

bool SXCamera::openDevice(USBDeviceContext& context) {
    return sxOpen(context, *this);
}

bool SXCamera::startDeviceExposure(USBDeviceContext& context, bool dark, const PXBinning& binning) {
    return sxStartExposure(context, dark, argument(binning.vertical));
}

bool SXCamera::readDevice(USBDeviceContext& context, const PXFrame& frame, int64_t row,
                          const PXBinning& binning, double duration) {
    return sxReadPixels(context, argument(frame.left), argument(row), argument(frame.width),
                        argument(frame.height), argument(binning.horizontal), duration,
                        argument(binning.vertical));
}

void SXCamera::countdownTick(USBDeviceContext& context, double remaining) {
    if (remaining >= 3 && remaining < 4) {
        sxClearPixels(context);
    }
}

bool SXCamera::abortDevice(USBDeviceContext& context) {
    return sxAbortExposure(context);
}

void SXCamera::guideDevice(USBDeviceContext& context, double ra, double dec) {
    sxGuide(context, ra, dec);
}

void SXCamera::closeDevice(USBDeviceContext& context) {
    sxClose(context);
}
