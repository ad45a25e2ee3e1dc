/*
 * Creates the NexStar mount driver through PXDriver's factory, bound to the given delegate.
 */
#include "drivers/mounts/NexStarTelescopeDriver.h"

std::shared_ptr<NexStarTelescopeDriver> createNexStarTelescopeDriver(
    const std::shared_ptr<PXDriverDelegate>& delegate) {
    return PXDriver::create<NexStarTelescopeDriver>(delegate);
}
