#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

// Buffered reading from a stream descriptor for the INDI tokenizer: one
// read(2) fills as much of the buffer as the peer has sent, and the tokenizer
// looks ahead into it and scans runs of bytes in place.
//
// The first read that gives end of stream or an error ends the input for good.
// Nothing is logged here: the error, if any, is kept (readError) for the owner
// of the connection, which knows whether it is worth a line and whose budget it
// takes; the end of the stream is a normal close. The descriptor is never
// closed here.
class INDIInput {
  public:
    // Capacity is the buffer's size in bytes; less than 32 counts as 32.
    INDIInput(int descriptor, size_t capacity);
    INDIInput(const INDIInput&) = delete;
    INDIInput& operator=(const INDIInput&) = delete;

    // The byte offset places ahead of the read position (0 is the next byte),
    // reading as needed; -1 when the input ends first. Offsets up to 15 are
    // supported.
    int peek(size_t offset = 0) {
        if (offset < static_cast<size_t>(end_ - begin_)) {
            return static_cast<unsigned char>(begin_[offset]);
        }
        return peekAfterReading(offset);
    }
    // The next byte, consumed; -1 when the input has ended.
    int get() {
        const int byte = peek(0);
        if (byte >= 0) {
            ++begin_;
        }
        return byte;
    }
    // Drops bytes that peek or available() has shown.
    void consume(size_t count) { begin_ += count; }

    // Every byte buffered and not yet consumed, reading once when there is
    // none; empty when the input has ended.
    std::string_view available();

    bool ended() const { return ended_; }
    // The system error of the read that ended the input; 0 while it has not
    // ended, or when it ended with the end of the stream.
    int readError() const { return readError_; }

  private:
    int peekAfterReading(size_t offset);
    // One read(2) into the free end of the buffer; false when the input ends.
    bool readMore();

    int descriptor_;
    size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    char* begin_;
    char* end_;
    bool ended_ = false;
    int readError_ = 0;
};
