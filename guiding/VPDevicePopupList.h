#pragma once

#include <QComboBox>
#include <QString>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guiding/VPDeviceTitles.h"

// The devices a controller offers, in the order they were announced, mirrored in a
// pop-up whose item 0 stands for none and item i for device i - 1. A device and
// its item are added and removed together, found by the device's identity. Each
// item is titled as VPDeviceTitles.h says: the device's name while it is the
// only one of that name, else the name with the device's kind or number, so that
// no two items (nor an item and item 0) carry the same text. The kind is asked
// of the kind function when the device is added; without one the list holds one
// kind only. When a device comes or goes, the items whose titles change are
// retitled in place: the pop-up's selection stays on its device.
//
// The list has its own lock and may be read from any thread; the pop-up is
// changed on the main thread only.
template <class Device>
class VPDevicePopupList {
  public:
    using Devices = std::vector<std::shared_ptr<Device>>;
    using Kind = std::function<std::string(const Device&)>;

    explicit VPDevicePopupList(Kind kind = nullptr) : kind_(std::move(kind)) {}

    // Appends the device and its item; false, changing nothing, when the device
    // is listed already.
    bool add(QComboBox& popup, const std::shared_ptr<Device>& device) {
        // Asked of the device before the lock is taken: the list's lock is
        // never held while a device is called.
        VPTitledDevice entry{device->name(), kind_ ? kind_(*device) : std::string()};
        std::vector<std::string> before;
        std::string title;
        {
            std::lock_guard lock(mutex_);
            if (indexOf(device)) {
                return false;
            }
            entry.number = freeDeviceNumber(entries_, entry.name, entry.kind);
            devices_.push_back(device);
            entries_.push_back(std::move(entry));
            before = retitle(popup);
            title = titles_.back();
        }
        popup.addItem(QString::fromStdString(title));
        showTitles(popup, before);
        return true;
    }

    // Removes the device and its item; false when the device is not listed.
    bool remove(QComboBox& popup, const std::shared_ptr<Device>& device) {
        std::vector<std::string> before;
        std::optional<size_t> index;
        {
            std::lock_guard lock(mutex_);
            index = indexOf(device);
            if (!index) {
                return false;
            }
            const auto offset = static_cast<std::ptrdiff_t>(*index);
            devices_.erase(devices_.begin() + offset);
            entries_.erase(entries_.begin() + offset);
            before = retitle(popup);
            before.erase(before.begin() + offset);
        }
        popup.removeItem(static_cast<int>(*index) + 1);
        showTitles(popup, before);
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

    // The title of a listed device's item; none for a device not listed.
    std::optional<std::string> titleOf(const std::shared_ptr<Device>& device) const {
        std::lock_guard lock(mutex_);
        const auto index = indexOf(device);
        if (!index) {
            return std::nullopt;
        }
        return titles_[*index];
    }

    // The titles of the items whose devices are named `name`, in list order:
    // several when the name alone no longer tells which one is meant.
    std::vector<std::string> titlesNamed(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> titles;
        for (size_t index = 0; index < entries_.size(); ++index) {
            if (entries_[index].name == name) {
                titles.push_back(titles_[index]);
            }
        }
        return titles;
    }

    Devices devices() const {
        std::lock_guard lock(mutex_);
        return devices_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        devices_.clear();
        entries_.clear();
        titles_.clear();
    }

  private:
    std::optional<size_t> indexOf(const std::shared_ptr<Device>& device) const {
        const auto found = std::find(devices_.begin(), devices_.end(), device);
        if (found == devices_.end()) {
            return std::nullopt;
        }
        return static_cast<size_t>(found - devices_.begin());
    }

    // Titles the entries anew, none equal to item 0's; the titles before.
    std::vector<std::string> retitle(const QComboBox& popup) {
        std::vector<std::string> reserved;
        if (popup.count() > 0) {
            reserved.push_back(popup.itemText(0).toStdString());
        }
        return std::exchange(titles_, deviceTitles(entries_, reserved));
    }

    // Gives the items that were there before the change their new titles.
    void showTitles(QComboBox& popup, const std::vector<std::string>& before) const {
        std::vector<std::string> titles;
        {
            std::lock_guard lock(mutex_);
            titles = titles_;
        }
        for (size_t index = 0; index < before.size() && index < titles.size(); ++index) {
            if (before[index] != titles[index]) {
                popup.setItemText(static_cast<int>(index) + 1,
                                  QString::fromStdString(titles[index]));
            }
        }
    }

    Kind kind_;
    mutable std::mutex mutex_;
    Devices devices_;
    // Index-aligned with devices_.
    std::vector<VPTitledDevice> entries_;
    std::vector<std::string> titles_;
};
