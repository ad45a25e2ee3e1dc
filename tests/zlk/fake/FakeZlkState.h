#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/Clock.h"
#include "tests/usbfake/FakeUsbDevice.h"

// The inside of a fake ZLK camera: what its controller, FPGA, sensor and memories
// hold, and how its frames leave. FakeZlkCamera owns one and guards it with its
// lock; a model's personality sees it under that lock.

// The frame layouts of the camera heads. Marker words are little-endian.
enum class FakeZlkFrameFormat {
    usb3Counter,  // endpoint 0x81: 16-bit words 0x5A7E, counter ... counter, 0x3CF0
    usb3Pair,     // endpoint 0x81: 32-bit 0xBB00AA11 first and 0x11AA00BB last
    usb2Head,     // endpoint 0x82: 32-bit 0xBB00AA11 first, no tail
};

// The bulk endpoint a format's frames leave on.
uint8_t fakeZlkEndpoint(FakeZlkFrameFormat format);

// Fills the pixel bytes of frame `number` (counted from 1).
using FakeZlkPattern = std::function<void(uint32_t number, std::span<uint8_t> bytes)>;

// How one frame leaves, for the frames in the order they are made; frames without
// a script leave as good frames.
struct FakeZlkFrameScript {
    enum class Fault {
        none,
        stall,   // nothing comes instead: the stream stops until a reset or a restart
        halt,    // the endpoint halts instead (stalls) until the halt is cleared
        unplug,  // the device goes instead
    };
    // Ready this long after the previous frame left, the stream started or a long
    // exposure ended; none: the camera's frame interval.
    std::optional<Clock::Duration> delay;
    // Bytes sent instead of the frame size: fewer make a short frame, more spill
    // into the next read.
    std::optional<size_t> bytes;
    bool badHead = false;
    bool badTail = false;
    bool badCounter = false;  // the counter copy differs from the counter
    Fault fault = Fault::none;

    static FakeZlkFrameScript late(Clock::Duration delay) {
        FakeZlkFrameScript script;
        script.delay = delay;
        return script;
    }
    static FakeZlkFrameScript sized(size_t bytes) {
        FakeZlkFrameScript script;
        script.bytes = bytes;
        return script;
    }
    static FakeZlkFrameScript marked(bool head, bool tail, bool counter) {
        FakeZlkFrameScript script;
        script.badHead = head;
        script.badTail = tail;
        script.badCounter = counter;
        return script;
    }
    static FakeZlkFrameScript failing(Fault fault) {
        FakeZlkFrameScript script;
        script.fault = fault;
        return script;
    }
};

// An ST4 pulse: a line switched on, and off again.
struct FakeZlkPulse {
    int direction = 0;
    Clock::TimePoint on;
    std::optional<Clock::TimePoint> off;
};

// A sensor's command interface in 16-bit registers: a write of register 0x40
// with bit 15 set starts a command, which reads busy (the command) for
// `busyReads` reads (-1: for ever) and then its result code: `stateResult` for
// command 0x8101 (which leaves `state` in the high byte of 0xFC00), `result` for
// the others. Off unless a test turns it on.
struct FakeZlkSensorCommands {
    bool on = false;
    int busyReads = 0;
    uint16_t result = 0;
    uint16_t stateResult = 0;
    uint8_t state = 0x31;
};

struct FakeZlkState {
    static constexpr size_t kRamBytes = 64 * 1024;
    static constexpr uint16_t kCpuControl = 0xE600;
    static constexpr size_t kBootEepromBytes = 64 * 1024;
    static constexpr size_t kI2cEepromSelects = 8;
    static constexpr size_t kI2cEepromBankBytes = 64 * 1024;
    static constexpr size_t kFlashBytes = 512 * 1024;
    static constexpr size_t kFlashSectorBytes = 64 * 1024;

    FakeZlkFrameFormat format = FakeZlkFrameFormat::usb3Counter;

