#include "drivers/mounts/LXTelescopeDriver.h"

#include "drivers/mounts/LXTelescope.h"

void LXTelescopeDriver::start() {
    telescope_ = std::make_shared<LXTelescope>();
    announceAdded(telescope_);
}

std::shared_ptr<LXTelescopeDriver> createLXTelescopeDriver(
    const std::shared_ptr<PXDriverDelegate>& delegate) {
    return PXDriver::create<LXTelescopeDriver>(delegate);
}
