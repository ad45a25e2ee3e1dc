#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drivers/usb/AtikDeviceFiles.h"
#include "drivers/usb/IC24Protocol.h"
#include "tests/drivers/usb/USBLayerFixture.h"
#include "tests/testsupport/AdvancingClock.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/usbfake/FakeAtikFX2.h"
#include "tests/usbfake/FakeIC24Camera.h"

// Synthetic device data files of the right shape in a folder of the test's own,
// where the Atik opens look for them while the object lives.
class AtikDataFolder {
  public:
    AtikDataFolder() {
        write(atikFirmwareFileName(), fakeAtikFirmwareImage());
        for (const AtikBlock block : {AtikBlock::I, AtikBlock::B, AtikBlock::C}) {
            write(atikBlockFileName(block), fakeAtikBlock(false));
        }
        write(atikBlockFileName(AtikBlock::A), fakeAtikBlock(true));
        setAtikDeviceDataFolder(folder_.path());
    }
    ~AtikDataFolder() { setAtikDeviceDataFolder(std::nullopt); }
    AtikDataFolder(const AtikDataFolder&) = delete;
    AtikDataFolder& operator=(const AtikDataFolder&) = delete;

    void write(const std::string& name, std::span<const uint8_t> bytes) {
        std::ofstream file(folder_ / name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(file) << name;
    }
    void remove(const std::string& name) { std::filesystem::remove(folder_ / name); }
    const std::filesystem::path& folder() const { return folder_.path(); }

  private:
    TemporaryDirectory folder_;
};

// A fake IC24 camera, plugged in and found by the family's discovery, with device
// data to open it. Make it inside a TestEnvironment.
struct IC24Rig {
    explicit IC24Rig(FakeIC24Sensor sensor = {}, uint16_t productId = 0xdf2c)
        : camera(fake, std::move(sensor), productId),
          discovery(ic24StartDiscovery(driver)),
          context(driver.contexts.at(0)) {}

    // Opens the camera; what the open sent is forgotten.
    bool open() {
        const bool opened = ic24Open(*context, target);
        camera.clearCommands();
        camera.fx2().clearRecords();
        camera.device().clearEvents();
        return opened;
    }

    AtikDataFolder data;
    FakeUsbEnvironment fake;
    RecordingDriver driver;
    FakeIC24Camera camera;
    std::unique_ptr<USBDiscovery> discovery;
    USBDeviceHandle context;
    RecordingCameraTarget target;
};

// Protocol tests run on a clock whose sleeps pass at once.
class AtikProtocolTest : public ::testing::Test {
  protected:
    AtikProtocolTest() { setCurrentClock(clock); }

    TestEnvironment environment;
    std::shared_ptr<AdvancingClock> clock = std::make_shared<AdvancingClock>();
};
