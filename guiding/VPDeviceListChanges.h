#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The additions and removals of devices that drivers report, from any thread,
// gathered until the main queue applies them together. One block applying them
// waits on the main queue at a time, however many changes come: a driver that
// reports faster than the window follows costs one update of the list (and one
// publication of it) per turn of the main queue, not one per change. A device
// added and removed again before the changes are applied leaves no trace, so
// what waits is bounded by the devices the drivers hold at once, not by how
// often they come and go; but the removal of a device that an earlier take
// already handed over as added is always kept, even when an addition of it
// waits too (a driver may announce a device twice), so that it leaves the list.
// Thread-safe.
template <class Device>
class VPDeviceListChanges {
  public:
    struct Change {
        std::shared_ptr<Device> device;
        bool added = false;
        // The peer that reported it, for the status line: the driver's name.
        std::string source;
    };

    // Records a change, in order; true when no block is on its way to apply the
    // changes: the caller posts one, which calls take(). What waits for one
    // device is at most its removal and its addition after it: an addition
    // already waiting is not recorded again, and a removal takes the place of
    // the additions waiting.
    bool record(std::shared_ptr<Device> device, bool added, std::string source = {}) {
        std::lock_guard lock(mutex_);
        const auto isDevice = [&](const Change& change) { return change.device == device; };
        if (added) {
            const auto last = std::find_if(changes_.rbegin(), changes_.rend(), isDevice);
            if (last != changes_.rend() && last->added) {
                return false;
            }
        } else {
            std::erase_if(changes_,
                          [&](const Change& change) { return isDevice(change) && change.added; });
            // A removal already waiting stands; one of a device the list does
            // not hold has nothing to remove.
            if (std::any_of(changes_.begin(), changes_.end(), isDevice) ||
                !handedOver_.contains(device.get())) {
                return false;
            }
        }
        changes_.push_back({std::move(device), added, std::move(source)});
        return !std::exchange(posted_, true);
    }

    // Takes the changes and hands each, in order, with its source, to `add` or
    // `remove`, which tell whether the list changed; true when any did.
    template <class Add, class Remove>
    bool apply(Add add, Remove remove) {
        bool changed = false;
        for (const Change& change : take()) {
            changed = (change.added ? add(change.device, change.source)
                                    : remove(change.device, change.source)) ||
                      changed;
        }
        return changed;
    }

    // The changes recorded since the last take, in order; the next change
    // recorded asks for a new block.
    std::vector<Change> take() {
        std::lock_guard lock(mutex_);
        posted_ = false;
        for (const Change& change : changes_) {
            if (change.added) {
                handedOver_.insert(change.device.get());
            } else {
                handedOver_.erase(change.device.get());
            }
        }
        return std::exchange(changes_, {});
    }

    // Changes waiting to be taken.
    size_t waiting() const {
        std::lock_guard lock(mutex_);
        return changes_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Change> changes_;
    // The devices taken as added and not taken as removed since: those the
    // list may hold. Known by address only: a device holds its controller as
    // its delegate, and the controller holds this, so owning them here would
    // keep both alive for good. A device leaves only by a removal that names
    // it, which this takes first.
    std::set<const Device*> handedOver_;
    bool posted_ = false;
};
