#pragma once

#include <string>
#include <vector>

// The titles under which a list of devices is shown in a pop-up and offered as
// the switches of the application's INDI device, so that a person and a client
// can tell every entry apart.
//
// A device's title is its name, unchanged, while no other entry of the list
// carries that name. Where names collide, each entry of the name says what kind
// of device it is, "CCD Simulator [local] (camera port)" beside
// "CCD Simulator [local] (INDI guider)"; entries that the kind does not tell
// apart either (two identical cameras, two mounts of one name) carry their
// number: "ZLK120MM #1", "ZLK120MM #2", or "Twin (mount #2)" where other kinds
// share the name too. A list of one kind (the cameras) leaves the kind empty
// and numbers its equal names.
//
// A device keeps its number while it is listed, whatever comes and goes
// beside it: a new device takes the lowest number that no listed device of its
// name and kind holds. A title that would still equal another, or a reserved
// one (the pop-up's item that stands for no device), which only names made to
// look like titles can cause, gets " #2", " #3" ... added until it is unique.
struct VPTitledDevice {
    std::string name;
    std::string kind;
    int number = 1;
};

// The lowest number, from 1, that no device of the list with this name and
// kind holds.
int freeDeviceNumber(const std::vector<VPTitledDevice>& devices, const std::string& name,
                     const std::string& kind);

// The devices' titles, in list order; no two equal, none equal to a reserved one.
std::vector<std::string> deviceTitles(const std::vector<VPTitledDevice>& devices,
                                      const std::vector<std::string>& reserved = {});
