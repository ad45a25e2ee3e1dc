/*
 * Gives a fake ZLK camera a shared Core that the fake USB device's handlers hold. Control requests
 * go through Core::answer, which applies any planned fault and then works out the reply with
 * answerFakeZlkRequest under the Core's mutex. Reads of the image endpoint pull frames from
 * Core::supply. The public accessors read or change FakeZlkState under that same mutex, and every
 * change wakes waiting reads so they look at the state again. After endWaits, latency sleeps are
 * skipped and a supply with no frame ready ends the read as timed out.
 */
#include "tests/zlk/fake/FakeZlkCamera.h"

#include <algorithm>
#include <mutex>

#include "support/StringFormat.h"
#include "tests/zlk/fake/FakeZlkControl.h"
#include "tests/zlk/fake/FakeZlkFrames.h"

namespace {

// The versions in FPGA registers 29-31 and the controller's replies of a camera
// that nobody scripted.
constexpr uint8_t kFpgaVersions[] = {0x12, 0x34, 0x56};
// Given to the device as its recorded-data limit in the constructor.
constexpr size_t kRecordedBytes = 4096;

}  // namespace

// What the device's handlers share with the test's FakeZlkCamera; it lives as
// long as the device, which may outlast the camera object.
class FakeZlkCamera::Core {
  public:
    // A null personality is replaced by a default FakeZlkPersonality, so personality_ is never
    // null and personality() may dereference it.
    explicit Core(std::unique_ptr<FakeZlkPersonality> personality)
        : personality_(personality ? std::move(personality)
                                   : std::make_unique<FakeZlkPersonality>()) {}

    // Held weakly, so the Core does not keep the device alive; unplug and wakeReads do nothing
    // once the device is gone.
    void attach(const std::shared_ptr<FakeUsbDevice>& device) { device_ = device; }

    // Runs on the requesting thread: watch, then fault, then reply. A planned fault is used up
    // here even when it ends the request early. A latency fault sleeps on the current clock,
    // unless endWaits has run. For example, with a 200 ms time-out, a 300 ms latency sleeps 200 ms
    // and returns timeout, while a 100 ms latency sleeps 100 ms and is then answered normally.
    UsbTransfer answer(const FakeUsbRequest& request) {
        // watching() copies the watch under the lock and releases it, so the watch runs unlocked
        // and may call back into the camera.
        if (const RequestWatch watch = watching()) {
            watch(*request.setup);
        }
        const std::shared_ptr<Clock> clock = currentClock();
        const std::optional<FakeZlkRequestFault> fault = takeFault(request.setup->request);
        size_t limit = SIZE_MAX;
        bool corrupt = false;
        if (fault) {
            switch (fault->kind) {
                case FakeZlkRequestFault::Kind::fail:
                    // A failed request leaves the state as it was and moves no bytes.
                    return {fault->status, 0};
                case FakeZlkRequestFault::Kind::unplug:
                    if (const auto device = device_.lock()) {
                        device->unplug();
                    }
                    return {UsbStatus::gone, 0};
                case FakeZlkRequestFault::Kind::latency: {
                    const Clock::Duration timeout = std::chrono::milliseconds(request.timeoutMs);
                    const bool waits = !waitsEnded();
                    // A time-out of 0 never times out, so any latency is slept in full and then
                    // answered.
                    if (request.timeoutMs != 0 && fault->latency >= timeout) {
                        if (waits) {
                            clock->sleepFor(timeout);
                        }
                        return {UsbStatus::timeout, 0};
                    }
                    if (waits) {
                        clock->sleepFor(fault->latency);
                    }
                    break;
                }
                case FakeZlkRequestFault::Kind::shortReply:
                    limit = fault->length;
                    break;
                case FakeZlkRequestFault::Kind::corrupt:
                    corrupt = true;
                    break;
            }
        }
        // A short reply is worked out in full and cut: the caller's buffer beyond
        // what moved stays untouched.
        std::vector<uint8_t> whole(request.in.size());
        // The reply is built into a scratch buffer of the caller's size, so the state changes in
        // full even when a short or corrupt fault alters what the caller receives.
        FakeUsbRequest full = request;
        full.in = whole;
        UsbTransfer result;
        {
            std::lock_guard lock(mutex);
            // The request is stamped with the clock's time after any latency sleep.
            result = answerFakeZlkRequest(state, *personality_, full, clock->now());
        }
        // limit is SIZE_MAX unless a short reply was planned. For example, an 8-byte reply with
        // limit 3 copies 3 bytes and reports length 3.
        result.length = std::min(result.length, limit);
        // Inverts the first byte, so 0x12 becomes 0xED. An empty buffer, as in an OUT request, is
        // left alone.
        if (corrupt && !whole.empty()) {
            whole[0] = static_cast<uint8_t>(~whole[0]);
        }
        // Capped by the buffer's size as well, so a reply length larger than the buffer cannot
        // overrun it.
        std::copy_n(whole.begin(), std::min(result.length, whole.size()), request.in.begin());
        // Any request may start a stream or change frame state, so waiting reads are woken after
        // each one.
        wakeReads();
        return result;
    }

