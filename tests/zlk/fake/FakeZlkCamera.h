#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/fake/FakeZlkState.h"

// A ZLK camera on a fake USB device, for the tests of the camera library. It
// answers every vendor request of the camera protocol on the control endpoint
// (see FakeZlkControl.h), keeps the state they set, and streams frames on its
// image endpoint while the stream runs: in the format of its head, sized by the
// FPGA registers (or by the test or the model's personality), filled with a
// pattern, each as the frame script says. Reads are served in order from one byte
// stream: a frame shorter than the read ends it short, a longer one spills over
// into the next read. A device reset stops the stream and drops what was left of a
// frame.
//
// Time (frame delays, request latency, the log) runs on the current clock. Every
// request is in the device's event log; requests() reads it back.
//
// Thread-safe: the code under test uses the device from any thread while the test
// scripts and inspects the camera.

// A control request as the camera saw it.
struct FakeZlkRequest {
    Clock::TimePoint time;
    uint8_t request = 0;
    bool in = false;
    uint16_t value = 0;
    uint16_t index = 0;
    std::vector<uint8_t> data;  // the bytes moved
    UsbStatus status = UsbStatus::ok;
    unsigned timeoutMs = 0;
};

// What a request in a sequence check must match; unset fields match anything.
struct FakeZlkExpected {
    FakeZlkExpected(uint8_t request, std::optional<uint16_t> value = std::nullopt,
                    std::optional<uint16_t> index = std::nullopt)
        : request(request), value(value), index(index) {}

    uint8_t request;
    std::optional<uint16_t> value;
    std::optional<uint16_t> index;
};

// Whether the log holds the expected requests in this order (others may come in
// between); on failure, says which one is missing.
testing::AssertionResult containsInOrder(const std::vector<FakeZlkRequest>& log,
                                         const std::vector<FakeZlkExpected>& expected);

// A fault for one future use of a request.
struct FakeZlkRequestFault {
    enum class Kind {
        fail,        // ends with the status, no effect
        shortReply,  // answered, but moves at most `length` bytes
        latency,     // answered after `latency`; one at or past the time-out times out
        unplug,      // the device goes instead
        corrupt,     // answered in full, with the first byte of the reply inverted
    };
    Kind kind = Kind::fail;
    UsbStatus status = UsbStatus::stall;
    size_t length = 0;
    Clock::Duration latency{};

    static FakeZlkRequestFault fail(UsbStatus status) { return {Kind::fail, status}; }
    static FakeZlkRequestFault shortReply(size_t length) {
        return {Kind::shortReply, UsbStatus::ok, length};
    }
    static FakeZlkRequestFault slow(Clock::Duration latency) {
        return {Kind::latency, UsbStatus::ok, 0, latency};
    }
    static FakeZlkRequestFault unplug() { return {Kind::unplug}; }
    static FakeZlkRequestFault corrupt() { return {Kind::corrupt}; }
};

class FakeZlkCamera {
  public:
    static constexpr uint16_t kVendorId = 0x03C3;

    // Makes the camera and plugs it into the environment's USB backend; its image
    // endpoint sends packets of `packetBytes`.
    FakeZlkCamera(FakeUsbEnvironment& environment, uint16_t productId, FakeZlkFrameFormat format,
                  std::unique_ptr<FakeZlkPersonality> personality = nullptr,
                  uint16_t packetBytes = 512);
    ~FakeZlkCamera();
    FakeZlkCamera(const FakeZlkCamera&) = delete;
    FakeZlkCamera& operator=(const FakeZlkCamera&) = delete;

    FakeUsbDevice& device() { return *device_; }
    const std::shared_ptr<FakeUsbDevice>& sharedDevice() const { return device_; }
    uint8_t imageEndpoint() const;

    // Runs `change` on the state under the camera's lock, then lets waiting reads
    // look again. For everything the accessors below do not cover.
    void withState(const std::function<void(FakeZlkState& state)>& change);

    // Frames.
    void setFrameBytes(std::optional<size_t> bytes);
    void setFrameInterval(Clock::Duration interval);
    void setPattern(FakeZlkPattern pattern);
    void queueFrames(const std::vector<FakeZlkFrameScript>& frames);
    // Frame `number` as a good frame of `bytes` bytes would leave this camera.
    std::vector<uint8_t> frame(uint32_t number, size_t bytes) const;
    uint32_t framesMade() const;

    // Registers and replies.
    void setFpgaRegister(uint8_t reg, uint8_t value);
    uint8_t fpgaRegister(uint8_t reg) const;
    void setSensorRegister16(uint16_t reg, uint16_t value);
    uint16_t sensorRegister16(uint16_t reg) const;
    uint8_t sensorRegister8(uint16_t reg) const;
    // The standing reply of 0xAD, 0xB3, 0xB4 or 0xC7, and one-off replies before it.
    void setReply(uint8_t request, std::vector<uint8_t> bytes);
    void setSensorCommands(const FakeZlkSensorCommands& commands);
    void queueReply(uint8_t request, std::vector<uint8_t> bytes);

    // Commands' state.
    bool streaming() const;
    bool longExposure() const;
    int bitsPerPixel() const;
    int clockMHz() const;
    uint32_t frameBlocks() const;
    uint16_t coolerValue() const;
    bool st4On(int direction) const;
    std::vector<FakeZlkPulse> pulses() const;

    // Memories.
    std::vector<uint8_t> ram(uint32_t address, size_t length) const;
    bool cpuHeld() const;
    // Resets that restarted the controller on a program downloaded into its RAM.
    int programBoots() const;
    std::optional<uint32_t> entryJump() const;
    std::vector<uint8_t> bootEeprom(size_t address, size_t length) const;
    std::vector<uint8_t> i2cEeprom(size_t address, size_t length) const;
    std::vector<uint8_t> flash(size_t address, size_t length) const;
    void setFlash(size_t address, const std::vector<uint8_t>& bytes);
    // Polls an erase stays busy for; -1: for ever.
    void setEraseBusyPolls(int polls);

    // From now on nothing waits on the camera: a read that finds no frame ready
    // ends at once as timed out (reads waiting now among them), and a request
    // answers without its latency. For a fixture's end: the camera's threads
    // then stop however a test that failed left them, with no clock moved.
    void endWaits();

    // Faults and the log.
    void faultRequest(uint8_t request, FakeZlkRequestFault fault, int nth = 1);
    // Runs on the requesting thread as each control request arrives, before it is
    // answered and without the camera's lock (it may look at the code under
    // test). Empty: none.
    using RequestWatch = std::function<void(const UsbControlSetup& setup)>;
    void watchRequests(RequestWatch watch);
    std::vector<FakeZlkRequest> requests() const;
    std::vector<std::string> violations() const;

  private:
    class Core;

    template <class Read>
    auto read(Read reader) const;

    const std::shared_ptr<Core> core_;
    std::shared_ptr<FakeUsbDevice> device_;
};
