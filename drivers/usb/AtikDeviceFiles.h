#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The device data every Atik camera of the IC24, Sci, Quicker and LF families
// needs at each open, which the program cannot ship and the user installs in the
// device-data folder (applicationDataDirectory()):
//
//   "atik-firmware.bin"   the firmware image of the cameras' USB controller
//   "atik-block-i.bin"    configuration block I (IC24)
//   "atik-block-a.bin"    configuration block A (Sci, Quicker, LF)
//   "atik-block-b.bin"    configuration block B (Sci, Quicker)
//   "atik-block-c.bin"    configuration block C (LF)
//
// The firmware image is a sequence of records, each one byte of length n (1 to
// 14), a 16-bit target address (low byte first) and n data bytes, every byte of
// which lies in the controller's program memory 0x0000-0x1A97; one 0 byte ends the
// image and nothing may follow it. A configuration block is exactly 172 bytes when
// bit 7 of its first byte is set, else 152; block A has the bit set, the others
// have it clear. Every file is checked whole before any of it goes to a camera.

struct AtikFirmwareRecord {
    uint16_t address = 0;
    std::vector<uint8_t> data;
};

enum class AtikBlock : char { I = 'I', A = 'A', B = 'B', C = 'C' };

constexpr uint16_t kAtikFirmwareLastAddress = 0x1A97;
constexpr size_t kAtikFirmwareLongestRecord = 14;
// Far above the largest image of the right shape (every program byte in a record
// of its own).
constexpr size_t kAtikFirmwareMaxFileBytes = 32 * 1024;
constexpr size_t kAtikShortBlockBytes = 152;
constexpr size_t kAtikLongBlockBytes = 172;

// The records of a firmware image, or what is wrong with it.
std::variant<std::vector<AtikFirmwareRecord>, std::string> atikParseFirmware(
    std::span<const uint8_t> bytes);

// The bytes of a configuration block, or what is wrong with them.
std::variant<std::vector<uint8_t>, std::string> atikParseBlock(AtikBlock block,
                                                               std::span<const uint8_t> bytes);

std::string atikFirmwareFileName();
std::string atikBlockFileName(AtikBlock block);

// The folder the files are read from: applicationDataDirectory(), unless another
// was set (tests point it at a folder of their own; none restores the default).
std::filesystem::path atikDeviceDataFolder();
void setAtikDeviceDataFolder(std::optional<std::filesystem::path> folder);

// Read and check the files. A file that is missing, unreadable or malformed gives
// none and a log line that names the file, the folder and the fault.
std::optional<std::vector<AtikFirmwareRecord>> atikLoadFirmwareFile();
std::optional<std::vector<uint8_t>> atikLoadBlockFile(AtikBlock block);
