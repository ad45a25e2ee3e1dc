/*
 * Builds the port list by reading each folder's entry names once and appending matching full paths
 * to one vector: USB adapters first, then ACM modems, then the by-id names.
 */
#include "app/VPSerialPorts.h"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A failed open or step ends the loop and keeps the names read so far, so an unreadable folder
    // yields none.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

// "ttyUSB2" before "ttyUSB10": shorter numbers first, then by text.
bool numberedBefore(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

void addNumbered(const fs::path& devices, const std::vector<std::string>& names,
                 std::string_view prefix, std::vector<std::string>& ports) {
    std::vector<std::string> matching;
    for (const std::string& name : names) {
        // The strict size check leaves out a bare prefix such as "ttyUSB" that has no number.
        if (name.size() > prefix.size() && name.starts_with(prefix)) {
            matching.push_back(name);
        }
    }
    std::sort(matching.begin(), matching.end(), numberedBefore);
    for (const std::string& name : matching) {
        ports.push_back((devices / name).string());
    }
}

}  // namespace

std::vector<std::string> supportedSerialPorts(const fs::path& devices) {
    std::vector<std::string> ports;
    const std::vector<std::string> names = entryNames(devices);
    addNumbered(devices, names, "ttyUSB", ports);
    addNumbered(devices, names, "ttyACM", ports);
    const fs::path byId = devices / "serial" / "by-id";
    std::vector<std::string> stable = entryNames(byId);
    // Plain text order is used, since these names carry no number to sort by.
    std::sort(stable.begin(), stable.end());
    for (const std::string& name : stable) {
        ports.push_back((byId / name).string());
    }
    return ports;
}
