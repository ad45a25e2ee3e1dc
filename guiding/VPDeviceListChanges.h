#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The additions and removals of devices that drivers report, from any thread,
// gathered until the main queue applies them together. One block applying them
// waits on the main queue at a time, however many changes come: a driver that
// reports faster than the window follows costs one update of the list (and one
// publication of it) per turn of the main queue, not one per change. A device
// added and removed again before the changes are applied leaves no trace, so
// what waits is bounded by the devices the drivers hold at once, not by how
// often they come and go. Thread-safe.
template <class Device>
class VPDeviceListChanges {
  public:
    struct Change {
        std::shared_ptr<Device> device;
        bool added = false;
    };

    // Records a change, in order; true when no block is on its way to apply the
    // changes: the caller posts one, which calls take().
    bool record(std::shared_ptr<Device> device, bool added) {
        std::lock_guard lock(mutex_);
        if (!added) {
            const auto last =
                std::find_if(changes_.rbegin(), changes_.rend(),
                             [&](const Change& change) { return change.device == device; });
            if (last != changes_.rend() && last->added) {
                changes_.erase(std::next(last).base());
                return false;
            }
        }
        changes_.push_back({std::move(device), added});
        return !std::exchange(posted_, true);
    }

    // The changes recorded since the last take, in order; the next change
    // recorded asks for a new block.
    std::vector<Change> take() {
        std::lock_guard lock(mutex_);
        posted_ = false;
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
    bool posted_ = false;
};
