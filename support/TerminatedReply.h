#pragma once

#include <chrono>
#include <optional>
#include <string>

class PXStream;

// Collection of the "#"-terminated replies of the LX200 and NexStar hand
// controllers: one byte at a time into a buffer of 1024 bytes. The terminator is
// not kept.
//
// Each byte is awaited for at most the per-byte time-out (real time), and the
// whole reply must be complete within its own time-out, counted on the current
// clock from the start of the collection: a controller that trickles bytes
// without ever ending the reply holds the caller no longer than that.

inline constexpr size_t terminatedReplyCapacity = 1024;

enum class ReplyBytes {
    // Bytes of 0x80 and above are stored as ':' (a degree sign becomes a
    // separator and can never end the reply); the text ends at a NUL byte.
    Text,
    // Every byte is kept as it came.
    Raw,
};

struct ReplyTimeouts {
    std::chrono::microseconds perByte;
    std::chrono::microseconds whole;
};

// The bytes before "#", or nullopt when a wait times out (the stream's interrupt
// included), the whole reply's time runs out, a read does not give one byte, or
// the buffer fills without "#" (1023 bytes and "#" still fit).
std::optional<std::string> collectTerminatedReply(const PXStream& stream, ReplyTimeouts timeouts,
                                                  ReplyBytes kind);
