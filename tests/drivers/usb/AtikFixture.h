#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drivers/usb/AtikDeviceFiles.h"
#include "tests/testsupport/AdvancingClock.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/usbfake/FakeAtikFX2.h"

// Synthetic device data files of the right shape in a folder of the test's own,
// where the Atik opens look for them while the object lives.
class AtikDeviceData {
  public:
    AtikDeviceData() {
        write(atikFirmwareFileName(), fakeAtikFirmwareImage());
        for (const AtikBlock block : {AtikBlock::I, AtikBlock::B, AtikBlock::C}) {
            write(atikBlockFileName(block), fakeAtikBlock(false));
        }
        write(atikBlockFileName(AtikBlock::A), fakeAtikBlock(true));
        setAtikDeviceDataFolder(folder_.path());
    }
    ~AtikDeviceData() { setAtikDeviceDataFolder(std::nullopt); }
    AtikDeviceData(const AtikDeviceData&) = delete;
    AtikDeviceData& operator=(const AtikDeviceData&) = delete;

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
