/*
 * Tests INDIParser by sending bytes from a writer thread into one end of a socket pair and
 * comparing what a RecordingParserDelegate writes down with expected event lines and one finishing
 * message. The table tests go through expectCases, which checks for one stream start, exactly the
 * listed events and exactly one finishing message. Other tests check how the delegate and parser
 * report the stream's end: a read error or the peer closing. One test cuts a real INDI message at
 * every possible length. The last checks that a long run of text arrives in one event.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "indi/protocol/INDIParser.h"
#include "support/Log.h"
#include "tests/indi/protocol/RecordingParserDelegate.h"
#include "tests/testsupport/StreamPeers.h"

namespace {

// The finishing message whenever the stream stops where an element may begin. That covers a normal
// close by the peer, text or declarations at top level, and a failed read.
const std::string noDocument = "no document tag found";
// The finishing message when the bytes stop inside an element, or inside a token that has started
// an element.
const std::string unexpectedEnd = "unexpected end of xml data";

// Returns nullptr when no socket pair can be made. The lambda captures the bytes by value because
// the writer runs on its own thread.
std::shared_ptr<RecordingParserDelegate> parse(const std::string& bytes,
                                               const INDILimits& limits = {}) {
    return parseFromWriter([bytes](int descriptor) { sendBytes(descriptor, bytes); }, limits);
}

// One table row. The name labels failures through SCOPED_TRACE. Most rows end with the peer
// closing between elements, so the finishing message defaults to noDocument.
struct ParseCase {
    const char* name;
    std::string input;
    std::vector<std::string> events;
    std::string finish = noDocument;
};

void expectCases(const std::vector<ParseCase>& cases) {
    for (const ParseCase& each : cases) {
        SCOPED_TRACE(each.name);
        const auto parsed = parse(each.input);
        // The result is null if the socket pair could not be made. Stopping this case here avoids
        // dereferencing it.
        ASSERT_TRUE(parsed);
        // The stream starts once per parse, even for empty input or input that ends in an error.
        EXPECT_EQ(parsed->streamStarts, 1);
        EXPECT_EQ(parsed->events, each.events);
        // finish() returns a count note unless exactly one message arrived, so a missing or
        // repeated finish also fails here.
        EXPECT_EQ(parsed->finish(), each.finish);
    }
}

}  // namespace

TEST(INDIParser, ReportsStartsAttributesCharactersAndEndsInDocumentOrder) {
    // The empty element b gets both a start and an end. The text after it is reported before a's
    // end.
    const auto parsed = parse("<a x='1'><b/>abc</a>");
    EXPECT_EQ(parsed->events, (std::vector<std::string>{"start a {x=1}", "start b {}", "end b",
                                                        "text abc", "end a"}));
    EXPECT_EQ(parsed->finish(), noDocument);
    // Every start hands over a dictionary of its own.
    ASSERT_EQ(parsed->kept.size(), 2u);
    // kept holds the dictionaries moved out of each start call. The first keeps x=1 after the
    // second start, so the two starts did not share one map.
    EXPECT_EQ(parsed->kept[0], (INDIAttributes{{"x", "1"}}));
    EXPECT_TRUE(parsed->kept[1].empty());
}

TEST(INDIParser, AcceptsTheGrammarOfAnINDIStream) {
    // Each row below uses the default finishing message, so every input is well formed up to its
    // last element.
    expectCases({
        {"values in apostrophes hold double quotes and '>'; in double quotes apostrophes",
         "<a x='say \"hi\" >' y=\"it's\"/>",
         {"start a {x=say \"hi\" >,y=it's}", "end a"}},
        {"no white space is needed between attributes, any is allowed around '='",
         "<a x='1'y = \"2\"\t/>",
         {"start a {x=1,y=2}", "end a"}},
        {"white space between children is reported, between top-level elements not",
         " \r\n<a>\n  <b/>\n</a>\n\n",
         {"start a {}", "text \n  ", "start b {}", "end b", "text \n", "end a"}},
        {"elements back to back are two top-level elements",
         "<a/><b></b>",
         {"start a {}", "end a", "start b {}", "end b"}},
        {"comments, processing instructions and DOCTYPE are dropped everywhere",
         "<?xml version='1.0'?><!DOCTYPE a [<!ELEMENT a ANY>]><!-- c -->"
         "<a><!-- x - y --><?pi ?"
         "?><!DOCTYPE z>t</a><!--->--><?q?>",
         {"start a {}", "text t", "end a"}},
        {"an end tag may carry bytes after its name", "<a></a junk='x'>", {"start a {}", "end a"}},
        {"a CDATA section inside an element is character data as it stands",
         "<a>x<![CDATA[>y</a>&amp; ]] ]>]]]]><![CDATA[]]>z</a>",
         {"start a {}", "text x", "text >y</a>&amp; ]] ]>]]", "text z", "end a"}},
        {"the five entities and character references give one byte each",
         "<a v='&amp;&apos;&quot;&lt;&gt;'>&#65;&#x41;&#x4a;&#0065;</a>",
         {"start a {v=&'\"<>}", "text AAJA", "end a"}},
        {"references work in names too",
         "<a&#98; x&#x79;='1'></ab>",
         {"start ab {xy=1}", "end ab"}},
        {"bytes 128 to 255 arrive as sent in values and text, references to them in UTF-8",
         "<a x='\xe9t\xc3\xa9'>caf\xc3\xa9 &#233;&#xFF;&#127;</a>",
         {"start a {x=\xe9t\xc3\xa9}", "text caf\xc3\xa9 \xc3\xa9\xc3\xbf?", "end a"}},
        {"a byte of 128 or more delimits like white space",
         "<a\xa0x='1'>\xff</a\xa0>\xff",
         {"start a {x=1}", "text \xff", "end a"}},
        {"control characters arrive as '?', sent as bytes or as references; tab, line feed "
         "and carriage return as sent",
         "<a&#1; x&#2;='a\x01"
         "b&#31;c&#x7f;\x7f'>\x1b[0m\t\r\n&#9;&#0;</a&#1;>",
         {"start a? {x?=a?b?c??}", "text ?[0m\t\r\n\t?", "end a?"}},
        {"the last of two equal attribute names wins",
         "<a x='1' x='2'/>",
         {"start a {x=2}", "end a"}},
    });
}

TEST(INDIParser, EndsWithTheMessageOfWhatStoppedIt) {
    // Captures the log so that the check at the end can show nothing was logged for any of these
    // endings.
    LogCapture log;
    expectCases({
        {"nothing at all", "", {}, noDocument},
        {"text at top level", "abc", {}, noDocument},
        {"a stray end tag at top level", "</a>", {}, noDocument},
        {"a declaration at top level", "<!ELEMENT a ANY>", {}, noDocument},
        {"a CDATA section at top level", "<![CDATA[a]]>", {}, noDocument},
        {"closed inside a CDATA section", "<a><![CDATA[x]]", {"start a {}"}, unexpectedEnd},
        {"closed inside a start tag", "<a x='1'", {}, unexpectedEnd},
        {"closed inside content", "<a>text", {"start a {}"}, unexpectedEnd},
        {"closed inside an end tag", "<a></a", {"start a {}"}, unexpectedEnd},
        {"closed inside a comment", "<a><!-- a -", {"start a {}"}, unexpectedEnd},
        // Between elements the next token is read whole before an element
        // begins: a start tag up to its first attribute, or a comment.
        {"closed inside a top-level comment", "<!-- a -", {}, noDocument},
        {"closed after a top-level start tag's name", "<abc ", {}, noDocument},
        {"closed inside a reference", "<a>&am", {"start a {}"}, unexpectedEnd},
        {"an unknown entity", "<a>&nbsp;</a>", {"start a {}"}, "illegal use of ampersand (&)"},
        {"a bare ampersand", "<a>fish & chips</a>", {"start a {}"}, "illegal use of ampersand (&)"},
        {"a reference without digits",
         "<a>&#;</a>",
         {"start a {}"},
         "illegal use of ampersand (&)"},
        {"a non-digit in a reference",
         "<a>&#6x;</a>",
         {"start a {}"},
         "illegal use of ampersand (&)"},
        {"a non-hex digit in a reference",
         "<a>&#x4g;</a>",
         {"start a {}"},
         "illegal use of ampersand (&)"},
        {"a reference of 256",
         "<a>&#256;</a>",
         {"start a {}"},
         "unicode characters are not supported"},
        {"a hexadecimal reference above 255",
         "<a>&#x100;</a>",
         {"start a {}"},
         "unicode characters are not supported"},
        {"a reference far beyond any integer",
         "<a>&#99999999999999999999999999999;</a>",
         {"start a {}"},
         "unicode characters are not supported"},
        {"a slash in a start tag not followed by '>'",
         "<a/b>",
         {},
         "greater than sign ( > ) expected"},
        {"an unquoted value", "<a x=1/>", {}, "quote (either ' or \") expected"},
        {"an end tag of another element",
         "<a><b></a></b>",
         {"start a {}", "start b {}"},
         "mismatched end tag"},
        {"end tags match case-sensitively", "<a></A>", {"start a {}"}, "mismatched end tag"},
        {"a value without a name", "<a ='1'/>", {}, "attribute expected"},
        {"an attribute without '='", "<a x y='1'/>", {}, "equal sign ( = ) expected"},
    });
    // The peer closing the connection is no error: nothing is logged.
    EXPECT_TRUE(log.lines().empty());
}

TEST(INDIParser, KeepsTheErrorOfTheReadThatEndedItForItsCaller) {
    LogCapture log;
    int ends[2];
    // A pipe, not a socket pair, because reading its write end fails with EBADF. O_CLOEXEC keeps
    // the ends out of any child process.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueDescriptor reading(ends[0]);
    UniqueDescriptor writing(ends[1]);

    // The write end of a pipe cannot be read.
    INDIParser failing(writing.get());
    auto delegate = std::make_shared<RecordingParserDelegate>();
    failing.parseWithDelegate(delegate);
    // The errno of the failed read stays readable from the parser after the parse returns.
    EXPECT_EQ(failing.readError(), EBADF);
    // A failed read still finishes with noDocument. The error is told apart only through
    // readError, which the delegate copies while handling the finish.
    EXPECT_EQ(delegate->finish(), noDocument);
    EXPECT_EQ(delegate->readError, EBADF);
    EXPECT_FALSE(failing.closedByPeer());
    EXPECT_FALSE(delegate->closedByPeer);

    // A peer that closes after a whole element leaves no error.
    ASSERT_TRUE(sendBytes(writing.get(), "<a/>"));
    writing.reset();
    INDIParser closed(reading.get());
    delegate = std::make_shared<RecordingParserDelegate>();
    closed.parseWithDelegate(delegate);
    // A close by the peer leaves readError at 0 and sets closedByPeer, the opposite of the failed
    // read above.
    EXPECT_EQ(closed.readError(), 0);
    EXPECT_EQ(delegate->finish(), noDocument);
    EXPECT_EQ(delegate->readError, 0);
    EXPECT_TRUE(closed.closedByPeer());
    EXPECT_TRUE(delegate->closedByPeer);

    // Neither is logged here: the caller logs an error, within its peer's budget.
    EXPECT_TRUE(log.lines().empty());
}

TEST(INDIParser, ReportsTheRightEndWhereverThePeerCloses) {
    // A message as an INDI server sends it.
    const std::string message =
        "<defSwitchVector device=\"CCD Simulator\" name=\"CONNECTION\" label=\"Connection\" "
        "group=\"Main Control\" state=\"Idle\" perm=\"rw\" rule=\"OneOfMany\" timeout=\"60\" "
        "timestamp=\"2026-12-14T09:01:31\">\n"
        "    <defSwitch name=\"CONNECT\" label=\"Connect\">\nOff\n    </defSwitch>\n"
        "    <defSwitch name=\"DISCONNECT\" label=\"Disconnect\">\nOn\n    </defSwitch>\n"
        "</defSwitchVector>\n";
    // The message ends in '\n', so complete is one less than its size. Both of the last two
    // lengths hold the whole element.
    const size_t complete = message.rfind('>') + 1;
    // Until the first attribute the start tag is still a token between elements.
    const size_t elementBegins = message.find(' ') + 1;
    LogCapture quiet;
    for (size_t length = 0; length <= message.size(); ++length) {
        SCOPED_TRACE("closed after " + std::to_string(length) + " bytes");
        const auto parsed = parse(message.substr(0, length));
        // For lengths 1 to 17 the finish is still noDocument, but closedByPeer stays false: the
        // parser was mid-token, not at a place where an element may begin.
        const bool whole = length <= elementBegins || length >= complete;
        EXPECT_EQ(parsed->finish(), whole ? noDocument : unexpectedEnd);
        // Only where an element may begin is the close the stream's normal end.
        EXPECT_EQ(parsed->closedByPeer, length == 0 || length >= complete);
        // A half-read element never gets its end.
        EXPECT_EQ(!parsed->events.empty() && parsed->events.back() == "end defSwitchVector",
                  length >= complete);
    }
}

TEST(INDIParser, HandsOnAMillionBytesOfCharacterDataInOneCall) {
    // A million 'Q's is far longer than one read, so a single text event shows the parser joins
    // the reads before reporting.
    const std::string run(1'000'000, 'Q');
    const auto parsed = parseFromWriter([&](int descriptor) {
        sendBytes(descriptor, "<oneText name='t'>");
        // 1,000,000 bytes make 244 full 4096-byte pieces and a last piece of 576 bytes. substr
        // clamps the last piece at the end of the string.
        for (size_t offset = 0; offset < run.size(); offset += 4096) {
            sendBytes(descriptor, std::string_view(run).substr(offset, 4096));
        }
        sendBytes(descriptor, "</oneText>");
    });
    // Three events, start, text and end, with no splitting of the text across reads.
    ASSERT_EQ(parsed->events.size(), 3u);
    EXPECT_EQ(parsed->events[1], "text " + run);
    EXPECT_EQ(parsed->finish(), noDocument);
}
