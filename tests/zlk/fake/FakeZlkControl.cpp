/*
 * Plays the controller of a fake ZLK camera on the control endpoint. answerFakeZlkRequest lets the
 * personality answer first; otherwise a short-lived Request reads the setup packet and dispatches
 * on its request code. Each handler checks the direction and the data length, and a mismatch
 * stalls through refuse(), which also logs the request into the state's violations. Well-formed
 * requests change the shared FakeZlkState: the RAM and CPU hold, the sensor and FPGA registers,
 * the EEPROMs, the flash, ST4 pulses, and the stream and long-exposure flags that the frame side
 * reads.
 */
#include "tests/zlk/fake/FakeZlkControl.h"

#include <algorithm>

#include "support/StringFormat.h"

namespace {

constexpr uint8_t kFpgaStream = 0;
constexpr uint8_t kFpgaTrigger = 11;
constexpr uint8_t kLongExposureBit = 0x80;
constexpr size_t kFlashWriteLimit = 2048;

// One request under way: its setup, data and the state it works on.
class Request {
  public:
    // request.setup must hold a setup. The data length comes from the buffer of the transfer's
    // direction, so a write's length is its out data and a read's is the size of its in buffer.
    Request(FakeZlkState& state, const FakeUsbRequest& request, Clock::TimePoint now)
        : state_(state),
          request_(request),
          setup_(*request.setup),
          in_(setup_.isIn()),
          length_(in_ ? request.in.size() : request.out.size()),
          now_(now) {}

    UsbTransfer answer(const FakeZlkPersonality& personality);

  private:
    // The 32-bit address is the value in the low half and the index in the high half: value 0xE600
    // with index 0 gives 0xE600.
    uint32_t address() const { return setup_.value | static_cast<uint32_t>(setup_.index) << 16; }

    // Every refusal stalls and moves no data, and the caller then sees the reason among the
    // violations.
    UsbTransfer refuse(const std::string& why) {
        state_.violations.push_back(
            stringPrintf("request 0x%02X %s: %s", setup_.request, in_ ? "in" : "out", why.c_str()));
        return {UsbStatus::stall, 0};
    }

    // A command: host to device, no data.
    bool isCommand() const { return !in_ && length_ == 0; }

    // State-changing commands in answer() act only when isCommand() holds, so a malformed one
    // changes nothing and stalls here.
    UsbTransfer command() {
        return isCommand() ? UsbTransfer{UsbStatus::ok, 0} : refuse(shapeError());
    }

    // The host must read exactly the reply's size: a 2-byte reply read with a 4-byte buffer stalls
    // rather than being padded.
    UsbTransfer reply(std::span<const uint8_t> bytes) {
        if (!in_ || length_ != bytes.size()) {
            return refuse(shapeError());
        }
        std::copy(bytes.begin(), bytes.end(), request_.in.begin());
        return {UsbStatus::ok, bytes.size()};
    }

    std::string shapeError() const {
        return stringPrintf("%zu bytes %s", length_, in_ ? "asked for" : "sent");
    }

    // Reads or writes `memory` at `offset`, within `size` bytes of it.
    UsbTransfer access(std::vector<uint8_t>& memory, size_t offset, size_t size) {
        // The check is written as two comparisons so that offset + length cannot wrap: with a
        // 65536-byte memory, offset 65530 and 10 bytes fails because 10 > 6.
        if (offset > size || length_ > size - offset) {
            return refuse(stringPrintf("0x%zX + %zu bytes out of range", offset, length_));
        }
        if (in_) {
            std::copy_n(memory.begin() + offset, length_, request_.in.begin());
        } else {
            std::copy(request_.out.begin(), request_.out.end(), memory.begin() + offset);
        }
        return {UsbStatus::ok, length_};
    }

    // The sensor's command interface (FakeZlkSensorCommands), after a 16-bit
    // write and before a 16-bit read.
    void startSensorCommand();
    void pollSensorCommand();

    UsbTransfer ram();
    UsbTransfer stream();
    UsbTransfer i2cEeprom();
    UsbTransfer writeFpga(const FakeZlkPersonality& personality);
    UsbTransfer st4(bool on);
    UsbTransfer cannedReply(size_t bytes);
    UsbTransfer flashPages();
    UsbTransfer erase();

