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

}  // namespace

INDIFrameRule::Begun INDIFrameRule::begin(Clock::TimePoint now, double seconds, bool localUpload,
                                          bool canAbort) {
    Begun begun;
    begun.replaced = endForStart(canAbort);
    exposing_ = true;
    deadlineCounts_ = true;
    localUpload_ = localUpload;
    requestedAt_ = now;
    seconds_ = secondsOf(seconds);
    deadline_ = runOut();
    busySeen_ = false;
    exposes_.reset();
    toldEarlier_ = false;
    toldOwn_ = false;
    abortedFrameDue_ = false;
    strayLogged_ = false;
    aborts_.exposureBegan();
    begun.exposure = ++exposure_;
    begun.deadline = deadline_;
    return begun;
}

INDIFrameRule::Ended INDIFrameRule::endForStart(bool canAbort) {
    Ended ended;
    if (!exposing_) {
        return ended;
    }
    ended.ended = true;
    if (canAbort) {
        // Its countdown and frame are its own until the device has answered
        // the abort (asked now, or already).
        ended.abort = aborts_.asked(true);
        aborts_.busyAfter(ended.abort != 0 ? ended.abort : aborts_.exposureAbort());
        abortedRunOut_ = runOut();
        finish(End::replaced);
    } else {
        finish(End::ranOn);
    }
    return ended;
}

INDIFrameRule::Ended INDIFrameRule::abortAsked(bool canAbort, bool endsHere) {
    Ended ended;
    // Not overdue after an abort: the server's answer to it, its frame or the
    // abort's own deadline ends it.
    deadlineCounts_ = false;
    if (exposing_) {
        abortedFrameDue_ = true;
    }
    if (canAbort) {
        ended.abort = aborts_.asked(exposing_);
    } else if (endsHere) {
        ended.ended = finish(End::ranOn);
    }
    return ended;
}