    // Builds the next supply from the frame store under the lock. After endWaits, an empty supply
    // gets a timeout failure so that a blocked read ends.
    FakeUsbSupply supply(Clock::TimePoint now) {
        std::lock_guard lock(mutex);
        FakeUsbSupply supply = supplyFakeZlkFrame(state, *personality_, now, frames_);
        if (waitsEnded_ && supply.answers.empty()) {
            supply.answers.push_back(FakeUsbAnswer::failure(FakeUsbFault::timeout()));
        }
        return supply;
    }

    void endWaits() {
        {
            std::lock_guard lock(mutex);
            waitsEnded_ = true;
        }
        wakeReads();
    }

    bool waitsEnded() const {
        std::lock_guard lock(mutex);
        return waitsEnded_;
    }

    // Used as the device's reset hook. It stops the stream and clears the stall, and counts a boot
    // only if a downloaded program was running; all other state survives.
    void reset() {
        std::lock_guard lock(mutex);
        state.streaming = false;
        state.stalled = false;
        if (state.programRunning) {
            ++state.programBoots;
        }
    }

    // nth is clamped to at least 1: 1 hits the next use of the request, 3 the third.
    void addFault(uint8_t request, FakeZlkRequestFault fault, int nth) {
        std::lock_guard lock(mutex);
        faults_.push_back({request, std::max(nth, 1), fault});
    }

    void watch(RequestWatch watch) {
        std::lock_guard lock(mutex);
        watch_ = std::move(watch);
    }

    RequestWatch watching() const {
        std::lock_guard lock(mutex);
        return watch_;
    }

    void wakeReads() {
        if (const auto device = device_.lock()) {
            device->wake();
        }
    }

    const FakeZlkPersonality& personality() const { return *personality_; }

    mutable std::mutex mutex;
    FakeZlkState state;

  private:
    struct PlannedFault {
        uint8_t request;
        int countdown;
        FakeZlkRequestFault fault;
    };

    // Counts down every planned fault for this request, even after one is taken, and takes only
    // the first to reach zero. Two faults planned with nth 1 therefore fail two calls in a row:
    // the first call takes one and leaves the other at 0, and the next call takes that one at -1.
    std::optional<FakeZlkRequestFault> takeFault(uint8_t request) {
        std::lock_guard lock(mutex);
        std::optional<FakeZlkRequestFault> due;
        for (auto planned = faults_.begin(); planned != faults_.end();) {
            if (planned->request == request && --planned->countdown <= 0 && !due) {
                due = planned->fault;
                planned = faults_.erase(planned);
            } else {
                ++planned;
            }
        }
        return due;
    }

