#include "app/VPCameraDrivers.h"

#include "simulators/SICameraDriver.h"

VPCameraDriverRegistry applicationCameraDrivers() {
    VPCameraDriverRegistry registry;
    registry.setFactory(
        VPCameraDriverKind::Simulator, [](const std::shared_ptr<PXDriverDelegate>& delegate) {
            return VPCameraDriverRegistry::Drivers{PXDriver::create<SICameraDriver>(delegate)};
        });
    return registry;
}
