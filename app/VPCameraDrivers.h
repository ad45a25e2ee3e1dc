#pragma once

#include "guiding/VPDriverRegistry.h"

// The camera driver families this application is built with, in the order the
// camera controller creates them.
VPDriverRegistry applicationCameraDrivers();
