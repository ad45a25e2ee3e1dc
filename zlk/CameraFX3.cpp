/*
 * Implements the camera's USB transport over a UsbDeviceHandle. Most requests go through
 * control(), which makes one control transfer under xferMutex and counts it done only when every
 * byte moved. The register, version, flash and RAM helpers choose the request code and direction,
 * and put the register or address into value and index. Read-modify-write helpers also hold
 * registerUpdateMutex across their pair of transfers. Attach installs a handle and clears the gone
 * mark, which control and NoteTransfer set when a transfer reports the device unplugged, and
 * CloseAfter sends final commands and drops the handle under xferMutex.
 */
#include "zlk/CameraFX3.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/Clock.h"
#include "usb/UsbBackend.h"
#include "zlk/DebugPrint.h"
#include "zlk/Helpers.h"
#include "zlk/VendorRequests.h"

namespace {

using namespace zlk_request;

// DownloadFirmware stops at the first record whose first four bytes equal these.
constexpr uint8_t kEndRecord[] = {0x80, 0x01, 0xE6, 0x00};
// Bytes skipped at the start of a boot image before the first record.
constexpr size_t kImageHeaderBytes = 8;

}  // namespace

CCameraFX3::CCameraFX3() {
    const std::shared_ptr<UsbBackend> backend = usbBackend();
    // Only reports the problem; the object is still built and its transfers fail later through
    // connected being false.
    if (!backend || !backend->available()) {
        std::printf("failed to initialise libusb\n");
    }
}

CCameraFX3::~CCameraFX3() {
    // The pieces go before the handle they read through (members in reverse order).
    DebugPrintf("~CCameraFX3", "~CCameraFX3\n");
}

bool CCameraFX3::control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                         std::span<uint8_t> data, unsigned timeoutMs) {
    // Bit 7 of the USB request type marks a device-to-host transfer.
    const bool in = (requestType & 0x80) != 0;
    bool ok = false;
    {
        std::lock_guard lock(xferMutex);
        if (connected && handle) {
            const UsbControlSetup setup{requestType, request, value, index};
            const UsbTransfer moved = in ? handle->controlRead(setup, data, timeoutMs)
                                         : handle->controlWrite(setup, data, timeoutMs);
            // A short transfer counts as a failure even when the USB status is ok.
            ok = moved.ok() && moved.length == data.size();
            NoteTransfer(moved.status);
        }
    }
    if (!ok && in) {
        // Zeroing on failure means callers that ignore the result read 0 rather than stale bytes.
        std::fill(data.begin(), data.end(), uint8_t{0});
    }
    return ok;
}

void CCameraFX3::NoteTransfer(UsbStatus status) {
    if (status == UsbStatus::gone) {
        gone_ = true;
    }
}

void CCameraFX3::Attach(std::unique_ptr<UsbDeviceHandle> opened) {
    std::lock_guard lock(xferMutex);
    handle = std::move(opened);
    connected = true;
    gone_ = false;
}

bool CCameraFX3::SendCMD(uint8_t request) {
    return control(kOut, request, 0, 0, {}, kCommandTimeoutMs);
}

bool CCameraFX3::VendorRequest(uint8_t request, uint16_t value, uint16_t index, bool in, void* data,
                               uint16_t length) {
    // A null buffer with a nonzero length fails without sending anything.
    if (!data && length != 0) {
        return false;
    }
    return control(in ? kIn : kOut, request, value, index,
                   {static_cast<uint8_t*>(data), data ? length : size_t{0}}, kTimeoutMs);
}

bool CCameraFX3::WriteCameraRegister(uint16_t reg, uint16_t value) {
    return control(kOut, kWriteSensor16, reg, value, {}, kTimeoutMs);
}

bool CCameraFX3::ReadCameraRegister(uint16_t reg, uint16_t* value) {
    uint8_t bytes[2] = {};
    const bool ok = control(kIn, kReadSensor16, reg, 0, bytes, kTimeoutMs);
    if (value) {
        *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    }
    return ok;
}

