#pragma once

#include <filesystem>
#include <memory>

#include "guiding/VPDriverRegistry.h"

class INDIController;

// Where the mount and guide-port drivers look for their devices.
struct VPMountDriverOptions {
    // The folder the USB ST4 adapter is looked for in (its ttyACM entries only).
    std::filesystem::path st4AdapterFolder = "/dev";
    // The device tree (sysfs) in which the USB ids of those entries are read.
    std::filesystem::path st4AdapterSysfs = "/sys";
};

// The mount and guide-port driver families this application is built with, in
// the order the guider controller creates them. With an INDI controller, the
// INDI family comes last, always made: the INDI mount driver, asking for the
// guider interface, and the guide client of the sibling telescope application,
// both joining that controller's delegates in this order.
VPDriverRegistry applicationMountDrivers(std::shared_ptr<INDIController> indi = nullptr,
                                         VPMountDriverOptions options = {});
