/*
 * Routes every status text through offer, which translates and fills it and drops repeats. offer
 * then asks PXStatusPacing whether to show the text now, and logs it in the untranslated wording,
 * either directly or through PeerLogBudget for peers. Whatever waits is taken up by catchUp, which
 * scheduleCatchUp posts to the main queue for the earliest time at which pacing or the log budget
 * next changes. Posted blocks hold self_ only weakly. wakeUps_ records their due times, so no
 * block is posted while one due as early is pending.
 */
#include "ui/PXStatusController.h"

#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "support/Dispatch.h"
#include "support/Log.h"
#include "ui/PXElidedLabel.h"

namespace {

bool canonicallyEqual(const std::string& a, const std::string& b) {
    // Equal bytes settle it without normalizing. Otherwise NFC makes a precomposed é equal to e
    // followed by a combining acute accent.
    if (a == b) {
        return true;
    }
    return QString::fromStdString(a).normalized(QString::NormalizationForm_C) ==
           QString::fromStdString(b).normalized(QString::NormalizationForm_C);
}

std::optional<Clock::TimePoint> earliest(std::optional<Clock::TimePoint> a,
                                         std::optional<Clock::TimePoint> b) {
    if (a && b) {
        return std::min(*a, *b);
    }
    // With one side empty the other is returned, which may be empty too.
    return a ? a : b;
}

PXStatusPacing::Kind kindOf(const PXStatusPeer* peer, PXStatusRole role) {
    // A peer's kind takes precedence over the role, and its error flag makes the kind peerError.
    if (peer) {
        return peer->error ? PXStatusPacing::Kind::peerError : PXStatusPacing::Kind::peer;
    }
    switch (role) {
        case PXStatusRole::progress:
            return PXStatusPacing::Kind::progress;
        case PXStatusRole::notice:
            return PXStatusPacing::Kind::notice;
        case PXStatusRole::plain:
            break;
    }
    return PXStatusPacing::Kind::plain;
}

}  // namespace

// self_ points back at this object so that posted blocks can test, through a weak_ptr, whether the
// controller still exists.
PXStatusController::PXStatusController() : self_(std::make_shared<PXStatusController*>(this)) {}

PXStatusController::PXStatusController(QLabel* statusText,
                                       std::shared_ptr<const PXStringTable> strings)
    : PXStatusController() {
    strings_ = std::move(strings);
    // A null table is replaced by an empty one so that translate can always be called.
    if (!strings_) {
        strings_ = std::make_shared<PXStringTable>();
    }
    setStatusText(statusText);
}

void PXStatusController::setStatusText(QLabel* statusText) {
    statusText_ = statusText;
    if (statusText_) {
        // Device and network texts are shown as they are, never as markup.
        statusText_->setTextFormat(Qt::PlainText);
    }
}

std::string PXStatusController::messageFrom(std::string_view format,
                                            const std::vector<PXStatusArgument>& arguments) const {
    if (arguments.empty()) {
        return std::string(format);
    }
    return fillPlaceholders(format, arguments);
}

void PXStatusController::showMessage(std::string_view format,
                                     std::vector<PXStatusArgument> arguments) {
    offer(nullptr, PXStatusRole::plain, format, std::move(arguments));
}

void PXStatusController::showMessage(PXStatusRole role, std::string_view format,
                                     std::vector<PXStatusArgument> arguments) {
    offer(nullptr, role, format, std::move(arguments));
}

void PXStatusController::showMessage(const PXStatusPeer& peer, std::string_view format,
                                     std::vector<PXStatusArgument> arguments) {
    offer(&peer, PXStatusRole::plain, format, std::move(arguments));
}

void PXStatusController::dropWaitingErrors() {
    pacing_.dropWaitingErrors();
    // A text that waited behind them may be due now.
    catchUp();
}

void PXStatusController::dropWaitingProgress() {
    pacing_.dropWaitingProgress();
}

void PXStatusController::logPeerLine(const PXStatusPeer& peer, std::string_view line) {
    const Clock::TimePoint now = currentClock()->now();
    for (const std::string& written : peerLog_.offer(peer.name, line, now)) {
        logMessage(written);
    }
    // Lines counted against the budget can lead to a summary due later, so a wake-up is arranged
    // for it.
    scheduleCatchUp(now);
}

void PXStatusController::offer(const PXStatusPeer* peer, PXStatusRole role, std::string_view format,
                               std::vector<PXStatusArgument> arguments) {
    const PXStatusPacing::Kind kind = kindOf(peer, role);
    std::string message = messageFrom(strings_->translate(format), arguments);
    // The repeat test comes before the check for a connected field, so a repeated text is dropped
    // even when no field is connected.
    if (repeats(message, kind)) {
        return;
    }
    if (!statusText_) {
        std::fputs("PXStatusController: the status text field is not connected\n", stderr);
        std::abort();
    }
    const Clock::TimePoint now = currentClock()->now();
    // pacing_ returns a message only when it is to be shown now; otherwise the message waits for a
    // later catchUp.
    if (const auto shown = pacing_.offer(std::move(message), kind, now)) {
        show(*shown);
    }
    // The log keeps the program's wording, within the peer's budget.
    const std::string line = messageFrom(format, arguments);
    if (!peer) {
        logMessage(line);
    } else {
        for (const std::string& written : peerLog_.offer(peer->name, line, now)) {
            logMessage(written);
        }
    }
    scheduleCatchUp(now);
}

bool PXStatusController::repeats(const std::string& message, PXStatusPacing::Kind kind) const {
    // Compared with what the line is to show last. A text dropped while it
    // waited is not among it: offered again, it is new. The program's plain
    // texts and notices are shown at once, so one that repeats a waiting text
    // shows it sooner.
    if (const std::string* waiting = pacing_.latestWaiting()) {
        return !PXStatusPacing::shownAtOnce(kind) && canonicallyEqual(message, *waiting);
    }
    return canonicallyEqual(message, lastMessage_);
}

void PXStatusController::show(const std::string& message) {
    if (!statusText_) {
        return;
    }
    setTextAndToolTip(*statusText_, QString::fromStdString(message));
    lastMessage_ = message;
}

void PXStatusController::catchUp() {
    const Clock::TimePoint now = currentClock()->now();
    if (const auto due = pacing_.takeDue(now)) {
        show(*due);
    }
    for (const std::string& written : peerLog_.flush(now)) {
        logMessage(written);
    }
    scheduleCatchUp(now);
}

void PXStatusController::scheduleCatchUp(Clock::TimePoint now) {
    const auto due = earliest(pacing_.nextChange(), peerLog_.nextSummary());
    // Nothing is posted when nothing is due, or when a pending block will already run at or before
    // this time. For example, with one block pending at 2 s, a due time of 3 s posts nothing, and
    // that block's catchUp reschedules then.
    if (!due || (!wakeUps_.empty() && *wakeUps_.begin() <= *due)) {
        return;
    }
    wakeUps_.insert(*due);
    // The delay is in seconds: the difference between the due time and the current time the caller
    // read.
    const double delay = std::chrono::duration<double>(*due - now).count();
    runOnMainQueueAfter(
        [weak = std::weak_ptr(self_), due = *due] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            PXStatusController& controller = **self;
            // Removes a single entry for this due time, since the multiset may hold several posted
            // for the same time.
            if (const auto found = controller.wakeUps_.find(due);
                found != controller.wakeUps_.end()) {
                controller.wakeUps_.erase(found);
            }
            controller.catchUp();
        },
        delay);
}
