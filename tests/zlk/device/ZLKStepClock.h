#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "support/Clock.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/WatchedClock.h"
#include "zlk/device/ZLKCameraHelper.h"

// The stepping clock for a ZLK camera: the worker's ticks, the last fraction of a
// counted exposure and short exposures (sleeps that a stop can end, shorter than
// two seconds) wait on the manual clock and are stepped. The rest passes at once:
// the pauses inside the camera library, the helper's polls of the exposure status
// and the library's waits for a frame (five seconds and more), which would
// otherwise need the time moved on while a frame is read; a read then waits only
// for the fake camera, in real time.
//
// With a watched clock (tests/testsupport/WatchedClock.h) whose threads are the
// camera's, the camera's waits that a stop can end sleep on it instead, and each
// poll of the exposure status moves the time on by the poll's length, or to the
// first end of the camera's waits if sooner, once every camera thread waits: a
// read whose frame never comes reaches its time-out, while a capture, however
// slowly it runs, sees each of its own time-outs only at its exact time. Polling
// is then the only thing that moves the time while a frame is awaited.
class ZLKStepClock final : public Clock {
  public:
    explicit ZLKStepClock(std::shared_ptr<SteppingClock> stepping,
                          std::shared_ptr<WatchedClock> watched = nullptr)
        : stepping_(std::move(stepping)), watched_(std::move(watched)) {}

    TimePoint now() const override { return stepping_->now(); }

    bool sleepFor(Duration duration, std::stop_token stop = {}) override {
        const bool poll = duration == std::chrono::milliseconds(ZLKCameraHelper::kStatusPollMs);
        if (watched_ && poll) {
            return passPoll(duration, stop);
        }
        if (watchedWait(stop)) {
            return watched_->sleepFor(duration, std::move(stop));
        }
        if (!poll && duration < kSteppedBelow) {
            return stepping_->sleepFor(duration, std::move(stop));
        }
        // Waits for the camera's threads, in real time.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        return !stop.stop_requested();
    }

    bool sleepUntil(TimePoint deadline, std::stop_token stop = {}) override {
        if (watchedWait(stop)) {
            return watched_->sleepUntil(deadline, std::move(stop));
        }
        return Clock::sleepUntil(deadline, std::move(stop));
    }

  private:
    static constexpr Duration kSteppedBelow = std::chrono::seconds(2);

    // A wait of one of the camera's threads that a stop can end.
    bool watchedWait(const std::stop_token& stop) const {
        return watched_ && stop.stop_possible() && watched_->watches(std::this_thread::get_id());
    }

    bool passPoll(Duration duration, const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            if (watched_->advanceWatched(duration)) {
                return true;
            }
        }
        return false;
    }

    const std::shared_ptr<SteppingClock> stepping_;
    const std::shared_ptr<WatchedClock> watched_;
};

// Installs the clock over a stepping clock that passes pauses, and returns the
// stepping clock, through which the test steps the worker.
inline std::shared_ptr<SteppingClock> installZLKStepClock(ManualClock& manual) {
    auto stepping = std::make_shared<SteppingClock>(manual, true);
    setCurrentClock(std::make_shared<ZLKStepClock>(stepping));
    return stepping;
}
