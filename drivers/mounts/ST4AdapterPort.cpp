/*
 * Finds the serial ports that may be the USB ST4 adapter. It lists the ttyACM entries of the
 * device folder in numeric order and reads each one's USB ids from sysfs. It then drops modems
 * whose ids are not accepted and modems that are the same device as a mount's configured serial
 * port. The settings overload parses the ids setting first and tries no modem when any piece of it
 * is malformed. When no candidate is left, the result carries a reason chosen from three facts:
 * whether any modems exist, whether any matched the ids, and whether an ids list was given.
 */
#include "drivers/mounts/ST4AdapterPort.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <system_error>
#include <tuple>

#include <sys/stat.h>

#include "support/Log.h"
#include "support/Settings.h"
#include "support/StringFormat.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "ttyACM";

// Orders "ttyACM2" before "ttyACM10", and both before "ttyACMx".
std::tuple<uint64_t, std::string> sortKey(const std::string& name) {
    // Callers pass only names that begin with kPrefix (usbModemPorts checks this), so the substr
    // never starts past the end.
    const std::string_view suffix = std::string_view(name).substr(kPrefix.size());
    // A suffix that is not a whole number keeps the maximum, so it sorts after every numbered
    // port; the name breaks ties. For example "ttyACM" and "ttyACMx" both get the maximum and
    // follow "ttyACM10" in name order.
    uint64_t number = std::numeric_limits<uint64_t>::max();
    uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), parsed);
    // The whole suffix must be consumed. "ttyACM1a" parses 1 but stops at 'a', so it keeps the
    // maximum. A number too large for uint64_t gives result_out_of_range and also keeps it.
    if (!suffix.empty() && error == std::errc() && end == suffix.data() + suffix.size()) {
        number = parsed;
    }
    return {number, name};
}

// A 16-bit id in one to four hexadecimal digits.
std::optional<uint16_t> hexId(std::string_view text) {
    uint16_t value = 0;
    // Parsing into uint16_t with base 16 rejects values above ffff. from_chars takes no "0x"
    // prefix and no sign, so "0x67b" parses only "0" and is then refused by the end check.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The length limit also refuses "0067b", which would fit in 16 bits. Upper-case digits are
    // accepted.
    if (text.empty() || text.size() > 4 || error != std::errc() ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The id in a sysfs attribute file ("067b\n").
std::optional<uint16_t> readId(const fs::path& file) {
    std::ifstream stream(file);
    std::string text;
    // Extraction skips leading blanks and stops at whitespace, so the trailing newline of a sysfs
    // file is dropped. A missing or empty file fails here.
    if (!(stream >> text)) {
        return std::nullopt;
    }
    return hexId(text);
}

// The ids as the log and the user see them, or that there are none.
std::string idsDescription(const std::optional<USBIds>& ids) {
    return ids ? "USB ids " + usbIdsText(*ids) : std::string("no USB ids");
}

// Joins the ids with ", ", e.g. "067b:2303, 1234:abcd"; empty for an empty list.
std::string idsList(const std::vector<USBIds>& ids) {
    std::string text;
    for (const USBIds& each : ids) {
        text += (text.empty() ? "" : ", ") + usbIdsText(each);
    }
    return text;
}

}  // namespace

std::string usbIdsText(const USBIds& ids) {
    // %04x pads with zeros in lower case: vendor 0x67b gives "067b".
    return stringPrintf("%04x:%04x", ids.vendor, ids.product);
}

USBIdsSetting parseUSBIds(std::string_view text) {
    USBIdsSetting setting;
    size_t position = 0;
    while (position < text.size()) {
        // find_first_of gives npos for the last piece, so min turns that into the text end. Two
        // separators in a row yield an empty piece, which is skipped.
        const size_t end = std::min(text.find_first_of(", \t\n", position), text.size());
        const std::string_view piece = text.substr(position, end - position);
        // After the last piece position becomes size + 1, which ends the loop.
        position = end + 1;
        if (piece.empty()) {
            continue;
        }
        const size_t colon = piece.find(':');
        const auto vendor =
            colon == std::string_view::npos ? std::nullopt : hexId(piece.substr(0, colon));
        const auto product =
            colon == std::string_view::npos ? std::nullopt : hexId(piece.substr(colon + 1));
        if (!vendor || !product) {
            logMessage("USB ids '" + std::string(piece) + "' are not vvvv:pppp in hexadecimal");
            // Ids parsed before the bad piece are dropped, so one typo refuses the whole setting.
            // The piece is non-empty here, so refused() is true.
            setting.ids.clear();
            setting.malformed = piece;
            return setting;
        }
        setting.ids.push_back({*vendor, *product});
    }
    return setting;
}

std::optional<USBIds> ttyUSBIds(const fs::path& sysfs, const std::string& ttyName) {
    std::error_code error;
    // Both root and folder are canonical, so the component-wise prefix test in below compares
    // resolved paths.
    const fs::path root = fs::canonical(sysfs, error);
    if (error) {
        return std::nullopt;
    }
    // A tty without a device link, or one whose link cannot be resolved, fails here and gives no
    // ids.
    fs::path folder = fs::canonical(sysfs / "class" / "tty" / ttyName / "device", error);
    if (error) {
        return std::nullopt;
    }
    // True only for paths strictly inside root. The walk therefore stops before reading root
    // itself or anything outside it.
    const auto below = [&root](const fs::path& path) {
        return path != root &&
               std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first ==
                   root.end();
    };
    // The interface, then the USB device above it; never out of the tree.
    constexpr int kLevels = 4;
    // Looks at the resolved folder and at most three folders above it. For example, an interface
    // folder without idVendor moves to its parent, which has both files.
    for (int level = 0; level < kLevels && below(folder); ++level) {
        const auto vendor = readId(folder / "idVendor");
        const auto product = readId(folder / "idProduct");
        // Both files must read as ids; a folder with only one of them is passed over.
        if (vendor && product) {
            return USBIds{*vendor, *product};
        }
        folder = folder.parent_path();
    }
    return std::nullopt;
}

std::vector<fs::path> usbModemPorts(const fs::path& devices) {
    std::vector<std::tuple<uint64_t, std::string>> names;
    std::error_code error;
    // A missing or unreadable folder sets error and yields no ports. An error while advancing
    // stops the scan, but the names found so far are kept.
    fs::directory_iterator entries(devices, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.starts_with(kPrefix)) {
            names.push_back(sortKey(name));
        }
    }
    // Tuples compare by number first, then by name, giving the order described in sortKey.
    std::sort(names.begin(), names.end());
    std::vector<fs::path> ports;
    for (const auto& key : names) {
        ports.push_back(devices / std::get<std::string>(key));
    }
    return ports;
}

