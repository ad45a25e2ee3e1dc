#pragma once

#include <cstdint>
#include <optional>

#include "indi/devices/INDIAbortAnswers.h"
#include "indi/devices/INDIDeviceClock.h"
#include "indi/devices/INDIFrame.h"
#include "indi/devices/INDIOwedFrames.h"
#include "support/Clock.h"

// Which frame, which "CCD_EXPOSURE" Busy answer and which abort answer of an
// INDI camera's server belong to which exposure, and when the exposure in
// flight ends: each of them meets one decision here, and the exposure in
// flight ends in one place (finish).
//
// A frame by its header. Frames of drivers on INDI's CCD base class say when
// their exposure began (DATE-OBS, by the device's clock) and for how long
// (EXPTIME); the rule knows when each request was sent, and learns how far the
// device's clock is off ours from the frames themselves (INDIDeviceClock.h),
// from the DATE-OBS of each frame whose request is known and the time that
// request was sent: a frame taken at once, by its header or by the order of
// the messages below, or held back as most likely the exposure's own and
// taken; one its header matches to an earlier request; never one of an
// exposure asked for while an earlier one was owed, which the device may have
// begun late. Once it has, a frame whose exposure began before the exposure
// in flight was asked for (by more than the tolerance) is an earlier
// exposure's, whatever the messages around it: it never ends the exposure in
// flight at once. It is held back, untold (logged), and the exposure waits for
// its own frame for its time and 5 s after it, as a device that exposes the
// requests one after the other sends the new one's that much later; should
// none come (a device that never ran the request), the frame ends it after
// all, told as what it is. A frame that began after the exposure was asked for
// is its own and ends it at once, with no Busy answer needed and no wait,
// unless an earlier exposure that may still send its frame could have begun
// then too (at its own usual start, or later when it was asked for while an
// earlier one was owed, and the device may have queued it): then it is held
// back as that one's may be, for its time and 5 s, and the next frame decides,
// as a device sends its frames in the order it exposed them. A frame cannot
// have begun later than it came, less half its EXPTIME unless an abort since
// may have cut it short: a header that says so shows the clock off, and that
// frame, like one of an exposure asked to abort (which ends with whatever
// comes), is left to the messages. A clock set back shows as frames held back
// as earlier ones that end their exposure after all: after two in a row, the
// clock is learnt anew.
//
// A frame by the messages (without a header, or before the clock is known) is
// a guess. An exposure in flight takes it as its own once the server has put
// "CCD_EXPOSURE" in state Busy since the request, and no sooner than the time
// it exposes after the request was sent, less a tolerance for timers that end
// a little early (a tenth of that time, at least 20 ms). The time it exposes
// is the time asked, or less when the first Busy answer that is surely its own
// says less (a device whose longest exposure is shorter). While an earlier
// exposure may still send its frame (INDIOwedFrames.h: one the device may run
// on or have queued, one aborted during its read-out, one whose abort is
// unanswered), the next frame that comes is weighed as that one's, held back,
// and the exposure waits for another: after one that came before the exposure
// could have ended, which is not its own, for its time and 5 s (its own comes
// that much later); after one that came later, which may be its own, until
// 5 s after it. Should none come, the one held back was its own after all (a
// device that dropped the exposure it ran for the new request, or that
// stopped although it answered the abort in state Alert, or that discarded
// the read-out under way when it was aborted), and ends it. A Busy answer
// while an earlier exposure is owed may be that one's countdown, or the answer
// to the new request that a device reads while it still exposes: it counts as
// reported since the request, but its time does not; the time asked bounds the
// frame. While none is owed, a frame the rule does not take (it came before
// the server reported Busy since the request, or too early) is most likely
// the exposure's own, though a server may push frames of its own accord or
// send one twice: it is held back too, until 5 s after the exposure's time or
// after it, whichever is later.
//
// Without a header a wrong guess costs seconds, and does not last. An
// exposure that ends with a frame held back while an earlier one was owed may
// have taken that one's, and is owed in turn, as late (INDIOwedFrames.h): its
// own frame may still come. As the device took it up before the next request
// was sent, its frame comes sooner after that request than the next
// exposure's time can have run (by the wait, less the device's read-out), or
// after the frame of one owed before it (the device ran that one on): either
// way it is held back as the late one's, and the next exposure waits for its
// own. That is how the rule notices the shift; a frame that may be the next
// exposure's own is not held for it, so a device that restarts for each
// request waits once after each abort. A device whose read-out outlasts the
// wait is beyond this.
//
// A frame held back replaces the one held before (though one its header puts
// before the request never replaces one that may be the exposure's own), and
// goes when the exposure ends otherwise; no wait outlasts the exposure's first
// deadline, and once it was asked to abort, only the answer, its lapse or a
// frame ends it. The first frame held back that may be an earlier exposure's,
// and the first held back as most likely the exposure's own, are told (tell),
// as what is seen of them (when it came, and the earlier exposure that may
// still send its frame): a frame is told once, and never as whose it is
// unless its header says so.
//
// The frame of an exposure whose abort is waited for ends that wait: a device
// that sends the frame of a read-out under way, or what it has when it stops,
// may leave the abort unanswered, and its answer, should it come, ends
// nothing. One that the rule would not take ends the exposure without image,
// as its abort would have. After an abort, the first frame that comes while
// nothing is in flight is the aborted exposure's (logged as such).
//
// Not thread-safe: the owner guards it with the lock of its exposure state.
// Time points are the owner's clock's, passed in.
class INDIFrameRule {
  public:
    // Seconds a frame may take to arrive after its exposure time has passed.
    static constexpr double margin = 30;
    // ... and the seconds the exposure waits for another frame once one was
    // held back: after its time or after that frame, or after its time from
    // a frame whose header shows an earlier exposure's.
    static constexpr double afterDropMargin = 5;
    // How much sooner than its exposure can have ended a frame is taken: a
    // share of the exposure's time, and at least so many seconds.
    static constexpr double earlyShare = 0.1;
    static constexpr double earlySeconds = 0.02;

