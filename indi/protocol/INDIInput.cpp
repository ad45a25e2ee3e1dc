/*
 * Reads a descriptor into one fixed buffer and hands out the unread bytes between begin_ and end_.
 * peek, get and available all refill through readMore. readMore moves the unread bytes down only
 * when the tail has too little room left for a look-ahead.
 */
#include "indi/protocol/INDIInput.h"

#include <cerrno>
#include <cstring>

#include "support/DescriptorIO.h"

namespace {

constexpr size_t largestPeek = 15;

}  // namespace

// A requested capacity of 10 becomes 2 * (15 + 1) = 32 bytes.
INDIInput::INDIInput(int descriptor, size_t capacity)
    : descriptor_(descriptor),
      capacity_(capacity < 2 * (largestPeek + 1) ? 2 * (largestPeek + 1) : capacity),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity_)),
      begin_(buffer_.get()),
      end_(buffer_.get()) {}

std::string_view INDIInput::available() {
    if (begin_ == end_ && !readMore()) {
        return {};
    }
    return {begin_, static_cast<size_t>(end_ - begin_)};
}

int INDIInput::peekAfterReading(size_t offset) {
    if (offset > largestPeek) {
        return -1;
    }
    // Reads until the buffer holds offset + 1 unread bytes; each read may bring only a few.
    while (offset >= static_cast<size_t>(end_ - begin_)) {
        if (!readMore()) {
            return -1;
        }
    }
    return static_cast<unsigned char>(begin_[offset]);
}

bool INDIInput::readMore() {
    if (ended_) {
        return false;
    }
    char* const start = buffer_.get();
    // An empty buffer restarts at its start, so the next read gets the whole capacity.
    if (begin_ == end_) {
        begin_ = end_ = start;
    } else if (static_cast<size_t>(start + capacity_ - end_) <= largestPeek) {
        // Too little room left for a look-ahead: move the unread bytes down.
        const size_t unread = static_cast<size_t>(end_ - begin_);
        std::memmove(start, begin_, unread);
        begin_ = start;
        end_ = start + unread;
    }
    const ssize_t count =
        readSome(descriptor_, end_, static_cast<size_t>(start + capacity_ - end_));
    if (count > 0) {
        end_ += count;
        return true;
    }
    ended_ = true;
    if (count < 0) {
        readError_ = errno;
    }
    return false;
}
