/*
 * Validates a controller image's bytes against the expected size and record layout. It also loads
 * an image through the shared source, returning the bytes only when that check passes and logging
 * any fault with the camera, file and location.
 */
#include "zlk/models/ControllerImage.h"

#include <algorithm>

#include "support/Log.h"
#include "support/StringFormat.h"
#include "zlk/models/Zur120Firmware.h"

namespace {

constexpr uint8_t kHeaderFirstByte = 0xC2;

}  // namespace

// The length must equal file.bytes exactly, so a short or long file fails before its contents are
// read.
std::optional<std::string> checkControllerImage(const ControllerImageFile& file,
                                                std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return std::string("the file is empty");
    }
    if (bytes.size() > file.bytes) {
        return stringPrintf("the file is longer than the image's %zu bytes", file.bytes);
    }
    if (bytes.size() < file.bytes) {
        return stringPrintf("the file is %zu bytes long, the image is %zu", bytes.size(),
                            file.bytes);
    }
    if (bytes.size() < kZur120HeaderBytes || bytes[0] != kHeaderFirstByte) {
        return stringPrintf("the image does not start with 0x%02x", kHeaderFirstByte);
    }
    size_t at = kZur120HeaderBytes;
    size_t records = 0;
    // Each pass needs room for at least the end record plus its data byte. A file without an end
    // record therefore fails instead of reading past the buffer.
    for (;;) {
        if (bytes.size() - at < kZur120EndRecord.size() + 1) {
            return stringPrintf("the image ends without its end record after %zu records", records);
        }
        const std::span<const uint8_t> record = bytes.subspan(at);
        if (std::equal(kZur120EndRecord.begin(), kZur120EndRecord.end(), record.begin())) {
            break;
        }
        ++records;
        // A record is a big-endian data length, two more header bytes, then the data. A 3-byte
        // record at offset 8 moves the offset to 15.
        const size_t length = static_cast<size_t>(record[0] << 8 | record[1]);
        if (length > kZur120RecordMaxBytes) {
            return stringPrintf("record %zu at offset %zu is %zu bytes long, more than %zu",
                                records, at, length, kZur120RecordMaxBytes);
        }
        if (record.size() - 4 < length) {
            return stringPrintf("record %zu at offset %zu is cut short", records, at);
        }
        at += 4 + length;
    }
    // Only the end record and its one data byte may remain. With a four-byte end record at offset
    // 15, the file must be exactly 20 bytes.
    const size_t trailing = bytes.size() - at - kZur120EndRecord.size() - 1;
    if (trailing != 0) {
        return stringPrintf("%zu bytes follow the end record", trailing);
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> loadControllerImage(const char* cameraName,
                                                        const ControllerImageFile& file) {
    const std::shared_ptr<const ControllerImageSource> source = controllerImageSource();
    auto read = source->Read(file, file.bytes);
    std::string problem;
    if (auto* bytes = std::get_if<std::vector<uint8_t>>(&read)) {
        const std::optional<std::string> fault = checkControllerImage(file, *bytes);
        if (!fault) {
            return std::move(*bytes);
        }
        problem = *fault;
    } else {
        problem = std::get<std::string>(read);
    }
    logFormat(
        "ZLK camera %s: cannot open without its controller image \"%s\" in %s: %s (the program "
        "ships none; the README says where to put it)",
        cameraName, file.fileName, source->Where().c_str(), problem.c_str());
    return std::nullopt;
}
