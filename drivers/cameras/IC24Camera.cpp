/*
 * Fits the IC24 family to the shared USBCamera base. A family record sets square binnings, one
 * second as the bound for reads at once, and a pending abort reported by the next start. Each
 * device hook forwards to the matching ic24 protocol call.
 */
#include "drivers/cameras/IC24Camera.h"

#include "drivers/usb/IC24Protocol.h"

const USBCamera::Family IC24Camera::kFamily{.className = "IC24Camera",
                                            .binnings = kSquareBinnings,
                                            .readAtOnceBelow = 1.0,
                                            .startReportsPendingAbort = true};

IC24Camera::IC24Camera(std::string name, USBDeviceHandle handle)
    : USBCamera(kFamily, std::move(name), std::move(handle)) {}

bool IC24Camera::openDevice(USBDeviceContext& context) {
    return ic24Open(context, *this);
}

bool IC24Camera::startDeviceExposure(USBDeviceContext& context, bool dark,
                                     const PXBinning& /*binning*/) {
    // Only the dark flag goes to the camera at the start; the binning travels with the read.
    return ic24StartExposure(context, dark);
}

USBReadResult IC24Camera::readDevice(USBDeviceContext& context, const PXFrame& frame, int64_t row,
                                     const PXBinning& binning, double duration) {
    // The protocol takes left, row, width, height, horizontal binning, duration and then vertical
    // binning. The duration sits between the two binnings, so keep this order when editing the
    // call.
    return ic24ReadPixels(context, protocolArgument(frame.left), protocolArgument(row),
                          protocolArgument(frame.width), protocolArgument(frame.height),
                          protocolArgument(binning.horizontal), duration,
                          protocolArgument(binning.vertical));
}

bool IC24Camera::abortDevice(USBDeviceContext& context) {
    // The protocol's answer is passed straight back as the abort's success.
    return ic24AbortExposure(context);
}

void IC24Camera::guideDevice(USBDeviceContext& context, double ra, double dec) {
    ic24Guide(context, ra, dec);
}

void IC24Camera::closeDevice(USBDeviceContext& context) {
    ic24Close(context);
}
