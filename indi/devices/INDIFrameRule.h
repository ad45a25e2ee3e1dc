#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "indi/devices/INDIAbortAnswers.h"
#include "indi/devices/INDIDeviceClock.h"
#include "indi/devices/INDIFrame.h"
#include "support/Clock.h"

// Which frame, "CCD_EXPOSURE" Busy answer and abort answer of an INDI camera's
// server belong to which exposure. Every exposure ends once (finish): with a
// frame, or without.
//
// The device's word. A device counts down as it exposes: the exposure in
// flight ends at the latest Busy answer's arrival and the seconds it shows
// (Busy 0: it has ended); without one, at its request and the time asked.
// While an earlier exposure is owed, a Busy answer may be that one's, and the
// time asked stands. A device answers Busy as it begins: without an answer
// since the request it had not begun, unless it has let a frame end an
// exposure with no Busy answer since its request.
//
// Owed. An exposure that ended here while the device may still send its frame
// is owed, oldest first: one the device runs on (it cannot abort, or answered
// the abort in state Alert), one whose abort is unanswered, one aborted once
// it had ended (a read-out under way may still send its frame: for 5 s after
// the answer, and by the messages only as long after its end as the device's
// frames came after theirs, once several have shown it), one that took a
// frame that may have been an earlier one's (late: its own may come). It is
// owed until a frame is weighed as its or a later one's (a device sends its
// frames in the order it exposed them), until an exposure takes its own, or
// until its frame is due no more (its time and 30 s). A frame of one the
// device runs on, or whose abort is unanswered, shows those owed as late ran
// on: they are owed as run on. One asked for while an earlier one was owed
// may be queued behind it: it began by the time that one's frame came.
//
// By the header, where the frame says when it began (DATE-OBS) and the clock
// is trusted (INDIDeviceClock.h), within the tolerance:
//   - begun after the request: the exposure's own, taken at once, unless an
//     owed exposure could have begun then too (at its usual start, or as late
//     as it may have been queued: only the oldest owed, not aborted and
//     answered);
//   - begun before the request by more than twice the tolerance, and after an
//     owed exposure's request: that one's, logged;
//   - begun before with nothing owed that could have made it, or after it
//     came: the clock is off, and trusted no more.
// By the messages otherwise: while an exposure is owed, the frame is weighed as
// the oldest's (unless all are owed as late and it may be the exposure's own);
// else it is the exposure's own once the server reported Busy since the
// request and its time has run (less a tenth, at least 20 ms), and held back
// as most likely its own before.
//
// A frame weighed as another's, or as most likely its own, is held back in
// place of the one before (the first of each exposure told, unless logged)
// and waits for another frame, with a header or without: its time and 5 s
// when it came before the exposure could have ended, else 5 s after it (after
// the exposure's time at least), and, weighed as an owed one's, as long as
// the next owed one the device may run on takes (its time and 5 s); never
// past the first deadline. Should none come, it ends the exposure; one
// weighed as an earlier one's that came once the exposure could have ended
// leaves it owed as late, and, if the wait had room for the next one's
// frame, those the device may run on are owed no more. An exposure asked to
// abort ends with its answer or a frame: its own, in time, with the image,
// any other not weighed as an earlier one's without.
//
// Not thread-safe: the owner guards it. Time points are the owner's clock's.
class INDIFrameRule {
  public:
    // Seconds a frame may take to arrive after its exposure time has passed.
    static constexpr double margin = 30;
    // Seconds an exposure waits for another frame after one held back.
    static constexpr double afterDropMargin = 5;
    // How much sooner than its time a frame may come and be taken: a share
    // of the time, and at least so many seconds.
    static constexpr double earlyShare = 0.1;
    static constexpr double earlySeconds = 0.02;
    // Seconds the frame of a read-out cut by an abort may come after it is
    // due, or after the abort's answer.
    static constexpr double readOutMargin = 0.5;

    // What a start or an abort did to the exposure in flight: ended it
    // (unreported yet), and the abort to ask the device for it (0: none).
    struct Ended {
        bool ended = false;
        uint64_t abort = 0;
    };

