#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "usb/UsbBackend.h"

// The bookkeeping every backend shares: the devices attached now and the watches
// to tell about changes. A backend reports arrivals and departures from whatever
// thread sees them; each watch hears of them on the main queue, in the order they
// were reported, and of the devices already attached inside watch().
class UsbHotplugHub {
  public:
    UsbHotplugHub() = default;
    UsbHotplugHub(const UsbHotplugHub&) = delete;
    UsbHotplugHub& operator=(const UsbHotplugHub&) = delete;

    // Any thread. Reporting a device twice, or one that never arrived as left, is
    // harmless.
    void arrived(const std::shared_ptr<UsbDevice>& device);
    void left(const std::shared_ptr<UsbDevice>& device);

    // Main thread.
    std::unique_ptr<UsbWatch> watch(UsbHotplugListener& listener);

    std::vector<std::shared_ptr<UsbDevice>> presentDevices() const;

  private:
    class State;
    class Watch;

    void postLocked(const std::shared_ptr<UsbDevice>& device, bool arrival);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<UsbDevice>> present_;
    std::vector<std::weak_ptr<State>> watches_;
};
