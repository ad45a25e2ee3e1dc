#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "tests/testsupport/Eventually.h"
#include "tests/zlk/RegisteredModelFixture.h"

// A stop right after a start, on every registered model: the capture thread
// starts only once the stop has cleared the running flag. It must end at once,
// and never set the flag again while its owner joins it (which would run the
// capture on for ever). Should it set the flag, the test says so and clears it,
// so that the stop still ends.

namespace {

using namespace std::chrono_literals;

class ModelStopAfterStartTest : public RegisteredModelFixture {};

TEST_P(ModelStopAfterStartTest, TheCaptureThreadEndsWithoutTakingTheRunningFlagBack) {
    // The camera's threads may start until the camera is gone: the gate
    // outlives the test.
    struct Gate {
        std::atomic<CCameraBase*> held{nullptr};
        std::atomic<bool> opened{false};
    };
    const auto gate = std::make_shared<Gate>();
    const CCameraBase::ThreadLauncher watched = capture.launcher();
    CCameraBase& cam = ready([gate, watched](std::function<void()> body) {
        return watched([gate, body = std::move(body)] {
            if (CCameraBase* const c = gate->held.load()) {
                while (c->captureRunning) {
                    std::this_thread::yield();
                }
                gate->opened = true;
            }
            body();
        });
    });
    gate->held = &cam;
    ASSERT_TRUE(cam.StartCapture(false));
    std::future<bool> stopped = std::async(std::launch::async, [&] { return cam.StopCapture(); });
    bool retook = false;
    capture.advanceUntil([&] {
        retook = gate->opened && cam.captureRunning;
        return retook || stopped.wait_for(0s) == std::future_status::ready;
    });
    EXPECT_FALSE(retook) << "the capture thread set the running flag its owner cleared";
    if (retook) {
        cam.captureRunning = false;
    }
    gate->held = nullptr;
    EXPECT_TRUE(valueOf(
        stopped, [] {}, "the stop did not end"));
    EXPECT_FALSE(cam.captureRunning);
}

INSTANTIATE_TEST_SUITE_P(Registered, ModelStopAfterStartTest,
                         testing::ValuesIn(ZlkProductTable::kProductIds),
                         RegisteredModelFixture::productName);

}  // namespace
