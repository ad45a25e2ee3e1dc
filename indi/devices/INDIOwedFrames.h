#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "support/Clock.h"

// The earlier exposures of an INDI camera whose frame the device may still
// send, oldest first, and why each may: what the frame rule (INDIFrameRule.h)
// weighs a frame against when it is not the exposure in flight's for sure.
//
// An exposure is owed when it ended here without its frame while the device
// may still run it or read it out:
//   ranOn     it ended here on a device that cannot abort, or whose answer
//             to the abort said it could not (state Alert): until its frame
//             is due at the latest (its time and the frame margin);
//   aborting  a start ended it and asked the device to abort it: until the
//             server answers that abort (or it lapses, or the frame comes);
//   readOut   the device answered its abort, which was asked once its time
//             had passed: a read-out under way still sends the frame, which
//             no abort stops;
//   queued    the device answered its abort, but it was asked for while an
//             earlier one was owed: a device that takes requests up one after
//             the other may have stopped only the one it ran, and run this
//             one still;
//   late      it ended with a frame held back while an earlier one was owed,
//             which the frame may have been, as no other came in time: its
//             own may come still, late. A frame is weighed as that one's
//             only while another is owed, or when it comes while nothing is in
//             flight or too soon to be the exposure in flight's; once the
//             frame of one owed before it has come, it is owed as run on.
// A frame that comes is the oldest's (a device sends its frames in the order
// it exposed them) unless the frame's header says otherwise; once the
// exposure in flight has taken its own, none earlier is owed any more.
//
// Bounded: the oldest goes past 8. Not thread-safe: the rule's owner guards it.
class INDIOwedFrames {
  public:
    enum class Why { ranOn, aborting, readOut, queued, late };
    struct Owed {
        Why why = Why::ranOn;
        Clock::TimePoint requestedAt{};
        double seconds = 0;
        // It was asked for while an earlier one was owed: the device may
        // have begun it only once done with that one.
        bool mayQueue = false;
        // When its frame is due at the latest.
        Clock::TimePoint until{};
        // The abort asked for it (0: none), and whether that was once its
        // time had passed.
        uint64_t abort = 0;
        bool abortedAfterItsTime = false;
    };

    // What the server's answer to an exposure's abort leaves owed of it: in
    // state Alert (`failed`), it runs on; otherwise its read-out or, queued,
    // its run may still send the frame; none else.
    static std::optional<Owed> afterAbort(Owed owed, bool failed);

    void add(Owed owed);
    // Those whose frame is due no more go.
    void expire(Clock::TimePoint now);
    bool empty() const { return owed_.empty(); }
    const std::deque<Owed>& all() const { return owed_; }
    // Takes the one at that index out.
    Owed take(size_t index);
    void clear() { owed_.clear(); }
    // The server answered the abort so numbered, in state Alert when
    // `failed`: the exposure it was asked for is owed as afterAbort says.
    void abortAnswered(uint64_t abort, bool failed);
    // The aborts up to that number are waited for no more: the exposures
    // they were asked for are owed no more.
    void abortsLapsed(uint64_t upTo);
    // The frame of an exposure owed before them came: those that ended with
    // a frame held back took an earlier one's, and are owed as run on.
    void lateOnesRun();

  private:
    static constexpr size_t kept = 8;
    std::deque<Owed> owed_;
};
