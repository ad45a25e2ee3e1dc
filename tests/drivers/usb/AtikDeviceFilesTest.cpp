/*
 * Tests the parsing and loading of Atik device data files: a firmware image of length-address-data
 * records closed by an empty record, and fixed-size blocks whose first byte gives their size. The
 * helpers build records from a length, a little-endian address and filler bytes, so each malformed
 * case differs from a good image in one way. The last test loads from the fixture's data folder
 * and checks the log lines a missing or bad file leaves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/usb/AtikDeviceFiles.h"
#include "support/Log.h"
#include "tests/drivers/usb/AtikFixture.h"

namespace {

// For example, record(3, 0x1A95) gives {3, 0x95, 0x1A, 0x42, 0x42, 0x42}.
std::vector<uint8_t> record(uint8_t length, uint16_t address) {
    std::vector<uint8_t> bytes = {length, static_cast<uint8_t>(address & 0xFF),
                                  static_cast<uint8_t>(address >> 8)};
    bytes.resize(bytes.size() + length, 0x42);
    return bytes;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const auto& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// A record of length zero, which ends the image.
const std::vector<uint8_t> kEnd = {0};

}  // namespace

TEST(AtikDeviceFiles, ImageOfTheRightShapeGivesItsRecords) {
    // Record lengths up to 14 and a one-byte record at 0x1A97 are accepted.
    const auto parsed =
        atikParseFirmware(join({record(14, 0x0000), record(1, 0x1A97), record(3, 0x1A95), kEnd}));
    const auto* records = std::get_if<std::vector<AtikFirmwareRecord>>(&parsed);
    ASSERT_TRUE(records) << std::get<std::string>(parsed);
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ((*records)[1].address, 0x1A97);
    EXPECT_EQ((*records)[0].data.size(), 14u);
    EXPECT_EQ((*records)[2].data, std::vector<uint8_t>(3, 0x42));

    const auto synthetic = atikParseFirmware(fakeAtikFirmwareImage(766));
    ASSERT_TRUE(std::holds_alternative<std::vector<AtikFirmwareRecord>>(synthetic));
}

TEST(AtikDeviceFiles, MalformedImagesAreRefused) {
    // Eight data bytes plus the three-byte header make 11 bytes, cut to 7 so the record's data
    // stops midway.
    std::vector<uint8_t> truncated = record(8, 0x100);
    truncated.resize(7);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* problem;
    } cases[] = {
        {"length 15", join({record(15, 0x0000), kEnd}), "15 bytes long"},
        {"truncated record", join({record(2, 0), truncated}), "cut short"},
        {"header only", {4, 0x00}, "cut short"},
        {"no end record", join({record(2, 0), record(2, 2)}), "no end record"},
        {"past the program memory", join({record(2, 0x1A97), kEnd}), "beyond 0x1a97"},
        {"far past it", join({record(1, 0xE600), kEnd}), "beyond"},
        {"bytes after the end", join({record(2, 0), kEnd, {1}}), "follow the end record"},
        {"no records", kEnd, "no records"},
        {"empty", {}, "no end record"},
        {"too long", std::vector<uint8_t>(kAtikFirmwareMaxFileBytes + 1, 1), "longer than"},
    };
    // Two bytes at 0x1A97 would end at 0x1A98, past the one byte allowed there, so the error names
    // 0x1a97; an empty input reports no end record, while a lone end record reports no records.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = atikParseFirmware(c.bytes);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_NE(std::get<std::string>(parsed).find(c.problem), std::string::npos)
            << std::get<std::string>(parsed);
    }
}

TEST(AtikDeviceFiles, BlocksMustHaveTheSizeTheirFirstByteSays) {
    // A long block and a short one differ in their first byte as well as their length, and both
    // must agree with the block's kind.
    std::vector<uint8_t> longBlock = fakeAtikBlock(true);
    std::vector<uint8_t> shortBlock = fakeAtikBlock(false);
    std::vector<uint8_t> longWithShortHead = longBlock;
    longWithShortHead[0] = 0x01;
    std::vector<uint8_t> shortPlusOne = shortBlock;
    shortPlusOne.push_back(0);
    const struct {
        AtikBlock block;
        std::vector<uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {AtikBlock::A, longBlock, true},          {AtikBlock::I, shortBlock, true},
        {AtikBlock::B, shortBlock, true},         {AtikBlock::C, shortBlock, true},
        {AtikBlock::I, longBlock, false},          // 172 bytes of the other kind
        {AtikBlock::A, shortBlock, false},         // A is a long block
        {AtikBlock::I, longWithShortHead, false},  // 0x01 says 152
        {AtikBlock::C, shortPlusOne, false},      {AtikBlock::B, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<char>(c.block) << " " << c.bytes.size());
        const auto parsed = atikParseBlock(c.block, c.bytes);
        // Any size other than exactly the one the head byte names is refused, even one byte more
        // or an empty block.
        EXPECT_EQ(std::holds_alternative<std::vector<uint8_t>>(parsed), c.accepted);
    }
}

TEST(AtikDeviceFiles, AMissingOrMalformedFileIsLoggedWithFileAndFolder) {
    // The folder object points the loaders at its good files, so both loads succeed until a file
    // is removed or overwritten.
    AtikDataFolder data;
    EXPECT_TRUE(atikLoadFirmwareFile());
    EXPECT_TRUE(atikLoadBlockFile(AtikBlock::A));

    LogCapture log;
    data.remove(atikFirmwareFileName());
    EXPECT_FALSE(atikLoadFirmwareFile());
    // A long block written under C's name is refused because C is a short block.
    data.write(atikBlockFileName(AtikBlock::C), fakeAtikBlock(true));
    EXPECT_FALSE(atikLoadBlockFile(AtikBlock::C));
    const auto lines = log.lines();
    // The capture starts after the two good loads, so only the two failures are logged.
    ASSERT_EQ(lines.size(), 2u);
    const std::string folder = data.folder().string();
    EXPECT_NE(lines[0].find("\"atik-firmware.bin\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(folder), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("missing"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"atik-block-c.bin\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(folder), std::string::npos) << lines[1];
}
