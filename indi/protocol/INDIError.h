#pragma once

#include <string>
#include <string_view>

// What went wrong on an INDI connection, below the devices that use it: one of
// a few kinds, which callers may act on, and a text for people that says
// what happened ("its content is not base64"). Devices put the text into
// messages of their own.
enum class INDIErrorKind {
    timeOut,      // nothing, or not everything, came in time
    gone,         // the peer or the connection is gone
    io,           // a file or socket could not be read or written
    protocol,     // what the peer sent breaks the protocol or contradicts itself
    unsupported,  // what the peer sent is beyond what this side takes
};

struct INDIError {
    INDIErrorKind kind = INDIErrorKind::protocol;
    std::string text;

    bool operator==(const INDIError&) const = default;
};

// "time-out", "gone", "I/O", "protocol" or "unsupported", for log lines.
std::string_view indiErrorKindText(INDIErrorKind kind);
