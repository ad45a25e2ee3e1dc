#pragma once

#include <string>
#include <string_view>

#include "indi/protocol/INDIInput.h"
#include "indi/protocol/INDILimits.h"
#include "indi/protocol/INDIParseStatus.h"

// The byte-level layer of the INDI stream parser. An INDI connection is an
// endless sequence of XML elements; the tokenizer reads them from a descriptor
// and hands five kinds of event to a handler until a non-zero status stops it:
// the peer closing the connection, input that breaks the grammar, a limit of
// INDILimits, or a handler storing a status of its own.
//
// The grammar is the small XML subset INDI uses: elements with quoted
// attributes, character data, the references &amp; &apos; &quot; &lt; &gt;
// and &#N; / &#xN; below 256, CDATA sections inside elements, whose bytes are
// character data as they stand, and comments, processing instructions and
// other declarations, which are dropped. White space is any byte that is 32 or less
// as a signed 8-bit number, so bytes 128 to 255 also count as white space
// wherever white space delimits (they end a name, and are skipped between
// top-level elements).
//
// The text of a oneBLOB element, which may run to hundreds of megabytes, is
// never held whole: it is handed on in pieces of at most 64 KiB as it is read.
// Every other run of character data is handed on whole.
//
// Strings handed to the handler keep the bytes as received (the wire is UTF-8
// in practice), so a device named "Caméra" arrives as such; a reference from
// &#128; to &#255; gives its character in UTF-8. Control characters (bytes
// below 32 other than tab, line feed and carriage return, and 127), whether
// sent as bytes or as references, arrive as '?'. End tags are matched to
// their start tag on the bytes as received.
class INDITokenizer {
  public:
    enum class Event {
        ElementEnds = 0,
        Attribute = 1,
        StartTagComplete = 2,
        Characters = 3,
        // The element's name has been read, its attributes not yet.
        ElementBegins = 4,
        // A run of the element's character data went beyond its limit. The
        // parse ends with indiStatusTokenTooLong unless the handler calls
        // skipCharacters() meanwhile.
        CharactersTooLong = 5,
    };

    class Handler {
      public:
        virtual ~Handler() = default;
        // Called for each event with the element's name; attribute is set for
        // Attribute, value for Attribute (the value) and Characters (the text).
        // The views last for the call only. Returns the handler for the rest
        // of the element; for ElementBegins that handler also receives the
        // element's children. nullptr ignores the rest of the element.
        // A handler stops the parse by storing a non-zero status.
        virtual Handler* handleEvent(INDITokenizer& tokenizer, Event event,
                                     std::string_view element, std::string_view attribute,
                                     std::string_view value) = 0;
    };

    // Reads from the descriptor, which stays open and belongs to the caller.
    explicit INDITokenizer(int descriptor, const INDILimits& limits = {});
    INDITokenizer(const INDITokenizer&) = delete;
    INDITokenizer& operator=(const INDITokenizer&) = delete;

    // Reads top-level elements until the status becomes non-zero and returns
    // that status. The peer closing the connection between elements gives
    // indiStatusNoDocumentTag, inside an element indiStatusUnexpectedEnd.
    int parse(Handler& handler);

    int status() const { return status_; }
    void setStatus(int status) { status_ = status; }
    // The system error of the read that ended the input (INDIInput::readError).
    int readError() const { return input_.readError(); }
    // Whether the parse ended because the input ended where a top-level
    // element may begin (before the first, or after a complete one, white
    // space, comments and processing instructions aside): without a
    // readError(), the peer closed the connection at the end of what it had
    // to say, which is no error.
    bool endedBetweenElements() const { return endedBetweenElements_; }
    // From a handler, during an element's StartTagComplete, Characters or
    // CharactersTooLong event: the rest of that element's character data is
    // read and dropped, however long, and no Characters event follows for it;
    // its children and its end are handled as ever.
    void skipCharacters() { skipRequested_ = true; }

  private:
    enum class Token {
        StartTag,
        EndTag,
        ProcessingInstruction,
        Doctype,
        Comment,
        CharacterData,
        OtherDeclaration
    };
    enum class TagPart { Attribute, EmptyElementEnd, StartTagEnd, Failed };

    bool parseElement(Handler& handler, int depth);
    TagPart readAttribute();
    bool readToken(Token& kind);
    bool readEndTag();
    // Takes characters up to the terminator ("?>", "-->") and consumes it.
    bool readUntil(std::string_view terminator);
    bool readDoctype();
    bool readOtherDeclaration();
    // Consumes bytes up to the next '<', which is not consumed.
    bool skipCharacterData();
    // Whether character data comes next.
    bool startsCharacterData();
    // The run of character data up to the next '<' (not consumed), handed on
    // as Characters events in pieces of at most 64 KiB as it is read, within
    // characterLimit_ for the whole run. A handler's skipCharacters() drops
    // the rest of the run and sets skipping.
    bool streamCharacters(Handler*& current, std::string_view element, bool& skipping);
    // After the "<![CDATA[" of a section inside an element: its bytes, as they
    // are (no references), up to its "]]>", which is consumed. Handed on as
    // Characters events, in pieces of at most 64 KiB in a streamed element,
    // whole in any other, within characterLimit_ for the section; dropped
    // while skipping, or after a handler's skipCharacters().
    bool readCData(Handler*& current, std::string_view element, bool streamed, bool& skipping);
    // Empties the text buffer and gives back its room beyond the first.
    void releaseText();

    // Takes characters (references decoded) up to the first byte that stop()
    // finds, which is not consumed. stop(begin, end) returns a pointer to the
    // first stop byte in [begin, end), or end.
    template <class Stop>
    bool takeUntil(Stop stop);
    bool takeReference();
    bool append(const char* bytes, size_t count);
    bool appendByte(char byte) { return append(&byte, 1); }
    bool skipWhiteSpace();
    bool peekIs(std::string_view bytes);
    // Sets the status for input that ended and returns false.
    bool inputEnded();
    bool fail(int status);

    INDIInput input_;
    INDILimits limits_;
    int status_ = indiStatusNotStarted;
    std::string text_;
    std::string attributeName_;
    // The limit of text_ for the token being read.
    size_t textLimit_;
    // The limit for character data in the element being read.
    size_t characterLimit_;
    // Whether the token being read is a value or text, whose control
    // characters become '?' as they are taken.
    bool controlsReplaced_ = false;
    // Whether character data in the element being read is dropped.
    bool charactersSkipped_ = false;
    // A handler's skipCharacters() during the current event.
    bool skipRequested_ = false;
    bool endedBetweenElements_ = false;
};
