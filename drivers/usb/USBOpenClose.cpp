/*
 * Opens and closes a context's device under its mutex, selecting configuration descriptor 0 and
 * claiming the first interface it lists, and logs the pipes of the opened interface. A successful
 * open leaves the handle in the context's OpenInterface, which the pipe functions then use; a
 * close releases that interface and drops the family state.
 */
#include "drivers/usb/USBOpenClose.h"

#include <string>

#include "drivers/usb/USBPipes.h"
#include "support/Log.h"

namespace {

const char* openStatusText(UsbStatus status) {
    return usbStatusText(status).data();
}

}  // namespace

bool usbOpenDevice(USBDeviceContext& context) {
    std::lock_guard lock(context.mutex());
    // Closing first means a repeated open never keeps two handles, and an unplugged device still
    // ends up closed.
    context.closeInterface();
    if (context.gone()) {
        logFormat("Failed to open USB device (%s)", openStatusText(UsbStatus::gone));
        return false;
    }
    UsbDevice::Opened opened = context.device().open();
    if (!opened.handle) {
        logFormat("Failed to open USB device (%s)", openStatusText(opened.status));
        return false;
    }
    const std::optional<UsbConfigDescriptor> config = context.device().configDescriptor(0);
    if (config) {
        // As with any device that has one configuration, a failure here shows up
        // again at the claim below.
        opened.handle->setConfiguration(config->configurationValue);
    }
    // This failure is silent; the handle held by `opened` is destroyed when it goes out of scope
    // on return.
    if (!config || config->interfaces.empty() || config->interfaces[0].altSettings.empty()) {
        return false;
    }
    const UsbInterfaceDescriptor& interface = config->interfaces[0];
    const uint8_t number = interface.altSettings[0].interfaceNumber;
    const UsbStatus claimed = opened.handle->claimInterface(number);
    if (claimed != UsbStatus::ok) {
        logFormat("Failed to open interface (%s)", openStatusText(claimed));
        return false;
    }
    // Records 0 when the interface offers alternate setting 0, otherwise the first listed
    // alternate, and the pipe numbers follow that recorded setting.
    const uint8_t alternate =
        interface.altSetting(0) ? 0 : interface.altSettings[0].alternateSetting;
    context.setOpenInterface({std::move(opened.handle), interface, number, alternate});
    return true;
}

void usbCloseDevice(USBDeviceContext& context) {
    std::lock_guard lock(context.mutex());
    context.closeInterface();
    // The family state is freed only after the interface is closed, still under the mutex.
    context.freeFamilyState();
}

void usbLogPipes(const USBDeviceContext& context) {
    const USBDeviceContext::OpenInterface* open = context.openInterface();
    if (!open) {
        // With nothing open, only pipe 0 is reported, with the error status.
        logFormat("Unable to get properties of pipe %d (%s)", 0, openStatusText(UsbStatus::error));
        return;
    }
    // Pipe 0 has no endpoint descriptor, so it is logged with address 0 and the device's control
    // packet size.
    logFormat("Pipe %d address %04x packet size %d", 0, 0, context.device().controlPacketSize());
    const int count = usbPipeCount(context);
    for (int pipe = 1; pipe <= count; ++pipe) {
        const std::optional<UsbEndpointDescriptor> endpoint = usbPipeEndpoint(context, pipe);
        logFormat("Pipe %d address %04x packet size %d", pipe, endpoint->address,
                  endpoint->maxPacketSize);
    }
}
