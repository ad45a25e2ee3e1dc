/*
 * Maps pipe numbers onto the endpoints of the open interface's current alternate setting and runs
 * bulk, control, halt-clearing and alternate-setting calls through the interface's device handle.
 * Each call first checks gone, then resolves the pipe through usbPipeEndpoint, so a closed device,
 * pipe 0 or an out-of-range pipe ends as UsbStatus::error without reaching the handle. Results
 * pass through noted, which marks the context gone on a gone status; bulk results also pass
 * through ended, which clears a stall's halt first. Besides gone, the only state changed is the
 * recorded alternate setting, which shifts the pipe mapping for later calls.
 */
#include "drivers/usb/USBPipes.h"

namespace {

// Null when the recorded setting is missing from the descriptor, which makes the pipe count 0.
const UsbAltSettingDescriptor* currentSetting(const USBDeviceContext::OpenInterface& open) {
    return open.descriptor.altSetting(open.alternateSetting);
}

// The open interface and the endpoint of the pipe, when the pipe exists and goes
// the wanted way.
struct PipeTarget {
    // The handle stays null for every status but ok; callers test the handle, not the status.
    UsbStatus status = UsbStatus::error;
    UsbDeviceHandle* handle = nullptr;
    uint8_t endpoint = 0;
};

// Example: with endpoints [in, out] in the current setting, pipe 2 resolves for a write but fails
// with error for a read, and pipe 0 always fails, since usbPipeEndpoint numbers pipes from 1.
PipeTarget resolve(USBDeviceContext& context, int pipe, bool in) {
    if (context.gone()) {
        return {UsbStatus::gone};
    }
    const std::optional<UsbEndpointDescriptor> endpoint = usbPipeEndpoint(context, pipe);
    if (!endpoint || endpoint->isIn() != in) {
        return {UsbStatus::error};
    }
    // openInterface() is non-null here because the endpoint lookup only finds a pipe on an open
    // interface.
    return {UsbStatus::ok, context.openInterface()->handle.get(), endpoint->address};
}

// The handle for a control request or another call on the whole interface.
UsbDeviceHandle* openHandle(USBDeviceContext& context, UsbStatus& status) {
    if (context.gone()) {
        status = UsbStatus::gone;
        return nullptr;
    }
    USBDeviceContext::OpenInterface* open = context.openInterface();
    status = open ? UsbStatus::ok : UsbStatus::error;
    return open ? open->handle.get() : nullptr;
}

// A transfer that finds the device gone marks the context at once, before the
// removal report arrives through the main queue: whoever made it can tell an
// unplugged device from a failed transfer.
UsbTransfer noted(USBDeviceContext& context, UsbTransfer transfer) {
    // Only gone marks the context; a stall or a time-out leaves it as it is.
    if (transfer.status == UsbStatus::gone) {
        context.markGone();
    }
    return transfer;
}

UsbStatus noted(USBDeviceContext& context, UsbStatus status) {
    // A bare status is wrapped as a zero-length transfer so that one rule covers both.
    return noted(context, UsbTransfer{status, 0}).status;
}

// The end of a transfer on a pipe: a stall halted the endpoint, whose halt is
// cleared before the stall is reported.
UsbTransfer ended(USBDeviceContext& context, const PipeTarget& target, UsbTransfer transfer) {
    if (transfer.status == UsbStatus::stall) {
        // The clear's own result only counts when it reports the device gone; otherwise the caller
        // sees the original stall.
        noted(context, target.handle->clearHalt(target.endpoint));
    }
    return noted(context, transfer);
}

}  // namespace

int usbPipeCount(const USBDeviceContext& context) {
    const USBDeviceContext::OpenInterface* open = context.openInterface();
    const UsbAltSettingDescriptor* setting = open ? currentSetting(*open) : nullptr;
    // Example: a current setting that lists three endpoints gives 3, so pipes 1 to 3 are valid.
    return setting ? static_cast<int>(setting->endpoints.size()) : 0;
}

