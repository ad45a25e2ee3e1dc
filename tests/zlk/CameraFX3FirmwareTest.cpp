#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/Log.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/zlk/CameraFX3Fixture.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/TestControllerImages.h"
#include "zlk/FlashLoader.h"

namespace {

using Fault = FakeZlkRequestFault;

std::vector<uint8_t> ramp(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 9));
    }
    return bytes;
}

void appendLe32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// A controller RAM image: "CY", two bytes, sections (length in words, address,
// data) and the entry section.
std::vector<uint8_t> ramImage(
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& sections, uint32_t entry) {
    std::vector<uint8_t> image = {'C', 'Y', 0x1C, 0xB0};
    for (const auto& [address, data] : sections) {
        appendLe32(image, static_cast<uint32_t>(data.size() / 4));
        appendLe32(image, address);
        image.insert(image.end(), data.begin(), data.end());
    }
    appendLe32(image, 0);
    appendLe32(image, entry);
    return image;
}

// An I2C EEPROM image whose byte 2 gives the EEPROM size code.
std::vector<uint8_t> i2cImage(size_t length, int sizeCode) {
    std::vector<uint8_t> image = ramp(length, 3);
    image[2] = static_cast<uint8_t>(sizeCode << 1);
    return image;
}

class CameraFX3FirmwareTest : public CameraFX3Fixture {
  protected:
    std::string file(const std::vector<uint8_t>& bytes) {
        const std::filesystem::path path = environment.folder() / "firmware.img";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    int32_t update(const std::vector<uint8_t>& bytes, int32_t kind) {
        const std::string path = file(bytes);
        return advancing([&] { return fx3.UpdateFirmwareFromFile(path.c_str(), kind); });
    }
};

// The loader program goes to 0x0000 and 0x0800 with the CPU held; the erase
// writes a block that starts with 0xC2 to the boot EEPROM and reads it back.
TEST_F(CameraFX3FirmwareTest, EraseFlashClearsTheBootEepromThroughTheLoader) {
    DebugCapture log;
    EXPECT_TRUE(fx3.EraseFlash());
    const std::vector<uint8_t> program = testFlashLoader();
    const std::span<const uint8_t> loader = program;
    ASSERT_EQ(loader.size(), 3475u);
    EXPECT_TRUE(std::ranges::equal(camera.ram(0, 2048), loader.first(2048)));
    EXPECT_TRUE(std::ranges::equal(camera.ram(0x800, 1427), loader.subspan(2048)));
    std::vector<uint8_t> block(4096, 0);
    block[0] = 0xC2;
    EXPECT_EQ(camera.bootEeprom(0, 4096), block);
    EXPECT_THAT(log.lines(), testing::Contains("[EraseFlash]: erase flash success\n"));

    camera.faultRequest(0xA0, Fault::fail(UsbStatus::stall));
    EXPECT_FALSE(fx3.EraseFlash());
    EXPECT_THAT(log.lines(), testing::Contains("[EraseFlash]: erase flash false\n"));
}

// The program ships no flash loader: without the user's file, or with one of
// another length, nothing is sent and the log says which file is missing where.
TEST_F(CameraFX3FirmwareTest, WithoutTheFlashLoaderFileTheEepromIsNotTouched) {
    const TemporaryDirectory folder;
    const ScopedControllerImageSource fromFolder{
        std::make_shared<ControllerImageFolder>(folder.path())};
    const std::vector<uint8_t> image(16, 0xC2);
    const std::string where =
        "\"zlk-flash-loader.bin\" in the folder \"" + folder.path().string() + "\": ";
    for (const auto& [bytes, problem] : std::vector<std::pair<size_t, std::string>>{
             {0, "the file is missing"},
             {3474, "the file is 3474 bytes long, the loader is 3475"},
             {3476, "the file is longer than 3475 bytes"}}) {
        SCOPED_TRACE(problem);
        if (bytes != 0) {
            std::ofstream(folder / "zlk-flash-loader.bin", std::ios::binary)
                << std::string(bytes, '\x02');
        }
        const LogCapture log;
        EXPECT_FALSE(fx3.EraseFlash());
        EXPECT_FALSE(fx3.WriteFirmwareToEEPROM(image.data(), static_cast<int32_t>(image.size())));
        EXPECT_TRUE(requests(0xA0, false).empty()) << "nothing reaches the controller's RAM";
        EXPECT_TRUE(requests(0xA9, false).empty());
        EXPECT_TRUE(log.contains(where + problem)) << where + problem;
    }
}

// The image goes to the boot EEPROM in 4 KiB blocks, is read back, and then runs;
// a failed read-back is tried again.
TEST_F(CameraFX3FirmwareTest, WriteFirmwareToEepromWritesVerifiesAndRuns) {
    std::vector<uint8_t> image(8, 0xC2);
    const std::vector<uint8_t> code = ramp(9000, 1);
    image.insert(image.end(), {0x23, 0x28, 0x10, 0x00});  // 9000 bytes at 0x1000
    image.insert(image.end(), code.begin(), code.end());
    image.insert(image.end(), {0x80, 0x01, 0xE6, 0x00});
    camera.faultRequest(0xA9, Fault::fail(UsbStatus::timeout), 4);  // the first read-back

    EXPECT_TRUE(fx3.WriteFirmwareToEEPROM(image.data(), static_cast<int32_t>(image.size())));
    EXPECT_EQ(camera.bootEeprom(0, image.size()), image);
    EXPECT_EQ(camera.ram(0x1000, code.size()), code);
    EXPECT_FALSE(camera.cpuHeld());
    std::vector<uint16_t> offsets;
    for (const FakeZlkRequest& seen : requests(0xA9, false)) {
        offsets.push_back(seen.value);
    }
    EXPECT_THAT(offsets, testing::ElementsAre(0, 4096, 8192, 0, 4096, 8192));

    EXPECT_FALSE(fx3.WriteFirmwareToEEPROM(image.data(), 0x10001));
}

TEST_F(CameraFX3FirmwareTest, RamImageIsWrittenVerifiedAndStarted) {
    const std::vector<uint8_t> first = ramp(5000, 7);  // three pieces
    const std::vector<uint8_t> second = ramp(64, 9);
    EXPECT_EQ(update(ramImage({{0x1000, first}, {0x9000, second}}, 0x1234), 1), 0);
    EXPECT_EQ(camera.ram(0x1000, first.size()), first);
    EXPECT_EQ(camera.ram(0x9000, second.size()), second);
    EXPECT_EQ(camera.entryJump(), 0x1234u);
    // Each piece is written and read back three times, at its own address.
    std::vector<uint16_t> writes;
    for (const FakeZlkRequest& seen : requests(0xA0, false)) {
        writes.push_back(seen.value);
    }
    EXPECT_THAT(writes, testing::ElementsAre(0x1000, 0x1000, 0x1000, 0x1800, 0x1800, 0x1800, 0x2000,
                                             0x2000, 0x2000, 0x9000, 0x9000, 0x9000, 0x1234));
}

// The codes of each kind for files made by hand.
TEST_F(CameraFX3FirmwareTest, BadFilesAndFailedTransfersGiveTheirCodes) {
    std::vector<uint8_t> notCy = ramImage({{0x1000, ramp(16, 1)}}, 0);
    notCy[0] = 'X';
    std::vector<uint8_t> pastEnd = ramImage({{0x1000, ramp(4000, 1)}}, 0);
    pastEnd.resize(3000);
    std::vector<uint8_t> pieceTooLong = {'C', 'Y', 0, 0};
    appendLe32(pieceTooLong, 64);  // 256 bytes in a file of 40
    appendLe32(pieceTooLong, 0x1000);
    pieceTooLong.resize(40);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        int32_t kind;
        std::optional<uint8_t> failRequest;
        int nth;
        int32_t result;
    } cases[] = {
        {"kind 1 without CY", notCy, 1, std::nullopt, 1, 3},
        {"kind 1 section past the end", pastEnd, 1, std::nullopt, 1, 5},
        {"kind 1 piece longer than the file", pieceTooLong, 1, std::nullopt, 1, 8},
        {"kind 1 third read-back fails", ramImage({{0x1000, ramp(16, 1)}}, 0), 1, 0xA0, 6, 1},
        {"kind 1 first read-back fails", ramImage({{0x1000, ramp(16, 1)}}, 0), 1, 0xA0, 2, 0},
        {"kind 2 size code 1", i2cImage(100, 1), 2, std::nullopt, 1, 9},
        {"kind 2 failed write", i2cImage(5000, 2), 2, 0xBA, 2, 1},
        {"kind 3 erase fails", ramp(70000, 1), 3, 0xC4, 1, 7},
        {"kind 3 write fails", ramp(70000, 1), 3, 0xC2, 3, 1},
        {"kind 4", ramp(100, 1), 4, std::nullopt, 1, 2},
        {"empty", {}, 1, std::nullopt, 1, 6},
    };
    for (const auto& c : cases) {
        if (c.failRequest) {
            camera.faultRequest(*c.failRequest, Fault::fail(UsbStatus::stall), c.nth);
        }
        EXPECT_EQ(update(c.file, c.kind), c.result) << c.name;
    }
    EXPECT_EQ(fx3.UpdateFirmwareFromFile((environment.folder() / "missing").c_str(), 1), 6);
}

