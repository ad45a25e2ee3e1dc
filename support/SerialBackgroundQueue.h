#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "support/Dispatch.h"

// Runs blocks on the background queue one at a time, in the order they were
// posted: work that may wait long (on a device, for instance) leaves the
// posting thread at once and still happens in order. drainBackgroundQueue()
// waits for these blocks too. Blocks still queued when the object goes run all
// the same. Thread-safe.
class SerialBackgroundQueue {
  public:
    void post(Block block);

  private:
    struct Lane {
        std::mutex mutex;
        std::deque<Block> blocks;
        bool running = false;
    };
    static void run(const std::shared_ptr<Lane>& lane);

    const std::shared_ptr<Lane> lane_ = std::make_shared<Lane>();
};
