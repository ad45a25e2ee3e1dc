#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "tests/testsupport/TestEnvironment.h"
#include "tests/zlk/WatchedCapture.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestModelCamera.h"

// The test model on a fake camera, on the test environment's manual clock,
// watched: advancing moves it only while the capture waits.
class ZlkCameraFixture : public testing::Test {
  protected:
    using Camera = zlk_test::TestModelCamera;

    ZlkCameraFixture() { setCurrentClock(capture.clock()); }
    // However a failed test left the camera, its threads stop without the clock:
    // no read of the fake waits any more.
    ~ZlkCameraFixture() override {
        if (device) {
            device->endWaits();
        }
        camera.reset();
    }

    // A camera of the model, its threads watched.
    template <class Model = Camera, class... Args>
    auto makeCamera(Args&&... args) const {
        auto made = MakeCamera<Model>(std::forward<Args>(args)...);
        made->SetThreadLauncher(capture.launcher());
        return made;
    }

    // Plugs in a fake camera that reports the host's speed, and opens the model
    // on it (with the given frame output, else the model's usual one).
    Camera& open(const ZlkModelInfo& model = zlk_test::kTestMono, bool usb3Host = true,
                 const Usb3OutputTraits* output = nullptr) {
        unplug();
        device.emplace(usb, zlk_test::kTestProduct, FakeZlkFrameFormat::usb3Counter);
        device->setReply(0xB4, {static_cast<uint8_t>(usb3Host ? 1 : 0)});
        camera = output ? makeCamera(model, *output) : makeCamera(model);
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

    // Runs `work` on its own thread until it is done, moving the clock on while
    // `work` is blocked and the capture (or, with none running, `work`) waits on
    // it.
    template <class Work>
    auto advancing(Work work) {
        return capture.advancing(std::move(work));
    }

    // Moves the clock on, while the capture waits, until `done` holds.
    template <class Done>
    void advanceUntil(Done done, std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
        capture.advanceUntil(std::move(done), step);
    }

    // Runs a started snap to its end while the clock moves, then takes its image
    // with the clock held: the frame reaches the queue on a thread that does not
    // wait on the clock, so the read's time limit cannot run out before it does.
    bool snapImage(CCameraBase& cam, uint8_t* into, int32_t length) {
        advanceUntil([&] { return cam.expStatus != kExpWorking; });
        return cam.GetDataAfterExp(into, length);
    }

    // A camera made for the ZLK functions, its threads watched.
    CameraPtr watched(CameraPtr made) const {
        made->SetThreadLauncher(capture.launcher());
        return made;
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
    WatchedCapture capture{environment.clock()};
    FakeUsbEnvironment usb;
    std::optional<FakeZlkCamera> device;
    std::unique_ptr<Camera, CameraDeleter> camera;
};
