#include "app/VPCameraDrivers.h"

#include "drivers/cameras/SXCameraDriver.h"
#include "simulators/SICameraDriver.h"

VPDriverRegistry applicationCameraDrivers() {
    VPDriverRegistry registry;
    registry.add<SICameraDriver>("useSimulator", "Camera Simulator");
    registry.add<SXCameraDriver>("useSX", "SX Camera Driver");
    return registry;
}
