#include "app/VPCameraDrivers.h"

VPCameraDriverRegistry applicationCameraDrivers() {
    VPCameraDriverRegistry registry;
    return registry;
}
