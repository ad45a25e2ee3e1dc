#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// How far an INDI camera's clock runs ahead of ours, as its frames' DATE-OBS
// tell it, with no setting: the device's clock may be off by any amount (a
// telescope computer without network time may be hours off) and drift slowly.
// Times are microseconds: the device's since 1970 by its clock, ours on the
// clock of Clock.h.
//
// A frame's DATE-OBS minus the time the request it was matched to was sent
// is the offset plus the device's start latency, when the match was right:
// a frame that an earlier request made gives less, one that a later request
// made (or that the device began late, being busy) gives more. Of the last 9
// such values, the lead is the lowest that another confirms (one within
// 100 ms above it); while none is confirmed, the middle one (the higher of
// two). So a lone value below the rest (a frame matched wrongly, or one no
// request was owed for) does not count, nor do higher ones while two agree;
// two alike below do, as a clock that was set back gives. The values follow a
// drifting clock as they are replaced.
//
// The tolerance is how much a frame's start may come before the lead and
// still be counted as at it: the spread of the values within 100 ms above the
// lead (how much the device's latency varies), at least 20 ms (DATE-OBS has
// milliseconds) and at most 100 ms, so that a frame that began that much
// before a request is never counted as after it.
//
// A lead that puts frames before requests they are taken for after all shows
// a clock that was set back: after two such frames in a row (doubted, with
// none taken by its header between them) the values are forgotten and learnt
// anew.
//
// Not thread-safe: the frame rule's owner guards it.
class INDIDeviceClock {
  public:
    static constexpr int64_t leastTolerance = 20000;
    static constexpr int64_t mostTolerance = 100000;

    // A frame that began then on the device's clock, matched to a request
    // sent then on ours.
    void sample(int64_t began, int64_t requested);
    bool known() const { return !values_.empty(); }
    // The device's clock less ours at the device's usual start: a frame that
    // began at `began` began at about began - lead() on our clock. Only while
    // known.
    int64_t lead() const;
    int64_t tolerance() const;
    // A frame was taken by what its header says; a frame that its header put
    // before the request it was then taken for.
    void confirmed() { doubts_ = 0; }
    void doubted();

  private:
    static constexpr size_t kept = 9;
    static constexpr int doubtsToForget = 2;

    // The lead's index among the sorted values.
    static size_t leadIndex(const std::vector<int64_t>& values);

    std::deque<int64_t> values_;
    int doubts_ = 0;
};
