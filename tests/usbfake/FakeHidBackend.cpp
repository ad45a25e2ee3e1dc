/*
 * Backs HidBackend with in-memory devices that a test drives directly. FakeHidBackend keeps the
 * plugged devices: enumerate prunes unplugged ones and filters by ids, and open finds a device by
 * path and delegates to it. The device can fail one open on request or return an Opened handle
 * that holds a shared_ptr to it. Reads on the handle block on the device's condition variable
 * until a report is queued, the device is unplugged, or stop is requested. Writes append to the
 * output log. All device state is guarded by the device's own mutex, which the test thread and the
 * handles share.
 */
#include "tests/usbfake/FakeHidBackend.h"

#include <algorithm>
#include <stop_token>

class FakeHidDevice::Opened final : public HidDevice {
  public:
    explicit Opened(std::shared_ptr<FakeHidDevice> device) : device_(std::move(device)) {}

    UsbTransfer readInputReport(std::span<uint8_t> buffer, std::stop_token stop) override {
        FakeHidDevice& device = *device_;
        std::unique_lock lock(device.mutex_);
        // The stop_token overload wakes either when the predicate holds or when stop is requested,
        // so the two checks below tell those outcomes apart.
        device.changed_.wait(lock, stop,
                             [&] { return device.unplugged_ || !device.inputs_.empty(); });
        // Unplugging wins over queued reports: once unplugged, anything still queued is never
        // delivered.
        if (device.unplugged_) {
            return {UsbStatus::gone, 0};
        }
        if (device.inputs_.empty()) {
            return {UsbStatus::timeout, 0};
        }
        // A report longer than the buffer is cut to the buffer size, and its remainder is dropped
        // rather than kept for the next read.
        const std::vector<uint8_t> report = std::move(device.inputs_.front());
        device.inputs_.pop_front();
        const size_t length = std::min(buffer.size(), report.size());
        std::copy_n(report.begin(), length, buffer.begin());
        return {UsbStatus::ok, length};
    }

    UsbStatus writeOutputReport(std::span<const uint8_t> report) override {
        std::lock_guard lock(device_->mutex_);
        // Writes after unplugging are refused and are not logged.
        if (device_->unplugged_) {
            return UsbStatus::gone;
        }
        device_->outputs_.emplace_back(report.begin(), report.end());
        return UsbStatus::ok;
    }

  private:
    const std::shared_ptr<FakeHidDevice> device_;
};

FakeHidDevice::FakeHidDevice(std::string path, uint16_t vendorId, uint16_t productId)
    : info_{std::move(path), vendorId, productId} {}

void FakeHidDevice::sendInputReport(std::vector<uint8_t> report) {
    std::lock_guard lock(mutex_);
    inputs_.push_back(std::move(report));
    // Wakes every reader blocked in readInputReport.
    changed_.notify_all();
}

std::vector<std::vector<uint8_t>> FakeHidDevice::outputReports() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

void FakeHidDevice::failNextOpen(UsbStatus status) {
    std::lock_guard lock(mutex_);
    openFailure_ = status;
}

void FakeHidDevice::unplug() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    changed_.notify_all();
}

bool FakeHidDevice::unplugged() const {
    std::lock_guard lock(mutex_);
    return unplugged_;
}

int FakeHidDevice::openCount() const {
    std::lock_guard lock(mutex_);
    return openCount_;
}

HidBackend::Opened FakeHidDevice::open(const std::shared_ptr<FakeHidDevice>& self) {
    std::lock_guard lock(mutex_);
    if (unplugged_) {
        return {UsbStatus::gone, nullptr};
    }
    // The queued failure is consumed by one open. Because it is checked after unplugged_, an
    // unplugged device answers gone and keeps the failure queued. openCount_ counts only
    // successful opens.
    if (openFailure_) {
        const UsbStatus status = *openFailure_;
        openFailure_.reset();
        return {status, nullptr};
    }
    ++openCount_;
    return {UsbStatus::ok, std::make_unique<Opened>(self)};
}

void FakeHidBackend::plug(std::shared_ptr<FakeHidDevice> device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

std::vector<HidDeviceInfo> FakeHidBackend::enumerate(uint16_t vendorId, uint16_t productId) {
    std::lock_guard lock(mutex_);
    // Pruning happens here, so an unplugged device's path gives error from open after an
    // enumerate, but gone before one.
    std::erase_if(devices_, [](const auto& device) { return device->unplugged(); });
    std::vector<HidDeviceInfo> listed;
    for (const auto& device : devices_) {
        const HidDeviceInfo& info = device->info();
        // A zero id matches any device, so enumerate(0, 0) lists every plugged device.
        if ((vendorId == 0 || info.vendorId == vendorId) &&
            (productId == 0 || info.productId == productId)) {
            listed.push_back(info);
        }
    }
    return listed;
}

HidBackend::Opened FakeHidBackend::open(const std::string& path) {
    std::shared_ptr<FakeHidDevice> device;
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(devices_.begin(), devices_.end(),
                                        [&](const auto& d) { return d->info().path == path; });
        if (found != devices_.end()) {
            device = *found;
        }
    }
    if (!device) {
        return {UsbStatus::error, nullptr};
    }
    // Opens outside the backend lock and passes the device its own shared_ptr, which the returned
    // handle keeps.
    return device->open(device);
}
