#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finding the serial port of a USB ST4 adapter, which shows up as a USB modem
// ("ttyACM<n>"). A port is taken only when the USB device it belongs to carries
// ids accepted for an adapter, so that another modem (a mount's own USB port,
// a microcontroller board) is never opened, reset by the DTR pulse and written
// to in its place.

struct USBIds {
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool operator==(const USBIds&) const = default;
};

// Where the adapter is looked for: the device folder that holds its port, and
// the root of the system's device tree (sysfs), where the port's USB ids are read.
struct ST4AdapterSearch {
    std::filesystem::path devices = "/dev";
    std::filesystem::path sysfs = "/sys";
};

// The setting that lists the USB ids accepted for an adapter: "vvvv:pppp" pairs
// in hexadecimal, separated by commas or blanks. Empty by default: no adapter is
// known until its ids are given.
inline constexpr const char* kST4AdapterIdsKey = "st4AdapterUSBIds";

// The ids the text lists; pieces that are not "vvvv:pppp" are logged and left out.
std::vector<USBIds> parseUSBIds(std::string_view text);

// The USB ids of the device a tty belongs to, read under `sysfs`: the link
// class/tty/<name>/device leads to its USB interface, whose device (the nearest
// folder above with idVendor and idProduct) gives the ids. Nothing for a tty
// that is not on USB or cannot be read.
std::optional<USBIds> ttyUSBIds(const std::filesystem::path& sysfs, const std::string& ttyName);

// The entries of the device folder (that folder only, not its subfolders) whose
// names begin "ttyACM", lowest number first; names that do not end in a number
// come after the numbered ones, in name order.
std::vector<std::filesystem::path> usbModemPorts(const std::filesystem::path& devices);

// The first of usbModemPorts whose USB ids are among `accepted` (each port
// skipped is logged with its ids), or nothing.
std::optional<std::filesystem::path> findST4AdapterPort(const ST4AdapterSearch& search,
                                                        const std::vector<USBIds>& accepted);
