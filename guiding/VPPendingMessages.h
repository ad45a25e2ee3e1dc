#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/StringFormat.h"
#include "ui/PXStatusController.h"

// Texts that drivers report from any thread, each with the name of the driver
// that sent it (its peer on the status line), waiting to be shown on the main
// queue. One block showing them waits on the main queue at a time, and the
// texts waiting hold at most `limit` bytes: beyond, the oldest give way (the
// status line shows the last one anyway) and are counted by peer, so a device that
// sends messages faster than the window shows them costs a bounded amount of
// memory. Thread-safe.
class VPPendingMessages {
  public:
    explicit VPPendingMessages(size_t limit) : limit_(limit) {}

    struct Text {
        std::string peer;
        std::string text;

        size_t bytes() const { return peer.size() + text.size(); }
    };

    // Records a text; true when no block is on its way to show the texts: the
    // caller posts one, which calls take(). The peer's name counts against the
    // limit with the text.
    bool record(std::string peer, std::string text) {
        std::lock_guard lock(mutex_);
        Text entry{std::move(peer), std::move(text)};
        bytes_ += entry.bytes();
        texts_.push_back(std::move(entry));
        while (bytes_ > limit_ && !texts_.empty()) {
            bytes_ -= texts_.front().bytes();
            ++dropped_[std::move(texts_.front().peer)];
            texts_.pop_front();
        }
        return !std::exchange(posted_, true);
    }

    struct Taken {
        std::vector<Text> texts;
        // Texts that gave way since the last take, by peer.
        std::map<std::string, size_t> dropped;
    };
    // The texts waiting, oldest first; the next text recorded asks for a new
    // block.
    Taken take() {
        std::lock_guard lock(mutex_);
        posted_ = false;
        Taken taken{
            {std::make_move_iterator(texts_.begin()), std::make_move_iterator(texts_.end())},
            std::exchange(dropped_, {})};
        texts_.clear();
        bytes_ = 0;
        return taken;
    }

  private:
    const size_t limit_;
    std::mutex mutex_;
    std::deque<Text> texts_;
    size_t bytes_ = 0;
    std::map<std::string, size_t> dropped_;
    bool posted_ = false;
};

// Takes the texts waiting and shows them on the status line, each as its peer's
// text, after a log line (within the peer's budget) for each peer whose texts
// gave way. Main thread.
inline void showPendingMessages(VPPendingMessages& pending, PXStatusController& status) {
    auto taken = pending.take();
    for (const auto& [peer, count] : taken.dropped) {
        status.logPeerLine(
            PXStatusPeer{peer},
            stringPrintf("%zu driver messages were not shown: they came faster than they could be",
                         count));
    }
    for (const VPPendingMessages::Text& message : taken.texts) {
        status.showMessage(PXStatusPeer{message.peer}, message.text);
    }
}
