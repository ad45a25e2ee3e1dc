#pragma once

#include <cstdint>
#include <optional>

#include "indi/devices/INDIAbortAnswers.h"
#include "support/Clock.h"

// Which frame, which "CCD_EXPOSURE" Busy answer and which abort answer of an
// INDI camera's server belong to which exposure, and when the exposure in
// flight ends: each of them meets one decision here, and the exposure in
// flight ends in one place (finish). None of them names an exposure: a server
// sends the frames and answers of the requests in the order it read them.
//
// An exposure in flight takes a frame as its own once the server has put
// "CCD_EXPOSURE" in state Busy since the request, and no sooner than the time
// it exposes after the request was sent, less a tolerance for timers that end
// a little early (a tenth of that time, at least 20 ms). The time it exposes
// is the time asked, or less when the first Busy answer that is surely its own
// says less (a device whose longest exposure is shorter).
//
// An earlier exposure owes a frame while the device may still run it: one
// ended here that the device ran on (ended by a start or an abort on a device
// that cannot abort, or whose abort the server answered in state Alert), until
// its frame has come or its deadline (its time plus the margin) has passed;
// and one a start ended whose abort the server has not answered, until that
// answer, its frame, or the abort's lapse. While one owes a frame, the next
// frame that comes is that one's: dropped (the first told), and the exposure
// in flight waits on for its own. A Busy answer meanwhile may be the earlier
// one's countdown, or the answer to the new request that a device reads while
// it still exposes: it counts as reported since the request, but its time
// does not; the time asked bounds the frame.
//
// While no earlier exposure owes a frame, a frame the rule does not take is
// most likely the exposure's own, though a server may push frames of its own
// accord or send one twice: it is dropped (the first told), and the exposure
// waits for another only until afterDropMargin seconds after its time, or
// after that frame when it came later, instead of the whole margin.
//
// The frame of an exposure whose abort is waited for ends that wait: a device
// that sends the frame of a read-out under way may leave the abort unanswered,
// and its answer, should it come, ends nothing.
//
// Not thread-safe: the owner guards it with the lock of its exposure state.
// Time points are the owner's clock's, passed in.
class INDIFrameRule {
  public:
    // Seconds a frame may take to arrive after its exposure time has passed.
    static constexpr double margin = 30;
    // ... and once a frame that was most likely its own was dropped.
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
        // The exposure in flight's own: it ends with it.
        taken,
        // No exposure in flight can have made it.
        stray,
        // An earlier exposure's, which the device, unable to abort, ran on.
        ranOn,
        // An earlier exposure's, whose abort the server has not answered.
        abortUnanswered,
        // Most likely the exposure in flight's own, dropped: it came before
        // the server reported Busy since the request, or too early.
        beforeBusy,
        early,
    };
    struct Frame {
        Verdict verdict = Verdict::stray;
        // For an early frame: the seconds before its exposure can have ended.
        double early = 0;
        // The first frame dropped as an earlier exposure's, and the first
        // dropped as most likely its own, while the exposure is in flight: told.
        bool tell = false;
        // The deadline of the exposure so numbered came nearer, to then.
        uint64_t exposure = 0;
        std::optional<Clock::TimePoint> waitUntil;
        // A stray frame, the first since the latest exposure began: logged.
        bool log = false;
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
    // cannot runs it on, and owes its frame.
    Ended endForStart(bool canAbort);
    // An abort asked. A device that can abort is asked, and the abort waited
    // for when it is the first for the exposure in flight (its number; the
    // exposure's deadline counts no more); one that cannot has the exposure
    // end here at once when `endsHere`, and runs it on.
    Ended abortAsked(bool canAbort, bool endsHere);

    // "CCD_EXPOSURE" in state Busy, showing that many seconds.
    void busy(Clock::TimePoint now, double seconds);
    // A frame, as a BLOB or as a file in the upload folder.
    Frame frame(Clock::TimePoint now, bool uploadedFile);
    // The server answered an abort, in state Alert when `failed`: true when
    // that ends the exposure in flight, if `endsHere`. A device that says it
    // could not abort runs the exposure on, and its frame is owed.
    bool abortAnswered(bool failed, bool endsHere);
    // The abort so numbered has had its time: true when, unanswered, it ends
    // the exposure in flight it was asked for, if `endsHere`.
    bool abortLapsed(uint64_t abort, bool endsHere);
    // A deadline of the exposure so numbered (begin's, or a frame's
    // waitUntil) has come: it ends when it is still in flight and that
    // deadline is still its own and counts; then whether a frame was dropped
    // (and told) while it was, and the margin it was given after its time.
    struct Overdue {
        bool ends = false;
        bool droppedBefore = false;
        double margin = 0;
    };
    Overdue overdue(uint64_t exposure, Clock::TimePoint deadline);
    // Ends the exposure in flight for good (the device is let go): true when
    // one was in flight. Nothing earlier owes a frame any more.
    bool letGo();

    bool exposing() const { return exposing_; }
    uint64_t exposure() const { return exposure_; }

  private:
    // How the exposure in flight ends: with its frame (taken or dropped), by
    // its abort's answer, here while the device runs it on, by a start that
    // asks the device to abort it, or otherwise (deadline, lapse, let go).
    enum class End { frame, answer, ranOn, replaced, other };
    // Ends the exposure in flight; false when none was.
    bool finish(End end);
    // When the frame of the exposure in flight is due at the latest.
    Clock::TimePoint runOut() const;
    // An exposure ended here whose frame the device still sends, by then.
    void ranOnUntil(Clock::TimePoint until);
    // Whether an earlier exposure that the device ran on can still send its frame.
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
    // When it is overdue, and the margin after its time that gives.
    Clock::TimePoint deadline_{};
    double margin_ = margin;
    // Frames owed by exposures ended here that the device ran on, until
    // their deadlines have passed.
    int ranOn_ = 0;
    Clock::TimePoint ranOnUntil_{};
    // When the frame of the latest exposure a start ended on a device that
    // can abort is due at the latest, should the device say it could not.
    Clock::TimePoint abortedRunOut_{};
    // A frame was dropped, and told, while the latest exposure was in flight:
    // one of an earlier exposure, one most likely its own.
    bool toldEarlier_ = false;
    bool toldOwn_ = false;
    // A stray frame was logged since the latest exposure began.
    bool strayLogged_ = false;
};
