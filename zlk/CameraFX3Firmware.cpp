// Firmware maintenance: the boot EEPROM through the flash loader program, and the
// three kinds of firmware file (controller RAM image, I2C EEPROM image, SPI flash
// image).
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "zlk/CameraFX3.h"
#include "zlk/DebugPrint.h"
#include "zlk/FlashLoader.h"
#include "zlk/VendorRequests.h"

namespace {

using namespace zlk_request;

// Each boot EEPROM control transfer carries at most this many bytes, and EraseFlash writes one
// block of this size.
constexpr size_t kEepromBlock = 4096;
constexpr int kEepromTries = 3;
constexpr size_t kRamPiece = 2048;
constexpr size_t kI2cPiece = 2048;
constexpr size_t kFlashPiece = 2048;
// Pages of 256 bytes and sectors of 64 KiB: images are padded to whole pages, and the sectors they
// touch are erased.
constexpr size_t kFlashPage = 256;
constexpr size_t kFlashSector = 64 * 1024;

// Results of UpdateFirmwareFromFile.
enum UpdateResult : int32_t {
    kUpdated = 0,
    kTransferFailed = 1,
    kUnknownKind = 2,
    kNotRamImage = 3,
    kSectionPastEnd = 5,
    kUnreadable = 6,
    kEraseFailed = 7,
    kPieceLongerThanFile = 8,
    kBadEepromSize = 9,
};

// Reads the first four bytes little-endian, so the span needs at least four; for example, {0x10,
// 0, 0, 0} gives 16.
uint32_t readLe32(std::span<const uint8_t> bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

// Holds the controller CPU by writing 1 to kCpuControl, loads the program in two writes split at
// kFlashLoaderLowBytes, then releases the CPU with 0. The program must be at least
// kFlashLoaderLowBytes long. The && chain skips every write after the first one that fails.
bool CCameraFX3::LoadFlashLoader() {
    const std::optional<std::vector<uint8_t>> program = FlashLoaderProgram();
    if (!program) {
        return false;
    }
    const std::span<const uint8_t> loader = *program;
    const uint8_t hold[] = {1};
    const uint8_t run[] = {0};
    return WriteRam(kCpuControl, hold) && WriteRam(0x0000, loader.first(kFlashLoaderLowBytes)) &&
           WriteRam(kFlashLoaderLowBytes, loader.subspan(kFlashLoaderLowBytes)) &&
           WriteRam(kCpuControl, run);
}

// Writes one zero-filled block with a marker byte at the start to offset 0, reads it back, and
// compares. This is tried up to kEepromTries times and needs the loader to be running first.
bool CCameraFX3::EraseFlash() {
    bool erased = false;
    if (LoadFlashLoader()) {
        std::vector<uint8_t> block(kEepromBlock, 0);
        block[0] = 0xC2;
        std::vector<uint8_t> back(kEepromBlock);
        for (int attempt = 0; attempt < kEepromTries && !erased; ++attempt) {
            erased = control(kOut, kBootEeprom, 0, 0, block, kTimeoutMs) &&
                     control(kIn, kBootEeprom, 0, 0, back, kTimeoutMs) && back == block;
        }
    }
    DebugPrintf("EraseFlash", erased ? "erase flash success\n" : "erase flash false\n");
    return erased;
}

// Every block of up to 4 KiB is sent with its offset as wValue; for example, 10000 bytes go as
// blocks at 0, 4096 and 8192 of 4096, 4096 and 1808 bytes. Each attempt writes every block, reads
// every block back and compares the whole image. DownloadFirmware runs the image whatever the
// EEPROM result was, and true needs both to succeed.
bool CCameraFX3::WriteFirmwareToEEPROM(const uint8_t* image, int32_t length) {
    // wValue carries the offset of each block: the image must fit 64 KiB.
    if (!image || length <= 0 || static_cast<size_t>(length) > 0x10000 || !LoadFlashLoader()) {
        return false;
    }
    const std::span<const uint8_t> whole(image, static_cast<size_t>(length));
    std::vector<uint8_t> back(whole.size());
    // A pass stops at the first block whose transfer fails and reports false.
    const auto blocks = [&](auto&& each) {
        for (size_t offset = 0; offset < whole.size(); offset += kEepromBlock) {
            const size_t bytes = std::min(kEepromBlock, whole.size() - offset);
            if (!each(static_cast<uint16_t>(offset), offset, bytes)) {
                return false;
            }
        }
        return true;
    };
    bool matched = false;
    for (int attempt = 0; attempt < kEepromTries && !matched; ++attempt) {
        const bool written = blocks([&](uint16_t value, size_t offset, size_t bytes) {
            return control(kOut, kBootEeprom, value, 0,
                           {const_cast<uint8_t*>(whole.data()) + offset, bytes}, kTimeoutMs);
        });
        const bool read = written && blocks([&](uint16_t value, size_t offset, size_t bytes) {
                              return control(kIn, kBootEeprom, value, 0,
                                             {back.data() + offset, bytes}, kTimeoutMs);
                          });
        matched = read && std::equal(back.begin(), back.end(), whole.begin());
    }
    const bool ran = DownloadFirmware(whole);
    return matched && ran;
}

// Reads the whole file into memory, then picks the writer by kind: 1 controller RAM, 2 I2C EEPROM,
// 3 SPI flash. An unopenable or empty file gives kUnreadable.
int32_t CCameraFX3::UpdateFirmwareFromFile(const char* path, int32_t kind) {
    std::ifstream in(path ? path : "", std::ios::binary);
    if (!in) {
        return kUnreadable;
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (file.empty()) {
        return kUnreadable;
    }
    switch (kind) {
        case 1:
            return UpdateRamImage(file);
        case 2:
            return UpdateI2cImage(file);
        case 3:
            return UpdateFlashImage(file);
        default:
            return kUnknownKind;
    }
}

// After a 4-byte header that starts with the two signature letters come sections. Each is a 32-bit
// word count and a 32-bit address, followed by count × 4 bytes of data. A section with a count of
// zero ends the image, and its address is sent with no data.
int32_t CCameraFX3::UpdateRamImage(std::span<const uint8_t> file) {
    if (file.size() < 4 || file[0] != 'C' || file[1] != 'Y') {
        return kNotRamImage;
    }
    // The 32-bit address travels as wValue (low half) and wIndex (high half); for example,
    // 0x40001234 becomes value 0x1234 and index 0x4000.
    const auto split = [](uint32_t address) {
        return std::pair(static_cast<uint16_t>(address & 0xFFFF),
                         static_cast<uint16_t>(address >> 16));
    };
    size_t offset = 4;
    for (;;) {
        // A section header needs 8 bytes. Running out before the zero-count section ends the image
        // gives kSectionPastEnd.
        if (file.size() - offset < 8) {
            return kSectionPastEnd;
        }
        // The count is widened before multiplying by 4 so large counts cannot wrap.
        const uint64_t sectionBytes = uint64_t{readLe32(file.subspan(offset))} * 4;
        uint32_t address = readLe32(file.subspan(offset + 4));
        offset += 8;
        if (sectionBytes == 0) {
            const auto [value, index] = split(address);
            return control(kOut, kRam, value, index, {}, kTimeoutMs) ? kUpdated : kTransferFailed;
        }
        if (std::min<uint64_t>(sectionBytes, kRamPiece) > file.size()) {
            return kPieceLongerThanFile;
        }
        if (sectionBytes > file.size() - offset) {
            return kSectionPastEnd;
        }
        const std::span<const uint8_t> section = file.subspan(offset, sectionBytes);
        std::vector<uint8_t> back;
        // Data goes in 2 KiB pieces, and the address advances by each piece's size.
        for (size_t done = 0; done < section.size(); done += kRamPiece) {
            const std::span<const uint8_t> piece =
                section.subspan(done, std::min(kRamPiece, section.size() - done));
            const auto [value, index] = split(address);
            back.resize(piece.size());
            bool lastPass = false;
            // Each piece is written and read back three times. Only the last pass's success and
            // read-back bytes decide the result.
            for (int pass = 0; pass < 3; ++pass) {
                const bool wrote =
                    control(kOut, kRam, value, index,
                            {const_cast<uint8_t*>(piece.data()), piece.size()}, kTimeoutMs);
                const bool read = control(kIn, kRam, value, index, back, kTimeoutMs);
                lastPass = wrote && read;
            }
            if (!lastPass || !std::equal(back.begin(), back.end(), piece.begin())) {
                return kTransferFailed;
            }
            address += static_cast<uint32_t>(piece.size());
        }
        offset += section.size();
    }
}

// Bits 1 to 3 of byte 2 give the EEPROM size as 1024 << code; code 3 means 8 KiB, and codes 0 and
// 1 are refused. Pieces of 2 KiB are sent with the device select as wValue and the address as
// wIndex.
int32_t CCameraFX3::UpdateI2cImage(std::span<const uint8_t> file) {
    if (file.size() < 3) {
        return kBadEepromSize;
    }
    const int sizeCode = (file[2] >> 1) & 0x07;
    if (sizeCode < 2) {
        return kBadEepromSize;
    }
    const size_t eepromBytes = size_t{1024} << sizeCode;  // 2: 4 KiB .. 7: 128 KiB
    constexpr size_t kBank = 64 * 1024;
    uint16_t select = 0;
    uint16_t address = 0;
    size_t written = 0;
    while (written < file.size()) {
        const size_t bytes = std::min(kI2cPiece, file.size() - written);
        const bool last = written + bytes == file.size();
        std::vector<uint8_t> piece(file.begin() + written, file.begin() + written + bytes);
        // Only a short final piece is padded with zeros to a multiple of 64 bytes (1000 bytes
        // become 1024), and only that piece is read back.
        if (last && bytes < kI2cPiece) {
            piece.resize((bytes + 63) / 64 * 64, 0);
        }
        if (!control(kOut, kWriteI2c, select, address, piece, kTimeoutMs)) {
            return kTransferFailed;
        }
        if (last && bytes < kI2cPiece) {
            if (!control(kIn, kReadI2c, select, address, piece, kTimeoutMs)) {
                return kTransferFailed;
            }
        }
        written += bytes;
        address = static_cast<uint16_t>(address + bytes);
        // For devices of up to 64 KiB, each full device moves to the next select value, wrapping
        // after 7, and the address restarts. An 8 KiB device with a 20 KiB file uses select 0,
        // then 1, then 2.
        if (eepromBytes <= kBank) {
            if (written % eepromBytes == 0) {
                select = static_cast<uint16_t>((select + 1) & 0x07);
                address = 0;
            }
        } else if (written % kBank == 0) {
            address = 0;
            if (written < eepromBytes) {
                select = 4;
            } else {
                select = select == 4 ? 1 : 5;
            }
        }
    }
    return kUpdated;
}

// The sector loop stops at the first erase that does not return 0, and the write loop stops at the
// first failed piece. An oversized file is reported as kEraseFailed.
int32_t CCameraFX3::UpdateFlashImage(std::span<const uint8_t> file) {
    // Page numbers travel in 16 bits: 16 MiB is the most the requests can reach.
    if (file.size() > kFlashPage << 16) {
        return kEraseFailed;
    }
    // A rounded-up count of 64 KiB sectors, starting at sector 0; for example, 100000 bytes erase
    // 2 sectors.
    const size_t sectors = (file.size() + kFlashSector - 1) / kFlashSector;
    // The flash answers only while it is selected.
    SelectSPIFlash(0);
    int32_t result = kUpdated;
    for (size_t sector = 0; sector < sectors && result == kUpdated; ++sector) {
        if (EraseSector(static_cast<uint16_t>(sector), kFlashErase) != 0) {
            result = kEraseFailed;
        }
    }
    // Whole pages: the last one is filled up with the erased value.
    std::vector<uint8_t> image(file.begin(), file.end());
    // For example, 100000 bytes become 100096, with the last 96 set to 0xFF.
    image.resize((image.size() + kFlashPage - 1) / kFlashPage * kFlashPage, 0xFF);
    for (size_t offset = 0; offset < image.size() && result == kUpdated; offset += kFlashPiece) {
        const size_t bytes = std::min(kFlashPiece, image.size() - offset);
        if (!FlashWrite(image.data() + offset, static_cast<uint16_t>(bytes),
                        static_cast<uint32_t>(offset), kFlashWrite)) {
            result = kTransferFailed;
        }
    }
    // Deselected whether or not the erase and write succeeded.
    SelectSPIFlash(1);
    return result;
}
