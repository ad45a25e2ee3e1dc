/*
 * Keeps the hot-pixel table and the camera ID in the camera's SPI flash. LoadHPCTable reads a
 * compressed record from sector 4 and unpacks it into hotMapFull. AdjustHPCTable then maps that
 * full-sensor map onto the current region and binning, publishing hotMapRoi and the index list
 * hpcList together under hpcListMutex. SaveHPCTable adds pixels that are bright in the dark frame
 * and stores the record through WriteHPCRecord. ReadSPI and WriteSPI reach a single 256-byte page
 * holding a marker and the 8-byte ID. Every flash access runs inside a FlashSelection scope.
 */
#include <algorithm>
#include <cstring>

#include "zlk/CameraBase.h"
#include "zlk/DebugPrint.h"
#include "zlk/HotPixelCodec.h"
#include "zlk/VendorRequests.h"

// The camera's SPI flash: the hot-pixel table and the camera ID.

namespace {

// 0x40000 is the first byte of sector 4 (4 × 0x10000), matching kHpcFirstSector; 0x70000 is
// likewise the start of sector 7.
constexpr uint32_t kHpcAddress = 0x40000;
constexpr uint16_t kHpcFirstSector = 4;
constexpr uint32_t kIdPageAddress = 0x70000;
constexpr uint16_t kIdSector = 7;
constexpr size_t kPiece = 2048;
constexpr size_t kPage = 256;
constexpr size_t kSectorBytes = 0x10000;
constexpr int kTries = 3;
constexpr uint8_t kIdMarker[2] = {0x49, 0x44};  // 0x4449 little-endian
// A dark-frame pixel more than this above darkMean is saved as hot.
constexpr uint8_t kFlashDeadAboveMean = 30;

// For example, 300 becomes 512 and 0 stays 0.
size_t roundUpToPage(size_t bytes) {
    return (bytes + kPage - 1) / kPage * kPage;
}

// Selects the flash for as long as it lives.
class FlashSelection {
  public:
    // Selects in the constructor and deselects in the destructor, so every return path inside the
    // scope deselects. Copying is deleted so the deselect happens once.
    explicit FlashSelection(CCameraFX3& fx3) : fx3_(fx3) { fx3_.SelectSPIFlash(0); }
    ~FlashSelection() { fx3_.SelectSPIFlash(1); }
    FlashSelection(const FlashSelection&) = delete;
    FlashSelection& operator=(const FlashSelection&) = delete;

  private:
    CCameraFX3& fx3_;
};

// The length is cut to 16 bits; the callers here pass at most 2048.
bool readFlash(CCameraFX3& fx3, uint8_t* data, size_t length, uint32_t address) {
    return fx3.FlashRead(data, static_cast<uint16_t>(length), address, zlk_request::kFlashRead);
}

// Writes a piece and reads it back until both agree, at most kTries times.
bool writeVerified(CCameraFX3& fx3, const uint8_t* data, size_t length, uint32_t address,
                   const char* failFormat, size_t piece) {
    std::vector<uint8_t> back(length);
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        const bool written =
            fx3.FlashWrite(data, static_cast<uint16_t>(length), address, zlk_request::kFlashWrite);
        if (written && readFlash(fx3, back.data(), length, address) &&
            std::equal(back.begin(), back.end(), data)) {
            return true;
        }
        // The piece index and attempt number only feed this log line.
        DebugPrintf("SaveHPCTable", failFormat, static_cast<int>(piece), attempt);
    }
    return false;
}

}  // namespace

