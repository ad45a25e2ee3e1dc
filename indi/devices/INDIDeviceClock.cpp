#include "indi/devices/INDIDeviceClock.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<int64_t> sorted(const std::deque<int64_t>& values) {
    std::vector<int64_t> copy(values.begin(), values.end());
    std::sort(copy.begin(), copy.end());
    return copy;
}

}  // namespace

void INDIDeviceClock::sample(int64_t began, int64_t requested) {
    values_.push_back(began - requested);
    if (values_.size() > kept) {
        values_.pop_front();
    }
}

size_t INDIDeviceClock::leadIndex(const std::vector<int64_t>& values) {
    for (size_t index = 0; index + 1 < values.size(); ++index) {
        if (values[index + 1] - values[index] <= mostTolerance) {
            return index;
        }
    }
    return values.size() / 2;
}

int64_t INDIDeviceClock::lead() const {
    const auto values = sorted(values_);
    return values[leadIndex(values)];
}

int64_t INDIDeviceClock::tolerance() const {
    const auto values = sorted(values_);
    const int64_t lead = values[leadIndex(values)];
    int64_t spread = 0;
    for (const int64_t value : values) {
        if (value >= lead && value - lead <= mostTolerance) {
            spread = value - lead;
        }
    }
    return std::clamp(spread, leastTolerance, mostTolerance);
}

void INDIDeviceClock::doubted() {
    if (++doubts_ >= doubtsToForget) {
        values_.clear();
        doubts_ = 0;
    }
}
