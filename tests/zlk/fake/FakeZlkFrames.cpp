/*
 * Builds the image frames of a fake ZLK camera and decides when they leave. supplyFakeZlkFrame
 * checks the stream, the personality's gate, a scripted stall, long-exposure releases and the
 * frame size. It then keeps the frame schedule and applies the next frame script's fault or delay.
 * Good frames are filled by the pattern and stamped with the format's markers by
 * buildFakeZlkFrame. They are built in a buffer taken from a FakeZlkFrameStore, which gets the
 * buffer back once the frame is read. The store is shared across threads behind its mutex.
 */
#include "tests/zlk/fake/FakeZlkFrames.h"

#include <algorithm>
#include <array>

#include "tests/zlk/fake/FakeZlkControl.h"

namespace {

constexpr uint16_t kHead = 0x5A7E;
constexpr uint16_t kTail = 0x3CF0;
constexpr uint32_t kPairHead = 0xBB00AA11;
constexpr uint32_t kPairTail = 0x11AA00BB;

// The low byte goes first, so 0x5A7E is stored as 0x7E, 0x5A.
void put16(std::vector<uint8_t>& frame, size_t offset, uint16_t value) {
    frame[offset] = static_cast<uint8_t>(value);
    frame[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(std::vector<uint8_t>& frame, size_t offset, uint32_t value) {
    put16(frame, offset, static_cast<uint16_t>(value));
    put16(frame, offset + 2, static_cast<uint16_t>(value >> 16));
}

}  // namespace

// Hands out the most recently given buffer, or an empty vector when none is spare.
std::vector<uint8_t> FakeZlkFrameStore::take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) {
        return {};
    }
    std::vector<uint8_t> bytes = std::move(spare_.back());
    spare_.pop_back();
    return bytes;
}

void FakeZlkFrameStore::give(std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    // At most kKept buffers wait. Extra ones are freed when this call returns.
    if (spare_.size() < kKept) {
        spare_.push_back(std::move(bytes));
    }
}

uint8_t fakeZlkEndpoint(FakeZlkFrameFormat format) {
    return format == FakeZlkFrameFormat::usb2Head ? 0x82 : 0x81;
}

void fakeZlkRamp(uint32_t number, std::span<uint8_t> bytes) {
    // The low byte of the number lifts the whole ramp, which alone would repeat
    // every 256 frames; each higher byte lifts every fourth sample as well, so no
    // two frame numbers give the same pixels.
    const std::array<uint8_t, 4> lift{static_cast<uint8_t>(number >> 8),
                                      static_cast<uint8_t>(number >> 16),
                                      static_cast<uint8_t>(number >> 24), 0};
    // Through plain pointers: frames run to tens of megabytes, and an unoptimised
    // build would call the containers' accessors for every byte.
    const uint8_t* const lifts = lift.data();
    uint8_t* const out = bytes.data();
    const size_t size = bytes.size();
    // Frame 1 has base 13 and no lifts, so its bytes start 13, 20, 27.
    const auto base = static_cast<uint8_t>(number * 13);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + base + lifts[i % 4]);
    }
}

std::vector<uint8_t> buildFakeZlkFrame(FakeZlkFrameFormat format, const FakeZlkPattern& pattern,
                                       uint32_t number, size_t bytes,
                                       const FakeZlkFrameScript& script,
                                       std::vector<uint8_t> storage) {
    // The buffer is as long as the larger of the frame size and the scripted size. Markers placed
    // by `bytes` then always fit, and resizing to `sent` cuts a short frame's tail or keeps extra
    // pattern for a long one.
    const size_t sent = script.bytes.value_or(bytes);
    std::vector<uint8_t> frame = std::move(storage);
    frame.assign(std::max(bytes, sent), 0);
    (pattern ? pattern : FakeZlkPattern(fakeZlkRamp))(number, frame);
    const uint16_t flip = 0xFFFF;
    switch (format) {
        case FakeZlkFrameFormat::usb3Counter:
            if (bytes >= 8) {
                // For 16 bytes the last word is 7, so the counter copy sits at offset 12 and the
                // tail at 14. Flipping with 0xFFFF turns each marker bit over.
                const size_t last = bytes / 2 - 1;
                const uint16_t counter = static_cast<uint16_t>(number);
                put16(frame, 0, script.badHead ? kHead ^ flip : kHead);
                put16(frame, 2, counter);
                put16(frame, 2 * (last - 1), script.badCounter ? counter + 1 : counter);
                put16(frame, 2 * last, script.badTail ? kTail ^ flip : kTail);
            }
            break;
        case FakeZlkFrameFormat::usb3Pair:
            if (bytes >= 8) {
                put32(frame, 0, script.badHead ? ~kPairHead : kPairHead);
                // The tail is aligned down to 4 bytes: 10 bytes put it at offset 4.
                put32(frame, bytes / 4 * 4 - 4, script.badTail ? ~kPairTail : kPairTail);
            }
            break;
        case FakeZlkFrameFormat::usb2Head:
            if (bytes >= 4) {
                put32(frame, 0, script.badHead ? ~kPairHead : kPairHead);
            }
            break;
    }
    frame.resize(sent);
    return frame;
}

