#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "indi/protocol/INDIWriter.h"

// An INDI writer that keeps every text handed to it, one entry per write.
class RecordingWriter : public INDIWriter {
  public:
    RecordingWriter(std::string host, int64_t port) : host_(std::move(host)), port_(port) {}

    void write(std::string_view text) override {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            writes_.emplace_back(text);
            answer = answer_;
        }
        if (answer) {
            answer(text);
        }
    }
    // Runs on every write, after it is recorded and before write returns: a
    // peer that answers before the sender goes on.
    using Answer = std::function<void(std::string_view text)>;
    void setAnswer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::string host() const override { return host_; }
    int64_t port() const override { return port_; }

    // The writes so far, which are then forgotten.
    std::vector<std::string> takeWrites() {
        std::lock_guard lock(mutex_);
        return std::exchange(writes_, {});
    }

  private:
    const std::string host_;
    const int64_t port_;
    std::mutex mutex_;
    std::vector<std::string> writes_;
    Answer answer_;
};
