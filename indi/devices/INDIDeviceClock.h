#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// How far an INDI camera's clock is off ours, learnt from its frames' DATE-OBS
// with no setting (a telescope computer may be hours off). Device times are
// microseconds since 1970 by its clock, ours microseconds on Clock.h's.
//
// Each frame whose request is known for sure gives a sample: when it began,
// less when its request was sent, which is the offset plus the device's start
// delay; a frame whose request is in doubt gives one only within what the
// samples so far show (confirm). Samples agree when each began no sooner than the one before could
// have ended (its time, less a tenth and at least 20 ms for timers that end
// early); one that does not (a clock set back, dates that stand still, a frame
// sent twice) forgets those before it. The clock is trusted once `several`
// samples in a row agree, and until distrust() (dates that contradict the
// order of the messages) forgets them all. The lead is the least of the last
// 9 samples; the tolerance, how much they spread (the device's start delays
// vary), at least a second while every date is a whole second (a date without
// a fraction loses up to one), and 50 ms more.
//
// Not thread-safe: the frame rule's owner guards it.
class INDIDeviceClock {
  public:
    static constexpr size_t several = 4;
    static constexpr int64_t leastTolerance = 50000;

    // A frame of the request sent at `requested`, for `exposed` microseconds,
    // that began at `began`.
    void sample(int64_t began, int64_t requested, int64_t exposed);
    bool trusted() const { return samples_.size() >= several; }
    void distrust() { samples_.clear(); }
    // When a frame that began then by the device's clock began by ours, at
    // the device's least start delay. Only while trusted, as is:
    int64_t ours(int64_t began) const;
    int64_t tolerance() const;
    // A frame whose request is in doubt, begun then, while the latest
    // request was sent at `requested`: a sample as well when the samples so
    // far show it began no sooner than that request and no later after it
    // than the latest start they show (each began after its request, so the
    // least lead puts a start no later than it was; a second later where
    // that lead's date has no fraction). Whoever's it is, it was asked for
    // no later: its lead lies within the device's. True when taken.
    bool confirm(int64_t began, int64_t requested, int64_t exposed);

  private:
    static constexpr size_t kept = 9;
    struct Sample {
        int64_t began = 0;
        int64_t requested = 0;
        int64_t exposed = 0;
    };
    // The sample of the least lead; only with samples.
    const Sample& least() const;
    std::deque<Sample> samples_;
};