bool CCameraFX3::SetCameraRegisterBits(uint16_t reg, uint8_t lo, uint8_t hi, uint16_t value) {
    uint16_t mask = 0;
    // Example: lo = 4 and hi = 7 give mask 0x00F0, and value 0xA is shifted to 0x00A0. When lo is
    // 16 or more, both mask and shift are 0, so the register is written back unchanged.
    for (int bit = lo; bit <= hi && bit < 16; ++bit) {
        mask = static_cast<uint16_t>(mask | 1u << bit);
    }
    // control() holds xferMutex for one transfer at a time only, so this second lock keeps two
    // read-modify-writes from interleaving between a read and its write.
    std::lock_guard lock(registerUpdateMutex);
    uint16_t old = 0;
    if (!ReadCameraRegister(reg, &old)) {
        return false;
    }
    const uint16_t shifted = lo < 16 ? static_cast<uint16_t>(value << lo) : 0;
    const auto updated = static_cast<uint16_t>((shifted & mask) | (old & ~mask));
    return WriteCameraRegister(reg, updated);
}

bool CCameraFX3::WriteSensorReg(uint16_t reg, uint8_t value) {
    return control(kOut, kWriteSensor8, reg, value, {}, kTimeoutMs);
}

bool CCameraFX3::WriteCameraRegisterByte(uint16_t reg, uint8_t value) {
    return WriteSensorReg(reg, value);
}

bool CCameraFX3::ReadByte(uint8_t request, uint16_t reg, uint8_t* value) {
    uint8_t byte = 0;
    const bool ok = control(kIn, request, reg, 0, {&byte, 1}, kTimeoutMs);
    if (value) {
        *value = byte;
    }
    return ok;
}

bool CCameraFX3::ReadSensorReg(uint16_t reg, uint8_t* value) {
    return ReadByte(kReadSensor8, reg, value);
}

bool CCameraFX3::WriteFPGAReg(uint16_t reg, uint16_t value) {
    return control(kOut, kWriteFpga, reg, value, {}, kTimeoutMs);
}

bool CCameraFX3::ReadFPGAReg(uint16_t reg, uint8_t* value) {
    return ReadByte(kReadFpga, reg, value);
}

bool CCameraFX3::UpdateFPGARegBits(uint16_t reg, uint8_t mask, uint8_t bits) {
    std::lock_guard lock(registerUpdateMutex);
    uint8_t old = 0;
    if (!ReadFPGAReg(reg, &old)) {
        return false;
    }
    return WriteFPGAReg(reg, static_cast<uint8_t>((old & ~mask) | (bits & mask)));
}

bool CCameraFX3::GetFirmwareVer(uint8_t* version) {
    uint8_t reply[2] = {};
    const bool ok = control(kIn, kFirmwareVersion, 0, 0, reply, kTimeoutMs);
    // Example: 'V' then 3 gives 0x30, 'V' then 0x21 stays 0x21, and a zeroed reply counts as 1 and
    // reads 0x10.
    uint8_t found = reply[0] == 'V' ? reply[1] : 1;
    if (found < 16) {
        found = static_cast<uint8_t>(found << 4);
    }
    DebugPrintf("GetFirmwareVer", "Ver return %d: 0x%02X\n", ok ? 1 : 0, found);
    if (version) {
        *version = found;
    }
    return ok;
}

bool CCameraFX3::GetFPGAVer(uint8_t* version, uint8_t sub[4]) {
    uint8_t main = 0;
    uint8_t first = 0;
    uint8_t second = 0;
    // The results of the first two reads are ignored: the return value reflects register 31 only,
    // and a failed read leaves 0.
    ReadFPGAReg(29, &main);
    ReadFPGAReg(30, &first);
    const bool ok = ReadFPGAReg(31, &second);
    if (version) {
        *version = main;
    }
    if (sub) {
        // Example: register 30 holding 0x12 gives sub[0] = 1 and sub[1] = 2.
        sub[0] = first >> 4;
        sub[1] = first & 0x0F;
        sub[2] = second >> 4;
        sub[3] = second & 0x0F;
    }
    return ok;
}

bool CCameraFX3::IsUSB3Host() {
    uint8_t byte = 0;
    return ReadByte(kUsb3Host, 0, &byte) && byte == 1;
}

bool CCameraFX3::ClearHalt(uint8_t endpoint) {
    if (!connected || !handle) {
        return false;
    }
    // The result of clearHalt is not checked, so the method returns true whenever a handle is
    // present.
    handle->clearHalt(endpoint);
    return true;
}

void CCameraFX3::CloseAfter(std::span<const Command> lastCommands) {
    std::lock_guard lock(xferMutex);
    if (connected && handle) {
        for (const Command& command : lastCommands) {
            // Each command's result is ignored, so a failing one does not stop the rest or the
            // close.
            handle->controlWrite({kOut, command.request, command.value, 0}, {}, kTimeoutMs);
        }
    }
    connected = false;
    handle.reset();
}