// Returns early unless the full map matches the sensor and the target fits in it. Without hardware
// binning, the part of the region that fits the target is copied pixel for pixel. With hardware
// binning, each hot pixel marks every target pixel its phase offsets can reach, keeping the column
// and row parity. For example, with b = 2 (f = 4), j = 5 and dx = 0 give tx = 1 + 2 × (5 / 4) = 3.
void CCameraBase::AdjustHPCTable() {
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    MappedSize(&targetWidth, &targetHeight);
    const size_t sensorPixels = static_cast<size_t>(maxWidth) * static_cast<size_t>(maxHeight);
    if (hotMapFull.size() != sensorPixels || targetWidth <= 0 || targetHeight <= 0 ||
        static_cast<size_t>(targetWidth) * static_cast<size_t>(targetHeight) > sensorPixels) {
        return;
    }
    const bool hardware = IsHardwareBin();
    const int32_t b = bin;
    // The divisor is 4 for hardware bin 4, otherwise twice the bin.
    const int32_t f = hardware && b == 4 ? 4 : 2 * b;
    const int32_t x0 = startX;
    const int32_t y0 = startY;
    std::vector<uint8_t> map(static_cast<size_t>(targetWidth) * targetHeight);
    // A bin outside the table gives no row, so each phase gets the single offset 0.
    const PhaseRow* phases = b >= 0 && b < static_cast<int32_t>(binPhaseTable.size())
                                 ? &binPhaseTable[static_cast<size_t>(b)]
                                 : nullptr;
    // The offsets of a phase: its first entry always, the others up to the first
    // empty one.
    auto offsets = [&](int32_t phase, int component) {
        std::vector<int32_t> found;
        // Phase 0 reads entries 0, 2, 4 and 6, and phase 1 reads 1, 3, 5 and 7; component 0 is x
        // and 1 is y.
        for (int32_t e = phase; e < 8; e += 2) {
            const int8_t value = phases ? (*phases)[e][component] : kNoPhaseOffset;
            if (e != phase && value == kNoPhaseOffset) {
                break;
            }
            found.push_back(value == kNoPhaseOffset ? 0 : value);
        }
        return found;
    };
    const std::vector<int32_t> dxs[2] = {offsets(0, 0), offsets(1, 0)};
    const std::vector<int32_t> dys[2] = {offsets(0, 1), offsets(1, 1)};
    // Starting at max(0, -y0) and max(0, -x0) skips positions above or left of the sensor, and the
    // second condition stops at its far edge.
    for (int32_t i = std::max(0, -y0); i < b * height && y0 + i < maxHeight; ++i) {
        for (int32_t j = std::max(0, -x0); j < b * width && x0 + j < maxWidth; ++j) {
            const uint8_t v = hotMapFull[static_cast<size_t>(y0 + i) * maxWidth + x0 + j];
            if (!hardware) {
                if (j < targetWidth && i < targetHeight) {
                    map[static_cast<size_t>(i) * targetWidth + j] = v;
                }
                continue;
            }
            if (v == 0) {
                continue;
            }
            for (const int32_t dx : dxs[j % 2]) {
                for (const int32_t dy : dys[i % 2]) {
                    const int32_t tx = j % 2 + 2 * ((j + dx) / f);
                    const int32_t ty = i % 2 + 2 * ((i + dy) / f);
                    if (tx >= 0 && ty >= 0 && tx < targetWidth && ty < targetHeight) {
                        map[static_cast<size_t>(ty) * targetWidth + tx] = 1;
                    }
                }
            }
        }
    }
    // Row-major indices into the target map of every marked pixel.
    std::vector<uint32_t> list;
    for (size_t k = 0; k < map.size(); ++k) {
        if (map[k] != 0) {
            list.push_back(static_cast<uint32_t>(k));
        }
    }
    // Counted before the move empties list.
    const size_t count = list.size();
    {
        // The map, its size and the list change together, so a reader holding the mutex never sees
        // them mismatched.
        std::lock_guard lock(hpcListMutex);
        hotMapRoi = std::move(map);
        hotMapRoiWidth = targetWidth;
        hotMapRoiHeight = targetHeight;
        hpcList = std::move(list);
    }
    DebugPrintf("AdjustHPCTable", "HPC Dead pixel:%zu\n", count);
}

// Turning off clears the list and returns false. Turning on returns true only when the table
// loads, and a failed load clears hpcEnabled again.
bool CCameraBase::SetHPCStates(bool on) {
    hpcEnabled = on;
    if (!on) {
        std::lock_guard lock(hpcListMutex);
        hpcList.clear();
        return false;
    }
    if (LoadHPCTable()) {
        DebugPrintf("SetHPCStates", "Load HPC table success\n");
        return true;
    }
    DebugPrintf("SetHPCStates", "Load HPC table error\n");
    hpcEnabled = false;
    return false;
}

