#pragma once

#include <filesystem>

#include "guiding/VPDriverRegistry.h"

// Where the mount and guide-port drivers look for their devices.
struct VPMountDriverOptions {
    // The folder the USB ST4 adapter is looked for in (its ttyACM entries only).
    std::filesystem::path st4AdapterFolder = "/dev";
};

// The mount and guide-port driver families this application is built with, in the
// order the guider controller creates them.
VPDriverRegistry applicationMountDrivers(VPMountDriverOptions options = {});
