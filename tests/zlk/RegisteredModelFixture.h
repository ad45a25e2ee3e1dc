#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/WatchedCapture.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/ProductTable.h"
#include "zlk/models/ZlkModels.h"

// Every product id's camera model as the application registers it
// (registerZlkModels), on a fake camera of its kind, on the test environment's
// manual clock, watched. Parameterised by the product id.
class RegisteredModelFixture : public testing::TestWithParam<uint16_t> {
  public:
    static std::string productName(const testing::TestParamInfo<uint16_t>& info) {
        char name[8];
        std::snprintf(name, sizeof name, "P%04X", info.param);
        return name;
    }

  protected:
    RegisteredModelFixture() { setCurrentClock(capture.clock()); }
    ~RegisteredModelFixture() override {
        // However a failed test left the camera, no read of the fake waits any more.
        if (fake) {
            fake->endWaits();
        }
        if (camera) {
            capture.advancing([&] { return camera->StopCapture(); });
        }
        camera.reset();
    }

    // How the fake camera of a product id marks, sizes and gates its frames.
    static FakeZlkModelRow fakeRowOf(uint16_t productId) {
        switch (productId) {
            // USB 2 cameras: frames led by the head marker.
            case 0x130A:
            case 0x120A:
            case 0x120B:
            case 0x035B:
            case 0x035A:
            case 0x030A:
            case 0x034B:
                return {.format = FakeZlkFrameFormat::usb2Head};
            // 32-bit markers.
            case 0x120D:
            case 0x120E:
                return {.format = FakeZlkFrameFormat::usb3Pair};
            // Command 0xAE starts the sensor, not a long exposure.
            case 0x174A:
            case 0x174B:
            case 0x174C:
            case 0x174D:
            case 0x071A:
            case 0x128A:
            case 0x094A:
                return {.streamRegisterGates = true, .longExposureByRegisterOnly = true};
            // Its 16-bit output is FPGA register 1 = 5; no FPGA stream register.
            case 0x136A:
                return {.outputMode = 1, .sixteenBitMask = 0x04};
            // No FPGA stream register.
            case 0x299B:
                return {.longExposureByRegisterOnly = true};
            default:
                return {.streamRegisterGates = true};
        }
    }

    // The registered model of the product id on its fake camera, opened, set up
    // and at its full frame in RAW8; its threads start through `launcher`.
    CCameraBase& ready(CCameraBase::ThreadLauncher launcher = {}) {
        EXPECT_EQ(registerZlkModels(products), std::vector<std::string>{});
        const uint16_t id = GetParam();
        row = fakeRowOf(id);
        fake = std::make_unique<FakeZlkCamera>(usb, id, row.format, fakeZlkRowPersonality(row));
        fake->setReply(0xB4, {1});  // a USB 3 host
        camera = products.Make(id);
        EXPECT_NE(camera, nullptr);
        camera->SetThreadLauncher(launcher ? std::move(launcher) : capture.launcher());
        EXPECT_TRUE(capture.advancing([&] { return camera->OpenCamera(1); }));
        EXPECT_TRUE(capture.advancing([&] { return camera->InitCamera(); }));
        setFormat(camera->maxWidth, camera->maxHeight);
        return *camera;
    }

    // RAW8 at bin 1. Where no FPGA registers size the fake's frames, it sends
    // frames of that size from now on, as the camera would.
    bool setFormat(int32_t width, int32_t height) {
        if (row.format != FakeZlkFrameFormat::usb3Counter) {
            fake->setFrameBytes(static_cast<size_t>(width) * static_cast<size_t>(height));
        }
        return capture.advancing([&] { return camera->SetResolution(width, height, 1, 0); });
    }

    // The next video image of the current format, waiting at most a minute of the
    // clock.
    bool videoImage() {
        std::vector<uint8_t> image(static_cast<size_t>(camera->width) *
                                   static_cast<size_t>(camera->height));
        return capture.advancing([&] {
            return camera->GetImage(image.data(), static_cast<int32_t>(image.size()), 60000);
        });
    }

    TestEnvironment environment;
    WatchedCapture capture{environment.clock()};
    FakeUsbEnvironment usb;
    ZlkProductTable products;
    FakeZlkModelRow row;
    std::unique_ptr<FakeZlkCamera> fake;
    // Destroyed before the fake camera.
    CameraPtr camera;
};
