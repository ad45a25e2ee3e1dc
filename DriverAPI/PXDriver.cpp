/*
 * Checks the driver's delegate at construction and forwards each announcement to it, with the
 * driver itself as sender.
 */
#include "DriverAPI/PXDriver.h"

#include <cstdio>
#include <cstdlib>

#include "DriverAPI/Abstract.h"

PXDriver::PXDriver(std::shared_ptr<PXDriverDelegate> delegate) : delegate_(std::move(delegate)) {
    if (!delegate_) {
        std::fputs("A driver needs a delegate\n", stderr);
        std::abort();
    }
}

std::string PXDriver::name() const {
    abstractMethodCalled();
}

// shared_from_this needs the driver to be owned by a shared_ptr already, which is why
// announcements belong in start() and not in the constructor.
void PXDriver::announceAdded(const std::shared_ptr<PXDevice>& device) {
    delegate_->driverNotificationDeviceAdded(shared_from_this(), device);
}

void PXDriver::announceRemoved(const std::shared_ptr<PXDevice>& device) {
    delegate_->driverNotificationDeviceRemoved(shared_from_this(), device);
}

void PXDriver::announceMessage(const std::string& message) {
    delegate_->driverNotificationMessage(shared_from_this(), message);
}