std::vector<USBModem> usbModems(const ST4AdapterSearch& search) {
    std::vector<USBModem> modems;
    // The loop binds to the elements of the returned temporary, whose lifetime the range-for
    // extends, so each path can be moved out.
    for (fs::path& port : usbModemPorts(search.devices)) {
        std::optional<USBIds> ids = ttyUSBIds(search.sysfs, port.filename().string());
        modems.push_back({std::move(port), ids});
    }
    return modems;
}

std::vector<fs::path> mountSerialPorts(const Settings& settings) {
    std::vector<fs::path> ports;
    // "devicePort" is the port the INDI mount is told to use; with the INDI
    // server on this computer it is a serial port here.
    for (const char* key : {"lxSerial", "nexStarSerial", "devicePort"}) {
        const std::string port = settings.stringForKey(key, "");
        if (!port.empty()) {
            ports.emplace_back(port);
        }
    }
    return ports;
}

bool sameDevice(const fs::path& first, const fs::path& second) {
    std::error_code error;
    // With an error code, equivalent returns false on failure, e.g. when either path is missing,
    // instead of throwing.
    if (fs::equivalent(first, second, error)) {
        return true;
    }
    // Falls back to comparing the device numbers of character devices, so two distinct nodes for
    // one device still count as the same.
    struct stat one {};
    struct stat other {};
    return ::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0 &&
           S_ISCHR(one.st_mode) && S_ISCHR(other.st_mode) && one.st_rdev == other.st_rdev;
}

ST4AdapterCandidates findST4AdapterCandidates(const ST4AdapterSearch& search,
                                              const std::vector<USBIds>& accepted,
                                              const std::vector<fs::path>& mountPorts) {
    ST4AdapterCandidates found;
    const std::vector<USBModem> modems = usbModems(search);
    bool idsMatched = false;
    for (const USBModem& modem : modems) {
        const std::string port = modem.port.string();
        // An empty accepted list passes every modem. Otherwise a modem must have ids, and those
        // ids must be listed, so a modem without readable ids is refused.
        if (!accepted.empty() && !(modem.ids && std::find(accepted.begin(), accepted.end(),
                                                          *modem.ids) != accepted.end())) {
            logMessage(port + " is not a USB ST4 adapter (" + idsDescription(modem.ids) + ")");
            continue;
        }
        // Set before the mount check, so the reason can tell "no id matched" from "all matches
        // were mount ports".
        idsMatched = true;
        const auto mount =
            std::find_if(mountPorts.begin(), mountPorts.end(),
                         [&](const fs::path& each) { return sameDevice(modem.port, each); });
        if (mount != mountPorts.end()) {
            logMessage(port + " is the serial port of a mount (" + mount->string() +
                       "): not tried for the USB ST4 adapter");
            continue;
        }
        found.ports.push_back(modem.port);
    }
    if (!found.ports.empty()) {
        return found;
    }
    // Reasons are checked in order. idsMatched can stay false with modems present only when
    // accepted is non-empty, since an empty list matches every modem. For example, two modems, no
    // ids named, and both set as mount ports give the last reason.
    if (modems.empty()) {
        found.reason = "no USB modem (" + (search.devices / "ttyACM*").string() + ") found";
    } else if (!idsMatched) {
        found.reason = "no USB modem with the USB ids " + idsList(accepted);
    } else if (!accepted.empty()) {
        found.reason = "the only USB modems with the USB ids " + idsList(accepted) +
                       " are serial ports of mounts";
    } else {
        found.reason = "the only USB modems are serial ports of mounts";
    }
    return found;
}

ST4AdapterCandidates findST4AdapterCandidates(const ST4AdapterSearch& search,
                                              const Settings& settings) {
    // A missing key reads as "", which lists no ids and is not refused, so every modem is
    // considered.
    const USBIdsSetting named = parseUSBIds(settings.stringForKey(kST4AdapterIdsKey, ""));
    if (named.refused()) {
        // Trying every modem instead would open the very one the ids keep out.
        ST4AdapterCandidates none;
        none.reason = "the USB ids \"" + named.malformed +
                      "\" set for the adapter are not vvvv:pppp in hexadecimal, so no USB modem "
                      "was tried";
        logMessage("USB ST4 adapter: " + none.reason);
        return none;
    }
    return findST4AdapterCandidates(search, named.ids, mountSerialPorts(settings));
}
