#pragma once

// The device and driver framework: devices, drivers, their callback protocols and
// the value types cameras use.
#include "DriverAPI/PXDelegates.h"
#include "DriverAPI/PXDevice.h"
#include "DriverAPI/PXDriver.h"
#include "DriverAPI/PXValues.h"
