/*
 * Turns a parse status into its message by indexing a table whose positions match the status
 * numbers, with fixed texts for aborts and unknown values.
 */
#include "indi/protocol/INDIParseStatus.h"

#include <array>

namespace {

// Sized from the last status, so each code from 0 to 19 has its own entry; 0 reads empty.
constexpr std::array<std::string_view, indiStatusTooManyRequests + 1> messages = {
    "",
    "parsing has not yet started",
    "out of memory",
    "unexpected end of xml data",
    "illegal use of ampersand (&)",
    "unicode characters are not supported",
    "greater than sign ( > ) expected",
    "quote (either ' or \") expected",
    "illegal xml handler specified",
    "xml parser not initialized",
    "no document tag found",
    "mismatched end tag",
    "attribute expected",
    "equal sign ( = ) expected",
    "xml token too long",
    "xml elements nested too deeply",
    "too many xml attributes",
    "xml value too long",
    "too many xml items",
    "too many requests waiting",
};

}  // namespace

std::string_view indiStatusMessage(int status) {
    // Checked first: 1001 reads "parsing aborted", while 1000 itself and 20 to 999 read "unknown
    // error".
    if (status > indiStatusAbortedAbove) {
        return "parsing aborted";
    }
    if (status >= 0 && status < static_cast<int>(messages.size())) {
        return messages[static_cast<size_t>(status)];
    }
    return "unknown error";
}

// Codes 14 to 19 count as limits; 13 and below are grammar or setup failures.
bool indiStatusIsLimit(int status) {
    return status >= indiStatusTokenTooLong && status <= indiStatusTooManyRequests;
}
