// The titles of the devices in a pop-up: names where they are unique, the kind
// or the number where they collide, never two alike.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "guiding/VPDeviceTitles.h"

namespace {

using Titles = std::vector<std::string>;

// Lists the devices as the pop-up list does: each takes the lowest free number.
std::vector<VPTitledDevice> listed(const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<VPTitledDevice> devices;
    for (const auto& [name, kind] : added) {
        devices.push_back({name, kind, freeDeviceNumber(devices, name, kind)});
    }
    return devices;
}

}  // namespace

TEST(DeviceTitles, NamesStayWhereTheyAreUniqueAndSayWhichWhereTheyCollide) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> devices;  // name, kind
        Titles reserved;
        Titles titles;
    };
    const std::vector<Case> cases = {
        {"unique names",
         {{"Telescope Simulator", "INDI guider"}, {"LX200", "mount"}},
         {},
         {"Telescope Simulator", "LX200"}},
        {"a camera whose device is also a guider",
         {{"Telescope Simulator [local]", "INDI guider"},
          {"CCD Simulator [local]", "INDI guider"},
          {"CCD Simulator [local]", "camera port"}},
         {},
         {"Telescope Simulator [local]", "CCD Simulator [local] (INDI guider)",
          "CCD Simulator [local] (camera port)"}},
        {"two identical cameras",
         {{"ZLK120MM", ""}, {"ZLK120MM", ""}, {"Other", ""}},
         {},
         {"ZLK120MM #1", "ZLK120MM #2", "Other"}},
        {"two mounts of one name",
         {{"Twin", "mount"}, {"Twin", "mount"}},
         {},
         {"Twin #1", "Twin #2"}},
        {"kinds that tell only some apart",
         {{"Twin", "mount"}, {"Twin", "camera port"}, {"Twin", "mount"}},
         {},
         {"Twin (mount #1)", "Twin (camera port)", "Twin (mount #2)"}},
        {"a name like the no-device item",
         {{"None", "mount"}, {"Other", "mount"}},
         {"None"},
         {"None #2", "Other"}},
        {"a name like another's title",
         {{"Twin #2", "mount"}, {"Twin", "mount"}, {"Twin", "mount"}},
         {},
         {"Twin #2", "Twin #1", "Twin #2 #2"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const Titles titles = deviceTitles(listed(test.devices), test.reserved);
        EXPECT_EQ(titles, test.titles);
        std::set<std::string> distinct(titles.begin(), titles.end());
        distinct.insert(test.reserved.begin(), test.reserved.end());
        EXPECT_EQ(distinct.size(), titles.size() + test.reserved.size());
    }
}

TEST(DeviceTitles, ADeviceKeepsItsNumberWhileListed) {
    auto devices = listed({{"Twin", ""}, {"Twin", ""}, {"Twin", ""}});
    // The first leaves: the others keep 2 and 3, and the next one takes 1.
    devices.erase(devices.begin());
    EXPECT_EQ(deviceTitles(devices), (Titles{"Twin #2", "Twin #3"}));
    devices.push_back({"Twin", "", freeDeviceNumber(devices, "Twin", "")});
    EXPECT_EQ(deviceTitles(devices), (Titles{"Twin #2", "Twin #3", "Twin #1"}));
    // Numbers are counted per name and kind.
    EXPECT_EQ(freeDeviceNumber(devices, "Twin", "mount"), 1);
    EXPECT_EQ(freeDeviceNumber(devices, "Other", ""), 1);
    // Alone, a device shows its name; its number shows again when another comes.
    devices.erase(devices.begin() + 1, devices.end());
    EXPECT_EQ(deviceTitles(devices), (Titles{"Twin"}));
}
