#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Requests to an INDI device that its server answers (a connect, a guide
// pulse): each request sent gets a deadline on the main queue, and any answer
// that comes before it ends the wait. A request still unanswered at its
// deadline is reported through its callback, so that the user learns of a
// server that has stopped while its connection stays up (its process frozen,
// its host still there), which nothing else would show. Only the first
// request unanswered is reported until an answer comes again or the wait is
// cancelled, so that a silent server is told once, not at every pulse.
//
// A request is marked before it is sent (requested, then the vector): an
// answer counts for the requests marked before it, and a server may answer
// before the thread that sent the request goes on.
//
// Threads: requests, answers and cancellations may come from any thread; the
// callbacks run on the main queue.
class INDIAnswerDeadline {
  public:
    // A request about to be sent, which should be answered within `seconds`;
    // when it is not, `overdue` runs on the main queue.
    void requested(double seconds, std::function<void()> overdue);
    // The server answered: every request sent so far counts as answered.
    void answered();
    // The requests sent so far are waited for no more (the device was let
    // go); the next unanswered one is reported again.
    void cancel();

  private:
    struct State {
        std::mutex mutex;
        uint64_t requests = 0;
        // The requests up to this one were answered or cancelled.
        uint64_t settled = 0;
        // A request went unanswered and was reported; no answer since.
        bool reported = false;
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// How long a server may take to answer a connect or an abort, and to answer
// a guide pulse once the pulse should have ended.
inline constexpr double indiRequestAnswerSeconds = 30;
inline constexpr double indiPulseAnswerSeconds = 10;

// What the user is told of a device whose server left a request unanswered
// ("No answer from CCD Simulator [local] 30 seconds after it was asked to
// connect").
std::string indiNoConnectAnswerText(const std::string& alias);
std::string indiNoAbortAnswerText(const std::string& alias);
std::string indiNoPulseAnswerText(const std::string& alias);
