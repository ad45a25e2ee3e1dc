#include "app/VPMountDrivers.h"

#include "drivers/mounts/LXTelescopeDriver.h"
#include "drivers/mounts/NexStarTelescopeDriver.h"

VPDriverRegistry applicationMountDrivers() {
    VPDriverRegistry registry;
    registry.add<LXTelescopeDriver>("useLX", "LX200 Telescope Driver");
    registry.add<NexStarTelescopeDriver>("useNexStar", "Celestron NexStar Telescope Driver");
    return registry;
}
