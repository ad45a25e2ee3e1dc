/*
 * Passes the filter wheel's HID traffic between the generic HID discovery and an SXWheelTarget.
 * Input reports come in through the discovery callback, are checked for length and split into
 * filter and filter count for the target. The query and the selection go out as output reports
 * through the device handle, and any send failure is logged through sent.
 */
#include "drivers/usb/SXWheel.h"

#include "drivers/usb/USBDeviceTables.h"
#include "support/Log.h"

namespace {

// Used twice: as the report size handed to the discovery and as the least length sxWheelReport
// accepts.
constexpr size_t kReportSize = 2;

bool sent(UsbStatus status, const char* what) {
    if (status != UsbStatus::ok) {
        logFormat("SX filter wheel: cannot send the %s (%s)", what, usbStatusText(status).data());
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<HIDDiscovery> sxWheelStartDiscovery(SXWheelTarget& target,
                                                    Clock::Duration pollPeriod) {
    // The callback captures target by reference, so the target must outlive the returned
    // discovery.
    return hidStartDiscovery(
        target, sxWheelVendorId, sxWheelProductId,
        [&target](const HIDDeviceHandle& context, std::span<const uint8_t> report) {
            sxWheelReport(target, context, report);
        },
        kReportSize, pollPeriod);
}

void sxWheelReport(SXWheelTarget& target, const HIDDeviceHandle& context,
                   std::span<const uint8_t> report) {
    if (report.size() < kReportSize) {
        logFormat("SX filter wheel: report of %zu bytes ignored", report.size());
        return;
    }
    target.report(context, report[0], report[1]);
}

bool sxWheelQuery(const HIDDeviceHandle& context) {
    if (!context) {
        return false;
    }
    // Sent with report id 0, so the device gets the single 0 byte as an unnumbered report.
    const uint8_t query[] = {0x00};
    return sent(context->sendReport(0, query), "query");
}

bool sxWheelSelect(const HIDDeviceHandle& context, int filter) {
    if (!context) {
        return false;
    }
    // Filter 0 would make the selection an unnumbered report of another length.
    if (filter < 1 || filter > UINT8_MAX) {
        logFormat("SX filter wheel: no filter %d", filter);
        return false;
    }
    // The filter number is both the report id and the first byte, e.g. filter 3 sends report 3
    // with bytes 03 00.
    const uint8_t selection[] = {static_cast<uint8_t>(filter), 0x00};
    return sent(context->sendReport(selection[0], selection), "selection");
}
