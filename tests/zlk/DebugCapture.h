#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zlk/DebugPrint.h"

// Turns the library's debug log on and collects its lines while it lives; puts
// the flag and the output back afterwards.
//
// The collected lines and their lock live on the heap, so every capture has a
// lock of its own address: ThreadSanitizer tells locks apart by address and
// forgets a lock only when its memory is freed, so a lock on the stack would be
// taken for any other that a later test puts at the same stack address, and
// the lock orders of unrelated tests would be joined into false cycles.
class DebugCapture {
  public:
    DebugCapture() : wasEnabled_(DebugEnabled()), collected_(std::make_unique<Collected>()) {
        previous_ = SetDebugSink([collected = collected_.get()](std::string_view line) {
            std::lock_guard lock(collected->mutex);
            collected->lines.emplace_back(line);
        });
        SetDebugEnabled(true);
    }

    ~DebugCapture() {
        SetDebugEnabled(wasEnabled_);
        SetDebugSink(std::move(previous_));
    }

    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(collected_->mutex);
        return collected_->lines;
    }

    // How many lines collected so far contain `text`.
    int count(std::string_view text) const {
        std::lock_guard lock(collected_->mutex);
        return static_cast<int>(std::count_if(
            collected_->lines.begin(), collected_->lines.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

  private:
    struct Collected {
        std::mutex mutex;
        std::vector<std::string> lines;
    };

    const bool wasEnabled_;
    const std::unique_ptr<Collected> collected_;
    DebugSink previous_;
};
