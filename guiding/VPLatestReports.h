#pragma once

#include <mutex>
#include <utility>
#include <vector>

// The latest report of one kind from each source (a camera's gain, say), on
// their way to the main queue from any thread. One block taking them waits on
// the main queue at a time, however often they come: a device that reports
// faster than the window follows costs one block per turn of the main queue,
// and the block sees each source's latest value. What waits is bounded by the
// sources reporting between two turns, never by the number of reports; a late
// report of one source never hides another source's. The values and the
// block's mark change together, under one lock, so a report that comes while
// the block runs is either taken by it or asks for the next one. Thread-safe.
template <class Source, class Value>
class VPLatestReports {
  public:
    // Keeps the value in place of the source's report still waiting, if any;
    // true when no block is on its way to take it: the caller posts one,
    // which calls take().
    bool record(const Source& source, Value value) {
        std::lock_guard lock(mutex_);
        auto waiting = waiting_.begin();
        while (waiting != waiting_.end() && waiting->first != source) {
            ++waiting;
        }
        if (waiting == waiting_.end()) {
            waiting_.emplace_back(source, std::move(value));
        } else {
            waiting->second = std::move(value);
        }
        return !std::exchange(posted_, true);
    }

    // The values waiting, one per source in the order the sources first
    // reported; the next report asks for a new block.
    std::vector<Value> take() {
        std::vector<std::pair<Source, Value>> waiting;
        {
            std::lock_guard lock(mutex_);
            posted_ = false;
            waiting = std::exchange(waiting_, {});
        }
        std::vector<Value> values;
        values.reserve(waiting.size());
        for (auto& [source, value] : waiting) {
            values.push_back(std::move(value));
        }
        return values;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<Source, Value>> waiting_;
    bool posted_ = false;
};
