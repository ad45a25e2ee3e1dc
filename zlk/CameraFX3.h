#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "usb/UsbDevice.h"

// The USB transport of one camera: vendor control requests to the camera's USB
// controller, sensor and FPGA register access, the controller's version queries,
// the SPI flash, loading controller firmware, and the asynchronous bulk reads that
// carry image data. Every camera object owns exactly one.
//
// The camera object opens the device and hands the handle over (`handle`,
// `connected`); closing it is the camera object's job too. While `connected` is
// false no transfer is made: operations answer false (EraseSector 1) and reads
// store 0 in their output.
//
// Control transfers hold `xferMutex` for exactly one transfer each; bulk transfers
// do not take it. A read-modify-write of a register holds `registerUpdateMutex`
// across its read and its write, so two of them never interleave. A read succeeds
// only when every byte asked for arrived; a short reply counts as a failure and
// stores 0.
//
// A transfer that finds the device unplugged (UsbStatus::gone) marks it gone:
// control transfers and the asynchronous pieces do so here, the capture
// routines' synchronous reads through NoteTransfer. The mark stays until a handle
// is handed over again (an open or a reconnection).
//
// Waits run on the current clock (support/Clock.h).
class CCameraFX3 {
  public:
    // Most bytes of asynchronous pieces in flight at once: the kernel's default
    // limit on memory for pending USB transfers (usbfs_memory_mb) is 16 MiB.
    static constexpr size_t kAsyncWindowBytes = 16u << 20;
    // How long EraseSector polls a busy flash before giving up.
    static constexpr unsigned kEraseDeadlineMs = 5000;
    // The pause between two erase-status polls.
    static constexpr unsigned kErasePollMs = 10;

    CCameraFX3();
    ~CCameraFX3();
    CCameraFX3(const CCameraFX3&) = delete;
    CCameraFX3& operator=(const CCameraFX3&) = delete;

    // Generic requests.
    // An OUT request with no data, 200 ms.
    bool SendCMD(uint8_t request);
    // IN when `in`, else OUT; 500 ms. A short IN reply fails and zeroes `data`.
    bool VendorRequest(uint8_t request, uint16_t value, uint16_t index, bool in, void* data,
                       uint16_t length);

    // Sensor and FPGA registers (500 ms each).
    bool WriteCameraRegister(uint16_t reg, uint16_t value);
    bool ReadCameraRegister(uint16_t reg, uint16_t* value);
    // Sets bits lo..hi (inclusive) of a 16-bit sensor register to `value`; lo > hi
    // writes the register back unchanged. Nothing is written when the read fails.
    bool SetCameraRegisterBits(uint16_t reg, uint8_t lo, uint8_t hi, uint16_t value);
    bool WriteSensorReg(uint16_t reg, uint8_t value);
    bool WriteCameraRegisterByte(uint16_t reg, uint8_t value);
    bool ReadSensorReg(uint16_t reg, uint8_t* value);
    bool WriteFPGAReg(uint16_t reg, uint16_t value);
    bool ReadFPGAReg(uint16_t reg, uint8_t* value);
    // Replaces the bits of `mask` in an FPGA register with those of `bits`, under
    // the same lock as SetCameraRegisterBits. Nothing is written when the read
    // fails.
    bool UpdateFPGARegBits(uint16_t reg, uint8_t mask, uint8_t bits);

    // Versions and host.
    // 'V' then the version byte; anything else counts as version 1. Versions below
    // 16 are shifted up by four bits, so a camera that does not answer reads 0x10.
    bool GetFirmwareVer(uint8_t* version);
    // FPGA register 29, then the nibbles of 30 and 31, high first.
    bool GetFPGAVer(uint8_t* version, uint8_t sub[4]);
    bool IsUSB3Host();

    // Endpoint and device control; true whenever connected.
    bool ClearHalt(uint8_t endpoint);
    bool ResetDevice();

    // An OUT command without data.
    struct Command {
        uint8_t request = 0;
        uint16_t value = 0;
    };
    // Sends `lastCommands` (each in turn, whatever became of the one before) and
    // closes the device, holding xferMutex throughout: no other thread's request
    // comes in between, and none reaches the device afterwards. Nothing is sent
    // when not connected.
    void CloseAfter(std::span<const Command> lastCommands);

    // SPI flash (pages of 256 bytes, sectors of 64 KiB).
    bool SelectSPIFlash(uint8_t state);
    bool FlashWrite(const void* data, uint16_t length, uint32_t address, uint8_t request);
    bool FlashRead(void* data, uint16_t length, uint32_t address, uint8_t request);
    // Starts erasing the sector and polls until the flash reports it done: 0. 1
    // when not connected, when a transfer fails, or when the flash is still busy
    // after kEraseDeadlineMs.
    int32_t EraseSector(uint16_t sector, uint8_t request);

    // Loads a boot image of records (8-byte header; records of big-endian length,
    // big-endian address and data; the end record 80 01 E6 00) into the
    // controller's RAM with its CPU held, then lets the CPU run. False when a
    // transfer fails or the image ends without its end record; the CPU is then
    // left held.
    bool DownloadFirmware(std::span<const uint8_t> image);

