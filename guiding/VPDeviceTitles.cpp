#include "guiding/VPDeviceTitles.h"

#include <algorithm>
#include <set>

namespace {

std::string withNumber(const std::string& text, int number) {
    return text + " #" + std::to_string(number);
}

// The title by the name, the kind and the number alone.
std::string plainTitle(const std::vector<VPTitledDevice>& devices, const VPTitledDevice& device) {
    const auto named = std::count_if(devices.begin(), devices.end(),
                                     [&](const auto& other) { return other.name == device.name; });
    if (named < 2) {
        return device.name;
    }
    const auto alike = std::count_if(devices.begin(), devices.end(), [&](const auto& other) {
        return other.name == device.name && other.kind == device.kind;
    });
    if (alike == named || device.kind.empty()) {
        // The kind tells these apart from nothing: the number does.
        return withNumber(device.name, device.number);
    }
    if (alike == 1) {
        return device.name + " (" + device.kind + ")";
    }
    return device.name + " (" + withNumber(device.kind, device.number) + ")";
}

}  // namespace

int freeDeviceNumber(const std::vector<VPTitledDevice>& devices, const std::string& name,
                     const std::string& kind) {
    std::set<int> taken;
    for (const VPTitledDevice& device : devices) {
        if (device.name == name && device.kind == kind) {
            taken.insert(device.number);
        }
    }
    int number = 1;
    while (taken.contains(number)) {
        ++number;
    }
    return number;
}

std::vector<std::string> deviceTitles(const std::vector<VPTitledDevice>& devices,
                                      const std::vector<std::string>& reserved) {
    std::vector<std::string> titles;
    titles.reserve(devices.size());
    for (const VPTitledDevice& device : devices) {
        titles.push_back(plainTitle(devices, device));
    }
    // What no title may become: the reserved ones and every plain title, so
    // that a title made unique here takes none that another entry shows.
    std::set<std::string> avoided(reserved.begin(), reserved.end());
    avoided.insert(titles.begin(), titles.end());
    const std::set<std::string> reservedTitles(reserved.begin(), reserved.end());
    std::set<std::string> given;
    for (std::string& title : titles) {
        if (!reservedTitles.contains(title) && given.insert(title).second) {
            continue;
        }
        int number = 2;
        while (avoided.contains(withNumber(title, number))) {
            ++number;
        }
        title = withNumber(title, number);
        avoided.insert(title);
        given.insert(title);
    }
    return titles;
}
