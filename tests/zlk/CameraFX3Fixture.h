#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "zlk/CameraFX3.h"

// A CCameraFX3 connected to a fake camera the way the camera object connects it
// (configuration 1, interface 0), on the test environment's manual clock.
class CameraFX3Fixture : public testing::Test {
  protected:
    static constexpr uint16_t kProduct = 0x178A;

    CameraFX3Fixture() { connect(fx3, camera); }

    static void connect(CCameraFX3& transport, FakeZlkCamera& device) {
        transport.handle = device.device().open().handle;
        ASSERT_TRUE(transport.handle);
        ASSERT_EQ(transport.handle->setConfiguration(1), UsbStatus::ok);
        ASSERT_EQ(transport.handle->claimInterface(0), UsbStatus::ok);
        transport.connected = true;
    }

    ManualClock& clock() { return environment.clock(); }

    // Runs `work` on a thread of its own that sleeps on the manual clock between
    // requests to the camera: whenever it sleeps, moves the clock on by `step` and
    // waits until it has sent its next request (or is done). Work that has not
    // ended within the safety limit fails the test, and the clock moves on an
    // hour at a time until it ends.
    template <class Work>
    auto advancing(Work work, std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
        using namespace std::chrono_literals;
        const int others = clock().sleeperCount();
        auto done = std::async(std::launch::async, std::move(work));
        const auto finished = [&] { return done.wait_for(0s) == std::future_status::ready; };
        const auto giveUp = std::chrono::steady_clock::now() + kEventuallyLimit;
        const auto late = [&] { return std::chrono::steady_clock::now() >= giveUp; };
        while (!finished() && !late()) {
            const size_t sent = camera.requests().size();
            if (clock().waitForSleepers(others + 1, 20ms)) {
                clock().advance(step);
                while (!finished() && camera.requests().size() == sent && !late()) {
                    done.wait_for(1ms);
                }
            }
        }
        finishesOrRelease(
            done, [this] { clock().advance(1h); },
            "the work on the camera neither ended nor went on", 0ms);
        return done.get();
    }

    // The requests of one kind that the camera saw.
    std::vector<FakeZlkRequest> requests(uint8_t request, std::optional<bool> in = std::nullopt) {
        std::vector<FakeZlkRequest> matching;
        for (const FakeZlkRequest& seen : camera.requests()) {
            if (seen.request == request && (!in || seen.in == *in)) {
                matching.push_back(seen);
            }
        }
        return matching;
    }

    TestEnvironment environment;
    FakeUsbEnvironment usb;
    FakeZlkCamera camera{usb, kProduct, FakeZlkFrameFormat::usb3Counter};
    CCameraFX3 fx3;
};
