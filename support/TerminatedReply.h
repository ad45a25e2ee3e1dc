#pragma once

#include <chrono>
#include <optional>
#include <string>

// Collection of the "#"-terminated replies of the LX200 and NexStar hand
// controllers: one byte at a time, each awaited for at most the per-byte
// timeout, into a buffer of 1024 bytes. The terminator is not kept.

inline constexpr size_t terminatedReplyCapacity = 1024;

enum class ReplyBytes {
    // Bytes of 0x80 and above are stored as ':' (a degree sign becomes a
    // separator and can never end the reply); the text ends at a NUL byte.
    Text,
    // Every byte is kept as it came.
    Raw,
};

// The bytes before "#", or nullopt when a wait times out, a read does not give
// one byte, or the buffer fills without "#" (1023 bytes and "#" still fit).
std::optional<std::string> collectTerminatedReply(int descriptor,
                                                  std::chrono::microseconds perByteTimeout,
                                                  ReplyBytes kind);
