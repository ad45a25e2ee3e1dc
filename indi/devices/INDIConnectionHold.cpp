#include "indi/devices/INDIConnectionHold.h"

#include <map>
#include <mutex>
#include <utility>

struct INDIConnectionHold::Holds {
    // Re-entrant: a writer may answer at once, on the sending thread, and so
    // call back while the disconnect request is being sent.
    std::recursive_mutex mutex;
    // The holds of the device that count.
    int counted = 0;
};

std::shared_ptr<INDIConnectionHold::Holds> INDIConnectionHold::holdsOf(const INDIDevice* device) {
    // By the device's address. A device stays alive while any hold of it
    // does (each holds the device), so an address found here is still that
    // device's.
    static std::mutex mutex;
    static std::map<const INDIDevice*, std::weak_ptr<Holds>> table;
    std::lock_guard lock(mutex);
    // The table keeps no more entries than there are devices with holds.
    std::erase_if(table, [](const auto& entry) { return entry.second.expired(); });
    auto& entry = table[device];
    auto holds = entry.lock();
    if (!holds) {
        holds = std::make_shared<Holds>();
        entry = holds;
    }
    return holds;
}

INDIConnectionHold::INDIConnectionHold(std::shared_ptr<INDIDevice> device)
    : device_(std::move(device)), holds_(holdsOf(device_.get())) {}

INDIConnectionHold::~INDIConnectionHold() {
    std::lock_guard lock(holds_->mutex);
    if (counted_) {
        --holds_->counted;
    }
}

void INDIConnectionHold::take() {
    std::lock_guard lock(holds_->mutex);
    taken_ = true;
    confirmed_ = false;
    if (!std::exchange(counted_, true)) {
        ++holds_->counted;
    }
}

void INDIConnectionHold::release(const std::function<void()>& disconnect) {
    std::lock_guard lock(holds_->mutex);
    taken_ = false;
    confirmed_ = false;
    if (std::exchange(counted_, false) && --holds_->counted == 0) {
        disconnect();
    }
}

std::optional<bool> INDIConnectionHold::confirmation(std::string_view item, bool on,
                                                     INDIState state) {
    std::lock_guard lock(holds_->mutex);
    if (!taken_ || !on) {
        return std::nullopt;
    }
    if (item == "CONNECT" && state == INDIState::OK) {
        confirmed_ = true;
        return true;
    }
    if (item != "DISCONNECT" || !(state == INDIState::OK || state == INDIState::IDLE) ||
        !confirmed_) {
        return std::nullopt;
    }
    // The connection has ended on the server: letting go asks nothing more.
    if (std::exchange(counted_, false)) {
        --holds_->counted;
    }
    return false;
}