size_t fakeZlkFrameBytes(const FakeZlkState& state, const FakeZlkPersonality& personality) {
    // A test's override wins, then the personality. Otherwise FPGA 4-5 and 8-9 give the width and
    // height, for example 0x80, 0x07 for 1920, doubled when register 10 bit 4 is set.
    if (state.frameBytesOverride) {
        return *state.frameBytesOverride;
    }
    if (const std::optional<size_t> own = personality.frameBytes(state)) {
        return *own;
    }
    const auto& fpga = state.fpga;
    const size_t width = fpga[4] | fpga[5] << 8;
    const size_t height = fpga[8] | fpga[9] << 8;
    return width * height * ((fpga[10] & 0x10) != 0 ? 2 : 1);
}

FakeUsbSupply supplyFakeZlkFrame(FakeZlkState& state, const FakeZlkPersonality& personality,
                                 Clock::TimePoint now,
                                 const std::shared_ptr<FakeZlkFrameStore>& store) {
    const bool waiting = fakeZlkLongExposure(state, personality);
    const size_t bytes = fakeZlkFrameBytes(state, personality);
    // An empty supply with no time means no frame will come until the state changes.
    if (!state.streaming || !personality.streamOpen(state) || state.stalled ||
        (waiting && state.releasedFrames == 0) || bytes == 0) {
        return {};
    }
    const FakeZlkFrameScript script =
        state.frameScript.empty() ? FakeZlkFrameScript{} : state.frameScript.front();
    // The script is only peeked here. It is popped once the frame leaves, so its delay keeps
    // applying until it is due.
    const Clock::TimePoint ready =
        dueTime(state.frameBase, script.delay.value_or(state.frameInterval));
    if (now < ready) {
        return {{}, ready};
    }
    if (!state.frameScript.empty()) {
        state.frameScript.pop_front();
    }
    if (waiting) {
        --state.releasedFrames;
    }
    // The camera's own frames keep its schedule, one interval apart however late
    // each is read: a late read takes the frame of the last tick passed (the
    // sensor overwrote those before it). A scripted delay counts from the read.
    const Clock::Duration interval = state.frameInterval;
    if (script.delay || interval <= Clock::Duration::zero()) {
        state.frameBase = now;
    } else {
        // With base 0, an interval of 100 ms and a read at 350 ms, ready is 100, so the base
        // becomes 300 and the next frame is due at 400.
        state.frameBase = ready + (now - ready) / interval * interval;
    }
    switch (script.fault) {
        case FakeZlkFrameScript::Fault::stall:
            // This stays in effect until a stream-start command clears it. The script and a
            // released frame are used up even though nothing is sent.
            state.stalled = true;
            return {};
        case FakeZlkFrameScript::Fault::halt:
            return {{FakeUsbAnswer::failure(FakeUsbFault::halt())}, std::nullopt};
        case FakeZlkFrameScript::Fault::unplug:
            return {{FakeUsbAnswer::failure(FakeUsbFault::unplug())}, std::nullopt};
        case FakeZlkFrameScript::Fault::none:
            break;
    }
    // Counted only for frames actually built, so the first is number 1.
    ++state.framesMade;
    FakeUsbAnswer answer = FakeUsbAnswer::block(
        buildFakeZlkFrame(state.format, state.pattern, state.framesMade, bytes, script,
                          store ? store->take() : std::vector<uint8_t>{}));
    if (store) {
        // The callback holds the shared store, so the buffer has a store to go back to even after
        // the caller drops its own pointer.
        answer.onRead = [store](std::vector<uint8_t> read) { store->give(std::move(read)); };
    }
    // Moved in, not listed: an initializer list would copy the whole frame.
    FakeUsbSupply supply;
    supply.answers.push_back(std::move(answer));
    return supply;
}
