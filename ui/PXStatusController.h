#pragma once

#include <QLabel>
#include <QPointer>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/Clock.h"
#include "support/PeerLogBudget.h"
#include "ui/PXStatusFormat.h"
#include "ui/PXStatusPacing.h"
#include "ui/PXStringTable.h"

// Where a status text comes from when a peer sent it or caused it: the peer's
// name (a driver for what it announces, a device for its own reports, see
// PeerLogBudget), and whether the text reports an error.
struct PXStatusPeer {
    std::string name;
    bool error = false;
};

// What a text of the program is to the status line (see PXStatusPacing): what
// the program did or does now (plain), a refusal, an error or an awaited event
// that the user must be able to read (notice), or what the capture loop says
// again with every frame (progress).
enum class PXStatusRole { plain, notice, progress };

// The status line of the main window. Every status text goes through showMessage,
// which translates it, fills its placeholders, drops it when it repeats the
// message the line is to show last (the latest that waits, else the one shown)
// and would show it no sooner, and logs each new message in the program's own
// wording. A waiting message that was dropped is no longer to be shown: the
// same text offered again is new.
// The field shows one line; its tooltip holds the whole text.
//
// The program's own texts are logged at once, and shown at once unless they are
// the loop's progress and a notice or an error is still being read. Texts of
// peers are paced (PXStatusPacing: each shown message is held a while, then the
// latest waiting is shown, errors first) and logged within each peer's budget
// (PeerLogBudget: what a peer sends beyond it is counted, not written). Waiting
// texts and counts are taken up by blocks on the main queue, at the times the
// current clock says.
//
// Main thread only: callers on other threads post to the main queue first.
class PXStatusController {
  public:
    PXStatusController();
    PXStatusController(QLabel* statusText, std::shared_ptr<const PXStringTable> strings);
    PXStatusController(const PXStatusController&) = delete;
    PXStatusController& operator=(const PXStatusController&) = delete;

    // Shows the text, a plain one; arguments fill its placeholders (see
    // fillPlaceholders). Without arguments the (translated) text is the message
    // as it is, percent signs included.
    void showMessage(std::string_view format, std::vector<PXStatusArgument> arguments = {});
    // The same for a text of the program in the role given.
    void showMessage(PXStatusRole role, std::string_view format,
                     std::vector<PXStatusArgument> arguments = {});
    // A new run of the capture loop begins: the errors of peers that still
    // wait are of the run that ended, and go (the log has them).
    void dropWaitingErrors();
    // The capture loop's mode changed or the loop ended: its progress text that
    // still waits no longer holds, and goes.
    void dropWaitingProgress();
    // The same for a text a peer sent or caused.
    void showMessage(const PXStatusPeer& peer, std::string_view format,
                     std::vector<PXStatusArgument> arguments = {});
    // Logs a line that a peer caused, within the peer's budget, without showing it.
    void logPeerLine(const PXStatusPeer& peer, std::string_view line);

    QLabel* statusText() const { return statusText_; }
    void setStatusText(QLabel* statusText);
    // The message the field shows.
    const std::string& lastMessage() const { return lastMessage_; }
    void setLastMessage(std::string message) { lastMessage_ = std::move(message); }

  private:
    std::string messageFrom(std::string_view format,
                            const std::vector<PXStatusArgument>& arguments) const;
    void offer(const PXStatusPeer* peer, PXStatusRole role, std::string_view format,
               std::vector<PXStatusArgument> arguments);
    bool repeats(const std::string& message, PXStatusPacing::Kind kind) const;
    void show(const std::string& message);
    // Shows what has come due, writes the counts that are due, and asks to be woken
    // when more will.
    void catchUp();
    void scheduleCatchUp(Clock::TimePoint now);

    QPointer<QLabel> statusText_;
    std::shared_ptr<const PXStringTable> strings_ = std::make_shared<PXStringTable>();
    std::string lastMessage_;
    PXStatusPacing pacing_;
    PeerLogBudget peerLog_;
    // The due times of the catch-ups on their way: one is posted only when
    // none comes as early.
    std::multiset<Clock::TimePoint> wakeUps_;
    // Blocks on the main queue hold it weakly: they do nothing once this is gone.
    std::shared_ptr<PXStatusController*> self_;
};
