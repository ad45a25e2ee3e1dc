/*
 * Records a driver's device additions, removals and messages in public vectors, in the order they
 * arrive and with no lock, so a test reads them on the driver's own thread once the announcing
 * call returns.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DriverAPI/PXDelegates.h"

// A driver delegate that keeps every announcement, for tests of drivers that
// announce on the calling thread.
class RecordingDriverDelegate : public PXDriverDelegate {
  public:
    // The driver argument is ignored; each announcement appends the device pointer as given, so a
    // device announced twice appears twice.
    std::vector<std::shared_ptr<PXDevice>> added, removed;
    std::vector<std::string> messages;
    void driverNotificationDeviceAdded(const std::shared_ptr<PXDriver>&,
                                       const std::shared_ptr<PXDevice>& device) override {
        added.push_back(device);
    }
    void driverNotificationDeviceRemoved(const std::shared_ptr<PXDriver>&,
                                         const std::shared_ptr<PXDevice>& device) override {
        removed.push_back(device);
    }
    void driverNotificationMessage(const std::shared_ptr<PXDriver>&,
                                   const std::string& message) override {
        messages.push_back(message);
    }
};
