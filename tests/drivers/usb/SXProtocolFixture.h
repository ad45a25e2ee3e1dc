#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "drivers/usb/SXProtocol.h"
#include "image/FITSImage.h"
#include "tests/drivers/usb/USBLayerFixture.h"
#include "tests/testsupport/AdvancingClock.h"
#include "tests/usbfake/FakeSXCamera.h"

// A fake Starlight Xpress camera, plugged in and found by the family's discovery.
// Make it inside a TestEnvironment.
struct SXRig {
    explicit SXRig(FakeSXSensor sensor = {})
        : camera(fake, sensor),
          discovery(sxStartDiscovery(driver)),
          context(driver.contexts.at(0)) {}

    // Opens the camera; the commands of the open are forgotten.
    bool open() {
        const bool opened = sxOpen(*context, target);
        camera.clearCommands();
        return opened;
    }

    FakeUsbEnvironment fake;
    RecordingDriver driver;
    FakeSXCamera camera;
    std::unique_ptr<USBDiscovery> discovery;
    USBDeviceHandle context;
    RecordingCameraTarget target;
};

// Protocol tests run on a clock whose sleeps pass at once.
class SXProtocolTest : public ::testing::Test {
  protected:
    SXProtocolTest() { setCurrentClock(clock); }

    TestEnvironment environment;
    std::shared_ptr<AdvancingClock> clock = std::make_shared<AdvancingClock>();
};
