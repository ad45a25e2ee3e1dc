/*
 * Reads an INDI XML stream from a descriptor and turns it into handler events: parse loops over
 * top-level elements, parseElement recurses into their children, and the read helpers collect each
 * name, value or text run into text_, decoding references and, for values and text, turning
 * control bytes into '?'. Each handleEvent call returns the handler for the element's later
 * events, null meaning ignore them, and a child element starts with its parent's current handler.
 * Every helper returns false after recording a status in status_ through fail, and callers return
 * at once, so the first failure ends the parse. textLimit_ bounds what text_ may hold for the
 * token being read and characterLimit_ bounds the character data of the current element, while a
 * oneBLOB's text is streamed in pieces rather than held whole.
 */
#include "indi/protocol/INDITokenizer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "support/NumberText.h"

namespace {

constexpr size_t initialTextCapacity = 512;
// What the text buffer keeps between top-level elements; more is given back.
constexpr size_t retainedTextCapacity = size_t{64} << 10;
// The largest piece of a oneBLOB's text handed on at once.
constexpr size_t streamedPieceBytes = size_t{64} << 10;
// Character reference codes saturate at this value, and a reference that reaches it is refused, so
// only codes that fit takeReference's one- or two-byte forms are written.
constexpr unsigned tooLargeCode = 256;
// A CDATA section: character data taken as it is, up to its end.
constexpr std::string_view cdataStart = "<![CDATA[";
constexpr std::string_view cdataEnd = "]]>";
constexpr unsigned firstNonASCIICode = 128;

// White space as the INDI grammar has it: 32 or less as a signed 8-bit number,
// so bytes 128 to 255 count as well.
bool isWhiteSpace(int byte) {
    // Byte 0xA0 is -96 as a signed char and so counts as white space; 'A' (65) does not.
    return static_cast<signed char>(byte) <= 32;
}

// Control characters: bytes below 32 other than tab, line feed and carriage
// return, and 127. They become '?' in every string handed to a handler.
bool isControl(unsigned char byte) {
    return (byte < 32 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 127;
}

void replaceControls(char* bytes, size_t count) {
    for (size_t index = 0; index < count; ++index) {
        if (isControl(static_cast<unsigned char>(bytes[index]))) {
            bytes[index] = '?';
        }
    }
}

// Whether any byte is a control character. No early exit, so that the
// compiler can check many bytes at a time.
bool hasControl(const char* bytes, size_t count) {
    bool seen = false;
    for (size_t index = 0; index < count; ++index) {
        seen |= isControl(static_cast<unsigned char>(bytes[index]));
    }
    return seen;
}

// Returns a mapped copy, so the original, kept as received for matching the end tag, is left as it
// is.
std::string withoutControls(const std::string& bytes) {
    std::string copy = bytes;
    replaceControls(copy.data(), copy.size());
    return copy;
}

// Stop finders for INDITokenizer::takeUntil.
auto stopAtByte(char wanted) {
    // Returns end when the byte is absent, so takeUntil takes the whole buffer as part of the
    // token and reads on.
    return [wanted](const char* begin, const char* end) {
        const void* found = std::memchr(begin, wanted, static_cast<size_t>(end - begin));
        return found ? static_cast<const char*>(found) : end;
    };
}

template <class Predicate>
auto stopWhere(Predicate predicate) {
    return [predicate](const char* begin, const char* end) {
        return std::find_if(begin, end,
                            [&](char byte) { return predicate(static_cast<unsigned char>(byte)); });
    };
}

// The value of a digit of a character reference, nullopt for anything else.
std::optional<unsigned> digitValue(int byte, bool hexadecimal) {
    // Hexadecimal digits are left to hexDigitValue; the decimal form accepts only '0' to '9'.
    if (hexadecimal) {
        return hexDigitValue(static_cast<char>(byte));
    }
    if (byte >= '0' && byte <= '9') {
        return static_cast<unsigned>(byte - '0');
    }
    return std::nullopt;
}

struct Entity {
    std::string_view name;  // with its ';'
    char byte;
};
// Tried in this order against the bytes after '&'; every name includes its ';', so "&amp" without
// one matches nothing.
constexpr Entity entities[] = {
    {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}, {"lt;", '<'}, {"gt;", '>'},
};

// A handler for elements nobody wants: ignores every event.
class IgnoringHandler final : public INDITokenizer::Handler {
  public:
    Handler* handleEvent(INDITokenizer&, INDITokenizer::Event, std::string_view, std::string_view,
                         std::string_view) override {
        // Returning itself keeps it as the handler for the rest of the element and for its
        // children.
        return this;
    }
};

// A null from handleEvent means nobody wants the rest of the element; the shared static stands in,
// so callers never test for null.
INDITokenizer::Handler& orIgnoring(INDITokenizer::Handler* handler) {
    static IgnoringHandler ignoring;
    return handler ? *handler : ignoring;
}

}  // namespace

// Both limits start at tokenBytes; parse, parseElement and the readers set them again for each
// element and token.
INDITokenizer::INDITokenizer(int descriptor, const INDILimits& limits)
    : input_(descriptor, limits.readBytes),
      limits_(limits),
      textLimit_(limits.tokenBytes),
      characterLimit_(limits.tokenBytes) {
    text_.reserve(initialTextCapacity);
}

// Loops over top-level elements until one of them ends the parse. Processing instructions,
// DOCTYPEs and comments before an element are read and dropped, and running out of memory anywhere
// below becomes indiStatusOutOfMemory.
int INDITokenizer::parse(Handler& handler) {
    try {
        for (;;) {
            // Each top-level element starts afresh, so a status or character limit left by the
            // previous one does not carry over.
            status_ = indiStatusRunning;
            characterLimit_ = limits_.tokenBytes;
            Token kind;
            do {
                skipWhiteSpace();  // the end of input shows below
                text_.clear();
                if (input_.peek() < 0) {
                    // Where an element may begin: the peer closed the
                    // connection between elements (or a read failed there).
                    endedBetweenElements_ = true;
                    return status_ = indiStatusNoDocumentTag;
                }
                // A stream that ends inside a token where an element may begin is reported as
                // having no document tag rather than as an unexpected end.
                if (!readToken(kind)) {
                    if (status_ == indiStatusUnexpectedEnd) {
                        status_ = indiStatusNoDocumentTag;
                    }
                    return status_;
                }
            } while (kind == Token::ProcessingInstruction || kind == Token::Doctype ||
                     kind == Token::Comment);
            // Character data, an end tag or another kind of declaration where an element should
            // begin ends the parse.
            if (kind != Token::StartTag) {
                return status_ = indiStatusNoDocumentTag;
            }
            // Depth 1 is a top-level element, read with the handler given for the whole stream.
            if (!parseElement(handler, 1)) {
                return status_;
            }
            // The room of a large token is given back between elements.
            if (text_.capacity() > retainedTextCapacity) {
                releaseText();
            }
            if (attributeName_.capacity() > retainedTextCapacity) {
                std::string().swap(attributeName_);
            }
        }
    } catch (const std::bad_alloc&) {
        return status_ = indiStatusOutOfMemory;
    }
}

// Called with text_ holding the start tag's name and the input at the first byte after the name
// and its white space. Returns true only when the element closed, with '/>' or its matching end
// tag, and the status is still running.
bool INDITokenizer::parseElement(Handler& handler, int depth) {
    // The name as received, for matching the end tag, and as handed on.
    const std::string name = text_;
    const std::string shownName = withoutControls(name);
    text_.clear();
    Handler* current =
        &orIgnoring(handler.handleEvent(*this, Event::ElementBegins, shownName, {}, {}));
    if (status_ != indiStatusRunning) {
        return false;
    }

    size_t attributes = 0;
    TagPart part;
    while ((part = readAttribute()) == TagPart::Attribute) {
        // Counted before the event, so with a limit of 2 the third attribute fails without being
        // handed on.
        if (++attributes > limits_.attributes) {
            return fail(indiStatusTooManyAttributes);
        }
        current = &orIgnoring(
            current->handleEvent(*this, Event::Attribute, shownName, attributeName_, text_));
        text_.clear();
        if (status_ != indiStatusRunning) {
            return false;
        }
    }
    if (part == TagPart::Failed) {
        return false;
    }
    // Only a skip asked for during the StartTagComplete callback counts here.
    skipRequested_ = false;
    current = &orIgnoring(current->handleEvent(*this, Event::StartTagComplete, shownName, {}, {}));
    if (status_ != indiStatusRunning) {
        return false;
    }
    bool skipping = std::exchange(skipRequested_, false);

    if (part == TagPart::StartTagEnd) {
        const bool streamed = name == "oneBLOB";
        const size_t ownCharacterLimit = streamed ? limits_.blobTextBytes : limits_.tokenBytes;
        // A run past its limit: the handler may let it go, and with it the
        // rest of the element's text; what was taken of it is given back.
        const auto letRunGo = [&] {
            status_ = indiStatusRunning;
            current->handleEvent(*this, Event::CharactersTooLong, shownName, {}, {});
            if (status_ == indiStatusRunning && !std::exchange(skipRequested_, false)) {
                status_ = indiStatusTokenTooLong;
            }
            if (status_ != indiStatusRunning) {
                return false;
            }
            skipping = true;
            releaseText();
            return true;
        };
        // Each pass reads one piece of content: a streamed run, a CDATA section or a token. Once
        // skipping, charactersSkipped_ makes readToken drop character data instead of collecting
        // it.
        for (bool open = true; open;) {
            text_.clear();
            characterLimit_ = ownCharacterLimit;
            charactersSkipped_ = skipping;
            // Only a oneBLOB's plain character data is streamed here; a CDATA section inside it
            // goes to readCData with streamed set.
            if (streamed && !skipping && startsCharacterData()) {
                // After a run is let go the loop comes back with skipping set, and readToken drops
                // what is left of that run.
                if (!streamCharacters(current, shownName, skipping) &&
                    (status_ != indiStatusTokenTooLong || !letRunGo())) {
                    return false;
                }
                continue;
            }
            if (peekIs(cdataStart)) {
                input_.consume(cdataStart.size());
                // A section past its limit is let go, and the rest of it dropped.
                if (!readCData(current, shownName, streamed, skipping) &&
                    (status_ != indiStatusTokenTooLong || !letRunGo() ||
                     !readCData(current, shownName, streamed, skipping))) {
                    return false;
                }
                continue;
            }
            Token kind{};
            if (!readToken(kind)) {
                // Only character data past its limit can be let go; a name, comment or other token
                // that is too long ends the parse.
                if (status_ != indiStatusTokenTooLong || kind != Token::CharacterData ||
                    !letRunGo()) {
                    return false;
                }
                continue;
            }
            switch (kind) {
                case Token::StartTag:
                    // With a depth limit of 3, elements at depths 1 to 3 are read and a fourth
                    // level fails.
                    if (depth >= limits_.depth) {
                        return fail(indiStatusNestedTooDeeply);
                    }
                    // The child gets this element's current handler; whatever the child's events
                    // return does not change this element's handler.
                    if (!parseElement(*current, depth + 1)) {
                        return false;
                    }
                    break;
                case Token::CharacterData:
                    // readToken has already dropped these bytes, so text_ is empty here.
                    if (skipping) {
                        break;
                    }
                    current = &orIgnoring(
                        current->handleEvent(*this, Event::Characters, shownName, {}, text_));
                    if (status_ != indiStatusRunning) {
                        return false;
                    }
                    skipping = std::exchange(skipRequested_, false);
                    break;
                case Token::EndTag:
                    // Compared with the name as received, so control bytes must match exactly; the
                    // mapped names play no part.
                    if (text_ != name) {
                        return fail(indiStatusMismatchedEndTag);
                    }
                    open = false;
                    break;
                // Inside an element these are read and dropped.
                case Token::ProcessingInstruction:
                case Token::Doctype:
                case Token::Comment:
                case Token::OtherDeclaration:
                    break;
            }
        }
    }
    text_.clear();
    // The handler returned for ElementEnds is not used, since the element is over.
    current->handleEvent(*this, Event::ElementEnds, shownName, {}, {});
    return status_ == indiStatusRunning;
}

// Reads one attribute, or the end of the start tag, with the input at a byte that is not white
// space. The name is read unmapped and then copied, with controls mapped, into attributeName_,
// while the value has them mapped as it is read.
INDITokenizer::TagPart INDITokenizer::readAttribute() {
    textLimit_ = limits_.tokenBytes;
    controlsReplaced_ = false;
    const int next = input_.peek();
    if (next < 0) {
        inputEnded();
        return TagPart::Failed;
    }
    if (next == '/') {
        input_.consume(1);
        const int closing = input_.peek();
        if (closing != '>') {
            // A missing byte is an unexpected end; any other byte between '/' and '>' is an error.
            closing < 0 ? inputEnded() : fail(indiStatusGreaterThanExpected);
            return TagPart::Failed;
        }
        input_.consume(1);
        return TagPart::EmptyElementEnd;
    }
    if (next == '>') {
        input_.consume(1);
        return TagPart::StartTagEnd;
    }
    if (next == '=') {
        // A value without a name.
        fail(indiStatusAttributeExpected);
        return TagPart::Failed;
    }
    // The name runs to '=' or white space, and white space is allowed on both sides of '='.
    // References in it are decoded, as in every token read through takeUntil.
    if (!takeUntil(stopWhere([](int byte) { return byte == '=' || isWhiteSpace(byte); })) ||
        !skipWhiteSpace()) {
        return TagPart::Failed;
    }
    if (input_.peek() != '=') {
        fail(indiStatusEqualSignExpected);
        return TagPart::Failed;
    }
    input_.consume(1);
    // Copied out so that text_ can take the value; the handler then gets both in one event.
    attributeName_ = withoutControls(text_);
    text_.clear();
    if (!skipWhiteSpace()) {
        return TagPart::Failed;
    }
    const int quote = input_.get();
    if (quote != '\'' && quote != '"') {
        quote < 0 ? inputEnded() : fail(indiStatusQuoteExpected);
        return TagPart::Failed;
    }
    controlsReplaced_ = true;
    // The value runs to the same quote it began with, so the other kind of quote may appear inside
    // it.
    if (!takeUntil(stopAtByte(static_cast<char>(quote)))) {
        return TagPart::Failed;
    }
    input_.consume(1);
    // The white space after the value is skipped, so the next call starts on the next attribute or
    // on the end of the tag.
    return skipWhiteSpace() ? TagPart::Attribute : TagPart::Failed;
}

// Reads the next token into text_ and sets kind as soon as it is known, so a caller can tell a run
// of character data that is too long from other failures. It leaves the input after the token, or
// at the '<' that ends character data.
bool INDITokenizer::readToken(Token& kind) {
    textLimit_ = limits_.tokenBytes;
    controlsReplaced_ = false;
    const int first = input_.peek();
    if (first < 0) {
        return inputEnded();
    }
    if (first != '<') {
        kind = Token::CharacterData;
        if (charactersSkipped_) {
            return skipCharacterData();
        }
        // Character data takes the element's limit (blobTextBytes in a oneBLOB); every other token
        // keeps tokenBytes.
        textLimit_ = characterLimit_;
        controlsReplaced_ = true;
        return takeUntil(stopAtByte('<'));
    }
    input_.consume(1);
    const int second = input_.peek();
    if (second < 0) {
        return inputEnded();
    }
    switch (second) {
        case '/':
            kind = Token::EndTag;
            input_.consume(1);
            return readEndTag();
        case '?':
            kind = Token::ProcessingInstruction;
            input_.consume(1);
            // For "<?xml version='1.0'?>" text_ ends up holding "xml version='1.0'".
            return readUntil("?>");
        case '!':
            input_.consume(1);
            if (peekIs("--")) {
                kind = Token::Comment;
                input_.consume(2);
                return readUntil("-->");
            }
            if (peekIs("DOCTYPE")) {
                kind = Token::Doctype;
                input_.consume(7);
                return readDoctype();
            }
            // Anything else after "<!", a CDATA start outside an element among them, is read up to
            // the next '>' and ignored.
            kind = Token::OtherDeclaration;
            return readOtherDeclaration();
        default:
            kind = Token::StartTag;
            // A start tag's name ends at white space, '/' or '>'; the white space after it is
            // skipped so that readAttribute starts on a byte of the tag.
            return takeUntil(stopWhere([](int byte) {
                       return isWhiteSpace(byte) || byte == '/' || byte == '>';
                   })) &&
                   skipWhiteSpace();
    }
}

// takeUntil leaves the '>' or white space unread, so the loop below always finds and consumes the
// closing '>'.
bool INDITokenizer::readEndTag() {
    if (!takeUntil(stopWhere([](int byte) { return isWhiteSpace(byte) || byte == '>'; }))) {
        return false;
    }
    // Whatever follows the name up to '>' is dropped unread.
    for (;;) {
        const std::string_view bytes = input_.available();
        if (bytes.empty()) {
            return inputEnded();
        }
        if (const size_t closing = bytes.find('>'); closing != std::string_view::npos) {
            input_.consume(closing + 1);
            return true;
        }
        input_.consume(bytes.size());
    }
}

// Collects the body up to the terminator into text_, bounded by tokenBytes and with references
// decoded. For a comment "a-b-->" the first '-' does not begin "-->", so it is kept, and the text
// is "a-b".
bool INDITokenizer::readUntil(std::string_view terminator) {
    for (;;) {
        if (!takeUntil(stopAtByte(terminator.front()))) {
            return false;
        }
        if (peekIs(terminator)) {
            input_.consume(terminator.size());
            return true;
        }
        // The terminator's first byte is there but the input ended before the rest could be seen.
        if (input_.ended()) {
            return inputEnded();
        }
        input_.consume(1);
        if (!appendByte(terminator.front())) {
            return false;
        }
    }
}

// Counts the angle brackets, starting at 1 after "<!DOCTYPE". In " a [<!ENTITY x 'y'>]>" the inner
// '<' takes the depth to 2, its '>' back to 1, and the last '>' to 0, which ends the token; the
// brackets in between are kept in text_.
bool INDITokenizer::readDoctype() {
    int depth = 1;
    for (;;) {
        if (!takeUntil(stopWhere([](int byte) { return byte == '<' || byte == '>'; }))) {
            return false;
        }
        const char bracket = static_cast<char>(input_.get());
        depth += bracket == '<' ? 1 : -1;
        if (depth == 0) {
            return true;
        }
        if (!appendByte(bracket)) {
            return false;
        }
    }
}

// Stops before the '<', so the next token begins there; an end of input first is an unexpected
// end.
bool INDITokenizer::skipCharacterData() {
    for (;;) {
        const std::string_view bytes = input_.available();
        if (bytes.empty()) {
            return inputEnded();
        }
        if (const size_t stop = bytes.find('<'); stop != std::string_view::npos) {
            input_.consume(stop);
            return true;
        }
        input_.consume(bytes.size());
    }
}

bool INDITokenizer::startsCharacterData() {
    const int next = input_.peek();
    return next >= 0 && next != '<';
}

// Streams a oneBLOB's run of character data, up to the next '<', to the handler in pieces of at
// most streamedPieceBytes, with references decoded. The whole run, over all its pieces, stays
// within characterLimit_, because each append may use only what remains after the bytes already
// handed on. Returns true with the input at the '<' that ends the run.
bool INDITokenizer::streamCharacters(Handler*& current, std::string_view element, bool& skipping) {
    controlsReplaced_ = true;
    // Bytes of the run handed on so far.
    size_t handed = 0;
    const auto handOn = [&] {
        if (text_.empty()) {
            return true;
        }
        handed += text_.size();
        current = &orIgnoring(current->handleEvent(*this, Event::Characters, element, {}, text_));
        text_.clear();
        if (status_ != indiStatusRunning) {
            return false;
        }
        if (std::exchange(skipRequested_, false)) {
            skipping = true;
        }
        return true;
    };
    for (;;) {
        if (skipping) {
            return skipCharacterData();
        }
        const std::string_view bytes = input_.available();
        if (bytes.empty()) {
            return inputEnded();
        }
        const char* const begin = bytes.data();
        const void* found = std::memchr(begin, '<', bytes.size());
        const char* const stopByte = found ? static_cast<const char*>(found) : begin + bytes.size();
        const void* ampersand = std::memchr(begin, '&', static_cast<size_t>(stopByte - begin));
        const char* const runEnd = ampersand ? static_cast<const char*>(ampersand) : stopByte;
        // Caps the bytes taken so the piece never passes streamedPieceBytes: with 65000 bytes
        // held, at most 536 more are taken.
        const size_t count =
            std::min(static_cast<size_t>(runEnd - begin),
                     streamedPieceBytes - std::min(text_.size(), streamedPieceBytes));
        textLimit_ = characterLimit_ - handed;
        if (!append(begin, count)) {
            return false;
        }
        input_.consume(count);
        if (text_.size() >= streamedPieceBytes) {
            if (!handOn()) {
                return false;
            }
            continue;
        }
        if (begin + count != runEnd) {
            continue;
        }
        // The '&' is consumed before its reference is decoded into the piece.
        if (ampersand) {
            input_.consume(1);
            // A reference gives up to two bytes: the piece goes first when
            // they would not fit in it.
            if (text_.size() + 2 > streamedPieceBytes && (!handOn() || skipping)) {
                // If the handler asked for a skip while taking the piece handed on above, the rest
                // of the run, this reference included, is dropped.
                return status_ == indiStatusRunning && skipCharacterData();
            }
            if (!takeReference()) {
                return false;
            }
        } else if (found) {
            // The '<' ends the run: the last, partial piece is handed on and the '<' is left for
            // readToken.
            return handOn();
        }
    }
}

// Reads a CDATA section from just after its start to "]]>", with no reference decoding, though
// control bytes still become '?'. Unstreamed, the whole section is one Characters event bounded by
// the element's limit; streamed, it goes out in pieces of at most streamedPieceBytes. With
// skipping set, everything up to the end is dropped.
bool INDITokenizer::readCData(Handler*& current, std::string_view element, bool streamed,
                              bool& skipping) {
    controlsReplaced_ = true;
    text_.clear();
    // Bytes of the section handed on so far.
    size_t handed = 0;
    const auto handOn = [&] {
        if (skipping || text_.empty()) {
            return true;
        }
        handed += text_.size();
        current = &orIgnoring(current->handleEvent(*this, Event::Characters, element, {}, text_));
        text_.clear();
        if (status_ != indiStatusRunning) {
            return false;
        }
        if (std::exchange(skipRequested_, false)) {
            skipping = true;
        }
        return true;
    };
    for (;;) {
        const std::string_view bytes = input_.available();
        if (bytes.empty()) {
            return inputEnded();
        }
        // Only a ']' can begin the section's end, so bytes up to it are taken as data in one step.
        const size_t bracket = bytes.find(']');
        const size_t run = bracket == std::string_view::npos ? bytes.size() : bracket;
        if (skipping) {
            input_.consume(run);
        } else {
            const size_t count =
                streamed
                    ? std::min(run, streamedPieceBytes - std::min(text_.size(), streamedPieceBytes))
                    : run;
            textLimit_ = characterLimit_ - handed;
            if (!append(bytes.data(), count)) {
                return false;
            }
            input_.consume(count);
            if (streamed && text_.size() >= streamedPieceBytes) {
                if (!handOn()) {
                    return false;
                }
                continue;
            }
        }
        if (bracket == std::string_view::npos) {
            continue;
        }
        if (peekIs(cdataEnd)) {
            input_.consume(cdataEnd.size());
            return handOn();
        }
        if (input_.ended()) {
            return inputEnded();
        }
        // A ']' that does not begin "]]>" is data: "a]b]]>" gives "a]b".
        input_.consume(1);
        if (!skipping && !appendByte(']')) {
            return false;
        }
    }
}

bool INDITokenizer::readOtherDeclaration() {
    if (!takeUntil(stopAtByte('>'))) {
        return false;
    }
    input_.consume(1);
    return true;
}

// Appends to text_ the bytes up to where stop points, decoding each '&' reference on the way,
// across as many buffers as needed. Returns true with the stop byte unread; an empty view from
// available() means the input has ended.
template <class Stop>
bool INDITokenizer::takeUntil(Stop stop) {
    for (;;) {
        const std::string_view bytes = input_.available();
        if (bytes.empty()) {
            return inputEnded();
        }
        const char* const begin = bytes.data();
        const char* const stopByte = stop(begin, begin + bytes.size());
        const void* ampersand = std::memchr(begin, '&', static_cast<size_t>(stopByte - begin));
        const char* const runEnd = ampersand ? static_cast<const char*>(ampersand) : stopByte;
        if (!append(begin, static_cast<size_t>(runEnd - begin))) {
            return false;
        }
        input_.consume(static_cast<size_t>(runEnd - begin));
        if (ampersand) {
            input_.consume(1);
            if (!takeReference()) {
                return false;
            }
        } else if (stopByte != begin + bytes.size()) {
            return true;
        }
    }
}

// Decodes the reference after a consumed '&' and appends its bytes: one of the five named
// entities, or "&#N;" or "&#xN;" for codes below 256.
bool INDITokenizer::takeReference() {
    const int first = input_.peek();
    if (first < 0) {
        return inputEnded();
    }
    if (first != '#') {
        for (const Entity& entity : entities) {
            if (peekIs(entity.name)) {
                input_.consume(entity.name.size());
                return appendByte(entity.byte);
            }
        }
        // When the input has ended, a cut-off name is an unexpected end; otherwise the '&' is
        // illegal.
        return input_.ended() ? inputEnded() : fail(indiStatusIllegalAmpersand);
    }
    input_.consume(1);
    // Only a lowercase 'x' marks the hexadecimal form.
    const bool hexadecimal = input_.peek() == 'x';
    if (hexadecimal) {
        input_.consume(1);
    } else if (const int digit = input_.peek(); digit < '0' || digit > '9') {
        return digit < 0 ? inputEnded() : fail(indiStatusIllegalAmpersand);
    }
    // The code saturates at the first value that is too large, so a long run
    // of digits cannot overflow it.
    unsigned code = 0;
    for (;;) {
        const int byte = input_.get();
        if (byte < 0) {
            return inputEnded();
        }
        if (byte == ';') {
            break;
        }
        const std::optional<unsigned> digit = digitValue(byte, hexadecimal);
        if (!digit) {
            return fail(indiStatusIllegalAmpersand);
        }
        // Since code is at most 256 before each step, the product stays far below overflow.
        // "&#1000;" goes 1, 10, 100, then min(1000, 256) = 256 and is refused.
        code = std::min(code * (hexadecimal ? 16 : 10) + *digit, tooLargeCode);
    }
    if (code >= tooLargeCode) {
        return fail(indiStatusUnicodeCharacter);
    }
    if (code < firstNonASCIICode) {
        return appendByte(static_cast<char>(code));
    }
    // The character in UTF-8, as the bytes sent as they are.
    const char encoded[2] = {static_cast<char>(0xC0 | (code >> 6)),
                             static_cast<char>(0x80 | (code & 0x3F))};
    // For 233: 0xC0 | 3 = 0xC3 and 0x80 | 41 = 0xA9, giving C3 A9.
    return append(encoded, sizeof encoded);
}

// Fails with indiStatusTokenTooLong before adding anything when the result would pass textLimit_,
// so text_ never holds more than the limit.
bool INDITokenizer::append(const char* bytes, size_t count) {
    const size_t needed = text_.size() + count;
    if (needed > textLimit_) {
        return fail(indiStatusTokenTooLong);
    }
    if (needed > text_.capacity()) {
        // Doubling, but never past the limit: a new string given exactly that
        // room (reserve would double the old one's whatever it is asked).
        std::string grown;
        // With capacity 512, limit 1000 and 600 bytes needed: max(600, 1024) is 1024, capped to
        // 1000.
        grown.reserve(std::min(std::max(needed, 2 * text_.capacity()), textLimit_));
        grown.append(text_);
        text_.swap(grown);
    }
    const size_t start = text_.size();
    text_.append(bytes, count);
    // Values and text are mapped as they are taken, while the bytes are still
    // in the cache; names are kept as received for matching end tags.
    if (controlsReplaced_ && hasControl(bytes, count)) {
        replaceControls(text_.data() + start, count);
    }
    return true;
}

// Consumes white space, as isWhiteSpace has it, so bytes 128 to 255 too, across buffers. Returns
// true when a byte that is not white space is next and false at the end of input.
bool INDITokenizer::skipWhiteSpace() {
    for (;;) {
        const std::string_view bytes = input_.available();
        if (bytes.empty()) {
            return inputEnded();
        }
        const auto text = std::find_if(bytes.begin(), bytes.end(), [](char byte) {
            return !isWhiteSpace(static_cast<unsigned char>(byte));
        });
        input_.consume(static_cast<size_t>(text - bytes.begin()));
        if (text != bytes.end()) {
            return true;
        }
    }
}

// Looks ahead without consuming; a negative peek past the end never equals a byte, so a cut-off
// match is false.
bool INDITokenizer::peekIs(std::string_view bytes) {
    for (size_t index = 0; index < bytes.size(); ++index) {
        if (input_.peek(index) != static_cast<unsigned char>(bytes[index])) {
            return false;
        }
    }
    return true;
}

bool INDITokenizer::inputEnded() {
    return fail(indiStatusUnexpectedEnd);
}

void INDITokenizer::releaseText() {
    // Swapping with an empty string frees the buffer, which clear would keep.
    std::string().swap(text_);
    text_.reserve(initialTextCapacity);
}

// Returns false so that callers can end with "return fail(...)"; a later call replaces the status.
bool INDITokenizer::fail(int status) {
    status_ = status;
    return false;
}
