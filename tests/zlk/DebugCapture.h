#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "zlk/DebugPrint.h"

// Turns the library's debug log on and collects its lines while it lives; puts
// the flag and the output back afterwards.
class DebugCapture {
  public:
    DebugCapture() : wasEnabled_(DebugEnabled()) {
        previous_ = SetDebugSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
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
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    const bool wasEnabled_;
    DebugSink previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
