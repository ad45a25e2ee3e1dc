#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/usb/AtikDeviceFiles.h"
#include "drivers/usb/IC24Protocol.h"
#include "drivers/usb/LFProtocol.h"
#include "drivers/usb/QuickerProtocol.h"
#include "drivers/usb/SciProtocol.h"
#include "support/Log.h"
#include "support/StringFormat.h"
#include "tests/drivers/usb/USBLayerFixture.h"
#include "tests/testsupport/AdvancingClock.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/usbfake/FakeAtikFX2.h"
#include "tests/usbfake/FakeIC24Camera.h"
#include "tests/usbfake/FakeLFCamera.h"
#include "tests/usbfake/FakeQuickerCamera.h"
#include "tests/usbfake/FakeSciCamera.h"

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

// A fake Atik camera, plugged in and found by its family's discovery, with device
// data to open it. Make it inside a TestEnvironment.
template <class FakeCamera, class Sensor, auto startDiscovery, auto openCamera>
struct AtikRig {
    explicit AtikRig(Sensor sensor = {}, uint16_t productId = FakeCamera::kProduct)
        : camera(fake, std::move(sensor), productId),
          discovery(startDiscovery(driver)),
          context(driver.contexts.at(0)) {}

    // Opens the camera; what the open sent is forgotten.
    bool open() {
        const bool opened = openCamera(*context, target);
        camera.clearCommands();
        camera.fx2().clearRecords();
        camera.device().clearEvents();
        return opened;
    }

    // Opens the camera expecting the open to fail: no parameters reach the camera,
    // the device is closed again and the log says why (with this fragment).
    void expectOpenFails(std::string_view why = "Atik camera:") {
        LogCapture log;
        EXPECT_FALSE(openCamera(*context, target));
        EXPECT_TRUE(target.sensors.empty());
        EXPECT_EQ(camera.device().openHandles(), 0);
        EXPECT_TRUE(log.contains(why)) << why;
    }

    AtikDataFolder data;
    FakeUsbEnvironment fake;
    RecordingDriver driver;
    FakeCamera camera;
    std::unique_ptr<USBDiscovery> discovery;
    USBDeviceHandle context;
    RecordingCameraTarget target;
};

using IC24Rig = AtikRig<FakeIC24Camera, FakeIC24Sensor, ic24StartDiscovery, ic24Open>;
using LFRig = AtikRig<FakeLFCamera, FakeLFSensor, lfStartDiscovery, lfOpen>;
using SciRig = AtikRig<FakeSciCamera, FakeSciSensor, sciStartDiscovery, sciOpen>;
using QuickerRig =
    AtikRig<FakeQuickerCamera, FakeQuickerSensor, quickerStartDiscovery, quickerOpen>;

// A transfer as "request value value16 index16 data-length reply-length", with " r"
// when it asks for a reply.
inline std::vector<std::string> describedTransfers(const std::vector<FakeAtikTransfer>& transfers) {
    std::vector<std::string> lines;
    for (const FakeAtikTransfer& t : transfers) {
        lines.push_back(stringPrintf("%d %d %d %d %u %u%s", t.request, t.value, t.value16,
                                     t.index16, t.dataLength, t.replyLength,
                                     t.replyFlag ? " r" : ""));
    }
    return lines;
}

// Protocol tests run on a clock whose sleeps pass at once.
class AtikProtocolTest : public ::testing::Test {
  protected:
    AtikProtocolTest() { setCurrentClock(clock); }

    TestEnvironment environment;
    std::shared_ptr<AdvancingClock> clock = std::make_shared<AdvancingClock>();
};
