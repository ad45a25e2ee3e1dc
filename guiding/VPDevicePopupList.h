#pragma once

#include <QComboBox>
#include <QString>
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The devices a controller offers, in the order they were announced, mirrored in a
// pop-up whose item 0 stands for none and item i for device i - 1. A device and
// its item are added and removed together, found by the device's identity, so
// devices with equal names stay apart. The list has its own lock and may be read
// from any thread; the pop-up is changed on the main thread only.
template <class Device>
class VPDevicePopupList {
  public:
    using Devices = std::vector<std::shared_ptr<Device>>;

    // Appends the device and an item titled with its name; false, changing
    // nothing, when the device is listed already.
    bool add(QComboBox& popup, const std::shared_ptr<Device>& device) {
        {
            std::lock_guard lock(mutex_);
            if (indexOf(device)) {
                return false;
            }
            devices_.push_back(device);
        }
        popup.addItem(QString::fromStdString(device->name()));
        return true;
    }

    // Removes the device and its item; false when the device is not listed.
    bool remove(QComboBox& popup, const std::shared_ptr<Device>& device) {
        std::optional<size_t> index;
        {
            std::lock_guard lock(mutex_);
            index = indexOf(device);
            if (!index) {
                return false;
            }
            devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(*index));
        }
        popup.removeItem(static_cast<int>(*index) + 1);
        return true;
    }

    // The device of a pop-up item; none for item 0 and for an index out of range.
    std::shared_ptr<Device> deviceAt(int popupIndex) const {
        std::lock_guard lock(mutex_);
        if (popupIndex < 1 || static_cast<size_t>(popupIndex) > devices_.size()) {
            return nullptr;
        }
        return devices_[static_cast<size_t>(popupIndex) - 1];
    }

    Devices devices() const {
        std::lock_guard lock(mutex_);
        return devices_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        devices_.clear();
    }

  private:
    std::optional<size_t> indexOf(const std::shared_ptr<Device>& device) const {
        const auto found = std::find(devices_.begin(), devices_.end(), device);
        if (found == devices_.end()) {
            return std::nullopt;
        }
        return static_cast<size_t>(found - devices_.begin());
    }

    mutable std::mutex mutex_;
    Devices devices_;
};
