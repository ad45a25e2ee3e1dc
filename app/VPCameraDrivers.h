#pragma once

#include "guiding/VPCameraDriverRegistry.h"

// The camera drivers this application is built with.
VPCameraDriverRegistry applicationCameraDrivers();
