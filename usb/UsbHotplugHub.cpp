/*
 * Keeps a locked list of present devices and weak references to each watch's State. arrived and
 * left change that list and post one main-queue task per live watch. Each State filters these
 * tasks against what it has itself reported, and a destroyed Watch stops its State.
 */
#include "usb/UsbHotplugHub.h"

#include <algorithm>

#include "support/Dispatch.h"

// What one watch has reported. Touched on the main thread only.
class UsbHotplugHub::State {
  public:
    explicit State(UsbHotplugListener& listener) : listener_(listener) {}

    void deliver(const std::shared_ptr<UsbDevice>& device, bool arrival) {
        if (!alive_) {
            return;
        }
        // Repeat arrivals and departures of devices this watch never reported are dropped.
        const auto known = std::find(reported_.begin(), reported_.end(), device);
        if (arrival && known == reported_.end()) {
            reported_.push_back(device);
            listener_.deviceArrived(device);
        } else if (!arrival && known != reported_.end()) {
            reported_.erase(known);
            listener_.deviceLeft(device);
        }
    }

    void stop() {
        // Clearing alive_ covers a State still held by a running task, for example when a listener
        // destroys its Watch during a call.
        alive_ = false;
        reported_.clear();
    }

  private:
    UsbHotplugListener& listener_;
    bool alive_ = true;
    std::vector<std::shared_ptr<UsbDevice>> reported_;
};

class UsbHotplugHub::Watch final : public UsbWatch {
  public:
    explicit Watch(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Watch() override { state_->stop(); }

  private:
    std::shared_ptr<State> state_;
};

void UsbHotplugHub::arrived(const std::shared_ptr<UsbDevice>& device) {
    std::lock_guard lock(mutex_);
    // A repeated arrival changes nothing and posts nothing.
    if (std::find(present_.begin(), present_.end(), device) != present_.end()) {
        return;
    }
    present_.push_back(device);
    postLocked(device, true);
}

void UsbHotplugHub::left(const std::shared_ptr<UsbDevice>& device) {
    std::lock_guard lock(mutex_);
    const auto found = std::find(present_.begin(), present_.end(), device);
    if (found == present_.end()) {
        return;
    }
    present_.erase(found);
    postLocked(device, false);
}

// Posting under the lock keeps every watch's order of changes the order in which
// the list of present devices changed.
void UsbHotplugHub::postLocked(const std::shared_ptr<UsbDevice>& device, bool arrival) {
    // Expired watches are pruned on each post.
    std::erase_if(watches_, [](const auto& watch) { return watch.expired(); });
    for (const auto& entry : watches_) {
        // Tasks hold the State only weakly, so a Watch destroyed before its tasks run receives
        // nothing.
        runOnMainQueue([weak = entry, device, arrival] {
            if (const auto state = weak.lock()) {
                state->deliver(device, arrival);
            }
        });
    }
}

std::unique_ptr<UsbWatch> UsbHotplugHub::watch(UsbHotplugListener& listener) {
    auto state = std::make_shared<State>(listener);
    std::vector<std::shared_ptr<UsbDevice>> present;
    {
        std::lock_guard lock(mutex_);
        // Copying the list and registering under one lock puts each device either in this snapshot
        // or in a later post, never both or neither.
        present = present_;
        watches_.push_back(state);
    }
    // Made before the snapshot is delivered, so if a listener call throws, the Watch's destructor
    // still stops the State.
    auto watch = std::make_unique<Watch>(state);
    for (const auto& device : present) {
        state->deliver(device, true);
    }
    return watch;
}

std::vector<std::shared_ptr<UsbDevice>> UsbHotplugHub::presentDevices() const {
    std::lock_guard lock(mutex_);
    return present_;
}
