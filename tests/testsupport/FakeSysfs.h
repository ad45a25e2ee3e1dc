#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/testsupport/TemporaryDirectory.h"

// A device tree laid out the way sysfs shows serial ports, for code that reads
// the USB ids of a tty: class/tty/<name>/device leads to the port's USB
// interface, whose parent folder (the USB device) holds idVendor and idProduct.
class FakeSysfs {
  public:
    const std::filesystem::path& root() const { return root_.path(); }

    // A tty on a USB device with these ids.
    void addUSBTTY(const std::string& name, uint16_t vendor, uint16_t product);
    // A tty whose device is not on USB (no ids above it).
    void addOtherTTY(const std::string& name);

  private:
    void link(const std::string& name, const std::filesystem::path& device);

    TemporaryDirectory root_;
    int devices_ = 0;
};
