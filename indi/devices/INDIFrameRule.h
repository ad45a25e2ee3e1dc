#pragma once

#include <cstdint>
#include <optional>

#include "indi/devices/INDIAbortAnswers.h"
#include "indi/devices/INDIFrameFile.h"
#include "support/Clock.h"

// Which frame, which "CCD_EXPOSURE" Busy answer and which abort answer of an
// INDI camera's server belong to which exposure, and when the exposure in
// flight ends: each of them meets one decision here, and the exposure in
// flight ends in one place (finish). None of them names an exposure: a server
// sends the frames and answers of the requests in the order it read them, and
// what a device does with an abort or with a request that comes while it
// exposes differs from driver to driver. So which exposure a frame is from is
// a guess, and a wrong guess costs a few seconds, never the loop: a frame
// that is not taken at once is held back, and is the exposure's own when no
// other has come in time.
//
// An exposure in flight takes a frame as its own once the server has put
// "CCD_EXPOSURE" in state Busy since the request, and no sooner than the time
// it exposes after the request was sent, less a tolerance for timers that end
// a little early (a tenth of that time, at least 20 ms). The time it exposes
// is the time asked, or less when the first Busy answer that is surely its own
// says less (a device whose longest exposure is shorter).
//
// An earlier exposure owes a frame while the device may still run it: one
// ended here that the device may run on (ended by a start or an abort on a
// device that cannot abort, or whose abort the server answered in state
// Alert), until its frame has come or its deadline (its time plus the margin)
// has passed; and one a start ended whose abort the server has not answered,
// until that answer, its frame, or the abort's lapse. While one owes a frame,
// the next frame that comes is taken as that one's, and held back: a device
// that took the new request up while it still exposed the earlier one exposes
// it next, and its frame comes the exposure's time after the earlier one's.
// So the exposure waits for another frame until its time plus afterDropMargin
// seconds after the one held back; should none come, the one held back was
// its own after all (a device that dropped the exposure it ran for the new
// request, or that stopped although it answered the abort in state Alert),
// and ends it. A Busy answer while an earlier exposure owes a frame may be
// that one's countdown, or the answer to the new request that a device reads
// while it still exposes: it counts as reported since the request, but its
// time does not; the time asked bounds the frame.
//
// While no earlier exposure owes a frame, a frame the rule does not take (it
// came before the server reported Busy since the request, or too early) is
// most likely the exposure's own, though a server may push frames of its own
// accord or send one twice: it is held back too, and the exposure waits for
// another only until afterDropMargin seconds after its time, or after that
// frame when it came later, instead of the whole margin; then the one held
// back ends it. A frame held back replaces the one held before, and goes when
// the exposure ends otherwise; no wait outlasts the exposure's first deadline,
// and once it was asked to abort, only the answer, its lapse or a frame ends
// it. The first frame held back as an earlier exposure's, and the first held
// back as most likely the exposure's own, are told (tell).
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
    // held back: after its time, or after its time from the frame held back
    // as an earlier exposure's.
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
        // The exposure in flight's own: it ends with it (Frame::file).
        taken,
        // No exposure in flight can have made it: dropped.
        stray,
        // The frame of the exposure in flight, which was asked to abort,
        // before it could have ended: the exposure ends without image.
        aborted,
        // Held back as an earlier exposure's: one the device may run on, or
        // one whose abort the server has not answered.
        ranOn,
        abortUnanswered,
        // Held back as most likely the exposure in flight's own: it came
        // before the server reported Busy since the request, or too early.
        beforeBusy,
        early,
    };
    // What is logged of a frame dropped: the aborted exposure's (the one that
    // ends it, or the first while nothing is in flight after an abort), or
    // the first since the latest exposure began that no exposure asked for.
    enum class Log { none, aborted, stray };
    struct Frame {
        Verdict verdict = Verdict::stray;
        // The frame taken, to hand on.
        std::optional<INDIFrameFile> file;
        // For an early frame: the seconds before its exposure can have ended.
        double early = 0;
        // The first frame held back as an earlier exposure's, and the first
        // held back as most likely its own, while the exposure is in flight:
        // told.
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
    Ended endForStart(bool canAbort);
    // An abort asked. A device that can abort is asked, and the abort waited
    // for when it is the first for the exposure in flight (its number; the
    // exposure's deadline counts no more); one that cannot has the exposure
    // end here at once when `endsHere`, and may run it on.
    Ended abortAsked(bool canAbort, bool endsHere);

    // "CCD_EXPOSURE" in state Busy, showing that many seconds.
    void busy(Clock::TimePoint now, double seconds);
    // A frame, as a BLOB or as a file in the upload folder. One held back is
    // kept (INDIFrameFile::keep) until the exposure ends; one dropped goes.
    Frame frame(Clock::TimePoint now, bool uploadedFile, INDIFrameFile file);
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
    // one was, which is its own.
    struct Overdue {
        bool ends = false;
        std::optional<INDIFrameFile> held;
    };
    Overdue overdue(uint64_t exposure, Clock::TimePoint deadline);
    // Ends the exposure in flight for good (the device is let go): true when
    // one was in flight. Nothing earlier owes a frame any more.
    bool letGo();

    bool exposing() const { return exposing_; }
    uint64_t exposure() const { return exposure_; }

  private:
    // How the exposure in flight ends: with its frame (taken, held back, or
    // one after its abort), by its abort's answer, here while the device may
    // run it on, by a start that asks the device to abort it, or otherwise
    // (deadline, lapse, let go). A frame held back goes with it.
    enum class End { frame, answer, ranOn, replaced, other };
    // Ends the exposure in flight; false when none was.
    bool finish(End end);
    // When the frame of the exposure in flight is due at the latest.
    Clock::TimePoint runOut() const;
    // Holds the frame back, in place of the one held before, and has the
    // exposure wait for another until then (no later than its deadline):
    // sooner than its deadline so far, or also later when `putOff`.
    void holdBack(Frame& frame, INDIFrameFile file, Clock::TimePoint until, bool putOff);
    // What to log of a frame dropped while nothing is in flight, and of one
    // no exposure asked for.
    Log droppedLog();
    Log strayLog();
    // An exposure ended here whose frame the device may still send, by then.
    void ranOnUntil(Clock::TimePoint until);
    // Whether an earlier exposure that the device may run on can still send its frame.
    bool earlierRuns(Clock::TimePoint now);
    // Whether any earlier exposure can still send a frame.
    bool earlierOwes(Clock::TimePoint now);

    INDIAbortAnswers aborts_;
    // The latest exposure; whether it is in flight and its deadline counts.
    uint64_t exposure_ = 0;
    bool exposing_ = false;
    bool deadlineCounts_ = false;
    bool localUpload_ = false;
    // When it was requested, for how long; whether the server reported Busy
    // since, and the time it exposes, as its first Busy answer that is surely
    // its own said (none until then).
    Clock::TimePoint requestedAt_{};
    double seconds_ = 0;
    bool busySeen_ = false;
    std::optional<double> exposes_;
    // When it is overdue.
    Clock::TimePoint deadline_{};
    // The frame held back while it is in flight.
    std::optional<INDIFrameFile> held_;
    // Frames owed by exposures ended here that the device may run on, until
    // their deadlines have passed.
    int ranOn_ = 0;
    Clock::TimePoint ranOnUntil_{};
    // When the frame of the latest exposure a start ended on a device that
    // can abort is due at the latest, should the device say it could not.
    Clock::TimePoint abortedRunOut_{};
    // A frame was held back, and told, while the latest exposure was in
    // flight: one as an earlier exposure's, one as most likely its own.
    bool toldEarlier_ = false;
    bool toldOwn_ = false;
    // The latest exposure was asked to abort while in flight, and no frame
    // has come since.
    bool abortedFrameDue_ = false;
    // A frame no exposure asked for was logged since the latest exposure began.
    bool strayLogged_ = false;
};