    const std::unique_ptr<FakeZlkPersonality> personality_;
    // Frames read go back here to build the next ones in.
    const std::shared_ptr<FakeZlkFrameStore> frames_ = std::make_shared<FakeZlkFrameStore>();
    std::weak_ptr<FakeUsbDevice> device_;
    std::vector<PlannedFault> faults_;
    RequestWatch watch_;
    bool waitsEnded_ = false;
};

// Greedy scan that matches each expected entry at the first fitting request after the previous
// match. Fields left unset match any value and are printed as -1 on failure.
testing::AssertionResult containsInOrder(const std::vector<FakeZlkRequest>& log,
                                         const std::vector<FakeZlkExpected>& expected) {
    auto next = log.begin();
    for (size_t i = 0; i < expected.size(); ++i) {
        const FakeZlkExpected& wanted = expected[i];
        next = std::find_if(next, log.end(), [&](const FakeZlkRequest& request) {
            return request.request == wanted.request &&
                   (!wanted.value || request.value == *wanted.value) &&
                   (!wanted.index || request.index == *wanted.index);
        });
        if (next == log.end()) {
            return testing::AssertionFailure() << stringPrintf(
                       "expected request %zu (0x%02X value %d index %d) is missing or out of order",
                       i, wanted.request, wanted.value ? *wanted.value : -1,
                       wanted.index ? *wanted.index : -1);
        }
        // Steps past the match so one request cannot satisfy two expected entries.
        ++next;
    }
    return testing::AssertionSuccess();
}

// The Core is a shared_ptr captured by each handler, so it may outlive this object.
FakeZlkCamera::FakeZlkCamera(FakeUsbEnvironment& environment, uint16_t productId,
                             FakeZlkFrameFormat format,
                             std::unique_ptr<FakeZlkPersonality> personality, uint16_t packetBytes)
    : core_(std::make_shared<Core>(std::move(personality))),
      device_(std::make_shared<FakeUsbDevice>(
          kVendorId, productId,
          FakeUsbDevice::bulkInterface({{fakeZlkEndpoint(format)}}, packetBytes))) {
    {
        // Seeds the state before the device is plugged, while nothing else can reach it yet.
        std::lock_guard lock(core_->mutex);
        FakeZlkState& state = core_->state;
        state.format = format;
        // Writes the three version bytes into FPGA registers 29, 30 and 31.
        std::copy(std::begin(kFpgaVersions), std::end(kFpgaVersions), state.fpga.begin() + 29);
        state.replies[0xAD] = {'V', 0x12};
        state.replies[0xB3] = {0, 0};
        state.replies[0xB4] = {1};
        state.replies[0xC7] = {0x80, 0};
        // The frame base is taken from the current clock when the camera is made.
        state.frameBase = currentClock()->now();
    }
    core_->attach(device_);
    device_->setRecordedDataLimit(kRecordedBytes);
    device_->setHandler(
        0, [core = core_](const FakeUsbRequest& request) { return core->answer(request); });
    device_->setSupplier(fakeZlkEndpoint(format),
                         [core = core_](Clock::TimePoint now) { return core->supply(now); });
    device_->setResetHook([core = core_] { core->reset(); });
    // Plugged last, so handlers, supplier, reset hook and state are all in place before the code
    // under test can see the device.
    environment.usb().plug(device_);
}

FakeZlkCamera::~FakeZlkCamera() = default;

void FakeZlkCamera::endWaits() {
    core_->endWaits();
}

// Runs reader under the lock and returns its result by value, so the caller gets a snapshot rather
// than a view into the shared state.
template <class Read>
auto FakeZlkCamera::read(Read reader) const {
    std::lock_guard lock(core_->mutex);
    return reader(core_->state);
}

uint8_t FakeZlkCamera::imageEndpoint() const {
    return read([](const FakeZlkState& state) { return fakeZlkEndpoint(state.format); });
}

