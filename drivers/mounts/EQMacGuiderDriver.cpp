/*
 * Builds the guide-port driver through the generic driver factory with its delegate.
 */
#include "drivers/mounts/EQMacGuiderDriver.h"

std::shared_ptr<EQMacGuiderDriver> createEQMacGuiderDriver(
    const std::shared_ptr<PXDriverDelegate>& delegate) {
    return PXDriver::create<EQMacGuiderDriver>(delegate);
}
