#pragma once

#include <cstddef>

// Bounds on what one INDI peer can make the parser hold. Each ends the parse
// with its own status when exceeded, so a hostile or broken peer costs bounded
// memory and stack.

// Largest BLOB, in bytes of its text on the wire and of its decoded or
// inflated content.
inline constexpr size_t indiBlobByteLimit = size_t{256} << 20;

struct INDILimits {
    // Bytes of one token: a name, an attribute value, a comment, a processing
    // instruction, a declaration or a run of character data.
    size_t tokenBytes = size_t{1} << 20;
    // Bytes of one run of character data inside a oneBLOB element.
    size_t blobTextBytes = indiBlobByteLimit;
    // Attributes of one start tag.
    size_t attributes = 64;
    // Elements open at once, the top-level element included (INDI needs 2).
    int depth = 32;
    // Bytes read from the descriptor at once: the read buffer's size (at
    // least 32).
    size_t readBytes = size_t{256} << 10;
};
