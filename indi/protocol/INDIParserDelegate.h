#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "indi/protocol/INDILimits.h"
#include "indi/protocol/INDIParseStatus.h"

// The attributes of one element, by name.
using INDIAttributes = std::map<std::string, std::string>;

// Receives what an INDIParser reads, on the thread that runs the parse. Names,
// values and text arrive as the peer sent their bytes (see INDITokenizer).
// Views last for the call only.
class INDIParserDelegate {
  public:
    virtual ~INDIParserDelegate() = default;

    // Once, before the first byte is read.
    virtual void parserDidStartStream() = 0;
    // At the end of each start tag; the attributes are the delegate's to keep.
    virtual void parserDidStartElement(std::string_view name, INDIAttributes attributes) = 0;
    // Each run of character data inside an element, between two tags, with
    // references decoded and white space kept (a run of white space alone too).
    // A oneBLOB's text comes in pieces of at most 64 KiB, as it is read.
    virtual void parserFoundCharacters(std::string_view text) = 0;
    // At the matching end tag, or right after the start of an empty element.
    virtual void parserDidEndElement(std::string_view name) = 0;
    // Once, at the end, with the message of the status that ended the parse;
    // streamClosedByPeer() and streamReadError() tell how the stream ended.
    virtual void parserDidFinishStream(std::string_view message) = 0;
    // A run of character data inside the element went beyond its limit
    // (INDILimits::tokenBytes, blobTextBytes in a oneBLOB). The parse ends
    // with indiStatusTokenTooLong unless the delegate calls skipCharacters()
    // here; by default it does not.
    virtual void parserFoundTooManyCharacters(std::string_view /*element*/) {}

    // The limits of the parse that runs this delegate, set by the parser
    // before parserDidStartStream. What the delegate assembles across
    // callbacks (a value from several runs, the items of a request) it keeps
    // within them, refusing the peer that would go beyond.
    const INDILimits& limits() const { return limits_; }
    // The status with which the delegate refused the peer; 0 while it has not.
    int refusal() const { return refusal_; }
    // For the parser: whether the delegate called skipCharacters() since the
    // last time this was asked.
    bool takeSkipRequest() { return std::exchange(skipRequested_, false); }
    // In parserDidFinishStream: whether the peer closed the connection between
    // elements, the normal end of a stream (its message, "no document tag
    // found", is then no error), and the system error of the read that ended
    // the stream (0 for none). Set by the parser before that call.
    bool streamClosedByPeer() const { return closedByPeer_; }
    int streamReadError() const { return readError_; }

  protected:
    // Ends the parse once the current callback returns, with the status (one
    // of the budget statuses); parserDidFinishStream follows as for any end.
    // Only the first refusal counts.
    void refuse(int status) {
        if (refusal_ == indiStatusRunning) {
            refusal_ = status;
        }
    }
    // From parserDidStartElement, parserFoundCharacters or
    // parserFoundTooManyCharacters: the rest of the current element's
    // character data is read and dropped, however long, with no more
    // parserFoundCharacters for it; parserDidEndElement follows as ever.
    void skipCharacters() { skipRequested_ = true; }

  private:
    friend class INDIParser;

    INDILimits limits_;
    int refusal_ = indiStatusRunning;
    bool skipRequested_ = false;
    bool closedByPeer_ = false;
    int readError_ = 0;
};

// Whether a value of `held` bytes may take `more` and stay within `limit`.
inline bool indiFits(size_t held, size_t more, size_t limit) {
    return held <= limit && more <= limit - held;
}