    enum class Verdict {
        // The exposure in flight's own: it ends with it (Frame::frame).
        taken,
        // No exposure in flight can have made it: dropped.
        stray,
        // The exposure in flight was asked to abort, and the frame is not
        // its own in time: it ends without image.
        aborted,
        // Held back (Frame::why).
        held,
    };
    enum class Held {
        // Its header says it began before the exposure was asked for.
        begunBefore,
        // Weighed as an owed exposure's: one the device runs on (or that
        // took another's frame), one aborted in its read-out, one whose abort
        // is unanswered.
        ranOn,
        readOut,
        aborting,
        // Most likely the exposure's own: it came before the server reported
        // Busy since the request, or too early.
        beforeBusy,
        early,
    };
    // What is logged of a frame: dropped as the aborted exposure's (the first
    // after an abort) or as no exposure's (the first since the latest
    // exposure began), or held back by its header.
    enum class Log { none, aborted, stray, begunBefore };
    struct Frame {
        Verdict verdict = Verdict::stray;
        Held why = Held::beforeBusy;
        std::optional<INDIFrame> frame;
        // Seconds after the request it came, and the exposure's time asked.
        double after = 0;
        double seconds = 0;
        // Seconds before the request its header says it began (begunBefore).
        double beganBefore = 0;
        // The first frame held back while the exposure is in flight: told.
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
    // A start ends the exposure in flight, if any, which is then owed: a device
    // that can abort is asked to (unless it was already), one that cannot may
    // run it on.
    Ended endForStart(Clock::TimePoint now, bool canAbort);
    // An abort asked. A device that can abort is asked, and the abort waited
    // for when it is the first for the exposure in flight; one that cannot
    // has the exposure end here at once when `endsHere`, and may run it on.
    Ended abortAsked(Clock::TimePoint now, bool canAbort, bool endsHere);

