#include "app/VPCameraDrivers.h"

#include "simulators/SICameraDriver.h"

VPDriverRegistry applicationCameraDrivers() {
    VPDriverRegistry registry;
    registry.add<SICameraDriver>("useSimulator", "Camera Simulator");
    return registry;
}
