#pragma once

#include "tests/zlk/Usb3CaptureFixture.h"

// The test model capturing with the USB 2 routine and a given row, on a fake
// camera that sends USB 2 frames (endpoint 0x82, head marker only), with the
// library's log collected.
class Usb2CaptureFixture : public Usb3CaptureFixture {
  protected:
    Camera& openUsb2(const Usb2CaptureRow& row, const ZlkModelInfo& model = zlk_test::kTestMono) {
        unplug();
        log.reset();
        log.emplace();
        device.emplace(usb, zlk_test::kTestProduct, FakeZlkFrameFormat::usb2Head);
        camera = MakeCamera<Camera>(model);
        camera->SetThreadLauncher(capture.launcher());
        EXPECT_TRUE(camera->OpenCamera(1));
        EXPECT_TRUE(camera->InitCamera());
        camera->usb2Row = row;
        return *camera;
    }
};
