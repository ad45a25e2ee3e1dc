#pragma once

#include <map>
#include <string>
#include <string_view>

// The attributes of one element, by name.
using INDIAttributes = std::map<std::string, std::string>;

// Receives what an INDIParser reads, on the thread that runs the parse. Every
// string is 7-bit ASCII (see INDITokenizer). Views last for the call only.
class INDIParserDelegate {
  public:
    virtual ~INDIParserDelegate() = default;

    // Once, before the first byte is read.
    virtual void parserDidStartStream() = 0;
    // At the end of each start tag; the attributes are the delegate's to keep.
    virtual void parserDidStartElement(std::string_view name, INDIAttributes attributes) = 0;
    // Each run of character data inside an element, between two tags, with
    // references decoded and white space kept (a run of white space alone too).
    virtual void parserFoundCharacters(std::string_view text) = 0;
    // At the matching end tag, or right after the start of an empty element.
    virtual void parserDidEndElement(std::string_view name) = 0;
    // Once, at the end, with the message of the status that ended the parse.
    virtual void parserDidFinishStream(std::string_view message) = 0;
};
