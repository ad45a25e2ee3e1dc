#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/FITSImage.h"
#include "tests/zlk/ZlkCameraFixture.h"
#include "zlk/ZlkLibrary.h"
#include "zlk/device/ZLKCameraHelper.h"

// The bridge over a camera library of its own whose one listed product is made as
// the test model, on a fake camera, on the test environment's manual clock.

namespace zlk_bridge_test {

inline constexpr uint16_t kProduct = 0x178A;

constexpr ZlkModelInfo listed(ZlkModelInfo model) {
    model.productId = kProduct;
    return model;
}

inline constexpr ZlkModelInfo kMono = listed(zlk_test::kTestMono);
inline constexpr ZlkModelInfo kColour = listed(zlk_test::kTestColour);

// Keeps what the bridge reports to a camera.
class RecordingCamera : public ZLKCameraHelperDelegate {
  public:
    void params(const ZLKCameraParams& params) override {
        std::lock_guard lock(mutex_);
        params_.push_back(params);
    }
    void image(std::shared_ptr<FITSImage> image) override {
        std::lock_guard lock(mutex_);
        images_.push_back(std::move(image));
    }
    void unreadable(const std::string& reason) override {
        std::lock_guard lock(mutex_);
        unreadable_.push_back(reason);
    }
    std::vector<std::string> unreadableFrames() const {
        std::lock_guard lock(mutex_);
        return unreadable_;
    }
    std::vector<ZLKCameraParams> reportedParams() const {
        std::lock_guard lock(mutex_);
        return params_;
    }
    std::vector<std::shared_ptr<FITSImage>> images() const {
        std::lock_guard lock(mutex_);
        return images_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<ZLKCameraParams> params_;
    std::vector<std::shared_ptr<FITSImage>> images_;
    std::vector<std::string> unreadable_;
};

// Keeps the cameras the bridge announces.
struct RecordingDriver : ZLKCameraHelperDriverDelegate {
    void added(std::shared_ptr<ZLKCameraHandle> handle, const std::string& name) override {
        handles.push_back(std::move(handle));
        names.push_back(name);
    }
    void removed(const std::shared_ptr<ZLKCameraHandle>&) override {}

    std::vector<std::shared_ptr<ZLKCameraHandle>> handles;
    std::vector<std::string> names;
};

class ZLKBridgeFixture : public ZlkCameraFixture {
  protected:
    ZLKBridgeFixture() : products_(std::make_shared<ZlkProductTable>()) {
        previous_ = installZlkLibrary(std::make_shared<ZlkLibrary>(products_));
    }
    // Runs `work` on a watched thread of its own until it is done, moving the
    // clock on in steps while it and the camera's threads wait on it.
    template <class Work>
    auto stepping(Work work, std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
        return capture.advancing(std::move(work), step);
    }

    ~ZLKBridgeFixture() override {
        if (handle) {
            // A camera that went during a capture waits on the clock to stop it.
            stepping([this] { ZLKCameraHelper::close(*handle); });
        }
        installZlkLibrary(std::move(previous_));
    }

    // Plugs in a fake camera of the model (in place of the one before), behind a
    // host of the given speed, and lists it through the bridge: `handle` is the
    // camera announced.
    void plug(const ZlkModelInfo& model = kMono, bool usb3Host = true) {
        unplug();
        driver = {};
        makeCamerasWith(
            [&model] { return CameraPtr(MakeCamera<zlk_test::TestModelCamera>(model)); });
        device.emplace(usb, kProduct, FakeZlkFrameFormat::usb3Counter);
        device->setReply(0xB4, {static_cast<uint8_t>(usb3Host ? 1 : 0)});
        ZLKCameraHelper::initialize(driver);
        ASSERT_EQ(driver.handles.size(), 1u);
        handle = driver.handles[0];
    }

    void plugAndOpen(const ZlkModelInfo& model = kMono, bool usb3Host = true) {
        plug(model, usb3Host);
        ASSERT_TRUE(ZLKCameraHelper::open(*handle, &recorder));
    }

    // Makes the cameras opened from now on with `make` in place of the test model;
    // their threads are watched.
    void makeCamerasWith(std::function<CameraPtr()> make) {
        products_->SetCreator(kProduct, [this, make = std::move(make)] { return watched(make()); });
    }

    RecordingDriver driver;
    RecordingCamera recorder;
    std::shared_ptr<ZLKCameraHandle> handle;

  private:
    std::shared_ptr<ZlkProductTable> products_;
    std::shared_ptr<ZlkLibrary> previous_;
};

}  // namespace zlk_bridge_test
