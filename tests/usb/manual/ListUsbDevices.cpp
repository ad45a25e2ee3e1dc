// Lists the USB devices the libusb backend sees: vendor and product id, bus and
// port path (in the camera library's form), and name. Not a test: run it by hand on a machine with
// USB devices (build target usb_list_devices) to check the backend against real hardware.
//
//     usb_list_devices [vendor-id-hex]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "usb/LibusbBackend.h"

int main(int argc, char** argv) {
    long vendor = -1;
    if (argc > 1) {
        char* end = nullptr;
        vendor = std::strtol(argv[1], &end, 16);
        if (!end || *end != '\0' || vendor < 0 || vendor > 0xFFFF) {
            std::fprintf(stderr, "usage: %s [vendor-id-hex]\n", argv[0]);
            return 2;
        }
    }
    const auto backend = createLibusbBackend();
    if (!backend->available()) {
        std::fprintf(stderr, "USB is not available here\n");
        return 1;
    }
    for (const auto& device : backend->devices()) {
        if (vendor >= 0 && device->vendorId() != vendor) {
            continue;
        }
        const UsbLocation location = device->location();
        // The camera library's form: bus20.port:1,2,
        std::string path = "bus" + std::to_string(location.bus) + ".port:";
        for (const uint8_t port : location.ports) {
            path += std::to_string(port) + ",";
        }
        std::printf("%04x:%04x  %-16s  %s\n", device->vendorId(), device->productId(), path.c_str(),
                    device->name().c_str());
    }
    return 0;
}
