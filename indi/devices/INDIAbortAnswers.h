#pragma once

#include <cstdint>

// Which exposure a server's answer to an abort ends. An answer (an update of
// "CCD_ABORT_EXPOSURE") names no request: a server answers each abort once, in
// the order they were asked, so the n-th answer is the n-th abort's. An abort
// ends only the exposure that was in flight when it was asked: one asked while
// nothing was in flight, or for an exposure that its frame or a new start has
// ended since, ends nothing, however late its answer comes. An answer while no
// abort waits for one (a server that repeats itself) answers nothing.
//
// An abort that its deadline finds unanswered is waited for no more, with
// those asked before it: an answer that comes later counts for the next abort
// asked, if any, so that one lost answer does not shift all later ones.
//
// Not thread-safe: the owner guards it with the lock of its exposure state.
class INDIAbortAnswers {
  public:
    // A new exposure is in flight: no abort asked so far is for it.
    void exposureBegan() { firstForExposure_ = 0; }
    // An abort is about to be asked, for the exposure in flight when
    // `exposing`; returns its number.
    uint64_t asked(bool exposing);
    // The server answered an abort: true when the abort answered was asked
    // for the exposure in flight.
    bool answered();
    // The abort numbered `abort` has had its time: when still unanswered, it
    // and those before it are waited for no more, and the result says whether
    // it was asked for the exposure in flight. False when it was answered.
    bool lapsed(uint64_t abort);
    // Nothing asked so far is waited for any more (the device was let go).
    void cancel() { answered_ = asked_; }

  private:
    uint64_t asked_ = 0;
    uint64_t answered_ = 0;
    // The first abort asked for the exposure in flight; 0 while none was.
    uint64_t firstForExposure_ = 0;
};