    FakeZlkState& state_;
    const FakeUsbRequest& request_;
    const UsbControlSetup setup_;
    const bool in_;
    const size_t length_;
    const Clock::TimePoint now_;
};

constexpr uint16_t kSensorCommandRegister = 0x40;
constexpr uint16_t kSensorParameterRegister = 0xFC00;
constexpr uint16_t kSensorBusy = 0x8000;
constexpr uint16_t kSensorGetState = 0x8101;

// Only a write of register 0x40 with bit 15 set starts a command, and only while the test has
// switched the interface on. The register keeps the written command, so it reads busy until
// pollSensorCommand swaps in the result.
void Request::startSensorCommand() {
    const FakeZlkSensorCommands& commands = state_.sensorCommands;
    if (!commands.on || setup_.value != kSensorCommandRegister ||
        (setup_.index & kSensorBusy) == 0) {
        return;
    }
    state_.sensorBusyLeft = commands.busyReads;
    state_.sensorPendingResult =
        setup_.index == kSensorGetState ? commands.stateResult : commands.result;
    if (setup_.index == kSensorGetState) {
        uint16_t& parameter = state_.sensor16[kSensorParameterRegister];
        // Get-state puts the state in the high byte and keeps the low byte: a parameter of 0x0012
        // with state 0x31 becomes 0x3112.
        parameter = static_cast<uint16_t>(commands.state << 8 | (parameter & 0xFF));
    }
}

// This runs before every 0xA7 read. With busyReads 2, the first two reads of 0x40 count down and
// still show the command, and the third sees the result. With -1 the command stays forever. A
// result without bit 15 stops further polling.
void Request::pollSensorCommand() {
    uint16_t& command = state_.sensor16[kSensorCommandRegister];
    if (!state_.sensorCommands.on || setup_.value != kSensorCommandRegister ||
        (command & kSensorBusy) == 0) {
        return;
    }
    if (state_.sensorBusyLeft < 0) {
        return;
    }
    if (state_.sensorBusyLeft > 0) {
        --state_.sensorBusyLeft;
        return;
    }
    command = state_.sensorPendingResult;
}

// A write with no data records an entry jump and copies nothing. Reads and writes otherwise go
// through access().
UsbTransfer Request::ram() {
    if (length_ == 0 && !in_) {
        state_.entryJump = address();
        return {UsbStatus::ok, 0};
    }
    const UsbTransfer moved = access(state_.ram, address(), FakeZlkState::kRamBytes);
    if (in_ || !moved.ok()) {
        return moved;
    }
    const uint32_t first = address();
    const uint32_t last = first + static_cast<uint32_t>(length_) - 1;
    // A write covering the CPU control byte holds the CPU when bit 0 is set. Releasing a held CPU
    // runs a program only if some other RAM write came while it was held. Writes elsewhere while
    // held mark that load.
    if (first <= FakeZlkState::kCpuControl && FakeZlkState::kCpuControl <= last) {
        const bool hold = (state_.ram[FakeZlkState::kCpuControl] & 1) != 0;
        if (hold) {
            state_.programRunning = false;
            state_.loadedWhileHeld = false;
        } else if (state_.cpuHeld) {
            state_.programRunning = state_.loadedWhileHeld;
        }
        state_.cpuHeld = hold;
    } else if (state_.cpuHeld) {
        state_.loadedWhileHeld = true;
    }
    return moved;
}

// A bare command starts the stream, clears a scripted stall and restarts frame timing. Any other
// shape reaches the boot EEPROM at offset value, which only a running downloaded program serves.
UsbTransfer Request::stream() {
    if (isCommand()) {
        state_.streaming = true;
        state_.stalled = false;
        state_.frameBase = now_;
        return {UsbStatus::ok, 0};
    }
    // With data, or read: the boot EEPROM, through a downloaded program.
    if (!state_.programRunning) {
        return refuse("boot EEPROM without a program running");
    }
    return access(state_.bootEeprom, setup_.value, FakeZlkState::kBootEepromBytes);
}

UsbTransfer Request::i2cEeprom() {
    // 0xBA must be a write and 0xBB a read. Any other pairing is refused.
    if ((setup_.request == 0xBA) == in_) {
        return refuse(shapeError());
    }
    if (setup_.value >= FakeZlkState::kI2cEepromSelects) {
        return refuse(stringPrintf("EEPROM select %u", setup_.value));
    }
    if (static_cast<size_t>(setup_.index) + length_ > FakeZlkState::kI2cEepromBankBytes) {
        return refuse(stringPrintf("EEPROM 0x%X + %zu bytes out of range", setup_.index, length_));
    }
    // The EEPROM is one flat buffer of eight 64 KiB banks, so select 2 at index 0x10 is offset
    // 0x20010.
    return access(state_.i2cEeprom, setup_.value * FakeZlkState::kI2cEepromBankBytes + setup_.index,
                  state_.i2cEeprom.size());
}

UsbTransfer Request::writeFpga(const FakeZlkPersonality& personality) {
    if (!isCommand() || setup_.value >= state_.fpga.size()) {
        return refuse(isCommand() ? stringPrintf("FPGA register %u", setup_.value) : shapeError());
    }
    uint8_t& reg = state_.fpga[setup_.value];
    const uint8_t before = reg;
    // The long-exposure state is taken before the register changes. A stream write that turns long
    // exposure on starts with no released frames. Register 11 falling to 0 releases one frame only
    // if long exposure was already on.
    const bool wasLong = fakeZlkLongExposure(state_, personality);
    reg = static_cast<uint8_t>(setup_.index);
    if (setup_.value == kFpgaStream && !wasLong && fakeZlkLongExposure(state_, personality)) {
        state_.releasedFrames = 0;
    }
    if (setup_.value == kFpgaTrigger && before != 0 && reg == 0 && wasLong) {
        ++state_.releasedFrames;
        state_.frameBase = now_;
    }
    return {UsbStatus::ok, 0};
}

// The value picks one of four lines. Switching a line on when it was off opens a pulse. Switching
// it off closes that direction's newest open pulse. Repeating the current state adds nothing.
UsbTransfer Request::st4(bool on) {
    if (!isCommand() || setup_.value > 3) {
        return refuse(isCommand() ? stringPrintf("direction %u", setup_.value) : shapeError());
    }
    const int direction = setup_.value;
    if (on && !state_.st4[direction]) {
        state_.pulses.push_back({direction, now_, std::nullopt});
    } else if (!on && state_.st4[direction]) {
        const auto open = std::find_if(
            state_.pulses.rbegin(), state_.pulses.rend(),
            [&](const FakeZlkPulse& pulse) { return pulse.direction == direction && !pulse.off; });
        if (open != state_.pulses.rend()) {
            open->off = now_;
        }
    }
    state_.st4[direction] = on;
    return {UsbStatus::ok, 0};
}

// Queued replies go first, one per request, then the standing reply. The answer is cut or
// zero-padded to the request's fixed size, so a standing {1} for 0xAD is sent as {1, 0}.
UsbTransfer Request::cannedReply(size_t bytes) {
    std::vector<uint8_t> answer;
    auto& queued = state_.queuedReplies[setup_.request];
    if (!queued.empty()) {
        answer = std::move(queued.front());
        queued.pop_front();
    } else {
        answer = state_.replies[setup_.request];
    }
    answer.resize(bytes);
    return reply(answer);
}

UsbTransfer Request::flashPages() {
    if (!state_.flashSelected) {
        return refuse("flash not selected");
    }
    // The index counts 256-byte pages: index 3 is offset 0x300.
    const size_t offset = static_cast<size_t>(setup_.index) << 8;
    if (in_) {
        return access(state_.flash, offset, FakeZlkState::kFlashBytes);
    }
    if (length_ > kFlashWriteLimit) {
        return refuse(shapeError());
    }
    // Writes are not passed to access(), because flash can only clear bits: each cell is ANDed
    // with the data rather than overwritten.
    if (offset > FakeZlkState::kFlashBytes || length_ > FakeZlkState::kFlashBytes - offset) {
        return refuse(stringPrintf("0x%zX + %zu bytes out of range", offset, length_));
    }
    if (state_.erasePollsLeft != 0) {
        state_.violations.push_back("flash written while a sector is being erased");
    }
    bool erased = true;
    for (size_t i = 0; i < length_; ++i) {
        uint8_t& cell = state_.flash[offset + i];
        const uint8_t wanted = request_.out[i];
        // Data needs a bit that the cell has already cleared: writing 0x0F over 0xF0 leaves 0x00
        // and notes a violation. The write still lands and succeeds.
        erased = erased && (cell & wanted) == wanted;
        cell &= wanted;
    }
    if (!erased) {
        state_.violations.push_back(stringPrintf("flash at 0x%zX written without erasing", offset));
    }
    return {UsbStatus::ok, length_};
}

UsbTransfer Request::erase() {
    if (!state_.flashSelected) {
        return refuse("flash not selected");
    }
    // A read polls erase status, giving 1 while polls remain and counting down. eraseBusyPolls 2
    // reads as 1, 1, then 0. A negative count stays busy.
    if (in_) {
        const bool busy = state_.erasePollsLeft != 0;
        if (state_.erasePollsLeft > 0) {
            --state_.erasePollsLeft;
        }
        const uint8_t status[] = {busy ? uint8_t{1} : uint8_t{0}};
        return reply(status);
    }
    const size_t sector = setup_.index;
    // An erase is a command with value 1 and a sector below 8, since 512 KiB holds eight 64 KiB
    // sectors.
    if (!isCommand() || setup_.value != 1 ||
        sector >= FakeZlkState::kFlashBytes / FakeZlkState::kFlashSectorBytes) {
        return refuse(isCommand() ? stringPrintf("erase %u of sector %zu", setup_.value, sector)
                                  : shapeError());
    }
    std::fill_n(state_.flash.begin() + sector * FakeZlkState::kFlashSectorBytes,
                FakeZlkState::kFlashSectorBytes, uint8_t{0xFF});
    state_.erasePollsLeft = state_.eraseBusyPolls;
    return {UsbStatus::ok, 0};
}

UsbTransfer Request::answer(const FakeZlkPersonality& personality) {
    // Most cases follow one pattern: they change the state only for a well-formed command, then
    // let command() accept it or stall it.
    switch (setup_.request) {
        case 0xA0:
            return ram();
        case 0xA3:
        case 0xA4:
            if (isCommand()) {
                state_.clockMHz = setup_.request == 0xA3 ? 24 : 48;
            }
            return command();
        case 0xA6:
            if (isCommand()) {
                state_.sensor16[setup_.value] = setup_.index;
                startSensorCommand();
            }
            return command();
        case 0xA7: {
            pollSensorCommand();
            const uint16_t value = state_.sensor16[setup_.value];
            // Sensor registers are sent high byte first: 0x3112 reads as {0x31, 0x12}.
            const uint8_t bytes[] = {static_cast<uint8_t>(value >> 8),
                                     static_cast<uint8_t>(value & 0xFF)};
            return reply(bytes);
        }
        case 0xA9:
            return stream();
        case 0xAA:
            if (isCommand()) {
                state_.streaming = false;
            }
            return command();
        case 0xAB:
        case 0xAC:
            if (isCommand()) {
                state_.bitsPerPixel = setup_.request == 0xAB ? 8 : 16;
            }
            return command();
        case 0xAD:
        case 0xB3:
        case 0xC7:
            return cannedReply(2);
        case 0xB4:
            return cannedReply(1);
        case 0xAE:
            // Only the first 0xAE of a long exposure clears the released frames, and only an 0xAF
            // while one is open releases a frame and restarts its timing.
            if (isCommand() && !state_.longExposureCommand) {
                state_.longExposureCommand = true;
                state_.releasedFrames = 0;
            }
            return command();
        case 0xAF:
            if (isCommand() && state_.longExposureCommand) {
                state_.longExposureCommand = false;
                ++state_.releasedFrames;
                state_.frameBase = now_;
            }
            return command();
        case 0xB0:
        case 0xB1:
            return st4(setup_.request == 0xB0);
        case 0xB2:
            if (isCommand()) {
                state_.coolerValue = setup_.value;
            }
            return command();
        case 0xB5:
            if (isCommand()) {
                // The value gives the high 16 bits and the index the low: value 1 with index
                // 0x2000 gives 0x12000.
                state_.frameBlocks = static_cast<uint32_t>(setup_.value) << 16 | setup_.index;
            }
            return command();
        case 0xB6:
            if (isCommand()) {
                state_.sensor8[setup_.value] = static_cast<uint8_t>(setup_.index);
            }
            return command();
        case 0xB7: {
            const uint8_t bytes[] = {state_.sensor8[setup_.value]};
            return reply(bytes);
        }
        case 0xBA:
        case 0xBB:
            return i2cEeprom();
        case 0xBC: {
            // The FPGA has 256 registers while the value is 16 bits, so larger values are refused.
            if (setup_.value >= state_.fpga.size()) {
                return refuse(stringPrintf("FPGA register %u", setup_.value));
            }
            const uint8_t bytes[] = {state_.fpga[setup_.value]};
            return reply(bytes);
        }
        case 0xBD:
            return writeFpga(personality);
        case 0xBE:
            if (isCommand()) {
                // Value 0 selects the flash, and any other value deselects it.
                state_.flashSelected = setup_.value == 0;
            }
            return command();
        case 0xC2:
            return in_ ? refuse(shapeError()) : flashPages();
        case 0xC3:
            return in_ ? flashPages() : refuse(shapeError());
        case 0xC4:
            return erase();
        default:
            return refuse("unknown request");
    }
}

}  // namespace

bool fakeZlkLongExposure(const FakeZlkState& state, const FakeZlkPersonality& personality) {
    // A personality's answer wins. Otherwise frames wait while FPGA register 0 has bit 7 set or
    // between 0xAE and 0xAF.
    if (const std::optional<bool> own = personality.longExposure(state)) {
        return *own;
    }
    return (state.fpga[kFpgaStream] & kLongExposureBit) != 0 || state.longExposureCommand;
}

UsbTransfer answerFakeZlkRequest(FakeZlkState& state, FakeZlkPersonality& personality,
                                 const FakeUsbRequest& request, Clock::TimePoint now) {
    if (const std::optional<UsbTransfer> own = personality.answer(state, request, now)) {
        return *own;
    }
    // The Request holds references to the state and the request, and lives only for this call.
    return Request(state, request, now).answer(personality);
}
