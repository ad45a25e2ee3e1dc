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

int64_t microsOf(Clock::TimePoint time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

int64_t microsOf(double seconds) {
    return std::llround(secondsOf(seconds) * 1e6);
}

double secondsBetween(Clock::TimePoint from, Clock::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

constexpr size_t kOwedKept = 8;
constexpr size_t kLatenessKept = 9;

}  // namespace

INDIFrameRule::Begun INDIFrameRule::begin(Clock::TimePoint now, double seconds, bool localUpload,
                                          bool canAbort) {
    Begun begun;
    begun.replaced = endForStart(now, canAbort);
    expire(now);
    // The device may queue what it is asked while an earlier one is owed.
    begunBy_ = owed_.empty() ? std::optional(now) : std::nullopt;
    exposing_ = true;
    localUpload_ = localUpload;
    requestedAt_ = now;
    seconds_ = secondsOf(seconds);
    ends_.reset();
    deadline_ = runOut();
    abortedAt_.reset();
    told_ = false;
    strayLogged_ = false;
    aborts_.exposureBegan();
    begun.exposure = ++exposure_;
    begun.deadline = deadline_;
    return begun;
}

INDIFrameRule::Ended INDIFrameRule::endForStart(Clock::TimePoint now, bool canAbort) {
    if (!exposing_) {
        return {};
    }
    Ended ended{true, 0};
    if (canAbort) {
        // Its frame may come until the device has answered the abort.
        ended.abort = aborts_.asked(true);
        if (!abortedAt_) {
            abortedAt_ = now;
        }
        owe(Owes::aborting, aborts_.exposureAbort());
    } else {
        owe(Owes::ranOn);
    }
    finish(End::other);
    return ended;
}

INDIFrameRule::Ended INDIFrameRule::abortAsked(Clock::TimePoint now, bool canAbort, bool endsHere) {
    Ended ended;
    if (exposing_ && !abortedAt_) {
        abortedAt_ = now;
    }
    if (canAbort) {
        ended.abort = aborts_.asked(exposing_);
    } else if (endsHere && exposing_) {
        owe(Owes::ranOn);
        ended.ended = finish(End::other);
    }
    return ended;
}

void INDIFrameRule::busy(Clock::TimePoint now, double seconds) {
    if (!exposing_) {
        return;
    }
    // The device counts down to the end of what it exposes. While an earlier
    // exposure is owed, that may be that one's: the time asked stands.
    expire(now);
    if (owed_.empty()) {
        ends_ = dueTime(now, secondsToDuration(secondsOf(seconds)));
    } else if (!ends_) {
        ends_ = dueTime(requestedAt_, secondsToDuration(seconds_));
    }
}

INDIFrameRule::Frame INDIFrameRule::frame(Clock::TimePoint now, bool uploadedFile,
                                          INDIFrame frame) {
    Frame decided;
    expire(now);
    if (!mayTake(uploadedFile)) {
        // The oldest owed exposure's, when one is; a file in the upload folder
        // for an exposure that asked for a BLOB is nobody's else.
        if (!owed_.empty()) {
            owedCame(now, 0);
        }
        decided.log = exposing_ ? strayLog() : droppedLog();
        return decided;
    }
    decided.after = secondsBetween(requestedAt_, now);
    decided.seconds = seconds_;
    decided.verdict = Verdict::held;
    const Match match = byHeader(now, frame);
    // Only a frame surely its request's teaches the clock; any other may
    // confirm it.
    const bool sample =
        match.kind != Match::off && frame.header.began &&
        !clock_.confirm(*frame.header.began, microsOf(requestedAt_), microsOf(exposes()));
    switch (match.kind) {
        case Match::own:
            if (!abortedAt_) {
                take(now, decided, std::move(frame), sample);
            } else {
                // Asked to abort, it may have been cut short.
                byMessages(now, std::move(frame), decided, true, sample);
            }
            break;
        case Match::owed:
            holdAsOwed(now, match.index, std::move(frame), decided, std::nullopt);
            break;
        case Match::earlier:
            holdAsOwed(now, match.index, std::move(frame), decided, match.beganBefore);
            break;
        case Match::none:
        case Match::off:
            byMessages(now, std::move(frame), decided, false, sample);
            break;
    }
    return decided;
}

INDIFrameRule::Match INDIFrameRule::byHeader(Clock::TimePoint now, const INDIFrame& frame) {
    Match match;
    if (!frame.header.began || !clock_.trusted()) {
        return match;
    }
    const int64_t tolerance = clock_.tolerance();
    const int64_t start = clock_.ours(*frame.header.began);
    const int64_t sinceRequest = start - microsOf(requestedAt_);
    if (start - tolerance > microsOf(now)) {
        match.kind = Match::off;
    } else if (sinceRequest >= -tolerance) {
        match.kind = Match::own;
        for (size_t index = 0; index < owed_.size(); ++index) {
            const Owed& owed = owed_[index];
            const int64_t since = start - microsOf(owed.requestedAt);
            // Begun at its usual start, or as late as the device began it.
            const auto begunBy = owed.begunBy.value_or(owed.requestedAt);
            const bool queued = index == 0 && !owed.begunBy && owed.why != Owes::readOut;
            if (since >= -tolerance && (start - microsOf(begunBy) <= tolerance || queued)) {
                match = {Match::owed, index};
                break;
            }
        }
    } else if (sinceRequest < -2 * tolerance) {
        match.kind = Match::off;
        for (size_t index = 0; index < owed_.size(); ++index) {
            if (start >= microsOf(owed_[index].requestedAt) - tolerance) {
                match = {Match::earlier, index, static_cast<double>(-sinceRequest) / 1e6};
                break;
            }
        }
    }
    if (match.kind == Match::off) {
        clock_.distrust();
    }
    return match;
}

void INDIFrameRule::byMessages(Clock::TimePoint now, INDIFrame frame, Frame& decided,
                               bool ownByHeader, bool sample) {
    const auto owed = ownByHeader ? std::nullopt : owedThatCame(now);
    if (owed) {
        holdAsOwed(now, *owed, std::move(frame), decided, std::nullopt);
    } else if (ends_ && !tooEarly(now)) {
        take(now, decided, std::move(frame), sample);
    } else if (abortedAt_) {
        decided.verdict = Verdict::aborted;
        decided.log = Log::aborted;
        abortedAt_.reset();
        finish(End::frame);
    } else {
        decided.why = ends_ ? Held::early : Held::beforeBusy;
        holdBack(decided, std::move(frame), waitAfter(now, false), false, std::nullopt,
                 std::nullopt);
    }
}

std::optional<size_t> INDIFrameRule::owedThatCame(Clock::TimePoint now) const {
    std::optional<size_t> oldest;
    bool onlyLate = true;
    for (size_t index = 0; index < owed_.size(); ++index) {
        // A read-out's frame would have come by then, as the device goes.
        if (owed_[index].why == Owes::readOut && now > *owed_[index].readOutDue) {
            continue;
        }
        oldest = oldest.value_or(index);
        onlyLate = onlyLate && owed_[index].why == Owes::late;
    }
    return oldest && onlyLate && !tooEarly(now) ? std::nullopt : oldest;
}

void INDIFrameRule::take(Clock::TimePoint now, Frame& decided, INDIFrame frame, bool sample) {
    // Only a request sent while none was owed tells how long the device takes.
    const bool alone = begunBy_ == requestedAt_;
    if (alone) {
        lateness_.push_back(std::max(0.0, secondsBetween(ends(), now)));
        if (lateness_.size() > kLatenessKept) {
            lateness_.pop_front();
        }
    }
    if (sample && alone) {
        clock_.sample(*frame.header.began, microsOf(requestedAt_), microsOf(exposes()));
    }
    decided.verdict = Verdict::taken;
    decided.frame = std::move(frame);
    abortedAt_.reset();
    finish(End::frame);
}

void INDIFrameRule::holdAsOwed(Clock::TimePoint now, size_t index, INDIFrame frame, Frame& decided,
                               std::optional<double> beganBefore) {
    const Owes why = owed_[index].why;
    decided.why = beganBefore             ? Held::begunBefore
                  : why == Owes::readOut  ? Held::readOut
                  : why == Owes::aborting ? Held::aborting
                                          : Held::ranOn;
    if (beganBefore) {
        decided.beganBefore = *beganBefore;
    }
    owedCame(now, index);
    // One that came before the exposure could have ended is not its own,
    // which comes its time later; one that came later may be its own.
    // Nor is it while the device may run on another owed one first.
    const bool early = tooEarly(now);
    const auto until = std::max(waitAfter(now, early), nextRunOnDue(now).value_or(now));
    holdBack(decided, std::move(frame), until, true, beganBefore,
             early ? std::nullopt : std::optional(now));
}

void INDIFrameRule::holdBack(Frame& decided, INDIFrame frame, Clock::TimePoint until, bool putOff,
                             std::optional<double> beganBefore,
                             std::optional<Clock::TimePoint> maybeEarlier) {
    held_ = HeldFrame{std::move(frame), beganBefore, maybeEarlier};
    until = std::min(until, runOut());
    if (until < deadline_ || (putOff && until > deadline_)) {
        deadline_ = until;
        decided.exposure = exposure_;
        decided.waitUntil = until;
    }
    if (beganBefore) {
        decided.log = Log::begunBefore;
    } else {
        decided.tell = !std::exchange(told_, true);
    }
}

Clock::TimePoint INDIFrameRule::waitAfter(Clock::TimePoint now, bool itsTimeMore) const {
    const auto from = itsTimeMore
                          ? dueTime(now, secondsToDuration(seconds_))
                          : std::max(now, dueTime(requestedAt_, secondsToDuration(seconds_)));
    return dueTime(from, secondsToDuration(afterDropMargin));
}

bool INDIFrameRule::tooEarly(Clock::TimePoint now) const {
    // Timers may end an exposure a little early.
    const double seconds = exposes();
    const double tolerance = std::max(earlySeconds, seconds * earlyShare);
    return now < dueTime(requestedAt_, secondsToDuration(seconds - tolerance));
}

double INDIFrameRule::exposes() const {
    return std::min(seconds_, std::max(0.0, secondsBetween(requestedAt_, ends())));
}

Clock::TimePoint INDIFrameRule::ends() const {
    return ends_.value_or(dueTime(requestedAt_, secondsToDuration(seconds_)));
}

std::optional<Clock::TimePoint> INDIFrameRule::nextRunOnDue(Clock::TimePoint came) const {
    const auto next = std::find_if(owed_.begin(), owed_.end(),
                                   [](const Owed& owed) { return owed.why == Owes::ranOn; });
    if (next == owed_.end()) {
        return std::nullopt;
    }
    return dueTime(came, secondsToDuration(next->seconds + afterDropMargin));
}

Clock::TimePoint INDIFrameRule::runOut() const {
    return dueTime(requestedAt_, secondsToDuration(seconds_ + margin));
}

INDIFrameRule::Log INDIFrameRule::droppedLog() {
    if (abortedAt_) {
        abortedAt_.reset();
        return Log::aborted;
    }
    return strayLog();
}

INDIFrameRule::Log INDIFrameRule::strayLog() {
    return std::exchange(strayLogged_, true) ? Log::none : Log::stray;
}

bool INDIFrameRule::abortAnswered(Clock::TimePoint now, bool failed, bool endsHere) {
    const auto answer = aborts_.answered();
    const bool ends = answer.endsExposure && endsHere && exposing_;
    if (ends) {
        owe(Owes::aborting, answer.abort);
        finish(End::other);
    }
    // A device that could not abort runs the exposure on; one that could
    // stopped it, but a read-out under way sends its frame soon.
    const auto it = std::find_if(owed_.begin(), owed_.end(), [&](const Owed& owed) {
        return owed.why == Owes::aborting && owed.abort == answer.abort;
    });
    if (answer.abort != 0 && it != owed_.end()) {
        if (failed || it->readOutDue) {
            it->why = failed ? Owes::ranOn : Owes::readOut;
            if (!failed) {
                it->until = dueTime(now, secondsToDuration(afterDropMargin));
                it->readOutDue = std::min(it->until, dueTime(std::max(now, *it->readOutDue),
                                                             secondsToDuration(readOutMargin)));
            }
            it->abort = 0;
        } else {
            owed_.erase(it);
        }
    }
    return ends;
}

bool INDIFrameRule::abortLapsed(uint64_t abort, bool endsHere) {
    const bool exposures = aborts_.lapsed(abort);
    std::erase_if(
        owed_, [&](const Owed& owed) { return owed.why == Owes::aborting && owed.abort <= abort; });
    return exposures && endsHere && finish(End::other);
}

INDIFrameRule::Overdue INDIFrameRule::overdue(uint64_t exposure, Clock::TimePoint deadline) {
    Overdue overdue;
    if (exposure != exposure_ || !exposing_ || abortedAt_ || deadline != deadline_) {
        return overdue;
    }
    // No other frame came in time: the one held back, if any, is its own.
    const auto late = held_ ? held_->maybeEarlier : std::nullopt;
    if (held_) {
        withoutBusy_ = withoutBusy_ || !ends_;
        overdue.beganBefore = held_->beganBefore;
        overdue.held = std::move(held_->frame);
    }
    overdue.ends = finish(late ? End::frameMaybeEarlier : overdue.held ? End::frame : End::other);
    if (late) {
        // Frames come in the order exposed: had the device run on those
        // still owed, the next one's would have come by now. It did not.
        if (const auto next = nextRunOnDue(*late); next && *next <= deadline) {
            std::erase_if(owed_, [](const Owed& owed) { return owed.why == Owes::ranOn; });
        }
        // It may have taken an earlier exposure's: its own may still come.
        owe(Owes::late);
    }
    return overdue;
}

bool INDIFrameRule::letGo() {
    aborts_.cancel();
    owed_.clear();
    abortedAt_.reset();
    return finish(End::other);
}

bool INDIFrameRule::finish(End end) {
    if (!exposing_) {
        return false;
    }
    exposing_ = false;
    localUpload_ = false;
    held_.reset();
    if (end != End::other && aborts_.exposureAbort() != 0) {
        // Its frame came: the abort asked for it is waited for no more.
        aborts_.lapsed(aborts_.exposureAbort());
    }
    if (end == End::frame && !owed_.empty()) {
        owedCame(Clock::TimePoint{}, owed_.size() - 1);
    }
    return true;
}

void INDIFrameRule::expire(Clock::TimePoint now) {
    std::erase_if(
        owed_, [&](const Owed& owed) { return owed.why != Owes::aborting && now >= owed.until; });
}

void INDIFrameRule::owe(Owes why, uint64_t abort) {
    std::optional<Clock::TimePoint> readOutDue;
    // A device answers Busy as it begins: without an answer since the
    // request, it had not begun (unless it has shown it may not answer).
    if (abortedAt_ && (ends_ || withoutBusy_) && *abortedAt_ >= ends()) {
        // Its read-out may be under way: over by the time the device's frames
        // come after theirs, as that varies, once several have shown it and
        // unless it was past that already; else in 5 s.
        readOutDue = dueTime(*abortedAt_, secondsToDuration(afterDropMargin));
        if (lateness_.size() >= INDIDeviceClock::several) {
            const auto [least, most] = std::minmax_element(lateness_.begin(), lateness_.end());
            const auto due = dueTime(ends(), secondsToDuration(2 * *most - *least));
            if (*abortedAt_ < due) {
                readOutDue = due;
            }
        }
    }
    owed_.push_back({why, requestedAt_, seconds_, runOut(), abort, readOutDue, begunBy_});
    if (owed_.size() > kOwedKept) {
        owed_.pop_front();
    }
}

void INDIFrameRule::owedCame(Clock::TimePoint now, size_t index) {
    const Owes why = owed_[index].why;
    for (size_t done = 0; done <= index; ++done) {
        if (owed_.front().why == Owes::aborting) {
            // Done with it: the device may leave its abort unanswered.
            aborts_.lapsed(owed_.front().abort);
        }
        owed_.pop_front();
    }
    // What the device queued behind it began by now, if at all.
    auto& next = owed_.empty() ? begunBy_ : owed_.front().begunBy;
    if (!next && (exposing_ || !owed_.empty())) {
        next = now;
    }
    if (why == Owes::ranOn || why == Owes::aborting) {
        // The device runs on what it was asked before: one that took a frame
        // held back while this one was owed took an earlier one's. (A read-out
        // under way when it was aborted is a guess, and proves nothing.)
        for (Owed& owed : owed_) {
            if (owed.why == Owes::late) {
                owed.why = Owes::ranOn;
            }
        }
    }
}
