#pragma once

#include <cstdint>
#include <memory>

class PXCamera;
class PXCameraDelegate;

// Which of a camera's exposures are in flight, aborted or ended: the bookkeeping
// behind the rule that every exposure started ends in exactly one report (see
// PXCamera::startExposure).
//
// Exposures are numbered from 1 in the order they were started. One is in flight
// from its start until its end is taken; ends are taken in the order of the
// starts, so that taking the end of an exposure also ends every earlier one still
// in flight: the caller reports those without a frame before the exposure's own
// end. An abort marks the exposures in flight; an aborted exposure ends with the
// abort's report (taken by takeAborted), and nothing else is reported for it.
//
// Plain data, not thread-safe: the camera guards it with its own lock, takes the
// ends under that lock and reports them once the lock is released, so that a
// delegate may call the camera back from any report.
class PXExposureLedger {
  public:
    using Exposure = uint64_t;

    // Numbers a new exposure, in flight from now on.
    Exposure start() { return ++started_; }
    // The last exposure started; 0 before the first.
    Exposure last() const { return started_; }
    bool inFlight() const { return started_ > ended_; }
    // Whether the exposure's end has been taken.
    bool hasEnded(Exposure exposure) const { return exposure <= ended_; }
    // Whether an abort came while the exposure was in flight.
    bool wasAborted(Exposure exposure) const { return exposure <= aborted_; }
    // Ended or aborted: nothing but the abort's end may be reported for it.
    bool isSettled(Exposure exposure) const { return hasEnded(exposure) || wasAborted(exposure); }

    // Marks the exposures in flight aborted; false, marking nothing, when none is.
    bool abort();

    // Ends the exposures in flight up to `exposure` (one not started counts as the
    // last started) and returns how many they are: 0 when it has ended already.
    // All but the last end without a frame.
    uint64_t takeEndsUpTo(Exposure exposure);
    // Ends the aborted exposures still in flight; each ends without a frame.
    uint64_t takeAborted() { return takeEndsUpTo(aborted_); }
    // Ends every exposure in flight; each ends without a frame.
    uint64_t takeAll() { return takeEndsUpTo(started_); }

    // The exposure a worker counts down; 0 for none.
    void setCounted(Exposure exposure) { counted_ = exposure; }
    Exposure counted() const { return counted_; }
    // Whether the exposure counted down is still in flight.
    bool isCounting() const { return !hasEnded(counted_); }

  private:
    Exposure started_ = 0;
    Exposure ended_ = 0;
    Exposure aborted_ = 0;
    Exposure counted_ = 0;
};

// Reports `count` exposure ends without a frame (frame reports without image) to
// the delegate, when there is one.
void reportEndsWithoutImage(const std::shared_ptr<PXCameraDelegate>& delegate,
                            const std::shared_ptr<PXCamera>& camera, uint64_t count);