    // What a start or an abort did to the exposure in flight: ended it
    // (unreported yet), and the abort to ask the device for it (0: none).
    struct Ended {
        bool ended = false;
        uint64_t abort = 0;
    };

    // What became of a frame.
    enum class Verdict {
        // The exposure in flight's own: it ends with it (Frame::frame).
        taken,
        // No exposure in flight can have made it: dropped.
        stray,
        // The frame of the exposure in flight, which was asked to abort,
        // before it could have ended: the exposure ends without image.
        aborted,
        // Held back (Frame::why).
        held,
    };
    // Why a frame is held back.
    enum class Held {
        // Its header says it began before the exposure was asked for.
        begunBefore,
        // It may be an earlier exposure's: one the device may have run on (or
        // queued), one aborted during its read-out, one whose abort the
        // server has not answered.
        ranOn,
        readOut,
        aborting,
        // Most likely the exposure's own: it came before the server reported
        // Busy since the request, or too early.
        beforeBusy,
        early,
    };
    // What is logged of a frame dropped: the aborted exposure's (the one that
    // ends it, or the first while nothing is in flight after an abort), or
    // the first since the latest exposure began that no exposure asked for;
    // and the first held back by its header.
    enum class Log { none, aborted, stray, begunBefore };
    struct Frame {
        Verdict verdict = Verdict::stray;
        Held why = Held::beforeBusy;
        // The frame taken, to hand on.
        std::optional<INDIFrame> frame;
        // Seconds after the request it came, and the exposure's time asked.
        double after = 0;
        double seconds = 0;
        // Seconds before the request its header says it began (begunBefore).
        double beganBefore = 0;
        // The first frame held back that may be an earlier exposure's, and the
        // first held back as most likely its own, while the exposure is in
        // flight: told.
        bool tell = false;
        // The deadline of the exposure so numbered moved, to then.
        uint64_t exposure = 0;
        std::optional<Clock::TimePoint> waitUntil;
        Log log = Log::none;
    };

