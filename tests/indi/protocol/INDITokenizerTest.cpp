/*
 * Tests INDITokenizer directly. RecordingHandler turns each event into a line "event number,
 * element, then attribute and value when not empty". tokenize writes all bytes into a socket pair
 * and closes the writing end before parsing, with limits.readBytes as the input buffer size. One
 * test requires identical events whatever buffer size cuts the stream. The other shows that a
 * handler returning nullptr stops hearing an element, and that setStatus ends the parse with that
 * status.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "indi/protocol/INDITokenizer.h"
#include "support/UniqueDescriptor.h"
#include "tests/testsupport/StreamPeers.h"

namespace {

using Event = INDITokenizer::Event;

// Writes down every event with its arguments, and can stop the parse or stop
// listening to an element.
class RecordingHandler : public INDITokenizer::Handler {
  public:
    Handler* handleEvent(INDITokenizer& tokenizer, Event event, std::string_view element,
                         std::string_view attribute, std::string_view value) override {
        // Empty attribute or value parts are left out, so an empty value looks the same as no
        // value.
        events.push_back(std::to_string(static_cast<int>(event)) + " " + std::string(element) +
                         (attribute.empty() ? "" : " " + std::string(attribute)) +
                         (value.empty() ? "" : " " + std::string(value)));
        if (event == Event::ElementBegins && element == ignoredElement) {
            // Returning nullptr here drops this element and everything inside it. In the test
            // nothing from quiet's attribute, from deep or from its text is recorded after "4
            // quiet".
            return nullptr;
        }
        if (event == Event::Characters && value == "stop") {
            // The parse stops after this event and returns the status, so "<never/>" after "stop"
            // is never reported.
            tokenizer.setStatus(stopStatus);
        }
        return this;
    }

    std::string ignoredElement;
    int stopStatus = 0;
    std::vector<std::string> events;
};

// Parses the bytes, already written and closed, through an input buffer of
// the given size.
int tokenize(const std::string& bytes, RecordingHandler& handler,
             size_t capacity = INDILimits().readBytes) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const UniqueDescriptor reading(ends[0]);
    {
        // The writing end closes at the end of this block, before parsing, so the tokenizer meets
        // end of stream right after the bytes.
        const UniqueDescriptor writing(ends[1]);
        EXPECT_TRUE(sendBytes(writing.get(), bytes));
    }
    INDILimits limits;
    limits.readBytes = capacity;
    return INDITokenizer(reading.get(), limits).parse(handler);
}

}  // namespace

TEST(INDITokenizer, GivesTheSameEventsWhateverTheReadsCutTheStreamInto) {
    std::string stream;
    for (int copy = 0; copy < 20; ++copy) {
        stream +=
            "<?xml version='1.0'?>\n<!DOCTYPE x [<!ENTITY e 'v'>]>"
            "<setNumberVector device='Mount &amp; Co' name=\"EQ&#x5f;COORD\" state='Ok'>\n"
            "  <!-- a -- comment -->\n  <oneNumber name='RA'>&#49;2.5&lt;&gt;</oneNumber>\n"
            "  <oneNumber name='DEC' >-&apos;45&quot;</oneNumber  ><empty  />\n"
            "</setNumberVector   >\n";
    }
    RecordingHandler whole;
    // The whole stream ends between elements, which the tokenizer reports as
    // indiStatusNoDocumentTag, the same as the parser's noDocument.
    EXPECT_EQ(tokenize(stream, whole), indiStatusNoDocumentTag);
    ASSERT_GT(whole.events.size(), 100u);
    // Small and odd buffer sizes cut tags, comments, entities and references at many different
    // points across the 20 copies.
    for (size_t capacity : {32, 33, 37, 50, 64}) {
        SCOPED_TRACE(capacity);
        RecordingHandler pieces;
        EXPECT_EQ(tokenize(stream, pieces, capacity), indiStatusNoDocumentTag);
        EXPECT_EQ(pieces.events, whole.events);
    }
}

TEST(INDITokenizer, HandlersChooseWhoHearsAnElementAndCanStopTheParse) {
    RecordingHandler handler;
    handler.ignoredElement = "quiet";
    handler.stopStatus = 1001;
    EXPECT_EQ(tokenize("<a x='1'><quiet y='2'><deep>z</deep></quiet>stop<never/></a>", handler),
              1001);
    EXPECT_EQ(handler.events,
              (std::vector<std::string>{"4 a", "1 a x 1", "2 a", "4 quiet", "3 a stop"}));
    // 1001 maps to "parsing aborted". Codes without a message, including negative ones, give
    // "unknown error".
    EXPECT_EQ(indiStatusMessage(1001), "parsing aborted");
    EXPECT_EQ(indiStatusMessage(999), "unknown error");
    EXPECT_EQ(indiStatusMessage(-1), "unknown error");
}
