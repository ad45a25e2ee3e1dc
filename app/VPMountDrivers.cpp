#include "app/VPMountDrivers.h"

#include "drivers/mounts/CGUSBST4GuiderDriver.h"
#include "drivers/mounts/EQMacGuiderDriver.h"
#include "drivers/mounts/LXTelescopeDriver.h"
#include "drivers/mounts/NexStarTelescopeDriver.h"

VPDriverRegistry applicationMountDrivers(VPMountDriverOptions options) {
    VPDriverRegistry registry;
    registry.add<LXTelescopeDriver>("useLX", "LX200 Telescope Driver");
    registry.add<NexStarTelescopeDriver>("useNexStar", "Celestron NexStar Telescope Driver");
    registry.add(
        {"useEQMac", "EQMac Guider Driver", [](const std::shared_ptr<PXDriverDelegate>& delegate) {
             return VPDriverRegistry::Drivers{createEQMacGuiderDriver(delegate)};
         }});
    registry.add({"useCGUSBST4", "CGUSB ST4 Guider Driver",
                  [folder = std::move(options.st4AdapterFolder)](
                      const std::shared_ptr<PXDriverDelegate>& delegate) {
                      return VPDriverRegistry::Drivers{
                          createCGUSBST4GuiderDriver(delegate, folder)};
                  }});
    return registry;
}
