#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "support/Clock.h"
#include "tests/testsupport/SteppingClock.h"
#include "zlk/device/ZLKCameraHelper.h"

// The stepping clock for a ZLK camera: the worker's ticks, the last fraction of a
// counted exposure and short exposures wait on the manual clock and are stepped;
// the pauses inside the camera library pass at once, and so do the helper's polls
// of the exposure status, which would otherwise need the time moved on while a
// frame is read. A read then waits only for the fake camera.
class ZLKStepClock final : public Clock {
  public:
    explicit ZLKStepClock(std::shared_ptr<SteppingClock> stepping)
        : stepping_(std::move(stepping)) {}

    TimePoint now() const override { return stepping_->now(); }
    bool sleepFor(Duration duration, std::stop_token stop = {}) override {
        if (duration == std::chrono::milliseconds(ZLKCameraHelper::kStatusPollMs)) {
            // Waits for the camera's capture thread, in real time.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            return !stop.stop_requested();
        }
        return stepping_->sleepFor(duration, std::move(stop));
    }

  private:
    const std::shared_ptr<SteppingClock> stepping_;
};

// Installs the clock over a stepping clock that passes pauses, and returns the
// stepping clock, through which the test steps the worker.
inline std::shared_ptr<SteppingClock> installZLKStepClock(ManualClock& manual) {
    auto stepping = std::make_shared<SteppingClock>(manual, true);
    setCurrentClock(std::make_shared<ZLKStepClock>(stepping));
    return stepping;
}
