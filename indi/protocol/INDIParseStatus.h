#pragma once

#include <string_view>

// Status codes of an INDI stream parse. 0 means running; the parse ends on the
// first non-zero status and reports its message. A handler may store any value
// of its own to stop the parse; values above indiStatusAbortedAbove read
// "parsing aborted", values without a message "unknown error".
enum INDIParseStatus : int {
    indiStatusRunning = 0,
    indiStatusNotStarted = 1,
    indiStatusOutOfMemory = 2,
    indiStatusUnexpectedEnd = 3,
    indiStatusIllegalAmpersand = 4,
    indiStatusUnicodeCharacter = 5,
    indiStatusGreaterThanExpected = 6,
    indiStatusQuoteExpected = 7,
    indiStatusIllegalHandler = 8,
    indiStatusNotInitialized = 9,
    indiStatusNoDocumentTag = 10,
    indiStatusMismatchedEndTag = 11,
    indiStatusAttributeExpected = 12,
    indiStatusEqualSignExpected = 13,
    // The limits that keep a peer from exhausting memory or the stack.
    indiStatusTokenTooLong = 14,
    indiStatusNestedTooDeeply = 15,
    indiStatusTooManyAttributes = 16,
    // The budgets of what a delegate assembles (INDIParserDelegate::refuse).
    indiStatusValueTooLong = 17,
    indiStatusTooManyItems = 18,
    indiStatusTooManyRequests = 19,
    indiStatusAbortedAbove = 1000,
};

// The message reported for a status.
std::string_view indiStatusMessage(int status);

// Whether the status is one of the limits above (indiStatusTokenTooLong and
// after): the peer sent more than a connection holds, not merely bad XML.
bool indiStatusIsLimit(int status);