    // Controller state set by vendor commands.
    bool streaming = false;            // 0xA9 .. 0xAA
    bool longExposureCommand = false;  // 0xAE .. 0xAF
    int bitsPerPixel = 0;              // 0xAB 8, 0xAC 16; 0 before either
    int clockMHz = 0;                  // 0xA3 24, 0xA4 48; 0 before either
    uint32_t frameBlocks = 0;          // 0xB5
    uint16_t coolerValue = 0;          // 0xB2
    std::array<bool, 4> st4{};
    std::vector<FakeZlkPulse> pulses;

    FakeZlkSensorCommands sensorCommands;
    int sensorBusyLeft = 0;
    uint16_t sensorPendingResult = 0;
    // Registers; unwritten ones read 0 (FPGA 29-31 hold the versions).
    std::map<uint16_t, uint16_t> sensor16;
    std::map<uint16_t, uint8_t> sensor8;
    std::array<uint8_t, 256> fpga{};

    // Replies of the read-only requests (0xAD, 0xB3, 0xB4, 0xC7): queued ones
    // first, then the standing one.
    std::map<uint8_t, std::vector<uint8_t>> replies;
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> queuedReplies;

    // The controller's RAM; the CPU runs unless the byte at 0xE600 holds it. A
    // program downloaded while the CPU was held runs once it is let go, and serves
    // the boot EEPROM.
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRamBytes);
    bool cpuHeld = false;
    bool loadedWhileHeld = false;
    bool programRunning = false;
    std::optional<uint32_t> entryJump;  // 0xA0 without data
    // Device resets while a downloaded program ran: each starts the controller
    // afresh on that program, as a USB 2 controller comes back from its firmware
    // download.
    int programBoots = 0;
    std::vector<uint8_t> bootEeprom = std::vector<uint8_t>(kBootEepromBytes, 0xFF);
    std::vector<uint8_t> i2cEeprom =
        std::vector<uint8_t>(kI2cEepromSelects * kI2cEepromBankBytes, 0xFF);

    // The NOR flash: erased bytes are 0xFF and writes can only clear bits.
    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashBytes, 0xFF);
    bool flashSelected = false;  // 0xBE 0 .. 0xBE 1
    int eraseBusyPolls = 2;      // per erase; -1: busy for ever
    int erasePollsLeft = 0;

    // Frames.
    FakeZlkPattern pattern;
    std::optional<size_t> frameBytesOverride;
    Clock::Duration frameInterval{};
    std::deque<FakeZlkFrameScript> frameScript;
    // When the stream started, a long exposure ended or the last frame was due
    // (read, after a scripted delay).
    Clock::TimePoint frameBase;
    bool stalled = false;
    int releasedFrames = 0;  // frames a long exposure let go
    uint32_t framesMade = 0;

    // What the camera saw that a real one would not take.
    std::vector<std::string> violations;
};

// The model-specific part of a fake camera. Every hook runs under the camera's
// lock and must not call the camera.
class FakeZlkPersonality {
  public:
    virtual ~FakeZlkPersonality() = default;

    // Sees every control request first; an answer replaces the common camera's.
    virtual std::optional<UsbTransfer> answer(FakeZlkState& /*state*/,
                                              const FakeUsbRequest& /*request*/,
                                              Clock::TimePoint /*now*/) {
        return std::nullopt;
    }
    // Bytes per frame; none: width from FPGA registers 4-5, height from 8-9, two
    // bytes a pixel when bit 4 of register 10 is set.
    virtual std::optional<size_t> frameBytes(const FakeZlkState& /*state*/) const {
        return std::nullopt;
    }
    // Whether frames wait for a long exposure to end; none: while FPGA register 0
    // has bit 7 set (frames leave when register 11 falls to 0) or from 0xAE to 0xAF.
    virtual std::optional<bool> longExposure(const FakeZlkState& /*state*/) const {
        return std::nullopt;
    }
    // Whether the model's stream control lets frames leave while the controller
    // streams (between 0xA9 and 0xAA).
    virtual bool streamOpen(const FakeZlkState& /*state*/) const { return true; }
};
