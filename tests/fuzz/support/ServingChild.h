#pragma once

// A child process that does work for a fuzz target, request by request, so that
// a crash, an abort or an endless loop inside that work (a third-party library
// handed a hostile file, say) is told to the target as a fault of that request
// instead of ending the fuzzer. One child serves many requests: a fork per
// request would cost more than the work itself.
//
// The child is forked on the first request and after each fault. It serves at
// most kRequestsPerChild requests, has at most kProcessorSeconds of processor
// time, and dies with its parent. The parent waits at most kAnswerWait for an
// answer; a child that does not answer by then is killed.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/UniqueDescriptor.h"

namespace fuzz {

class ServingChild {
  public:
    static constexpr int kRequestsPerChild = 2000;
    static constexpr int kProcessorSeconds = 60;
    static constexpr auto kAnswerWait = std::chrono::seconds(120);

    // The work the child does: the answer to a request.
    using Work = std::function<std::string(const std::string& request)>;

    explicit ServingChild(Work work);
    ~ServingChild();
    ServingChild(const ServingChild&) = delete;
    ServingChild& operator=(const ServingChild&) = delete;

    struct Answer {
        std::string fault;  // how the child failed to answer; empty when it did
        std::string text;   // the work's answer
    };

    // Has the child do the work for the request.
    Answer ask(const std::string& request);

  private:
    bool start(std::string& fault);
    // Kills the child, when there is one, and says how it ended.
    std::string stop();

    Work work_;
    pid_t child_ = -1;
    UniqueDescriptor socket_;  // the parent's end
    int served_ = 0;
};

}  // namespace fuzz
