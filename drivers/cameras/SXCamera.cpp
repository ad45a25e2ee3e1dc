/*
 * Fits the Starlight Xpress family to the shared USBCamera base. Its hooks forward to sx protocol
 * calls, with a two-second bound for reads at once. Its countdownTick hook clears the sensor once
 * more when between three and four seconds remain.
 */
#include "drivers/cameras/SXCamera.h"

#include "drivers/usb/SXProtocol.h"

const USBCamera::Family SXCamera::kFamily{
    .className = "SXCamera", .binnings = kSquareBinnings, .readAtOnceBelow = 2.0};

SXCamera::SXCamera(std::string name, USBDeviceHandle handle)
    : USBCamera(kFamily, std::move(name), std::move(handle)) {}

bool SXCamera::openDevice(USBDeviceContext& context) {
    return sxOpen(context, *this);
}

bool SXCamera::startDeviceExposure(USBDeviceContext& context, bool dark, const PXBinning& binning) {
    // The vertical binning is sent with the start as well as with the read.
    return sxStartExposure(context, dark, protocolArgument(binning.vertical));
}

USBReadResult SXCamera::readDevice(USBDeviceContext& context, const PXFrame& frame, int64_t row,
                                   const PXBinning& binning, double duration) {
    // Same argument order as the other row-based protocol: duration between horizontal and
    // vertical binning.
    return sxReadPixels(context, protocolArgument(frame.left), protocolArgument(row),
                        protocolArgument(frame.width), protocolArgument(frame.height),
                        protocolArgument(binning.horizontal), duration,
                        protocolArgument(binning.vertical));
}

void SXCamera::countdownTick(USBDeviceContext& context, double remaining) {
    // The range is half-open. For example, a tick at 3.5 or 3.0 seconds clears the pixels, while a
    // tick at 4.0 or 2.9 does not.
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
