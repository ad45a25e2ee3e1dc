/*
 * Keeps the last samples of frame start less request time, forgets them when a start breaks the
 * order, and derives from them the lead, a test for doubtful frames and the tolerance.
 */
#include "indi/devices/INDIDeviceClock.h"

#include <algorithm>

void INDIDeviceClock::sample(int64_t began, int64_t requested, int64_t exposed) {
    if (!samples_.empty()) {
        const Sample& last = samples_.back();
        // The earliest the next frame may begin after the last one began is that frame's exposure
        // less a tenth, or less 20 ms when a tenth is smaller: a 1 s exposure allows a start 900
        // ms on, a 100 ms one 80 ms on.
        const int64_t early = std::max<int64_t>(last.exposed / 10, 20000);
        if (began < last.began + last.exposed - early) {
            samples_.clear();
        }
    }
    samples_.push_back({began, requested, exposed});
    if (samples_.size() > kept) {
        samples_.pop_front();
    }
}

int64_t INDIDeviceClock::ours(int64_t began) const {
    return began - (least().began - least().requested);
}

bool INDIDeviceClock::confirm(int64_t began, int64_t requested, int64_t exposed) {
    if (samples_.empty()) {
        return false;
    }
    // A least lead taken from a whole-second date may have lost up to a second, so a start up to
    // that far short of its request still passes.
    const int64_t lost = least().began % 1000000 == 0 ? 1000000 : 0;
    const bool within = std::any_of(samples_.begin(), samples_.end(), [&](const Sample& sample) {
        return began - requested <= sample.began - sample.requested;
    });
    if (ours(began) - lost < requested || !within) {
        return false;
    }
    sample(began, requested, exposed);
    return true;
}

const INDIDeviceClock::Sample& INDIDeviceClock::least() const {
    return *std::min_element(samples_.begin(), samples_.end(),
                             [](const Sample& one, const Sample& other) {
                                 return one.began - one.requested < other.began - other.requested;
                             });
}

int64_t INDIDeviceClock::tolerance() const {
    const auto [least, most] = std::minmax_element(
        samples_.begin(), samples_.end(), [](const Sample& one, const Sample& other) {
            return one.began - one.requested < other.began - other.requested;
        });
    const int64_t spread = (most->began - most->requested) - (least->began - least->requested);
    // Dates without a fraction each lose up to a second.
    const bool wholeSeconds =
        std::all_of(samples_.begin(), samples_.end(),
                    [](const Sample& sample) { return sample.began % 1000000 == 0; });
    // Leads of 2.00 s and 2.03 s from dates with fractions give a spread of 30 ms, plus 50 ms, for
    // a tolerance of 80 ms.
    return std::max<int64_t>(spread, wholeSeconds ? 1000000 : 0) + leastTolerance;
}