// The first 2 KiB is read and checked for the marker, and the record length comes from its header.
// The buffer then holds whole pieces plus the rest rounded to pages; for example, length 5000
// gives 2 pieces and 904 bytes, so 4096 + 1024 = 5120 bytes. Piece 1 is then read in full and
// piece 2 as 1024 bytes. Each piece gets up to three tries.
bool CCameraBase::LoadHPCTable() {
    const size_t sensorPixels = static_cast<size_t>(maxWidth) * static_cast<size_t>(maxHeight);
    if (hotMapFull.size() != sensorPixels || sensorPixels == 0) {
        return false;
    }
    std::vector<uint8_t> record(kPiece);
    uint32_t length = 0;
    {
        const FlashSelection selection(fx3);
        if (!readFlash(fx3, record.data(), kPiece, kHpcAddress) || !HasHpcMarker(record)) {
            return false;
        }
        length = HpcRecordLength(record);
        if (length > kHpcMaxRecordBytes) {
            DebugPrintf("LoadHPCTable", "LoadHPCTable: HPC data length too big\n");
            return false;
        }
        DebugPrintf("LoadHPCTable", "LoadHPC: Compressed length: %u :\n", length);
        const size_t whole = length / kPiece;
        const size_t rest = length % kPiece;
        record.resize(std::max(kPiece, whole * kPiece + roundUpToPage(rest)));
        auto readPiece = [&](size_t k, size_t bytes) {
            for (int attempt = 0; attempt < kTries; ++attempt) {
                if (readFlash(fx3, record.data() + k * kPiece, bytes,
                              kHpcAddress + static_cast<uint32_t>(k * kPiece))) {
                    return true;
                }
                DebugPrintf("LoadHPCTable", "fail %zu\n", k);
            }
            return false;
        };
        // Piece 0 is already in record. With a length under one piece, whole is 0 and the rest
        // read goes to piece 0 again.
        for (size_t k = 1; k < whole; ++k) {
            if (!readPiece(k, kPiece)) {
                return false;
            }
        }
        if (rest != 0 && !readPiece(whole, roundUpToPage(rest))) {
            return false;
        }
    }
    // The flash is deselected by now, so decompression runs without holding it.
    const std::optional<std::vector<uint8_t>> bitmap =
        UncompressHotBitmap(record, length, HotBitmapBytes(sensorPixels));
    if (!bitmap) {
        return false;
    }
    UnpackHotBitmap(*bitmap, hotMapFull);
    // The region map and list are rebuilt from the new full map.
    AdjustHPCTable();
    return true;
}

// Works on a copy of hotMapFull, so the stored map changes only after the flash write succeeds.
// For example, with darkMean 20, dark pixels above 50 are marked. The region map and list are not
// rebuilt here.
bool CCameraBase::SaveHPCTable() {
    const size_t sensorPixels = static_cast<size_t>(maxWidth) * static_cast<size_t>(maxHeight);
    if (hotMapFull.size() != sensorPixels || sensorPixels == 0) {
        return false;
    }
    std::vector<uint8_t> map = hotMapFull;
    {
        std::lock_guard lock(darkFullMutex);
        if (!darkFull) {
            return false;
        }
        const uint32_t hotAbove = darkMean + kFlashDeadAboveMean;
        for (size_t p = 0; p < sensorPixels; ++p) {
            if (darkFull[p] > hotAbove) {
                map[p] = 1;
            }
        }
    }
    const std::vector<uint8_t> bitmap = PackHotBitmap(map);
    const std::optional<std::vector<uint8_t>> record = CompressHotBitmap(bitmap, bitmap.size());
    if (!record || record->size() > kHpcMaxRecordBytes) {
        DebugPrintf("SaveHPCTable", "SaveHPC: Compressed length too big\n");
        return false;
    }
    DebugPrintf("SaveHPCTable", "SaveHPC: Compressed length: %zu :\n", record->size());
    if (!WriteHPCRecord(*record)) {
        return false;
    }
    hotMapFull = std::move(map);
    return true;
}

