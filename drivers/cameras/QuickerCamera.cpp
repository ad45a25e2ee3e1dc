/*
 * Fits the Quicker family to the shared USBCamera base. Its reads take only binning and duration,
 * and frames are cut after readout. Exposures up to 1.3 seconds are read at once, and no short
 * exposures are started. Each hook forwards to a quicker protocol call.
 */
#include "drivers/cameras/QuickerCamera.h"

#include "drivers/usb/QuickerProtocol.h"

// remaining is afterTheCountedStart. logsGuidePortOnly is set, and a failed counted read is logged
// with the named line.
const USBCamera::Family QuickerCamera::kFamily{.className = "QuickerCamera",
                                               .binnings = kSquareBinnings,
                                               .readAtOnceBelow = 1.3,
                                               .startsShortExposures = false,
                                               .remaining = Family::Remaining::afterTheCountedStart,
                                               .cutsFramesAfterReadout = true,
                                               .logsGuidePortOnly = true,
                                               .countedReadFailureLog = "quickerReadPixels failed"};

QuickerCamera::QuickerCamera(std::string name, USBDeviceHandle handle)
    : USBCamera(kFamily, std::move(name), std::move(handle)) {}

bool QuickerCamera::openDevice(USBDeviceContext& context) {
    return quickerOpen(context, *this);
}

bool QuickerCamera::startDeviceExposure(USBDeviceContext& context, bool /*dark*/,
                                        const PXBinning& /*binning*/) {
    // The dark flag and binning are ignored; the start sends no arguments.
    return quickerStartExposure(context);
}

USBReadResult QuickerCamera::readDevice(USBDeviceContext& context, const PXFrame& /*frame*/,
                                        int64_t /*row*/, const PXBinning& binning,
                                        double duration) {
    // Frame and row go unused because the whole readout is cut to the subframe afterwards.
    return quickerReadPixels(context, protocolArgument(binning.horizontal),
                             protocolArgument(binning.vertical), duration);
}

bool QuickerCamera::abortDevice(USBDeviceContext& context) {
    return quickerAbortExposure(context);
}

void QuickerCamera::guideDevice(USBDeviceContext& context, double ra, double dec) {
    // Guide pulses go straight to the protocol; the family's logsGuidePortOnly flag governs what
    // the base logs.
    quickerGuide(context, ra, dec);
}

void QuickerCamera::closeDevice(USBDeviceContext& context) {
    quickerClose(context);
}
