#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "tests/testsupport/TestEnvironment.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestModelCamera.h"

// The test model on a fake camera, on the test environment's manual clock.
class ZlkCameraFixture : public testing::Test {
  protected:
    using Camera = zlk_test::TestModelCamera;

    // Plugs in a fake camera that reports the host's speed, and opens the model
    // on it (with the given frame output, else the model's usual one).
    Camera& open(const ZlkModelInfo& model = zlk_test::kTestMono, bool usb3Host = true,
                 const Usb3OutputTraits* output = nullptr) {
        unplug();
        device.emplace(usb, zlk_test::kTestProduct, FakeZlkFrameFormat::usb3Counter);
        device->setReply(0xB4, {static_cast<uint8_t>(usb3Host ? 1 : 0)});
        camera = output ? MakeCamera<Camera>(model, *output) : MakeCamera<Camera>(model);
        EXPECT_TRUE(camera->OpenCamera(1));
        return *camera;
    }

    Camera& openAndInit(const ZlkModelInfo& model = zlk_test::kTestMono) {
        open(model);
        EXPECT_TRUE(camera->InitCamera());
        return *camera;
    }

    // Destroys the camera and takes its device away.
    void unplug() {
        camera.reset();
        if (device) {
            device->device().unplug();
            device.reset();
        }
    }

    // Runs `work` on its own thread and moves the manual clock on in 10 ms steps
    // until it is done.
    template <class Work>
    auto advancing(Work work) {
        using namespace std::chrono_literals;
        auto done = std::async(std::launch::async, std::move(work));
        while (done.wait_for(1ms) != std::future_status::ready) {
            environment.clock().advance(10ms);
        }
        return done.get();
    }

    // The requests of one kind that the camera saw.
    std::vector<FakeZlkRequest> requests(uint8_t request) const {
        std::vector<FakeZlkRequest> matching;
        for (const FakeZlkRequest& seen : device->requests()) {
            if (seen.request == request) {
                matching.push_back(seen);
            }
        }
        return matching;
    }

    TestEnvironment environment;
    FakeUsbEnvironment usb;
    std::optional<FakeZlkCamera> device;
    std::unique_ptr<Camera, CameraDeleter> camera;
};