    // Firmware maintenance. The two that write the boot EEPROM fail, sending
    // nothing, without the flash loader file the user supplies (FlashLoader.h).
    // Loads the flash loader program, then clears the boot EEPROM's header block.
    bool EraseFlash();
    // Loads the flash loader program, writes the image to the boot EEPROM and
    // reads it back (up to three tries), then runs the image. True when a try
    // matched and the image ran.
    bool WriteFirmwareToEEPROM(const uint8_t* image, int32_t length);
    // Writes a firmware file: kind 1 controller RAM image, 2 I2C EEPROM image, 3
    // SPI flash image. 0 on success; 6 when the file cannot be read or is empty;
    // each kind has its own codes (see the source).
    int32_t UpdateFirmwareFromFile(const char* path, int32_t kind);

    // Asynchronous bulk reads of a whole frame into `buffer` (totalBytes long):
    // `count` pieces of `chunkBytes`, the last taking the remainder. False, with
    // nothing prepared, when count does not match the sizes or the device refuses.
    // `keeper` owns the buffer: pieces that the system never gives back, even
    // after their cancel, keep it alive for as long as they may write into it
    // (UsbBulkPieces). Without one, the buffer must outlive them.
    bool initAsyncXfer(int32_t totalBytes, int32_t count, int32_t chunkBytes, uint8_t endpoint,
                       uint8_t* buffer, std::shared_ptr<const void> keeper = {});
    // Reads one frame with the prepared pieces. At most kAsyncWindowBytes are in
    // flight; each piece that completes makes room for the next. Waits up to
    // waitMs for each piece (handling events in slices of waitMs for the first
    // piece and sliceMs for the others) while *running holds. The first piece that
    // fails, times out or is not waited for ends the waiting: every piece still in
    // flight is cancelled and waited for. Always true; *gotBytes is what the
    // pieces that completed brought and *status (when given) why the frame ended
    // short: the status of the first piece that failed or could not be submitted
    // (gone once the device is unplugged), timeout for a piece that did not end
    // in time, ok otherwise (also when *running stopped the waiting).
    //
    // Given a `buffer` (totalBytes long, with its `keeper` as for the first), the pieces
    // read into it from this frame on, so that each frame can go straight into a
    // buffer of the reader's. Nothing is read (0 bytes, status error) while
    // pieces of an earlier frame cannot be stopped or moved, or when no pieces
    // are prepared, so a frame that arrived whole is in `buffer`.
    bool startAsyncXfer(uint32_t waitMs, uint32_t sliceMs, uint32_t* gotBytes,
                        const std::atomic<bool>* running, uint8_t* buffer = nullptr,
                        UsbStatus* status = nullptr, std::shared_ptr<const void> keeper = {});
    // Cancels what is in flight, waits for it and frees the pieces.
    void releaseAsyncXfer();

    // Marks the device gone when a transfer made outside this class found it so.
    void NoteTransfer(UsbStatus status);
    // Whether a transfer found the device unplugged since the handle was handed
    // over.
    bool Gone() const { return gone_; }
    // Hands over a newly opened handle: the device counts as present again.
    void Attach(std::unique_ptr<UsbDeviceHandle> opened);

    std::atomic<bool> connected{false};
    std::unique_ptr<UsbDeviceHandle> handle;
    std::mutex xferMutex;
    // Written by every open (a capture thread's reconnection among them) and read
    // by the cooler's thread.
    std::atomic<uint8_t> fwVersion{0};
    uint8_t fpgaVersion = 0;
    uint8_t fpgaSubVersion[4] = {};
    int32_t xferCount = 0;
    std::unique_ptr<UsbBulkPieces> xfers;
    std::mutex registerUpdateMutex;

  private:
    // One control transfer under xferMutex; ok only when every byte moved.
    bool control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                 std::span<uint8_t> data, unsigned timeoutMs);
    bool ReadByte(uint8_t request, uint16_t reg, uint8_t* value);
    // Loads the flash loader program the user supplies (FlashLoader.h) and runs
    // it; false, sending nothing, without a usable file.
    bool LoadFlashLoader();
    bool WriteRam(uint32_t address, std::span<const uint8_t> data);

    int32_t UpdateRamImage(std::span<const uint8_t> file);
    int32_t UpdateI2cImage(std::span<const uint8_t> file);
    int32_t UpdateFlashImage(std::span<const uint8_t> file);

    size_t PieceBytes(size_t index) const;
    // Submits the pieces that follow the last submitted one while the pieces from
    // `first` on stay within kAsyncWindowBytes (at least one piece is let in).
    void SubmitWindow(size_t first);
    bool AnyInFlight() const;
    // Cancels every piece in flight and handles events until they have ended or
    // 500 ms have passed. True when none is left in flight.
    bool CancelInFlight();
    // Moves the pieces to `buffer` unless it is null or where they read already.
    // Nothing may be in flight.
    bool PointPiecesAt(uint8_t* buffer, std::shared_ptr<const void> keeper);

    size_t chunkBytes_ = 0;
    size_t totalBytes_ = 0;
    uint8_t* xferBuffer_ = nullptr;
    size_t submitted_ = 0;
    // Why a submit of this frame failed; ok while none did.
    UsbStatus submitStatus_ = UsbStatus::ok;
    std::atomic<bool> gone_{false};
};