// Erases as many 64 KiB sectors from sector 4 as the record spans, so 70000 bytes erase sectors 4
// and 5. Pieces of 2 KiB are then written and verified. The last partial piece is padded with 0xFF
// to whole pages. The first failure ends the write.
bool CCameraBase::WriteHPCRecord(const std::vector<uint8_t>& record) {
    if (record.size() < kHpcHeaderBytes || record.size() > kHpcMaxRecordBytes) {
        return false;
    }
    const FlashSelection selection(fx3);
    const size_t sectors = (record.size() + kSectorBytes - 1) / kSectorBytes;
    for (size_t s = 0; s < sectors; ++s) {
        const auto sector = static_cast<uint16_t>(kHpcFirstSector + s);
        if (fx3.EraseSector(sector, zlk_request::kFlashErase) != 0) {
            DebugPrintf("SaveHPCTable", "Erase SPI FLASH sector %d failed :\n", sector);
            return false;
        }
    }
    const size_t whole = record.size() / kPiece;
    const size_t rest = record.size() % kPiece;
    for (size_t k = 0; k < whole; ++k) {
        if (!writeVerified(fx3, record.data() + k * kPiece, kPiece,
                           kHpcAddress + static_cast<uint32_t>(k * kPiece),
                           "fail %d try again :%d\n", k)) {
            return false;
        }
    }
    if (rest != 0) {
        // The last pages are filled up with erased bytes.
        std::vector<uint8_t> last(roundUpToPage(rest), 0xFF);
        std::copy_n(record.data() + whole * kPiece, rest, last.begin());
        if (!writeVerified(fx3, last.data(), last.size(),
                           kHpcAddress + static_cast<uint32_t>(whole * kPiece),
                           "fail %d try again :%d\n", whole)) {
            return false;
        }
    }
    return true;
}

// offset + length must stay within the 256-byte page, so offset 250 with length 10 is refused. The
// page is read first, and the whole of sector 7 is erased; only this first page is written back,
// patched with the new bytes and verified up to three times.
bool CCameraBase::WriteSPI(const uint8_t* bytes, int32_t offset, int32_t length) {
    if (bytes == nullptr || offset < 0 || length <= 0 || offset > static_cast<int32_t>(kPage) ||
        length > static_cast<int32_t>(kPage) - offset) {
        DebugPrintf("WriteSPI", "offset %d and length %d leave the page\n", offset, length);
        return false;
    }
    const FlashSelection selection(fx3);
    std::vector<uint8_t> page(kPage);
    if (!readFlash(fx3, page.data(), kPage, kIdPageAddress)) {
        DebugPrintf("WriteSPI", "read page failed\n");
        return false;
    }
    if (fx3.EraseSector(kIdSector, zlk_request::kFlashErase) != 0) {
        DebugPrintf("WriteSPI", "Erase SPI FLASH sector %d failed :\n", kIdSector);
        return false;
    }
    std::copy_n(bytes, length, page.begin() + offset);
    std::vector<uint8_t> back(kPage);
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (fx3.FlashWrite(page.data(), kPage, kIdPageAddress, zlk_request::kFlashWrite) &&
            readFlash(fx3, back.data(), kPage, kIdPageAddress) && back == page) {
            return true;
        }
        DebugPrintf("WriteSPI", "fail %d try again\n", attempt);
    }
    return false;
}

// Uses the same page bounds as WriteSPI. The bytes are copied out after the flash is deselected.
bool CCameraBase::ReadSPI(uint8_t* bytes, int32_t offset, int32_t length) {
    if (bytes == nullptr || offset < 0 || length <= 0 || offset > static_cast<int32_t>(kPage) ||
        length > static_cast<int32_t>(kPage) - offset) {
        return false;
    }
    std::vector<uint8_t> page(kPage);
    {
        const FlashSelection selection(fx3);
        if (!readFlash(fx3, page.data(), kPage, kIdPageAddress)) {
            return false;
        }
    }
    std::copy_n(page.begin() + offset, length, bytes);
    return true;
}

// The first 10 bytes are two marker bytes and then the ID, copied raw into the uint64 in host byte
// order. A missing marker gives false.
bool CCameraBase::ReadCameraID(uint64_t* id) {
    uint8_t head[10] = {};
    if (id == nullptr || !ReadSPI(head, 0, sizeof head) ||
        !std::equal(kIdMarker, kIdMarker + 2, head)) {
        return false;
    }
    std::memcpy(id, head + 2, 8);
    return true;
}

// Writes the marker and the ID at offset 0; WriteSPI keeps the rest of the page.
bool CCameraBase::WriteCameraID(const uint8_t id[8]) {
    if (id == nullptr) {
        return false;
    }
    uint8_t head[10] = {kIdMarker[0], kIdMarker[1]};
    std::copy_n(id, 8, head + 2);
    return WriteSPI(head, 0, sizeof head);
}
