#include "indi/devices/INDIFrameRule.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace {

// The seconds a value runs: none for one that is no time.
double secondsOf(double value) {
    return std::isfinite(value) ? std::max(value, 0.0) : 0.0;
}

// A time point of our clock in microseconds.
int64_t microsOf(Clock::TimePoint time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

int64_t microsOf(double seconds) {
    return std::llround(secondsOf(seconds) * 1e6);
}

double secondsBetween(Clock::TimePoint from, Clock::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

INDIFrameRule::Begun INDIFrameRule::begin(Clock::TimePoint now, double seconds, bool localUpload,
                                          bool canAbort) {
    Begun begun;
    begun.replaced = endForStart(now, canAbort);
    owed_.expire(now);
    // The device may still be busy with an earlier exposure: it may begin
    // this one only once done with that one.
    mayQueue_ = !owed_.empty();
    exposing_ = true;
    deadlineCounts_ = true;
    localUpload_ = localUpload;
    requestedAt_ = now;
    seconds_ = secondsOf(seconds);
    deadline_ = runOut();
    busySeen_ = false;
    exposes_.reset();
    abortedAt_.reset();
    toldEarlier_ = false;
    toldOwn_ = false;
    loggedBegunBefore_ = false;
    abortedFrameDue_ = false;
    strayLogged_ = false;
    aborts_.exposureBegan();
    begun.exposure = ++exposure_;
    begun.deadline = deadline_;
    return begun;
}

INDIFrameRule::Ended INDIFrameRule::endForStart(Clock::TimePoint now, bool canAbort) {
    Ended ended;
    if (!exposing_) {
        return ended;
    }
    ended.ended = true;
    if (canAbort) {
        // Its countdown and frame may come until the device has answered the
        // abort (asked now, or already).
        ended.abort = aborts_.asked(true);
        if (ended.abort != 0) {
            lastAbort_ = now;
        }
        auto owed = owedNow(INDIOwedFrames::Why::aborting);
        owed.abort = ended.abort != 0 ? ended.abort : aborts_.exposureAbort();
        owed.abortedAfterItsTime = afterItsTime(abortedAt_.value_or(now));
        owed_.add(owed);
    } else {
        owed_.add(owedNow(INDIOwedFrames::Why::ranOn));
    }
    finish(End::other);
    return ended;
}

INDIFrameRule::Ended INDIFrameRule::abortAsked(Clock::TimePoint now, bool canAbort, bool endsHere) {
    Ended ended;
    // Not overdue after an abort: the server's answer to it, its frame or the
    // abort's own deadline ends it.
    deadlineCounts_ = false;
    if (exposing_) {
        abortedFrameDue_ = true;
        if (!abortedAt_) {
            abortedAt_ = now;
        }
    }
    if (canAbort) {
        ended.abort = aborts_.asked(exposing_);
        lastAbort_ = now;
    } else if (endsHere && exposing_) {
        // The device may run it on.
        owed_.add(owedNow(INDIOwedFrames::Why::ranOn));
        ended.ended = finish(End::other);
    }
    return ended;
}

void INDIFrameRule::busy(Clock::TimePoint now, double seconds) {
    if (!exposing_) {
        return;
    }
    owed_.expire(now);
    if (!owed_.empty()) {
        // Reported Busy since the request: the earlier exposure's countdown,
        // or the answer of a device that reads the request while it still
        // exposes that one. Its time may be the earlier exposure's.
        busySeen_ = true;
        return;
    }
    // Only the first answers the request. The device exposes the time asked,
    // or less when it shortens it.
    if (!exposes_) {
        busySeen_ = true;
        exposes_ = std::min(seconds_, secondsOf(seconds));
    }
}

INDIFrameRule::Frame INDIFrameRule::frame(Clock::TimePoint now, bool uploadedFile,
                                          INDIFrame frame) {
    Frame decided;
    owed_.expire(now);
    if (!mayTake(uploadedFile)) {
        // The frame of an earlier exposure, when one is owed; a file in the
        // upload folder for an exposure that asked for a BLOB is nobody's else.
        if (!owed_.empty()) {
            frameOwedCame(0);
        }
        decided.log = exposing_ ? strayLog() : droppedLog();
        return decided;
    }
    decided.after = secondsBetween(requestedAt_, now);
    decided.seconds = seconds_;
    // The request it is matched to, for the device's clock, where that is
    // known (INDIDeviceClock.h).
    matchedTo_.reset();
    const std::optional<int64_t> began = frame.header.began;
    decide(now, std::move(frame), decided);
    if (began && matchedTo_) {
        clock_.sample(*began, microsOf(*matchedTo_));
    }
    return decided;
}

void INDIFrameRule::decide(Clock::TimePoint now, INDIFrame frame, Frame& decided) {
    // An exposure asked to abort ends with whatever comes: its frame, or
    // without image, as its abort's answer would.
    const bool abortWaited = aborts_.exposureAbort() != 0;
    if (!abortWaited && byHeader(now, frame, decided)) {
        return;
    }
    const bool began = frame.header.began.has_value();
    decided.verdict = Verdict::held;
    if (const auto owed = owedThatCame(now)) {
        // An earlier exposure may still send its frame: this one may be its
        // (a device sends its frames in the order it exposed them). A device
        // that took the request up while it still exposed that one exposes it
        // next, and its frame comes the exposure's time later; one that
        // dropped that exposure for the new request sends no other.
        heldAsOwed(*owed, decided);
        // One that came before the exposure could have ended is not its own,
        // which then comes its time later at most. One that came later may be
        // its own (the device dropped the earlier one): it is waited on only a
        // little, unless it has a header (the clock unknown as yet), which
        // will tell the next one.
        const bool mayBeItsOwn = !began && !tooEarly(now);
        holdBack(decided, std::move(frame), mayBeItsOwn ? waitAfter(now) : waitItsTimeAfter(now),
                 true);
        // Should it end the exposure, its own may still come.
        heldMayBeEarlier_ = mayBeItsOwn;
        return;
    }
    if (!busySeen_) {
        decided.why = Held::beforeBusy;
    } else if (tooEarly(now)) {
        decided.why = Held::early;
    } else {
        take(decided, std::move(frame));
        return;
    }
    if (abortWaited) {
        // Asked to abort, the device sent what it had: the exposure ends
        // without it, as its abort would have ended it.
        decided.verdict = Verdict::aborted;
        decided.log = Log::aborted;
        abortedFrameDue_ = false;
        finish(End::frame);
        return;
    }
    // No earlier exposure is owed: this one is most likely the exposure's
    // own, though a server may push frames of its own accord or send one
    // twice. Its own frame, should it still come, comes once its time has
    // passed: it is waited for only a little longer than that.
    decided.tell = !std::exchange(toldOwn_, true);
    const std::optional<int64_t> ownBegan = frame.header.began;
    holdBack(decided, std::move(frame), waitAfter(now), false);
    // Should it end the exposure, it was most likely its own.
    if (!mayQueue_) {
        heldOwnBegan_ = ownBegan;
    }
}

bool INDIFrameRule::byHeader(Clock::TimePoint now, INDIFrame& frame, Frame& decided) {
    if (!frame.header.began || !clock_.known()) {
        return false;
    }
    const int64_t tolerance = clock_.tolerance();
    // When it began on our clock, at the device's usual start latency.
    const int64_t start = *frame.header.began - clock_.lead();
    // It cannot have begun later than it came, less half its exposure (a
    // timer may end early, by a little) unless an abort asked since may have
    // cut it short: a header that says so finds the clock off.
    const bool cutShort = lastAbort_ && microsOf(*lastAbort_) >= start - tolerance;
    const int64_t exposed = cutShort ? 0 : microsOf(frame.header.seconds.value_or(0) / 2);
    if (start - tolerance > microsOf(now) - exposed) {
        return false;
    }
    const int64_t sinceRequest = start - microsOf(requestedAt_);
    decided.verdict = Verdict::held;
    if (sinceRequest < -tolerance) {
        // Begun before the exposure was asked for: an earlier exposure's,
        // most likely one that is owed.
        const auto owed = owedThatBegan(start, tolerance);
        if (!owed) {
            matchedTo_ = requestedAt_;
        } else if (!owed_.all()[*owed].mayQueue) {
            matchedTo_ = owed_.all()[*owed].requestedAt;
        }
        if (owed) {
            frameOwedCame(*owed);
        }
        decided.why = Held::begunBefore;
        decided.beganBefore = static_cast<double>(-sinceRequest) / 1e6;
        if (!std::exchange(loggedBegunBefore_, true)) {
            decided.log = Log::begunBefore;
        }
        holdBack(decided, std::move(frame), waitItsTimeAfter(now), true, decided.beganBefore,
                 !owed);
        return true;
    }
    if (const auto owed = owedThatBegan(start, tolerance)) {
        // Begun after the request, but an earlier exposure may have begun
        // then too: the next frame, if it comes, is the later of the two.
        heldAsOwed(*owed, decided);
        holdBack(decided, std::move(frame), waitItsTimeAfter(now), true);
        return true;
    }
    // Its own, begun after it was asked for: at once.
    clock_.confirmed();
    take(decided, std::move(frame));
    return true;
}

void INDIFrameRule::take(Frame& decided, INDIFrame frame) {
    decided.verdict = Verdict::taken;
    decided.frame = std::move(frame);
    // A request the device may have queued behind an earlier one tells
    // nothing of its clock.
    if (!mayQueue_) {
        matchedTo_ = requestedAt_;
    }
    abortedFrameDue_ = false;
    finish(End::frame);
}

std::optional<size_t> INDIFrameRule::owedThatCame(Clock::TimePoint now) const {
    const auto& all = owed_.all();
    const bool onlyLate = std::all_of(all.begin(), all.end(), [](const auto& owed) {
        return owed.why == INDIOwedFrames::Why::late;
    });
    if (all.empty() || (onlyLate && !tooEarly(now))) {
        return std::nullopt;
    }
    return 0;
}

std::optional<size_t> INDIFrameRule::owedThatBegan(int64_t start, int64_t tolerance) const {
    const auto& all = owed_.all();
    for (size_t index = 0; index < all.size(); ++index) {
        if (all[index].why == INDIOwedFrames::Why::late) {
            continue;
        }
        const int64_t sinceRequest = start - microsOf(all[index].requestedAt);
        if (sinceRequest >= -tolerance && (sinceRequest <= tolerance || all[index].mayQueue)) {
            return index;
        }
    }
    return std::nullopt;
}

void INDIFrameRule::holdBack(Frame& decided, INDIFrame frame, Clock::TimePoint until, bool putOff,
                             std::optional<double> beganBefore, bool unowed) {
    if (beganBefore && held_ && !heldBeganBefore_) {
        // One that may be the exposure's own is kept, and its wait.
        return;
    }
    held_ = std::move(frame);
    heldBeganBefore_ = beganBefore;
    heldUnowed_ = unowed;
    heldOwnBegan_.reset();
    heldMayBeEarlier_ = false;
    until = std::min(until, runOut());
    if (until < deadline_ || (putOff && until > deadline_)) {
        deadline_ = until;
        decided.exposure = exposure_;
        decided.waitUntil = until;
    }
}

bool INDIFrameRule::tooEarly(Clock::TimePoint now) const {
    // The timers of a server and its driver may end an exposure a little
    // early; the time asked bounds one whose time no answer told.
    const double seconds = exposes_.value_or(seconds_);
    const double tolerance = std::max(earlySeconds, seconds * earlyShare);
    return now < dueTime(requestedAt_, secondsToDuration(seconds - tolerance));
}

Clock::TimePoint INDIFrameRule::waitAfter(Clock::TimePoint now) const {
    return dueTime(std::max(now, dueTime(requestedAt_, secondsToDuration(seconds_))),
                   secondsToDuration(afterDropMargin));
}

Clock::TimePoint INDIFrameRule::waitItsTimeAfter(Clock::TimePoint now) const {
    return dueTime(now, secondsToDuration(seconds_ + afterDropMargin));
}

INDIFrameRule::Log INDIFrameRule::droppedLog() {
    return std::exchange(abortedFrameDue_, false) ? Log::aborted : strayLog();
}

INDIFrameRule::Log INDIFrameRule::strayLog() {
    return std::exchange(strayLogged_, true) ? Log::none : Log::stray;
}

bool INDIFrameRule::abortAnswered(bool failed, bool endsHere) {
    const auto answer = aborts_.answered();
    if (answer.abort != 0) {
        // The device could not abort an exposure a start ended, and runs it
        // on; or it could, and only a read-out under way or a queued run of
        // it may still send the frame.
        owed_.abortAnswered(answer.abort, failed);
    }
    if (!answer.endsExposure || !endsHere || !exposing_) {
        return false;
    }
    auto owed = owedNow(INDIOwedFrames::Why::aborting);
    owed.abortedAfterItsTime = afterItsTime(abortedAt_.value_or(requestedAt_));
    if (const auto left = INDIOwedFrames::afterAbort(owed, failed)) {
        owed_.add(*left);
    }
    return finish(End::other);
}

bool INDIFrameRule::abortLapsed(uint64_t abort, bool endsHere) {
    const bool exposures = aborts_.lapsed(abort);
    owed_.abortsLapsed(abort);
    return exposures && endsHere && finish(End::other);
}

INDIFrameRule::Overdue INDIFrameRule::overdue(uint64_t exposure, Clock::TimePoint deadline) {
    Overdue overdue;
    if (exposure != exposure_ || !deadlineCounts_ || !exposing_ || deadline != deadline_) {
        return overdue;
    }
    // No other frame came in time: the one held back, if any, is its own.
    if (held_ && heldBeganBefore_) {
        overdue.beganBefore = heldBeganBefore_;
        if (heldUnowed_) {
            // Nothing owed can have made it either: the clock may be off.
            clock_.doubted();
        }
    }
    if (held_ && heldOwnBegan_) {
        clock_.sample(*heldOwnBegan_, microsOf(requestedAt_));
    }
    const bool late = held_ && heldMayBeEarlier_;
    overdue.held = std::exchange(held_, std::nullopt);
    // One that may have been an earlier exposure's leaves those still owed,
    // and the exposure's own may come late.
    overdue.ends = finish(late ? End::frameMaybeEarlier : overdue.held ? End::frame : End::other);
    if (late) {
        owed_.add(owedNow(INDIOwedFrames::Why::late));
    }
    return overdue;
}

bool INDIFrameRule::letGo() {
    aborts_.cancel();
    owed_.clear();
    abortedFrameDue_ = false;
    return finish(End::other);
}

bool INDIFrameRule::finish(End end) {
    if (!exposing_) {
        return false;
    }
    exposing_ = false;
    deadlineCounts_ = false;
    localUpload_ = false;
    held_.reset();
    heldBeganBefore_.reset();
    heldUnowed_ = false;
    heldOwnBegan_.reset();
    heldMayBeEarlier_ = false;
    if (end != End::other && aborts_.exposureAbort() != 0) {
        // Its frame came: the abort asked for it is owed no more.
        aborts_.lapsed(aborts_.exposureAbort());
    }
    if (end == End::frame) {
        // Nor is any earlier frame: the device sends them in the order it
        // exposed them.
        owedNoMore();
    }
    return true;
}

Clock::TimePoint INDIFrameRule::runOut() const {
    return dueTime(requestedAt_, secondsToDuration(seconds_ + margin));
}

INDIOwedFrames::Owed INDIFrameRule::owedNow(INDIOwedFrames::Why why) const {
    INDIOwedFrames::Owed owed;
    owed.why = why;
    owed.requestedAt = requestedAt_;
    owed.seconds = seconds_;
    owed.mayQueue = mayQueue_;
    owed.until = runOut();
    return owed;
}

bool INDIFrameRule::afterItsTime(Clock::TimePoint abortedAt) const {
    const double tolerance = std::max(earlySeconds, seconds_ * earlyShare);
    return abortedAt >= dueTime(requestedAt_, secondsToDuration(seconds_ - tolerance));
}

void INDIFrameRule::frameOwedCame(size_t index) {
    const auto owed = owed_.take(index);
    if (owed.why == INDIOwedFrames::Why::aborting) {
        aborts_.lapsed(owed.abort);
        owed_.abortsLapsed(owed.abort);
    }
    if (owed.why != INDIOwedFrames::Why::late) {
        // The device runs on what it was asked before: an exposure that
        // ended with a frame held back while this one was owed took an
        // earlier one's, and its own comes after.
        owed_.lateOnesRun();
    }
}

void INDIFrameRule::heldAsOwed(size_t index, Frame& decided) {
    const auto why = owed_.all()[index].why;
    decided.why = why == INDIOwedFrames::Why::readOut    ? Held::readOut
                  : why == INDIOwedFrames::Why::aborting ? Held::aborting
                                                         : Held::ranOn;
    frameOwedCame(index);
    decided.tell = !std::exchange(toldEarlier_, true);
}

void INDIFrameRule::owedNoMore() {
    while (!owed_.empty()) {
        frameOwedCame(0);
    }
}
