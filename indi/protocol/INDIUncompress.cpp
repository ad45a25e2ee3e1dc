#include "indi/protocol/INDIUncompress.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "indi/protocol/INDILimits.h"

namespace {

// Deflate gives at most 1032 bytes for each byte of its stream (a match of
// 258 bytes in two bits); the zlib wrapper's bytes give none.
constexpr size_t largestInflation = 1032;

}  // namespace

std::optional<std::vector<uint8_t>> indiUncompress(std::span<const uint8_t> compressed,
                                                   int32_t declaredSize) {
    if (declaredSize <= 0 || static_cast<size_t>(declaredSize) > indiBlobByteLimit ||
        compressed.size() > std::numeric_limits<uLong>::max()) {
        return std::nullopt;
    }
    // Room beyond what the data could ever inflate to is never needed: a
    // few bytes declaring a large size cost no more than they can fill.
    const size_t room =
        std::min(static_cast<size_t>(declaredSize), compressed.size() * largestInflation);
    try {
        std::vector<uint8_t> inflated(room);
        uLongf written = static_cast<uLongf>(inflated.size());
        if (::uncompress(inflated.data(), &written, compressed.data(),
                         static_cast<uLong>(compressed.size())) != Z_OK) {
            return std::nullopt;
        }
        inflated.resize(written);
        return inflated;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

struct INDIInflater::State {
    z_stream stream{};
    bool started = false;
    bool ended = false;
    bool failed = false;
    bool overflowed = false;
    // Bytes the content may still inflate to.
    size_t room = 0;
    Sink sink;
    std::unique_ptr<uint8_t[]> window;
};

namespace {

// The inflated bytes handed on at a time.
constexpr size_t inflateWindow = size_t{64} << 10;

}  // namespace

INDIInflater::INDIInflater(int64_t declaredSize, Sink sink) : state_(std::make_unique<State>()) {
    state_->sink = std::move(sink);
    if (declaredSize <= 0 || static_cast<uint64_t>(declaredSize) > indiBlobByteLimit) {
        state_->failed = true;
        return;
    }
    state_->room = static_cast<size_t>(declaredSize);
    if (::inflateInit(&state_->stream) != Z_OK) {
        state_->failed = true;
        return;
    }
    state_->started = true;
    state_->window = std::make_unique_for_overwrite<uint8_t[]>(inflateWindow);
}

INDIInflater::~INDIInflater() {
    if (state_->started) {
        ::inflateEnd(&state_->stream);
    }
}

bool INDIInflater::inflate(std::span<const uint8_t> piece) {
    State& state = *state_;
    if (state.failed) {
        return false;
    }
    z_stream& stream = state.stream;
    // zlib reads through a non-const pointer but never writes through it.
    stream.next_in = const_cast<Bytef*>(piece.data());
    while (!piece.empty() && !state.ended) {
        const size_t chunk = std::min(piece.size(), size_t{std::numeric_limits<uInt>::max()});
        stream.avail_in = static_cast<uInt>(chunk);
        while (stream.avail_in > 0 && !state.ended) {
            // One byte beyond the room shows content that inflates to more.
            const size_t window = std::min(inflateWindow, state.room + 1);
            stream.next_out = state.window.get();
            stream.avail_out = static_cast<uInt>(window);
            const uInt unread = stream.avail_in;
            const int result = ::inflate(&stream, Z_NO_FLUSH);
            const size_t given = window - stream.avail_out;
            const bool stuck = given == 0 && stream.avail_in == unread;
            state.overflowed = given > state.room;
            if ((result != Z_OK && result != Z_STREAM_END) || state.overflowed ||
                (stuck && result != Z_STREAM_END) ||
                (given > 0 && !state.sink({state.window.get(), given}))) {
                state.failed = true;
                return false;
            }
            state.room -= given;
            state.ended = result == Z_STREAM_END;
        }
        piece = piece.subspan(chunk);
    }
    return true;
}

bool INDIInflater::finish() {
    return !state_->failed && state_->ended;
}

bool INDIInflater::overflowed() const {
    return state_->overflowed;
}