// Wakes reads only after the lock is released.
void FakeZlkCamera::withState(const std::function<void(FakeZlkState& state)>& change) {
    {
        std::lock_guard lock(core_->mutex);
        change(core_->state);
    }
    core_->wakeReads();
}

void FakeZlkCamera::setFrameBytes(std::optional<size_t> bytes) {
    withState([&](FakeZlkState& state) { state.frameBytesOverride = bytes; });
}

void FakeZlkCamera::setFrameInterval(Clock::Duration interval) {
    withState([&](FakeZlkState& state) { state.frameInterval = interval; });
}

void FakeZlkCamera::setPattern(FakeZlkPattern pattern) {
    withState([&](FakeZlkState& state) { state.pattern = std::move(pattern); });
}

void FakeZlkCamera::queueFrames(const std::vector<FakeZlkFrameScript>& frames) {
    withState([&](FakeZlkState& state) {
        state.frameScript.insert(state.frameScript.end(), frames.begin(), frames.end());
    });
}

// Copies format and pattern under the lock, then builds the frame unlocked.
std::vector<uint8_t> FakeZlkCamera::frame(uint32_t number, size_t bytes) const {
    const auto [format, pattern] =
        read([](const FakeZlkState& state) { return std::pair(state.format, state.pattern); });
    return buildFakeZlkFrame(format, pattern, number, bytes);
}

uint32_t FakeZlkCamera::framesMade() const {
    return read([](const FakeZlkState& state) { return state.framesMade; });
}

void FakeZlkCamera::setFpgaRegister(uint8_t reg, uint8_t value) {
    withState([&](FakeZlkState& state) { state.fpga[reg] = value; });
}

uint8_t FakeZlkCamera::fpgaRegister(uint8_t reg) const {
    return read([&](const FakeZlkState& state) { return state.fpga[reg]; });
}

void FakeZlkCamera::setSensorCommands(const FakeZlkSensorCommands& commands) {
    withState([&](FakeZlkState& state) { state.sensorCommands = commands; });
}

void FakeZlkCamera::setSensorRegister16(uint16_t reg, uint16_t value) {
    withState([&](FakeZlkState& state) { state.sensor16[reg] = value; });
}

// A register never written reads as 0.
uint16_t FakeZlkCamera::sensorRegister16(uint16_t reg) const {
    return read([&](const FakeZlkState& state) {
        const auto found = state.sensor16.find(reg);
        return found == state.sensor16.end() ? uint16_t{0} : found->second;
    });
}

// As for 16-bit registers, a missing 8-bit register reads as 0.
uint8_t FakeZlkCamera::sensorRegister8(uint16_t reg) const {
    return read([&](const FakeZlkState& state) {
        const auto found = state.sensor8.find(reg);
        return found == state.sensor8.end() ? uint8_t{0} : found->second;
    });
}

void FakeZlkCamera::setReply(uint8_t request, std::vector<uint8_t> bytes) {
    withState([&](FakeZlkState& state) { state.replies[request] = std::move(bytes); });
}

void FakeZlkCamera::queueReply(uint8_t request, std::vector<uint8_t> bytes) {
    withState(
        [&](FakeZlkState& state) { state.queuedReplies[request].push_back(std::move(bytes)); });
}

bool FakeZlkCamera::streaming() const {
    return read([](const FakeZlkState& state) { return state.streaming; });
}

bool FakeZlkCamera::longExposure() const {
    return read([&](const FakeZlkState& state) {
        return fakeZlkLongExposure(state, core_->personality());
    });
}

int FakeZlkCamera::bitsPerPixel() const {
    return read([](const FakeZlkState& state) { return state.bitsPerPixel; });
}

int FakeZlkCamera::clockMHz() const {
    return read([](const FakeZlkState& state) { return state.clockMHz; });
}

