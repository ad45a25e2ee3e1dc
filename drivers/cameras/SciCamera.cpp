/*
 * Binds the Sci protocol routines to the shared USB camera's device hooks. The protocol's params,
 * remaining and image callbacks come back to the base class. The kFamily values decide when the
 * base starts, reads or counts down an exposure.
 */
#include "drivers/cameras/SciCamera.h"

#include "drivers/usb/SciProtocol.h"
#include "support/Log.h"

// Exposures under one second are not started: the read alone exposes and times them, after the
// full duration is reported as remaining. Exposures of one second or more are started and counted
// down by the worker.
const USBCamera::Family SciCamera::kFamily{.className = "SciCamera",
                                           .binnings = kSquareBinnings,
                                           .readAtOnceBelow = 1.0,
                                           .startsShortExposures = false,
                                           .remaining = Family::Remaining::beforeTheShortRead};

SciCamera::SciCamera(std::string name, USBDeviceHandle handle)
    : USBCamera(kFamily, std::move(name), std::move(handle)) {}

void SciCamera::setFrame(PXFrame frame) {
    USBCamera::setFrame(frame);
    // The base stores the frame under its mutex for the next exposure. Each field is widened to
    // long long to match %lld.
    logFormat("[%lld, %lld]+[%lld, %lld] -> [%lld, %lld]+[%lld, %lld]",
              static_cast<long long>(frame.left), static_cast<long long>(frame.top),
              static_cast<long long>(frame.width), static_cast<long long>(frame.height),
              static_cast<long long>(frame.left), static_cast<long long>(frame.top),
              static_cast<long long>(frame.width), static_cast<long long>(frame.height));
}

bool SciCamera::openDevice(USBDeviceContext& context) {
    return sciOpen(context, *this);
}

bool SciCamera::startDeviceExposure(USBDeviceContext& context, bool dark,
                                    const PXBinning& /*binning*/) {
    // Only reached for counted exposures, since short ones are not started; the binning goes with
    // the read instead.
    return sciStartExposure(context, dark);
}

USBReadResult SciCamera::readDevice(USBDeviceContext& context, const PXFrame& frame, int64_t row,
                                    const PXBinning& binning, double duration) {
    // Each 64-bit value is clamped to int range by protocolArgument, so a width of 2^40 arrives as
    // INT_MAX. The vertical binning comes after the duration in the Sci read's argument order. The
    // row is counted from the sensor's top edge.
    return sciReadPixels(context, protocolArgument(frame.left), protocolArgument(row),
                         protocolArgument(frame.width), protocolArgument(frame.height),
                         protocolArgument(binning.horizontal), duration,
                         protocolArgument(binning.vertical));
}

bool SciCamera::abortDevice(USBDeviceContext& context) {
    return sciAbortExposure(context);
}

void SciCamera::guideDevice(USBDeviceContext& context, double ra, double dec) {
    sciGuide(context, ra, dec);
}

void SciCamera::closeDevice(USBDeviceContext& context) {
    sciClose(context);
}