std::optional<UsbEndpointDescriptor> usbPipeEndpoint(const USBDeviceContext& context, int pipe) {
    // The count is 0 when nothing is open, so this range test rejects every pipe of a closed
    // device before the dereference below.
    if (pipe < 1 || pipe > usbPipeCount(context)) {
        return std::nullopt;
    }
    // Pipe n is the endpoint at index n - 1 in the descriptor's list.
    return currentSetting(*context.openInterface())->endpoints[pipe - 1];
}

UsbTransfer usbWritePipe(USBDeviceContext& context, int pipe, std::span<const uint8_t> data,
                         unsigned timeoutMs) {
    // false asks for an out endpoint, so an in pipe fails here with error.
    const PipeTarget target = resolve(context, pipe, false);
    if (!target.handle) {
        return {target.status, 0};
    }
    return ended(context, target, target.handle->bulkWrite(target.endpoint, data, timeoutMs));
}

UsbTransfer usbReadPipe(USBDeviceContext& context, int pipe, std::span<uint8_t> data,
                        unsigned timeoutMs) {
    const PipeTarget target = resolve(context, pipe, true);
    if (!target.handle) {
        return {target.status, 0};
    }
    return ended(context, target, target.handle->bulkRead(target.endpoint, data, timeoutMs));
}

UsbTransfer usbReadPipeFully(USBDeviceContext& context, int pipe, std::span<uint8_t> data,
                             size_t pieceLimit, unsigned timeoutMs) {
    const PipeTarget target = resolve(context, pipe, true);
    if (!target.handle) {
        return {target.status, 0};
    }
    // Stall handling applies once, to the combined result usbReadFully returns after it finishes.
    return ended(context, target,
                 usbReadFully(*target.handle, target.endpoint, data, pieceLimit, timeoutMs));
}

UsbTransfer usbControlRead(USBDeviceContext& context, const UsbControlSetup& setup,
                           std::span<uint8_t> data, unsigned timeoutMs) {
    UsbStatus status;
    UsbDeviceHandle* handle = openHandle(context, status);
    if (!handle) {
        return {status, 0};
    }
    // Control results only pass through noted; no halt is cleared for them.
    return noted(context, handle->controlRead(setup, data, timeoutMs));
}

UsbTransfer usbControlWrite(USBDeviceContext& context, const UsbControlSetup& setup,
                            std::span<const uint8_t> data, unsigned timeoutMs) {
    UsbStatus status;
    UsbDeviceHandle* handle = openHandle(context, status);
    if (!handle) {
        return {status, 0};
    }
    return noted(context, handle->controlWrite(setup, data, timeoutMs));
}

UsbStatus usbClearPipeStall(USBDeviceContext& context, int pipe) {
    if (context.gone()) {
        return UsbStatus::gone;
    }
    const std::optional<UsbEndpointDescriptor> endpoint = usbPipeEndpoint(context, pipe);
    if (!endpoint) {
        return UsbStatus::error;
    }
    // Unlike the transfer functions, this does not check the pipe's direction, so either way can
    // be cleared.
    return noted(context, context.openInterface()->handle->clearHalt(endpoint->address));
}

UsbStatus usbSetAlternateInterface(USBDeviceContext& context, uint8_t alternateSetting) {
    UsbStatus status;
    UsbDeviceHandle* handle = openHandle(context, status);
    if (!handle) {
        return status;
    }
    USBDeviceContext::OpenInterface& open = *context.openInterface();
    // A setting the descriptor does not list fails before any request reaches the device.
    if (!open.descriptor.altSetting(alternateSetting)) {
        return UsbStatus::error;
    }
    status = noted(context, handle->setAltSetting(open.number, alternateSetting));
    // The recorded setting changes only when the device accepts it, so pipe numbers keep following
    // the setting the device is actually in.
    if (status == UsbStatus::ok) {
        open.alternateSetting = alternateSetting;
    }
    return status;
}
