#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finding the serial port of a USB ST4 adapter, which shows up as a USB modem
// ("ttyACM<n>"). Opening a modem resets the device behind it (the DTR pulse) and
// the handshake writes to it, so the search never takes the serial port of a
// mount, and, once the user has named the adapter's USB ids, no modem with other
// ids.

class Settings;

struct USBIds {
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool operator==(const USBIds&) const = default;
};

// "vvvv:pppp", four lower-case hexadecimal digits each.
std::string usbIdsText(const USBIds& ids);

// Where the adapter is looked for: the device folder that holds its port, and
// the root of the system's device tree (sysfs), where the port's USB ids are read.
struct ST4AdapterSearch {
    std::filesystem::path devices = "/dev";
    std::filesystem::path sysfs = "/sys";
};

// The setting that names the adapter by its USB ids: "vvvv:pppp" pairs in
// hexadecimal, separated by commas or blanks. Empty by default: every USB modem
// that is not a mount's serial port may be the adapter.
inline constexpr const char* kST4AdapterIdsKey = "st4AdapterUSBIds";

// What the setting names: the ids it lists, or, when any piece of it is not
// "vvvv:pppp", that piece. A setting with such a piece names no modem at all, not
// even by its good pieces: a pin typed wrong must never widen the search.
struct USBIdsSetting {
    std::vector<USBIds> ids;
    // The first piece that is not "vvvv:pppp"; empty when there is none.
    std::string malformed;
    bool refused() const { return !malformed.empty(); }
};
// Pieces are separated by commas and blanks; a text of separators only (or
// none) lists no ids and is no pin.
USBIdsSetting parseUSBIds(std::string_view text);

// The USB ids of the device a tty belongs to, read under `sysfs`: the link
// class/tty/<name>/device leads to its USB interface, whose device (the nearest
// folder above with idVendor and idProduct) gives the ids. Nothing for a tty
// that is not on USB or cannot be read.
std::optional<USBIds> ttyUSBIds(const std::filesystem::path& sysfs, const std::string& ttyName);

// The entries of the device folder (that folder only, not its subfolders) whose
// names begin "ttyACM", lowest number first; names that do not end in a number
// come after the numbered ones, in name order.
std::vector<std::filesystem::path> usbModemPorts(const std::filesystem::path& devices);

// A USB modem present, with the USB ids of its device (none when it is not on
// USB, or they cannot be read).
struct USBModem {
    std::filesystem::path port;
    std::optional<USBIds> ids;
};
// The modems of usbModemPorts with their ids, in the same order.
std::vector<USBModem> usbModems(const ST4AdapterSearch& search);

// The serial ports that the settings give the LX200 and NexStar mounts
// ("lxSerial", "nexStarSerial") and the INDI mount ("devicePort"), whether or
// not those mounts are in use now.
std::vector<std::filesystem::path> mountSerialPorts(const Settings& settings);

// Whether two paths name the same device: the same file, or device nodes of the
// same device number.
bool sameDevice(const std::filesystem::path& first, const std::filesystem::path& second);

// The ports that may be the adapter, in the order they are to be tried, and, when
// there are none, why (a text for the user).
struct ST4AdapterCandidates {
    std::vector<std::filesystem::path> ports;
    std::string reason;
};
// The modems whose USB ids are among `accepted`, or every modem when nothing is
// accepted; never one that is the same device as one of `mountPorts`. Each modem
// passed over is logged with the reason.
ST4AdapterCandidates findST4AdapterCandidates(const ST4AdapterSearch& search,
                                              const std::vector<USBIds>& accepted,
                                              const std::vector<std::filesystem::path>& mountPorts);
// The candidates that the settings leave: the modems with the ids of
// kST4AdapterIdsKey (every modem without it), never a mount's port
// (mountSerialPorts). A setting that parseUSBIds refuses leaves none, and the
// reason names the piece it could not read.
ST4AdapterCandidates findST4AdapterCandidates(const ST4AdapterSearch& search,
                                              const Settings& settings);
