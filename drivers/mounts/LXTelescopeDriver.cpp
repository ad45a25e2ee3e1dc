/*
 * Builds the LX200 driver through PXDriver::create with the given delegate.
 */
#include "drivers/mounts/LXTelescopeDriver.h"

std::shared_ptr<LXTelescopeDriver> createLXTelescopeDriver(
    const std::shared_ptr<PXDriverDelegate>& delegate) {
    return PXDriver::create<LXTelescopeDriver>(delegate);
}