uint32_t FakeZlkCamera::frameBlocks() const {
    return read([](const FakeZlkState& state) { return state.frameBlocks; });
}

uint16_t FakeZlkCamera::coolerValue() const {
    return read([](const FakeZlkState& state) { return state.coolerValue; });
}

// A direction outside 0-3 returns false instead of indexing past the array.
bool FakeZlkCamera::st4On(int direction) const {
    return read([&](const FakeZlkState& state) {
        return direction >= 0 && direction < 4 && state.st4[direction];
    });
}

std::vector<FakeZlkPulse> FakeZlkCamera::pulses() const {
    return read([](const FakeZlkState& state) { return state.pulses; });
}

namespace {

// Clamps both ends to the memory. With 100 bytes, address 90 and length 20 give bytes 90-99, and
// address 150 gives an empty vector.
std::vector<uint8_t> slice(const std::vector<uint8_t>& memory, size_t address, size_t length) {
    const size_t first = std::min(address, memory.size());
    const size_t last = first + std::min(length, memory.size() - first);
    return {memory.begin() + first, memory.begin() + last};
}

}  // namespace

std::vector<uint8_t> FakeZlkCamera::ram(uint32_t address, size_t length) const {
    return read([&](const FakeZlkState& state) { return slice(state.ram, address, length); });
}

int FakeZlkCamera::programBoots() const {
    return read([](const FakeZlkState& state) { return state.programBoots; });
}

bool FakeZlkCamera::cpuHeld() const {
    return read([](const FakeZlkState& state) { return state.cpuHeld; });
}

std::optional<uint32_t> FakeZlkCamera::entryJump() const {
    return read([](const FakeZlkState& state) { return state.entryJump; });
}

std::vector<uint8_t> FakeZlkCamera::bootEeprom(size_t address, size_t length) const {
    return read(
        [&](const FakeZlkState& state) { return slice(state.bootEeprom, address, length); });
}

std::vector<uint8_t> FakeZlkCamera::i2cEeprom(size_t address, size_t length) const {
    return read([&](const FakeZlkState& state) { return slice(state.i2cEeprom, address, length); });
}

std::vector<uint8_t> FakeZlkCamera::flash(size_t address, size_t length) const {
    return read([&](const FakeZlkState& state) { return slice(state.flash, address, length); });
}

// Clamped the same way: bytes past the end of the flash are dropped.
void FakeZlkCamera::setFlash(size_t address, const std::vector<uint8_t>& bytes) {
    withState([&](FakeZlkState& state) {
        const size_t first = std::min(address, state.flash.size());
        const size_t length = std::min(bytes.size(), state.flash.size() - first);
        std::copy_n(bytes.begin(), length, state.flash.begin() + first);
    });
}

void FakeZlkCamera::setEraseBusyPolls(int polls) {
    withState([&](FakeZlkState& state) { state.eraseBusyPolls = polls; });
}

void FakeZlkCamera::faultRequest(uint8_t request, FakeZlkRequestFault fault, int nth) {
    core_->addFault(request, fault, nth);
}

void FakeZlkCamera::watchRequests(RequestWatch watch) {
    core_->watch(std::move(watch));
}

// Rebuilt on each call from the device's event log, keeping only control reads and writes and
// skipping every other event.
std::vector<FakeZlkRequest> FakeZlkCamera::requests() const {
    std::vector<FakeZlkRequest> log;
    for (const FakeUsbEvent& event : device_->events()) {
        if (event.kind != FakeUsbEvent::Kind::controlRead &&
            event.kind != FakeUsbEvent::Kind::controlWrite) {
            continue;
        }
        log.push_back({event.time, event.setup.request, event.setup.isIn(), event.setup.value,
                       event.setup.index, event.data, event.status, event.timeoutMs});
    }
    return log;
}

std::vector<std::string> FakeZlkCamera::violations() const {
    return read([](const FakeZlkState& state) { return state.violations; });
}