bool CCameraFX3::ResetDevice() {
    if (!connected || !handle) {
        return false;
    }
    DebugPrintf("ResetDevice", "ResetDevice\n");
    handle->resetDevice();
    return true;
}

bool CCameraFX3::SelectSPIFlash(uint8_t state) {
    return control(kOut, kSelectFlash, state, 0, {}, kTimeoutMs);
}

bool CCameraFX3::FlashWrite(const void* data, uint16_t length, uint32_t address, uint8_t request) {
    if (!data && length != 0) {
        return false;
    }
    // Host-to-device: the buffer is only read.
    auto* bytes = static_cast<uint8_t*>(const_cast<void*>(data));
    // index carries the address divided by 256, that is, the page number: 0x12345 gives 0x123.
    // value is 0.
    return control(kOut, request, 0, static_cast<uint16_t>(address >> 8),
                   {bytes, data ? length : size_t{0}}, kTimeoutMs);
}

bool CCameraFX3::FlashRead(void* data, uint16_t length, uint32_t address, uint8_t request) {
    if (!data && length != 0) {
        return false;
    }
    return control(kIn, request, 0, static_cast<uint16_t>(address >> 8),
                   {static_cast<uint8_t*>(data), data ? length : size_t{0}}, kTimeoutMs);
}

int32_t CCameraFX3::EraseSector(uint16_t sector, uint8_t request) {
    // value 1 starts the erase; the polls below use value 0 and read one status byte, where 0
    // means the sector is done.
    if (!control(kOut, request, 1, sector, {}, kTimeoutMs)) {
        return 1;
    }
    // The clock is taken once, so every sleep in the loop uses the same clock.
    const std::shared_ptr<Clock> clock = currentClock();
    const uint64_t start = GetTimeMs();
    for (;;) {
        uint8_t status = 0;
        if (!control(kIn, request, 0, sector, {&status, 1}, kTimeoutMs)) {
            return 1;
        }
        if (status == 0) {
            return 0;
        }
        // The deadline is checked only after a busy reply, so at least one poll is always made.
        if (GetTimeMs() - start >= kEraseDeadlineMs) {
            DebugPrintf("EraseSector", "sector %u still busy after %u ms\n", sector,
                        kEraseDeadlineMs);
            return 1;
        }
        clock->sleepFor(std::chrono::milliseconds(kErasePollMs));
    }
}

// The 32-bit address is split into value (low half) and index (high half): 0x40001000 gives value
// 0x1000 and index 0x4000.
bool CCameraFX3::WriteRam(uint32_t address, std::span<const uint8_t> data) {
    // Host-to-device: the buffer is only read.
    return control(kOut, kRam, static_cast<uint16_t>(address & 0xFFFF),
                   static_cast<uint16_t>(address >> 16),
                   {const_cast<uint8_t*>(data.data()), data.size()}, kTimeoutMs);
}

bool CCameraFX3::DownloadFirmware(std::span<const uint8_t> image) {
    const uint8_t hold[] = {1};
    // Writing 1 to kCpuControl holds the CPU while records are written; 0 at the end lets it run.
    if (!WriteRam(kCpuControl, hold)) {
        return false;
    }
    size_t offset = kImageHeaderBytes;
    for (;;) {
        // At least four bytes must remain, enough for an end record or a record's header, before
        // either is read.
        if (offset > image.size() || image.size() - offset < sizeof kEndRecord) {
            DebugPrintf("DownloadFirmware", "image ends without its end record\n");
            return false;
        }
        const std::span<const uint8_t> record = image.subspan(offset);
        if (std::memcmp(record.data(), kEndRecord, sizeof kEndRecord) == 0) {
            break;
        }
        // Example: a record starting 00 10 12 00 writes 16 data bytes at 0x1200 and moves the
        // offset on by 20.
        const size_t length = static_cast<size_t>(record[0] << 8 | record[1]);
        const auto address = static_cast<uint16_t>(record[2] << 8 | record[3]);
        if (record.size() - 4 < length) {
            DebugPrintf("DownloadFirmware", "record at %zu runs past the image\n", offset);
            return false;
        }
        // A zero-length record sends nothing and is skipped.
        if (length != 0 && !WriteRam(address, record.subspan(4, length))) {
            return false;
        }
        offset += 4 + length;
    }
    const uint8_t run[] = {0};
    return WriteRam(kCpuControl, run);
}