    // An exposure in flight, requested now for that many seconds (a value
    // that is no time runs none), whose frame comes as a file in the upload
    // folder when localUpload: its number, and what became of one that was
    // in flight (started meanwhile on another thread), as endForStart.
    struct Begun {
        uint64_t exposure = 0;
        Clock::TimePoint deadline{};
        Ended replaced;
    };
    Begun begin(Clock::TimePoint now, double seconds, bool localUpload, bool canAbort);
    // A start ends the exposure in flight, if any, which the device may still
    // run: one that can abort is asked to (unless it was already), and until
    // it answers, its countdown and frame are the ended exposure's; one that
    // cannot may run it on, and owes its frame.
    Ended endForStart(Clock::TimePoint now, bool canAbort);
    // An abort asked. A device that can abort is asked, and the abort waited
    // for when it is the first for the exposure in flight (its number; the
    // exposure's deadline counts no more); one that cannot has the exposure
    // end here at once when `endsHere`, and may run it on.
    Ended abortAsked(Clock::TimePoint now, bool canAbort, bool endsHere);

    // "CCD_EXPOSURE" in state Busy, showing that many seconds.
    void busy(Clock::TimePoint now, double seconds);
    // Whether a frame that comes now, in the upload folder or not, can be the
    // exposure in flight's: only such a frame is worth reading (frame decides
    // on the others without).
    bool mayTake(bool uploadedFile) const { return exposing_ && (!uploadedFile || localUpload_); }
    // A frame, as a BLOB or as a file in the upload folder, read when mayTake
    // said so. One held back is kept until the exposure ends; one dropped goes.
    Frame frame(Clock::TimePoint now, bool uploadedFile, INDIFrame frame);
    // The server answered an abort, in state Alert when `failed`: true when
    // that ends the exposure in flight, if `endsHere`. A device that says it
    // could not abort may run the exposure on, and its frame is owed.
    bool abortAnswered(bool failed, bool endsHere);
    // The abort so numbered has had its time: true when, unanswered, it ends
    // the exposure in flight it was asked for, if `endsHere`.
    bool abortLapsed(uint64_t abort, bool endsHere);
    // A deadline of the exposure so numbered (begin's, or a frame's
    // waitUntil) has come: it ends when it is still in flight and that
    // deadline is still its own and counts; with the frame held back, when
    // one was, which is its own (with the seconds before the request its
    // header says it began, when it said so).
    struct Overdue {
        bool ends = false;
        std::optional<INDIFrame> held;
        std::optional<double> beganBefore;
    };
    Overdue overdue(uint64_t exposure, Clock::TimePoint deadline);
    // Ends the exposure in flight for good (the device is let go): true when
    // one was in flight. Nothing earlier is owed any more.
    bool letGo();

    bool exposing() const { return exposing_; }
    uint64_t exposure() const { return exposure_; }

