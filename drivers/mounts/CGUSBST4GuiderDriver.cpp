/*
 * Creates the guide port's driver through PXDriver::create, passing on the delegate and the
 * adapter search.
 */
#include "drivers/mounts/CGUSBST4GuiderDriver.h"

std::shared_ptr<CGUSBST4GuiderDriver> createCGUSBST4GuiderDriver(
    const std::shared_ptr<PXDriverDelegate>& delegate, const ST4AdapterSearch& search) {
    return PXDriver::create<CGUSBST4GuiderDriver>(delegate, search);
}