void INDIFrameRule::busy(Clock::TimePoint now, double seconds) {
    if (!exposing_) {
        return;
    }
    if (earlierOwes(now)) {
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
                                          INDIFrameFile file) {
    Frame frame;
    // The next frame that comes is taken as an earlier exposure's while one
    // owes it: one the device may run on, or one whose abort it has not
    // answered (done with it, the device may leave that abort unanswered: it
    // is owed no more).
    const bool ranOn = earlierRuns(now);
    const bool abortUnanswered = !ranOn && !aborts_.busyCounts();
    if (ranOn) {
        --ranOn_;
    } else if (abortUnanswered) {
        aborts_.abortedFrameCame();
    }
    if (!exposing_) {
        frame.log = droppedLog();
        return frame;
    }
    if (!ranOn && uploadedFile && !localUpload_) {
        // A file in the upload folder for an exposure that asked for a BLOB.
        frame.log = strayLog();
        return frame;
    }
    if (ranOn || abortUnanswered) {
        // A device that read the request while it still exposed the earlier
        // exposure takes it up now: its frame comes the exposure's time later.
        frame.verdict = ranOn ? Verdict::ranOn : Verdict::abortUnanswered;
        frame.tell = !std::exchange(toldEarlier_, true);
        holdBack(frame, std::move(file),
                 dueTime(now, secondsToDuration(seconds_ + afterDropMargin)), true);
        return frame;
    }
    if (!busySeen_) {
        frame.verdict = Verdict::beforeBusy;
    } else {
        // The timers of a server and its driver may end an exposure a little
        // early; the time asked bounds one whose time no answer told.
        const double seconds = exposes_.value_or(seconds_);
        const double tolerance = std::max(earlySeconds, seconds * earlyShare);
        const auto end = dueTime(requestedAt_, secondsToDuration(seconds));
        if (now < dueTime(requestedAt_, secondsToDuration(seconds - tolerance))) {
            frame.verdict = Verdict::early;
            frame.early = std::chrono::duration<double>(end - now).count();
        } else {
            frame.verdict = Verdict::taken;
            frame.file = std::move(file);
            abortedFrameDue_ = false;
            finish(End::frame);
            return frame;
        }
    }
    if (aborts_.exposureAbort() != 0) {
        // Asked to abort, the device sent what it had: the exposure ends
        // without it, as its abort would have ended it.
        frame.verdict = Verdict::aborted;
        frame.log = Log::aborted;
        abortedFrameDue_ = false;
        finish(End::frame);
        return frame;
    }
    // No earlier exposure owes a frame: this one is most likely the
    // exposure's own, though a server may push frames of its own accord or
    // send one twice. Its own frame, should it still come, comes once its
    // time has passed: it is waited for only a little longer than that.
    frame.tell = !std::exchange(toldOwn_, true);
    holdBack(frame, std::move(file),
             dueTime(std::max(now, dueTime(requestedAt_, secondsToDuration(seconds_))),
                     secondsToDuration(afterDropMargin)),
             false);
    return frame;
}

void INDIFrameRule::holdBack(Frame& frame, INDIFrameFile file, Clock::TimePoint until,
                             bool putOff) {
    file.keep();
    held_ = std::move(file);
    until = std::min(until, runOut());
    if (until < deadline_ || (putOff && until > deadline_)) {
        deadline_ = until;
        frame.exposure = exposure_;
        frame.waitUntil = until;
    }
}

INDIFrameRule::Log INDIFrameRule::droppedLog() {
    return std::exchange(abortedFrameDue_, false) ? Log::aborted : strayLog();
}

INDIFrameRule::Log INDIFrameRule::strayLog() {
    return std::exchange(strayLogged_, true) ? Log::none : Log::stray;
}

bool INDIFrameRule::abortAnswered(bool failed, bool endsHere) {
    const bool owedBefore = !aborts_.busyCounts();
    const bool ends = aborts_.answered();
    if (failed && owedBefore && aborts_.busyCounts()) {
        // The device could not abort the exposure a start ended: it runs it
        // on, and its frame is still to come.
        ranOnUntil(abortedRunOut_);
    }
    if (!ends || !endsHere) {
        return false;
    }
    return finish(failed ? End::ranOn : End::answer);
}

bool INDIFrameRule::abortLapsed(uint64_t abort, bool endsHere) {
    return aborts_.lapsed(abort) && endsHere && finish(End::other);
}

INDIFrameRule::Overdue INDIFrameRule::overdue(uint64_t exposure, Clock::TimePoint deadline) {
    Overdue overdue;
    if (exposure != exposure_ || !deadlineCounts_ || !exposing_ || deadline != deadline_) {
        return overdue;
    }
    // No other frame came in time: the one held back, if any, is its own.
    overdue.held = std::exchange(held_, std::nullopt);
    overdue.ends = finish(overdue.held ? End::frame : End::other);
    return overdue;
}

bool INDIFrameRule::letGo() {
    aborts_.cancel();
    ranOn_ = 0;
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
    if (end == End::ranOn) {
        // The device may run it on, and its frame comes by its deadline or not at all.
        ranOnUntil(runOut());
    } else if (end == End::frame && aborts_.exposureAbort() != 0) {
        // Its frame came: the abort asked for it is owed no more.
        aborts_.lapsed(aborts_.exposureAbort());
    }
    return true;
}

Clock::TimePoint INDIFrameRule::runOut() const {
    return dueTime(requestedAt_, secondsToDuration(seconds_ + margin));
}

void INDIFrameRule::ranOnUntil(Clock::TimePoint until) {
    ranOnUntil_ = ranOn_ == 0 ? until : std::max(ranOnUntil_, until);
    ++ranOn_;
}

bool INDIFrameRule::earlierRuns(Clock::TimePoint now) {
    if (ranOn_ > 0 && now >= ranOnUntil_) {
        ranOn_ = 0;
    }
    return ranOn_ > 0;
}

bool INDIFrameRule::earlierOwes(Clock::TimePoint now) {
    return earlierRuns(now) || !aborts_.busyCounts();
}
