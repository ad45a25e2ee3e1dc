#pragma once

#include "guiding/VPDriverRegistry.h"

// The mount and guide-port driver families this application is built with, in the
// order the guider controller creates them.
VPDriverRegistry applicationMountDrivers();
