/*
 * Lays out a fake sysfs tree under the temporary root: class/tty/<name>/device links either to a
 * USB interface folder, whose parent holds hex idVendor and idProduct, or to a platform folder
 * that has no ids.
 */
#include "tests/testsupport/FakeSysfs.h"

#include <fstream>

#include "support/StringFormat.h"

namespace fs = std::filesystem;

void FakeSysfs::addUSBTTY(const std::string& name, uint16_t vendor, uint16_t product) {
    // The counter starts at 1, so the first USB tty sits under usb1/1-1 with its interface at
    // 1-1:1.0.
    const std::string device = stringPrintf("1-%d", ++devices_);
    const fs::path usb = root() / "devices" / "usb1" / device;
    fs::create_directories(usb / (device + ":1.0"));
    // %04x pads to four hex digits, so vendor 0x67b is written as "067b".
    std::ofstream(usb / "idVendor") << stringPrintf("%04x\n", vendor);
    std::ofstream(usb / "idProduct") << stringPrintf("%04x\n", product);
    link(name, usb / (device + ":1.0"));
}

void FakeSysfs::addOtherTTY(const std::string& name) {
    const fs::path platform = root() / "devices" / "platform" / ("serial" + name);
    fs::create_directories(platform);
    link(name, platform);
}

void FakeSysfs::link(const std::string& name, const fs::path& device) {
    const fs::path tty = root() / "class" / "tty" / name;
    fs::create_directories(tty);
    fs::create_directory_symlink(device, tty / "device");
}
