/*
 * Fits the GP family to the shared USBCamera base through a family record of flags and device
 * hooks that pass only binning and duration to the GP protocol. With starts off and frames cut
 * after readout, each exposure comes down to one gpReadPixels call.
 */
#include "drivers/cameras/GPCamera.h"

#include "drivers/usb/GPProtocol.h"

namespace {

constexpr PXBinning kBinnings[] = {{1, 1}, {2, 2}};

}  // namespace

// startsShortExposures is off, and startDeviceExposure below does nothing. The refusal text is
// what is reported for exposures the family turns down.
const USBCamera::Family GPCamera::kFamily{
    .className = "GPCamera",
    .binnings = kBinnings,
    .readAtOnceBelow = kGPLongestExposure,
    .startsShortExposures = false,
    .cutsFramesAfterReadout = true,
    .hasWorker = false,
    .refusal = "Failed to start exposure, use exposure time < 0.55s"};

GPCamera::GPCamera(std::string name, USBDeviceHandle handle)
    : USBCamera(kFamily, std::move(name), std::move(handle)) {}

void GPCamera::guide(double /*ra*/, double /*dec*/) {}

bool GPCamera::openDevice(USBDeviceContext& context) {
    return gpOpen(context, *this);
}

// Every exposure is a read; there is nothing to start.
bool GPCamera::startDeviceExposure(USBDeviceContext& /*context*/, bool /*dark*/,
                                   const PXBinning& /*binning*/) {
    // The start returns true without a device call, so a start never fails here.
    return true;
}

USBReadResult GPCamera::readDevice(USBDeviceContext& context, const PXFrame& /*frame*/,
                                   int64_t /*row*/, const PXBinning& binning, double duration) {
    // Frame and row are not sent; the family's cutsFramesAfterReadout flag is set instead.
    return gpReadPixels(context, protocolArgument(binning.horizontal),
                        protocolArgument(binning.vertical), duration);
}

bool GPCamera::abortDevice(USBDeviceContext& /*context*/) {
    // Reports the abort done without telling the device anything.
    return true;
}

// Left empty to match guide(), which sends nothing.
void GPCamera::guideDevice(USBDeviceContext& /*context*/, double /*ra*/, double /*dec*/) {}

void GPCamera::closeDevice(USBDeviceContext& context) {
    gpClose(context);
}