// Small EEPROMs take the next select value each time one is full; the final
// piece is padded to 64 bytes and read back.
TEST_F(CameraFX3FirmwareTest, I2cImageFillsSmallEepromsOneSelectAfterAnother) {
    const std::vector<uint8_t> image = i2cImage(9000, 2);  // 4 KiB EEPROMs
    EXPECT_EQ(update(image, 2), 0);
    EXPECT_EQ(camera.i2cEeprom(0, 4096), std::vector(image.begin(), image.begin() + 4096));
    EXPECT_EQ(camera.i2cEeprom(64 * 1024, 4096),
              std::vector(image.begin() + 4096, image.begin() + 8192));
    std::vector<uint8_t> last(image.begin() + 8192, image.end());
    last.resize(832, 0);
    EXPECT_EQ(camera.i2cEeprom(2 * 64 * 1024, 832), last);
    const auto readBack = requests(0xBB);
    ASSERT_EQ(readBack.size(), 1u);
    EXPECT_EQ(readBack[0].value, 2);
    EXPECT_EQ(readBack[0].index, 0);
    EXPECT_EQ(readBack[0].data.size(), 832u);
}

// A 128 KiB EEPROM: the second 64 KiB go to select 4, then 1 and 5 follow.
TEST_F(CameraFX3FirmwareTest, I2cImageFollowsTheSelectPatternOfLargeEeproms) {
    constexpr size_t kBank = 64 * 1024;
    const std::vector<uint8_t> image = i2cImage(3 * kBank + 2048, 7);
    EXPECT_EQ(update(image, 2), 0);
    const size_t selects[] = {0, 4, 1, 5};
    for (size_t part = 0; part < 4; ++part) {
        const size_t length = std::min(kBank, image.size() - part * kBank);
        EXPECT_EQ(camera.i2cEeprom(selects[part] * kBank, length),
                  std::vector(image.begin() + part * kBank, image.begin() + part * kBank + length))
            << part;
    }
}

// The sectors the image covers are erased, the image is written from address 0 in
// whole pages, and the last page is filled up.
TEST_F(CameraFX3FirmwareTest, FlashImageErasesThenWritesWholePages) {
    camera.setFlash(0, std::vector<uint8_t>(3 * 64 * 1024, 0x00));
    const std::vector<uint8_t> image = ramp(70000, 5);
    EXPECT_EQ(update(image, 3), 0);
    EXPECT_EQ(camera.flash(0, image.size()), image);
    EXPECT_EQ(camera.flash(70000, 144), std::vector<uint8_t>(144, 0xFF));
    EXPECT_EQ(camera.flash(2 * 64 * 1024, 16), std::vector<uint8_t>(16, 0x00));
    std::vector<uint16_t> erased;
    for (const FakeZlkRequest& seen : requests(0xC4, false)) {
        erased.push_back(seen.index);
    }
    EXPECT_THAT(erased, testing::ElementsAre(0, 1));
    size_t written = 0;
    for (const FakeZlkRequest& seen : requests(0xC2)) {
        EXPECT_LE(seen.data.size(), 2048u);
        written += seen.data.size();
    }
    EXPECT_EQ(written, 70144u);
    EXPECT_TRUE(camera.violations().empty());
}

}  // namespace
