#pragma once

#include <cstdint>
#include <memory>
#include <utility>

class PXCamera;
class PXCameraDelegate;

// Which of a camera's exposures are in flight, aborted or ended: the bookkeeping
// behind the rule that every exposure started ends in exactly one report (see
// PXCamera::startExposure).
//
// Exposures are numbered from 1 in the order they were started. One is in flight
// from its start until its end is taken; ends are taken in the order of the
// starts, so that an exposure's own end comes after those of every earlier one
// still in flight, which end without a frame. An abort marks the exposures in
// flight; an aborted exposure ends with the abort's report (taken by
// takeOldestAborted), and nothing else is reported for it.
//
// Plain data, not thread-safe: the camera guards it with its own lock, takes the
// ends under that lock and reports them once the lock is released, so that a
// delegate may call the camera back from any report. Where one call has several
// ends to report, it takes each just before its report (reportEndsOneByOne): a
// disconnect made from inside one of those reports then finds the others still in
// flight and ends them itself, before it reports the disconnection, and nothing
// follows that report.
class PXExposureLedger {
  public:
    using Exposure = uint64_t;

    // Numbers a new exposure, in flight from now on.
    Exposure start() { return ++started_; }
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
    // Ends every exposure in flight; each ends without a frame.
    uint64_t takeAll() { return takeEndsUpTo(started_); }
    // Ends the oldest exposure in flight, if it is not later than `exposure`, and
    // returns it; 0 when there is none.
    Exposure takeOldestUpTo(Exposure exposure);
    Exposure takeOldest() { return takeOldestUpTo(started_); }
    // Ends the exposure when it is the oldest in flight: true when its end is to be
    // reported.
    bool takeEndOf(Exposure exposure);
    // The same, but only when it was not aborted: true when its own end (its frame,
    // or an error) is to be reported.
    bool takeOwnEnd(Exposure exposure) { return !wasAborted(exposure) && takeEndOf(exposure); }
    // Ends the oldest aborted exposure still in flight; it ends without a frame.
    Exposure takeOldestAborted() { return takeOldestUpTo(aborted_); }
    // Whether an aborted exposure is still in flight.
    bool abortInFlight() const { return aborted_ > ended_; }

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
// the delegate, when there is one. For ends that no call back can meet: those of a
// disconnect, which has let the delegate go.
void reportEndsWithoutImage(const std::shared_ptr<PXCameraDelegate>& delegate,
                            const std::shared_ptr<PXCamera>& camera, uint64_t count);

// Reports ends without a frame one at a time, for as long as `takeNext` gives a
// delegate: it takes the next end under the camera's lock (takeOldestUpTo,
// takeOldestAborted) and returns the delegate to report it to, or nothing once
// there is no end left to take or no one to report to. `made` runs after each
// report has returned (PXReportsUnderWay::made).
template <class TakeNext, class Made>
void reportEndsOneByOne(const std::shared_ptr<PXCamera>& camera, TakeNext takeNext, Made made) {
    while (const auto delegate = takeNext()) {
        delegate->cameraNotificationImage(camera, nullptr);
        made();
    }
}
template <class TakeNext>
void reportEndsOneByOne(const std::shared_ptr<PXCamera>& camera, TakeNext takeNext) {
    reportEndsOneByOne(camera, std::move(takeNext), [] {});
}
