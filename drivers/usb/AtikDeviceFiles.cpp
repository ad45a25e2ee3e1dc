/*
 * Reads the Atik firmware image and configuration blocks from the device-data folder and checks
 * each one whole before returning it. load reads a file with readBounded and hands the bytes to a
 * parser that returns either the result or a problem text. On any failure it logs the file, the
 * folder and the problem, then gives none. The folder is a mutex-guarded override set by
 * setAtikDeviceDataFolder, otherwise the application data directory.
 */
#include "drivers/usb/AtikDeviceFiles.h"

#include <fstream>
#include <functional>
#include <mutex>

#include "support/DataDirectory.h"
#include "support/Log.h"
#include "support/StringFormat.h"

namespace {

// No configuration block comes near this; it only bounds what is read.
constexpr size_t kMaxBlockFileBytes = 4096;

// Function-local statics are built on first use. The override below is touched only while this
// mutex is held.
std::mutex& folderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::filesystem::path>& folderOverride() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

// Reads at most `limit` + 1 bytes, so that a longer file shows as too long.
std::variant<std::vector<uint8_t>, std::string> readBounded(const std::filesystem::path& path,
                                                            size_t limit) {
    // When the open fails, exists tells a missing file apart from one that cannot be opened.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::string(std::filesystem::exists(path) ? "the file cannot be read"
                                                         : "the file is missing");
    }
    // One byte over the limit shows a longer file. With limit 4096, a 5000-byte file fills all
    // 4097 bytes and is refused, while a 4096-byte file reads 4096.
    std::vector<uint8_t> bytes(limit + 1);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Reading a file shorter than the buffer sets eof and failbit but not badbit, so only badbit
    // counts as a read error.
    if (file.bad()) {
        return std::string("the file cannot be read");
    }
    // Shrinks to the bytes actually read.
    bytes.resize(static_cast<size_t>(file.gcount()));
    if (bytes.size() > limit) {
        return stringPrintf("the file is longer than %zu bytes", limit);
    }
    return bytes;
}

template <class Result>
std::optional<Result> load(
    const std::string& name, size_t limit,
    const std::function<std::variant<Result, std::string>(std::span<const uint8_t>)>& parse) {
    // The folder is read once, so the log names the same folder that was read even if the override
    // changes meanwhile.
    const std::filesystem::path folder = atikDeviceDataFolder();
    auto read = readBounded(folder / name, limit);
    std::string problem;
    if (auto* bytes = std::get_if<std::vector<uint8_t>>(&read)) {
        auto parsed = parse(*bytes);
        if (auto* result = std::get_if<Result>(&parsed)) {
            return std::move(*result);
        }
        problem = std::get<std::string>(parsed);
    } else {
        problem = std::get<std::string>(read);
    }
    logFormat("Atik camera: cannot use the device data file \"%s\" in the folder \"%s\": %s",
              name.c_str(), folder.c_str(), problem.c_str());
    return std::nullopt;
}

}  // namespace

