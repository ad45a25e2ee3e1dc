#pragma once

#include <cstddef>

// Bounds on what one INDI peer can make a connection hold. Each ends the parse
// with its own status when exceeded (see INDIParseStatus.h), so a hostile or
// broken peer costs bounded memory and stack, whatever it sends.
//
// The tokenizer keeps to the token, attribute and depth limits. Values are
// measured as assembled, not per token: a text or BLOB that comments,
// processing instructions or declarations cut into several runs counts whole,
// and so do the attributes of one start tag together. The delegate that
// assembles a value (or keeps the items of a request) holds it to these
// limits itself (INDIParserDelegate::limits()).

// Largest BLOB, in bytes of its text on the wire and of its decoded or
// inflated content.
inline constexpr size_t indiBlobByteLimit = size_t{256} << 20;

struct INDILimits {
    // Bytes of one token: a name, an attribute value, a comment, a processing
    // instruction, a declaration or a run of character data.
    size_t tokenBytes = size_t{1} << 20;
    // Bytes of one run of character data inside a oneBLOB element.
    size_t blobTextBytes = indiBlobByteLimit;
    // Bytes of one element's value, all its runs of character data together;
    // a BLOB's text has blobTextBytes instead.
    size_t valueBytes = size_t{1} << 20;
    // Attributes of one start tag.
    size_t attributes = 64;
    // Bytes of one start tag's attribute names and values together.
    size_t attributeBytes = size_t{4} << 20;
    // Elements open at once, the top-level element included (INDI needs 2).
    int depth = 32;
    // Bytes read from the descriptor at once: the read buffer's size (at
    // least 32).
    size_t readBytes = size_t{256} << 10;
    // Item elements (oneText, oneNumber, oneSwitch) whose values a request may
    // make its reader keep at once, and the bytes of their names and values
    // together.
    size_t requestItems = 4096;
    size_t requestBytes = size_t{4} << 20;
    // What a client keeps of one server's definitions: the bytes its mirror
    // of the server's devices may take in all (names, labels, formats, text
    // values and the parts themselves), and the bytes of one name (of a
    // device, group, property or item), label or format: INDI's names are
    // short identifiers, and its labels and formats are shorter still.
    size_t mirrorBytes = size_t{32} << 20;
    size_t nameBytes = 256;

    // What the application's INDI server allows each client: no BLOBs at all,
    // short texts, requests of a few hundred items. About a megabyte per
    // connection at most.
    static constexpr INDILimits server() {
        INDILimits limits;
        limits.tokenBytes = size_t{64} << 10;
        limits.blobTextBytes = 0;
        limits.valueBytes = size_t{64} << 10;
        limits.attributeBytes = size_t{64} << 10;
        limits.depth = 8;
        limits.readBytes = size_t{64} << 10;
        limits.requestItems = 256;
        limits.requestBytes = size_t{256} << 10;
        return limits;
    }
};
