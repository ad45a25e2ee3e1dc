#pragma once

#include <cstdint>

// Which exposure a server's answers to aborts belong to. An answer (an update
// of "CCD_ABORT_EXPOSURE") names no request, and a server handles the requests
// of a connection in the order sent: it answers the aborts it gets while it
// exposes once each, in the order asked, before it reads what was sent after
// them.
//
// So one abort is waited for per exposure: the first asked while it is in
// flight, which the server gets while it exposes (or just after, with the
// frame on its way). One asked again for the same exposure, or while none is
// in flight, may find the server idle, and a server may leave such an abort
// unanswered: it is sent, and not waited for, so that no answer is owed to it.
// Answers are matched to the aborts waited for, in order: one owed to an
// earlier exposure's abort ends nothing, however late it comes; the one to
// the exposure in flight's abort ends it. An answer while none is owed (a
// server that answers an abort not waited for, or repeats itself) ends
// nothing. Should the answer to an abort not waited for come while one is
// owed, it is taken for that one's: it comes before that one's own (the
// server answers in order), so at worst it ends the exposure in flight a
// little sooner than its own answer would, once an abort was asked for it.
//
// An abort that its deadline finds unanswered is waited for no more, with
// those asked before it, so that one lost answer does not shift the later
// ones for longer than that.
//
// The exposures these aborts were asked for may still send their frames;
// INDIFrameRule.h says until when, and what is made of a frame meanwhile.
//
// Not thread-safe: the owner guards it with the lock of its exposure state.
class INDIAbortAnswers {
  public:
    // A new exposure is in flight: no abort was asked for it yet.
    void exposureBegan() { exposureAbort_ = 0; }
    // An abort is about to be asked, while an exposure is in flight when
    // `exposing`: the number of the abort waited for, or 0 when it is not.
    uint64_t asked(bool exposing);
    // The abort waited for for the exposure in flight, 0 while none is.
    uint64_t exposureAbort() const { return exposureAbort_; }
    // The server answered an abort: the number of the abort waited for that
    // it answers (0: none), and whether that ends the exposure in flight.
    struct Answer {
        uint64_t abort = 0;
        bool endsExposure = false;
    };
    Answer answered();
    // The abort numbered `abort` has had its time: when still unanswered, it
    // and those before it are waited for no more; true when it was the
    // exposure in flight's.
    bool lapsed(uint64_t abort);
    // Nothing asked so far is waited for any more (the device was let go).
    void cancel() { answered_ = asked_; }

  private:
    // Aborts waited for, and of those the answered or lapsed ones: the
    // numbers up to answered_ are.
    uint64_t asked_ = 0;
    uint64_t answered_ = 0;
    uint64_t exposureAbort_ = 0;
};
