/*
 * Inflates gzip data with zlib while enforcing a size bound. inflateFile reads a descriptor in 64
 * KiB chunks and grows its output vector by doubling, up to maxBytes + 1 bytes, so one byte past
 * the bound shows the bound was passed; after each member ends it tests for another member's magic
 * bytes and resets the stream to continue. inflatedMemberSize inflates one in-memory member into a
 * reused scratch buffer and only counts the bytes. Both own their z_stream through a unique_ptr
 * whose deleter calls inflateEnd, so every return releases zlib's state.
 */
#include "image/GzipInflate.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace gzip {

namespace {

constexpr size_t kInputChunk = 1 << 16;
constexpr size_t kScratchBytes = 1 << 20;
constexpr size_t kFirstOutput = 1 << 20;
// Adding 16 to the window bits makes zlib accept only a gzip wrapper, not raw or zlib-wrapped
// deflate data.
constexpr int kGzipOnly = 15 + 16;  // largest window, gzip header and trailer

struct StreamEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

}  // namespace

// The bytes are compared as unsigned char because char may be signed, and 0x8b would then never
// match.
bool hasMagic(const char* bytes, size_t size) {
    return size >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

std::optional<std::vector<char>> inflateFile(int descriptor, size_t maxBytes,
                                             std::string& failure) {
    z_stream stream{};
    if (inflateInit2(&stream, kGzipOnly) != Z_OK) {
        failure = "cannot start inflating";
        return std::nullopt;
    }
    // This is created only after inflateInit2 succeeds, so inflateEnd never runs on a stream that
    // was not set up.
    const std::unique_ptr<z_stream, StreamEnd> owner(&stream);
    std::vector<unsigned char> input(kInputChunk);
    // The buffer holds one byte past the bound so that overflow can be seen: with maxBytes 100 it
    // starts at 101 bytes, and filling it means too much came out.
    std::vector<char> output(std::min(kFirstOutput, maxBytes + 1));
    size_t produced = 0;
    bool endOfFile = false;
    bool memberEnded = false;
    while (true) {
        if (stream.avail_in == 0 && !endOfFile) {
            const ssize_t count = ::read(descriptor, input.data(), input.size());
            if (count < 0) {
                if (errno == EINTR) {
                    // A read interrupted by a signal is retried rather than reported.
                    continue;
                }
                failure = std::string("cannot read: ") + std::strerror(errno);
                return std::nullopt;
            }
            endOfFile = count == 0;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(count);
        }
        if (memberEnded) {
            // Another member may follow; anything else ends the file.
            if (stream.avail_in == 0 && endOfFile) {
                break;
            }
            // The magic test needs two bytes. Any leftover byte is moved to the front, and more
            // input is read in behind it.
            if (stream.avail_in < 2 && !endOfFile) {
                std::memmove(input.data(), stream.next_in, stream.avail_in);
                const ssize_t count = ::read(descriptor, input.data() + stream.avail_in,
                                             input.size() - stream.avail_in);
                endOfFile = count <= 0;
                stream.next_in = input.data();
                stream.avail_in += static_cast<uInt>(std::max<ssize_t>(count, 0));
            }
            if (!hasMagic(reinterpret_cast<const char*>(stream.next_in), stream.avail_in)) {
                break;
            }
            // inflateReset keeps the allocated state and starts a new member at the bytes just
            // tested.
            inflateReset(&stream);
            memberEnded = false;
        }
        // When the output is full at maxBytes + 1 bytes, the bound is passed. Otherwise the size
        // doubles, capped at maxBytes + 1.
        if (produced == output.size()) {
            if (output.size() > maxBytes) {
                failure = "inflates to more than " + std::to_string(maxBytes) + " bytes";
                return std::nullopt;
            }
            output.resize(std::min(output.size() * 2, maxBytes + 1));
        }
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
        // avail_out is a uInt, so each call is given at most 2^30 bytes of room.
        stream.avail_out = static_cast<uInt>(std::min<size_t>(output.size() - produced, 1u << 30));
        const uInt before = stream.avail_out;
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced += before - stream.avail_out;
        if (result == Z_STREAM_END) {
            memberEnded = true;
        } else if (result == Z_BUF_ERROR && stream.avail_in == 0 && endOfFile) {
            failure = "the compressed stream is cut short";
            return std::nullopt;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            failure = std::string("corrupt compressed data: ") +
                      (stream.msg ? stream.msg : std::to_string(result));
            return std::nullopt;
        }
    }
    // produced can pass maxBytes only by the one spare byte.
    if (produced > maxBytes) {
        failure = "inflates to more than " + std::to_string(maxBytes) + " bytes";
        return std::nullopt;
    }
    output.resize(produced);
    return output;
}

std::optional<size_t> inflatedMemberSize(std::span<const unsigned char> member, size_t maxBytes,
                                         std::string& failure) {
    if (!hasMagic(reinterpret_cast<const char*>(member.data()), member.size())) {
        failure = "not gzip";
        return std::nullopt;
    }
    z_stream stream{};
    if (inflateInit2(&stream, kGzipOnly) != Z_OK) {
        failure = "cannot start inflating";
        return std::nullopt;
    }
    const std::unique_ptr<z_stream, StreamEnd> owner(&stream);
    // Room for all that may come out at once when it is small: zlib then keeps no
    // copy of its window.
    const size_t room = std::min(maxBytes + 1, kScratchBytes);
    const auto scratch = std::make_unique_for_overwrite<unsigned char[]>(room);
    size_t produced = 0;
    size_t consumed = 0;
    while (true) {
        if (stream.avail_in == 0 && consumed < member.size()) {
            // avail_in is a uInt, so the member is fed in pieces of at most 2^30 bytes.
            const size_t piece = std::min<size_t>(member.size() - consumed, 1u << 30);
            stream.next_in = const_cast<unsigned char*>(member.data() + consumed);
            stream.avail_in = static_cast<uInt>(piece);
            consumed += piece;
        }
        const uInt input = stream.avail_in;
        stream.next_out = scratch.get();
        stream.avail_out = static_cast<uInt>(room);
        const int result = inflate(&stream, Z_FINISH);
        const size_t output = room - stream.avail_out;
        produced += output;
        // The bound is checked after every call, so inflating stops within one scratch buffer of
        // passing it.
        if (produced > maxBytes) {
            failure = "inflates to more than " + std::to_string(maxBytes) + " bytes";
            return std::nullopt;
        }
        if (result == Z_STREAM_END) {
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) {
            failure = std::string("corrupt compressed data: ") +
                      (stream.msg ? stream.msg : std::to_string(result));
            return std::nullopt;
        }
        // With fresh room for output, only the end of the input stops it.
        if (output == 0 && stream.avail_in == input) {
            failure = "the compressed stream is cut short";
            return std::nullopt;
        }
    }
    // Leftover avail_in means bytes follow the member's end inside the current piece. A short
    // consumed count means later pieces were never fed.
    if (stream.avail_in != 0 || consumed != member.size()) {
        failure = "other bytes follow the compressed stream";
        return std::nullopt;
    }
    return produced;
}

}  // namespace gzip
