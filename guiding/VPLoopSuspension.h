#pragma once

#include <mutex>
#include <optional>
#include <string>

// The pause of the capture loop: a text while the loop is suspended, and whether
// the loop has stopped at it. The loop stops at a start that finds the text, and
// from then on nothing is in flight: no exposure, no frame, no pulse. Whoever
// clears the text learns whether the loop stopped, so that it can start the next
// exposure itself; while an exposure is still in flight it must not, since that
// exposure's own continuation starts the next one. Any thread.
class VPLoopSuspension {
  public:
    void suspend(std::string text);

    // Called by each start of an exposure: the text when the loop is suspended
    // (the loop has now stopped), nothing when the start may go on.
    std::optional<std::string> holdStart();

    struct Cleared {
        bool hadText = false;  // the loop was suspended
        bool stopped = false;  // and no exposure is in flight
    };
    // Ends the suspension.
    Cleared clear();

    // Forgets that the loop stopped here, once it has ended in some other way.
    void forgetStop();

    std::optional<std::string> text() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    bool stopped_ = false;
};
