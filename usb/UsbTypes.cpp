/*
 * Gives a status its log text, finds an interface's alternate setting by number, and packs a
 * device's bus and port path into a 32-bit id.
 */
#include "usb/UsbTypes.h"

#include <algorithm>

std::string_view usbStatusText(UsbStatus status) {
    switch (status) {
        case UsbStatus::ok:
            return "ok";
        case UsbStatus::timeout:
            return "time-out";
        case UsbStatus::stall:
            return "stall";
        case UsbStatus::gone:
            return "gone";
        case UsbStatus::unsupported:
            return "unsupported";
        case UsbStatus::error:
            break;
    }
    // UsbStatus::error, and any value outside the named ones, leaves the switch and ends here.
    return "error";
}

const UsbAltSettingDescriptor* UsbInterfaceDescriptor::altSetting(uint8_t alternateSetting) const {
    const auto found = std::find_if(
        altSettings.begin(), altSettings.end(),
        [&](const auto& setting) { return setting.alternateSetting == alternateSetting; });
    return found == altSettings.end() ? nullptr : &*found;
}

uint32_t UsbLocation::id() const {
    uint32_t location = static_cast<uint32_t>(bus) << 24;
    const size_t levels = std::min<size_t>(ports.size(), 6);
    for (size_t level = 0; level < levels; ++level) {
        // Example: bus 1 with ports {2, 3} gives 0x01000000 | 0x00200000 | 0x00030000 =
        // 0x01230000. A port above 15 keeps only its low nibble.
        location |= static_cast<uint32_t>(ports[level] & 0x0F) << (20 - 4 * level);
    }
    return location;
}
