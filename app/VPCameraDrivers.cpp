#include "app/VPCameraDrivers.h"

#include "drivers/cameras/SXCameraDriver.h"
#include "simulators/SICameraDriver.h"

VPCameraDriverRegistry applicationCameraDrivers() {
    VPCameraDriverRegistry registry;
    registry.setFactory(
        VPCameraDriverKind::Simulator, [](const std::shared_ptr<PXDriverDelegate>& delegate) {
            return VPCameraDriverRegistry::Drivers{PXDriver::create<SICameraDriver>(delegate)};
        });
    registry.setFactory(
        VPCameraDriverKind::StarlightXpress, [](const std::shared_ptr<PXDriverDelegate>& delegate) {
            return VPCameraDriverRegistry::Drivers{PXDriver::create<SXCameraDriver>(delegate)};
        });
    return registry;
}