    // "CCD_EXPOSURE" in state Busy, showing that many seconds.
    void busy(Clock::TimePoint now, double seconds);
    // Whether a frame that comes now, in the upload folder or not, can be the
    // exposure in flight's: only such a frame is worth reading.
    bool mayTake(bool uploadedFile) const { return exposing_ && (!uploadedFile || localUpload_); }
    // A frame, read when mayTake said so. One held back is kept until the
    // exposure ends; one dropped goes.
    Frame frame(Clock::TimePoint now, bool uploadedFile, INDIFrame frame);
    // The server answered an abort now, in state Alert when `failed`: true
    // when that ends the exposure in flight, if `endsHere`.
    bool abortAnswered(Clock::TimePoint now, bool failed, bool endsHere);
    // The abort so numbered has had its time: true when, unanswered, it ends
    // the exposure in flight it was asked for, if `endsHere`.
    bool abortLapsed(uint64_t abort, bool endsHere);
    // A deadline of the exposure so numbered (begin's, or a frame's
    // waitUntil) has come: it ends when it is still in flight, not asked to
    // abort, and that deadline is still its own; with the frame held back,
    // when one was (and the seconds before the request its header put it).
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
    enum class Owes { ranOn, aborting, readOut, late };
    struct Owed {
        Owes why = Owes::ranOn;
        Clock::TimePoint requestedAt{};
        double seconds = 0;
        // When its frame is due at the latest.
        Clock::TimePoint until{};
        // The abort waited for (aborting); when it was asked once the
        // exposure's time had passed, when its read-out's frame is due at the
        // latest as the device goes (by the messages; the header may tell it
        // until 5 s after the answer).
        uint64_t abort = 0;
        std::optional<Clock::TimePoint> readOutDue;
        // When it began at the latest, as begunBy_.
        std::optional<Clock::TimePoint> begunBy;
    };
    struct HeldFrame {
        INDIFrame frame;
        std::optional<double> beganBefore;
        // Weighed as an earlier exposure's, though it may be the own one:
        // when it came.
        std::optional<Clock::TimePoint> maybeEarlier;
    };
    // Whom a frame's header says it is, where it says (none: the messages
    // decide; off: they decide, and the clock is trusted no more).
    struct Match {
        enum { none, off, own, owed, earlier } kind = none;
        size_t index = 0;
        double beganBefore = 0;
    };
    // Ends the exposure in flight with its own frame (nothing earlier is owed
    // any more), with one that may have been an earlier one's, or otherwise.
    enum class End { frame, frameMaybeEarlier, other };
    bool finish(End end);
    void owe(Owes why, uint64_t abort = 0);
    // Those whose frame is due no more go; one whose abort is unanswered stays.
    void expire(Clock::TimePoint now);
    // The frame of the owed exposure at that index came: it and those before
    // it are owed no more, and unless it was owed as late, the late ones ran on.
    // What was queued behind it began by now, if at all.
    void owedCame(Clock::TimePoint now, size_t index);
    Match byHeader(Clock::TimePoint now, const INDIFrame& frame);
    // The owed exposure a frame that comes now is weighed as by the order of
    // the messages: the oldest, but for a read-out's whose frame would have
    // come by now as the device goes; none when all are owed as late and the
    // frame may be the exposure's own.
    std::optional<size_t> owedThatCame(Clock::TimePoint now) const;
    // By the order of the messages; `ownByHeader`: none owed can have made it.
    void byMessages(Clock::TimePoint now, INDIFrame frame, Frame& decided, bool ownByHeader,
                    bool sample);
    void take(Clock::TimePoint now, Frame& decided, INDIFrame frame, bool sample);
    void holdAsOwed(Clock::TimePoint now, size_t index, INDIFrame frame, Frame& decided,
                    std::optional<double> beganBefore);
    void holdBack(Frame& decided, INDIFrame frame, Clock::TimePoint until, bool putOff,
                  std::optional<double> beganBefore, std::optional<Clock::TimePoint> maybeEarlier);
    // Until when the exposure waits for another frame after one held back
    // now: 5 s after it (after the exposure's time at least), or its time
    // and 5 s after it.
    Clock::TimePoint waitAfter(Clock::TimePoint now, bool itsTimeMore) const;
    // Whether a frame that comes now comes before the exposure in flight can
    // have ended, less the tolerance.
    bool tooEarly(Clock::TimePoint now) const;
    // When its time ends, as the device counts it down (as asked without a
    // Busy answer); the seconds it exposes, no more than asked.
    Clock::TimePoint ends() const;
    double exposes() const;
    Clock::TimePoint runOut() const;
    // When the frame of the next owed exposure the device may run on is due
    // at the latest (its time and 5 s), had it run that on after a frame
    // that came then.
    std::optional<Clock::TimePoint> nextRunOnDue(Clock::TimePoint came) const;
    Log droppedLog();
    Log strayLog();

    INDIAbortAnswers aborts_;
    // Bounded: the oldest goes past 8.
    std::deque<Owed> owed_;
    INDIDeviceClock clock_;
    // The latest exposure, and whether it is in flight.
    uint64_t exposure_ = 0;
    bool exposing_ = false;
    bool localUpload_ = false;
    // When it was requested, for how long. When it began at the latest, as
    // the device goes (less its start delay): at the request, when no
    // earlier one was owed then; else, as the device may have queued it,
    // once the frames of those owed came (none till then). Once the server
    // reported Busy since the request, when it ends by the latest Busy
    // answer's countdown (as asked while an earlier one is owed).
    Clock::TimePoint requestedAt_{};
    double seconds_ = 0;
    std::optional<Clock::TimePoint> begunBy_;
    std::optional<Clock::TimePoint> ends_;
    Clock::TimePoint deadline_{};
    // When it was asked to abort while in flight, until a frame came since.
    std::optional<Clock::TimePoint> abortedAt_;
    std::optional<HeldFrame> held_;
    // How long after their time the latest frames taken at once came, of
    // exposures asked for while none was owed: how long the device's start
    // and read-out take.
    std::deque<double> lateness_;
    // A frame held back was told while it was in flight; one no exposure
    // asked for was logged since it began.
    bool told_ = false;
    bool strayLogged_ = false;
    // An exposure ended with a frame, with no Busy answer since its request:
    // the device may not answer Busy as it begins.
    bool withoutBusy_ = false;
};
