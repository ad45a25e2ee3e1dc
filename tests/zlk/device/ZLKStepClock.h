#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "support/Clock.h"
#include "tests/testsupport/SteppingClock.h"
#include "zlk/device/ZLKCameraHelper.h"

// The stepping clock for a ZLK camera: the worker's ticks, the last fraction of a
// counted exposure and short exposures (sleeps that a stop can end, shorter than
// two seconds) wait on the manual clock and are stepped. The rest passes at once:
// the pauses inside the camera library, the helper's polls of the exposure status
// and the library's waits for a frame (five seconds and more), which would
// otherwise need the time moved on while a frame is read; a read then waits only
// for the fake camera, in real time.
//
// With `advancedByPolls`, each poll also moves that manual clock on by its length,
// so that a read whose frame never comes reaches its time-out. Only for tests in
// which nothing else sleeps on the clock while a frame is read.
class ZLKStepClock final : public Clock {
  public:
    explicit ZLKStepClock(std::shared_ptr<SteppingClock> stepping,
                          ManualClock* advancedByPolls = nullptr)
        : stepping_(std::move(stepping)), advancedByPolls_(advancedByPolls) {}

    TimePoint now() const override { return stepping_->now(); }
    bool sleepFor(Duration duration, std::stop_token stop = {}) override {
        const bool poll = duration == std::chrono::milliseconds(ZLKCameraHelper::kStatusPollMs);
        if (!poll && duration < kSteppedBelow) {
            return stepping_->sleepFor(duration, std::move(stop));
        }
        // Waits for the camera's threads, in real time.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (poll && advancedByPolls_) {
            advancedByPolls_->advance(duration);
        }
        return !stop.stop_requested();
    }

  private:
    static constexpr Duration kSteppedBelow = std::chrono::seconds(2);

    const std::shared_ptr<SteppingClock> stepping_;
    ManualClock* const advancedByPolls_;
};

// Installs the clock over a stepping clock that passes pauses, and returns the
// stepping clock, through which the test steps the worker.
inline std::shared_ptr<SteppingClock> installZLKStepClock(ManualClock& manual) {
    auto stepping = std::make_shared<SteppingClock>(manual, true);
    setCurrentClock(std::make_shared<ZLKStepClock>(stepping));
    return stepping;
}