std::variant<std::vector<AtikFirmwareRecord>, std::string> atikParseFirmware(
    std::span<const uint8_t> bytes) {
    // The same cap applies when the parser is called directly on bytes that did not come from
    // load.
    if (bytes.size() > kAtikFirmwareMaxFileBytes) {
        return stringPrintf("the image is longer than %zu bytes", kAtikFirmwareMaxFileBytes);
    }
    std::vector<AtikFirmwareRecord> records;
    size_t at = 0;
    for (;;) {
        // The bytes ran out before a zero length byte.
        if (at >= bytes.size()) {
            return stringPrintf("the image has no end record after %zu records", records.size());
        }
        const size_t length = bytes[at];
        if (length == 0) {
            break;
        }
        // One-based, so messages count records from 1.
        const size_t number = records.size() + 1;
        if (length > kAtikFirmwareLongestRecord) {
            return stringPrintf("record %zu at offset %zu is %zu bytes long, more than %zu", number,
                                at, length, kAtikFirmwareLongestRecord);
        }
        // Each record needs its length byte, two address bytes and its data. With at 10, length 5
        // and 17 bytes in all, only 7 of the 8 bytes are left, so the record is cut short.
        if (bytes.size() - at < 3 + length) {
            return stringPrintf("record %zu at offset %zu is cut short", number, at);
        }
        // Low byte first: 0x34 then 0x12 give 0x1234.
        const auto address = static_cast<uint16_t>(bytes[at + 1] | (bytes[at + 2] << 8));
        // The last byte written is address + length - 1, computed in size_t so it cannot wrap.
        // Address 0x1A90 with 8 bytes ends at 0x1A97 and passes; with 9 bytes it ends at 0x1A98
        // and is refused.
        if (size_t{address} + length - 1 > kAtikFirmwareLastAddress) {
            return stringPrintf("record %zu at offset %zu writes 0x%04x to 0x%04zx, beyond 0x%04x",
                                number, at, address, size_t{address} + length - 1,
                                kAtikFirmwareLastAddress);
        }
        const auto data = bytes.subspan(at + 3, length);
        records.push_back({address, std::vector<uint8_t>(data.begin(), data.end())});
        at += 3 + length;
    }
    // at is the index of the zero byte, which must be the last byte of the image.
    if (at + 1 != bytes.size()) {
        return stringPrintf("%zu bytes follow the end record", bytes.size() - at - 1);
    }
    // An image whose first byte is zero has no records and is refused.
    if (records.empty()) {
        return std::string("the image has no records");
    }
    return records;
}

std::variant<std::vector<uint8_t>, std::string> atikParseBlock(AtikBlock block,
                                                               std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return std::string("the block is empty");
    }
    const bool longBlock = (bytes[0] & 0x80) != 0;
    // Only block A must have bit 7 set. Block B starting with 0x85 is refused, and so is block A
    // starting with 0x05.
    if (longBlock != (block == AtikBlock::A)) {
        return stringPrintf("block %c cannot start with 0x%02x", static_cast<char>(block),
                            bytes[0]);
    }
    const size_t expected = longBlock ? kAtikLongBlockBytes : kAtikShortBlockBytes;
    if (bytes.size() != expected) {
        return stringPrintf("the block is %zu bytes long, its first byte 0x%02x says %zu",
                            bytes.size(), bytes[0], expected);
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string atikFirmwareFileName() {
    return "atik-firmware.bin";
}

std::string atikBlockFileName(AtikBlock block) {
    // Relies on the enum values being the upper-case letters: 'I' becomes 'i', giving
    // "atik-block-i.bin".
    const char letter = static_cast<char>(static_cast<char>(block) - 'A' + 'a');
    return std::string("atik-block-") + letter + ".bin";
}

std::filesystem::path atikDeviceDataFolder() {
    {
        std::lock_guard lock(folderMutex());
        if (folderOverride()) {
            return *folderOverride();
        }
    }
    return applicationDataDirectory();
}

// nullopt clears the override, so the default folder applies again.
void setAtikDeviceDataFolder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(folderMutex());
    folderOverride() = std::move(folder);
}

std::optional<std::vector<AtikFirmwareRecord>> atikLoadFirmwareFile() {
    return load<std::vector<AtikFirmwareRecord>>(atikFirmwareFileName(), kAtikFirmwareMaxFileBytes,
                                                 atikParseFirmware);
}

std::optional<std::vector<uint8_t>> atikLoadBlockFile(AtikBlock block) {
    // Block files over 4096 bytes are refused while reading. Shorter files of the wrong size reach
    // atikParseBlock, whose message gives the length.
    return load<std::vector<uint8_t>>(
        atikBlockFileName(block), kMaxBlockFileBytes,
        [block](std::span<const uint8_t> bytes) { return atikParseBlock(block, bytes); });
}