  private:
    // Ends the exposure in flight, with a frame (taken, held back, or one
    // after its abort: nothing earlier is owed any more), with one held back
    // that may have been an earlier exposure's (those stay owed), or
    // otherwise; false when none was. A frame held back goes with it.
    enum class End { frame, frameMaybeEarlier, other };
    bool finish(End end);
    // Ends the exposure in flight with the frame, its own.
    void take(Frame& decided, INDIFrame frame);
    // When the frame of the exposure in flight is due at the latest.
    Clock::TimePoint runOut() const;
    // The exposure in flight as an owed one, for that reason.
    INDIOwedFrames::Owed owedNow(INDIOwedFrames::Why why) const;
    // Whether an abort asked then came once the exposure in flight's time
    // had passed (less the early tolerance): its read-out may be under way.
    bool afterItsTime(Clock::TimePoint abortedAt) const;
    // The owed exposure at that index has sent its frame; all have (the
    // exposure in flight took its own). The abort of one a start ended is
    // waited for no more: done with it, the device may leave it unanswered.
    void frameOwedCame(size_t index);
    // A frame held back as the owed exposure's at that index: why, its
    // frame come, and told if it is the first such.
    void heldAsOwed(size_t index, Frame& decided);
    void owedNoMore();
    // Decides on a frame that can be the exposure in flight's: by its header
    // when it can, else by the order of the messages.
    void decide(Clock::TimePoint now, INDIFrame frame, Frame& decided);
    // Decides by the frame's header when the clock is known and the header
    // usable: false to leave it to the order of the messages.
    bool byHeader(Clock::TimePoint now, INDIFrame& frame, Frame& decided);
    // The owed exposure a frame that comes now, without a header to tell, is
    // weighed as: the oldest, unless all that are owed ended with a frame
    // held back (late) and the frame does not come too soon to be the
    // exposure in flight's.
    std::optional<size_t> owedThatCame(Clock::TimePoint now) const;
    // The oldest owed exposure that can have begun at that time (our
    // microseconds), counting the tolerance: at its usual start, or later
    // when it may have been queued.
    std::optional<size_t> owedThatBegan(int64_t start, int64_t tolerance) const;
    // Holds the frame back, in place of the one held before, and has the
    // exposure wait for another until then (no later than its deadline):
    // sooner than its deadline so far, or also later when `putOff`. One its
    // header puts before the request (beganBefore) does not replace one that
    // may be the exposure's own: it is dropped.
    void holdBack(Frame& decided, INDIFrame frame, Clock::TimePoint until, bool putOff,
                  std::optional<double> beganBefore = std::nullopt, bool unowed = false);
    // Whether a frame that comes now comes before the exposure in flight can
    // have ended, less the tolerance.
    bool tooEarly(Clock::TimePoint now) const;
    // Until when the exposure waits for another frame after one held back
    // now: after its time or after the frame; or its time after the frame.
    Clock::TimePoint waitAfter(Clock::TimePoint now) const;
    Clock::TimePoint waitItsTimeAfter(Clock::TimePoint now) const;
    // What to log of a frame dropped while nothing is in flight, and of one
    // no exposure asked for.
    Log droppedLog();
    Log strayLog();

    INDIAbortAnswers aborts_;
    INDIOwedFrames owed_;
    INDIDeviceClock clock_;
    // The request the frame being decided is matched to, where the match
    // is known: the exposure's own taken, one its header matches.
    std::optional<Clock::TimePoint> matchedTo_;
    // The latest exposure; whether it is in flight and its deadline counts.
    uint64_t exposure_ = 0;
    bool exposing_ = false;
    bool deadlineCounts_ = false;
    bool localUpload_ = false;
    // When it was requested, for how long; whether an earlier one was owed
    // then; whether the server reported Busy since, and the time it exposes,
    // as its first Busy answer that is surely its own said (none until then).
    Clock::TimePoint requestedAt_{};
    double seconds_ = 0;
    bool mayQueue_ = false;
    bool busySeen_ = false;
    std::optional<double> exposes_;
    // When it is overdue.
    Clock::TimePoint deadline_{};
    // When it was first asked to abort while in flight; when the latest
    // abort was asked of the device, whose frame of what it ran may then
    // come cut short.
    std::optional<Clock::TimePoint> abortedAt_;
    std::optional<Clock::TimePoint> lastAbort_;
    // The frame held back while it is in flight; when its header put it
    // before the request, by how much, and whether no owed exposure can
    // have made it.
    std::optional<INDIFrame> held_;
    std::optional<double> heldBeganBefore_;
    bool heldUnowed_ = false;
    // When the frame held back as most likely its own began, by its header:
    // matched to the exposure once it ends it. Whether it was held back as
    // maybe an earlier exposure's though it may be its own: should it end the
    // exposure, the exposure's own may still come, late.
    std::optional<int64_t> heldOwnBegan_;
    bool heldMayBeEarlier_ = false;
    // A frame was held back, and told, while the latest exposure was in
    // flight: one that may be an earlier exposure's, one as most likely its
    // own; and one held back by its header was logged.
    bool toldEarlier_ = false;
    bool toldOwn_ = false;
    bool loggedBegunBefore_ = false;
    // The latest exposure was asked to abort while in flight, and no frame
    // has come since.
    bool abortedFrameDue_ = false;
    // A frame no exposure asked for was logged since the latest exposure began.
    bool strayLogged_ = false;
};
