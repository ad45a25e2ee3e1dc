#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "support/Clock.h"
#include "tests/usbfake/FakeUsbEnvironment.h"

// Device data of the shape the Atik cameras take, made up for tests: a firmware
// image of `records` records (lengths 1 to 14 in turn, at rising addresses within
// the program memory) with its end byte, and a configuration block whose first
// byte is 0x81 (172 bytes) or 0x01 (152 bytes).
std::vector<uint8_t> fakeAtikFirmwareImage(int records = 40);
std::vector<uint8_t> fakeAtikBlock(bool longBlock);

// One transfer as the Atik cameras' USB controller read it from pipe 4.
struct FakeAtikTransfer {
    uint8_t request = 0;
    uint8_t sequence = 0;
    bool replyFlag = false;
    uint8_t value = 0;
    uint16_t value16 = 0;
    uint16_t index16 = 0;
    uint32_t replyLength = 0;
    uint32_t dataLength = 0;
    std::vector<uint8_t> data;
    Clock::TimePoint at;
};

// A write of the firmware download: the bytes written to a controller address.
struct FakeAtikFirmwareWrite {
    uint16_t address = 0;
    std::vector<uint8_t> data;
};

// The USB controller of the Atik IC24, Sci, Quicker and LF cameras on a fake USB
// device, for the tests of every one of these families. Interface 0 has no
// endpoints at alternate setting 0; alternate setting 1 has, as pipes 1 to 6, the
// endpoints 0x01, 0x81, 0x02 (the command stream), 0x04 (transfers), 0x86
// (replies) and 0x88 (received data).
//
// The controller starts without firmware and then stalls every bulk transfer. It
// keeps the firmware writes (vendor request 0xA0 on the control pipe) and runs once
// 0 is written to 0xE600; writing 1 there stops it, and with it whatever it had
// for the host. It then reads transfer headers on pipe 4 and answers every
// transfer that asks for a reply with reply length + 4 bytes on pipe 5 (a status
// byte, the reply, three more bytes). It carries an I2C EEPROM at address
// 0x51. Request 9 takes the announced number of bytes from the camera's outgoing
// data (sendData) and serves them on pipe 6 with one byte more; when less is
// waiting it serves what there is, and the read runs short. A read of pipe 6 takes
// from what one receive served; with nothing served it times out at once. A read
// of pipe 6 that stalls ends the receive it was reading: what is left of it is
// dropped, as by a controller that gave up sending it.
//
// A family fake (FakeIC24Camera, for one) answers through the hooks. Faults queued
// on the device's endpoints (FakeUsbDevice::queueFault) come first.
class FakeAtikFX2 {
  public:
    static constexpr uint8_t kCommandEndpoint = 0x02;
    static constexpr uint8_t kTransferEndpoint = 0x04;
    static constexpr uint8_t kReplyEndpoint = 0x86;
    static constexpr uint8_t kDataEndpoint = 0x88;
    // The byte served behind the data of every receive.
    static constexpr uint8_t kTrailer = 0xEE;
    static constexpr uint8_t kEepromAddress = 0x51;

    // A transfer that is neither an I2C access nor a receive; returns the reply
    // (cut or padded to the reply length).
    using TransferHook = std::function<std::vector<uint8_t>(const FakeAtikTransfer&)>;
    // A write to the command stream (pipe 3).
    using CommandHook = std::function<void(std::span<const uint8_t> bytes)>;
    // An I2C write to a device other than the EEPROM (7-bit address, data).
    using I2CHook = std::function<void(uint8_t address, std::span<const uint8_t> bytes)>;
    // Says whether a firmware write fails (with a stall).
    using FirmwareFault = std::function<bool(const FakeAtikFirmwareWrite&)>;

    FakeAtikFX2(FakeUsbEnvironment& usb, uint16_t vendorId, uint16_t productId);
    FakeAtikFX2(const FakeAtikFX2&) = delete;
    FakeAtikFX2& operator=(const FakeAtikFX2&) = delete;

    FakeUsbDevice& device() const { return *device_; }

    void setTransferHook(TransferHook hook);
    void setCommandHook(CommandHook hook);
    void setI2CHook(I2CHook hook);
    void setFirmwareFault(FirmwareFault fault);
    void setEeprom(std::vector<uint8_t> contents);

    // Appends bytes to what the camera sends through receives.
    void sendData(std::span<const uint8_t> bytes);
    // The same for `length` bytes of a buffer from `offset` on, without copying
    // them: the receives serve them straight from the buffer, which must not change.
    void sendData(std::shared_ptr<const std::vector<uint8_t>> bytes, size_t offset, size_t length);
    size_t pendingData() const;
    // The next reads of pipe 6 move at most these many bytes, one length a read, in
    // order, as a controller that hands its data over in smaller pieces.
    void limitDataReads(std::vector<size_t> lengths);
    // Runs as if the firmware had been downloaded (for tests of the transport).
    void runFirmware();
    bool firmwareRunning() const;

    std::vector<FakeAtikFirmwareWrite> firmwareWrites() const;
    std::vector<FakeAtikTransfer> transfers() const;
    std::vector<FakeAtikTransfer> transfers(uint8_t request) const;
    // The I2C writes, each as the address byte and the data.
    std::vector<std::vector<uint8_t>> i2cWrites() const;
    void clearRecords();

  private:
    struct Piece {
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        size_t offset = 0;
        size_t length = 0;
    };
    class State;
    const std::shared_ptr<State> state_;
    const std::shared_ptr<FakeUsbDevice> device_;
};
