/*
 * Tests the parser's and the decompressor's limits against hostile or oversized input, measuring
 * the process's peak memory around each case. Writers feed a parser through a socket until it
 * hangs up. The checks cover the reported finish message, the events it produced, and the memory
 * added. BLOB text has its own larger limit and is handed on in pieces of at most 64 KiB. A
 * delegate may refuse a value or let an element's text go past the limits. indiUncompress must
 * inflate only within the size declared for the data.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <zlib.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "indi/protocol/INDIUncompress.h"
#include "support/UniqueDescriptor.h"
#include "tests/indi/protocol/RecordingParserDelegate.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestThread.h"

namespace {

// The most memory the process has held so far, in bytes.
size_t peakMemory() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss counts kilobytes here, so it is scaled to bytes. Being a peak, it never falls,
    // which is why differences are measured after the fact.
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

// Headroom for the sanitizers' bookkeeping; far below what any unbounded
// buffer would take before the peer gave up.
constexpr size_t modestGrowth = size_t{96} << 20;

// One kind of endless input. The opening is sent once and the repeated text follows, and finish
// and starts are the expected end message and count of events.
struct Flood {
    const char* name;
    std::string opening;
    std::string repeated;  // sent again and again until the parser hangs up
    std::string finish;
    size_t starts = 0;
};

}  // namespace

TEST(INDIParserLimits, EndlessOrDeepInputEndsTheParseWithoutGrowingMemory) {
    // Nested "<a>" tags yield 32 start events before the depth limit ends the parse. Endless text
    // yields one, for oneText. The others never complete a start tag, so they yield none.
    const std::vector<Flood> floods = {
        {"elements nested without end", "", "<a>", "xml elements nested too deeply", 32},
        {"an endless attribute list", "<a", " x='1' y='2'", "too many xml attributes"},
        {"an endless comment", "<!--", "comment ", "xml token too long"},
        {"an endless name", "<a", "a", "xml token too long"},
        {"an endless attribute value", "<a x='", "value ", "xml token too long"},
        {"endless text", "<oneText>", "text ", "xml token too long", 1},
        {"an endless declaration", "<!DOCTYPE", "<<", "xml token too long"},
    };
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.name);
        const size_t before = peakMemory();
        // The repeated text is grown to at least 8 KiB per send, so each flood reaches the limit
        // in few system calls.
        const auto parsed = parseFromWriter([&](int descriptor) {
            std::string chunk;
            while (chunk.size() < 8192) {
                chunk += flood.repeated;
            }
            // A send fails once the parser has hung up on the connection, which ends the writer.
            if (sendBytes(descriptor, flood.opening)) {
                while (sendBytes(descriptor, chunk)) {
                }
            }
        });
        EXPECT_EQ(parsed->finish(), flood.finish);
        EXPECT_EQ(parsed->events.size(), flood.starts);
        // A parser that buffered the flood would grow until the peer gave up; staying under 96 MiB
        // shows every flood was cut off at its limit.
        EXPECT_LT(peakMemory() - before, modestGrowth);
    }
}

TEST(INDIParserLimits, BlobTextMayBeLargerThanOtherTextUpToItsOwnLimit) {
    INDILimits limits;
    limits.tokenBytes = 1000;
    limits.blobTextBytes = 5000;
    const auto within = parseFromWriter(
        [](int descriptor) {
            sendBytes(descriptor, "<oneBLOB size='9'>" + std::string(5000, 'A') + "</oneBLOB>");
        },
        limits);
    // Start, one text event and end: 5000 bytes is exactly the BLOB limit and passes, though it is
    // five times the token limit.
    ASSERT_EQ(within->events.size(), 3u);
    // The text event is "text " followed by the 5000 bytes, so it holds 5005 characters.
    EXPECT_EQ(within->events[1].size(), std::string("text ").size() + 5000);

    const auto beyond = parseFromWriter(
        [](int descriptor) {
            sendBytes(descriptor, "<oneBLOB>" + std::string(5001, 'A') + "</oneBLOB>");
        },
        limits);
    // One byte over the BLOB limit ends the parse just as an ordinary token would.
    EXPECT_EQ(beyond->finish(), "xml token too long");

    // Handed on in pieces, the text counts whole.
    constexpr size_t piece = size_t{64} << 10;
    INDILimits pieces;
    pieces.blobTextBytes = piece + piece / 2;
    // 3 × 65,536 bytes against a limit of 98,304: the first 64 KiB piece may go out, but the total
    // handed on must stop within the limit.
    const auto inPieces = parseFromWriter(
        [](int descriptor) {
            sendBytes(descriptor, "<oneBLOB>" + std::string(3 * piece, 'A') + "</oneBLOB>");
        },
        pieces);
    EXPECT_EQ(inPieces->finish(), "xml token too long");
    size_t handed = 0;
    for (const std::string& event : inPieces->events) {
        handed += event.starts_with("text ") ? event.size() - 5 : 0;
    }
    // The count skips the five-character "text " prefix of each event.
    EXPECT_LE(handed, pieces.blobTextBytes);

    // Only the text directly inside oneBLOB has the larger limit.
    const auto elsewhere = parseFromWriter(
        [](int descriptor) {
            // This text follows an empty oneBLOB inside setBLOBVector, so only the 1000-byte token
            // limit applies, and 1001 bytes is too many.
            sendBytes(descriptor,
                      "<setBLOBVector><oneBLOB/>" + std::string(1001, 'A') + "</setBLOBVector>");
        },
        limits);
    EXPECT_EQ(elsewhere->finish(), "xml token too long");
}

TEST(INDIParserLimits, BlobTextIsHandedOnInPiecesThatJoinToTheWholeText) {
    // References and control characters where the pieces meet, and a byte at
    // a time for a while: the pieces never pass 64 KiB and join to the text.
    constexpr size_t piece = size_t{64} << 10;
    // The first reference starts at byte 65,535, across the first 64 KiB boundary; the expected
    // text holds its character as encoded bytes.
    std::string sent = std::string(piece - 1, 'A') + "&#200;";
    std::string expected = std::string(piece - 1, 'A') + "\xc3\x88";
    // Each run ends just before, just after or far past a piece boundary. Its tail holds &amp;,
    // &#66; and control byte 1, which come out as "&", "B" and "?".
    for (size_t length : {piece - 3, piece - 1, piece + 7, size_t{3} * piece}) {
        sent += std::string(length, 'A') + "&amp;&#66;\x01";
        expected += std::string(length, 'A') + "&B?";
    }
    const auto parsed = parseFromWriter([&](int descriptor) {
        sendBytes(descriptor, "<oneBLOB>");
        // The first hundred bytes go one per send, so the parser sees many tiny reads before the
        // rest arrives at once.
        for (size_t index = 0; index < 100; ++index) {
            sendBytes(descriptor, sent.substr(index, 1));
        }
        sendBytes(descriptor, sent.substr(100) + "</oneBLOB>");
    });
    ASSERT_GE(parsed->events.size(), 3u);
    EXPECT_EQ(parsed->events.front(), "start oneBLOB {}");
    EXPECT_EQ(parsed->events.back(), "end oneBLOB");
    std::string joined;
    for (size_t index = 1; index + 1 < parsed->events.size(); ++index) {
        const std::string& event = parsed->events[index];
        ASSERT_TRUE(event.starts_with("text "));
        EXPECT_LE(event.size() - 5, piece);
        joined += event.substr(5);
    }
    // The pieces, laid end to end, must give the decoded text with nothing lost or doubled at
    // their seams.
    EXPECT_EQ(joined, expected);
}

TEST(INDIParserLimits, CDATASectionsInBlobTextAreHandedOnInPiecesWithinTheBlobLimit) {
    constexpr size_t piece = size_t{64} << 10;
    // The section is over three pieces long. Its single "]" and the &amp; inside CDATA stay
    // literal, since only "]]>" ends the section.
    const std::string section = std::string(3 * piece + 5, 'C') + "]&amp;]";
    const auto parsed = parseFromWriter([&](int descriptor) {
        sendBytes(descriptor, "<oneBLOB>AB<![CDATA[" + section + "]]>D</oneBLOB>");
    });
    ASSERT_GE(parsed->events.size(), 3u);
    EXPECT_EQ(parsed->events.back(), "end oneBLOB");
    std::string joined;
    for (size_t index = 1; index + 1 < parsed->events.size(); ++index) {
        const std::string& event = parsed->events[index];
        ASSERT_TRUE(event.starts_with("text "));
        EXPECT_LE(event.size() - 5, piece);
        joined += event.substr(5);
    }
    // Text before and after the section joins it seamlessly, and CDATA content is passed on raw,
    // not decoded.
    EXPECT_EQ(joined, "AB" + section + "D");

    // A section holds to the limit of the text around it, whether it comes
    // whole or in pieces: what was handed on counts.
    struct Case {
        size_t limit;
        size_t section;
    };
    // The first case is one byte over the limit. The second is a section twice the limit, which is
    // cut only after at least one full piece has been handed on.
    for (const Case& c : {Case{5000, 5001}, Case{piece + piece / 2, 3 * piece}}) {
        SCOPED_TRACE("a section of " + std::to_string(c.section) + " bytes within " +
                     std::to_string(c.limit));
        INDILimits limits;
        limits.blobTextBytes = c.limit;
        const auto beyond = parseFromWriter(
            [&](int descriptor) {
                sendBytes(descriptor,
                          "<oneBLOB><![CDATA[" + std::string(c.section, 'A') + "]]></oneBLOB>");
            },
            limits);
        EXPECT_EQ(beyond->finish(), "xml token too long");
        size_t handed = 0;
        for (const std::string& event : beyond->events) {
            if (event.starts_with("text ")) {
                handed += event.size() - 5;
            }
        }
        EXPECT_LE(handed, c.limit);
    }
}

TEST(INDIParserLimits, AttributesOfOneStartTagCountTogether) {
    // Each value is within a token, five of them are not within the tag's budget.
    const std::string value((size_t{1} << 20) - 16, 'v');
    const size_t before = peakMemory();
    // Each send fails once the parser hangs up, so the writer stops well before all 26 attributes
    // of nearly 1 MiB each are sent.
    const auto parsed = parseFromWriter([&](int descriptor) {
        sendBytes(descriptor, "<a");
        for (char name = 'a'; name <= 'z'; ++name) {
            if (!sendBytes(descriptor, std::string(" ") + name + "='" + value + "'")) {
                return;
            }
        }
        sendBytes(descriptor, "/>");
    });
    // The tag's combined budget is exceeded, not the token limit, so the finish is "value too
    // long". No event appears because the start tag never completed.
    EXPECT_EQ(parsed->finish(), "xml value too long");
    EXPECT_TRUE(parsed->events.empty());
    EXPECT_LT(peakMemory() - before, modestGrowth);
}

namespace {

// Assembles each element's text from its runs, as the client and the server
// do, within the parse's value budget.
class AssemblingDelegate final : public RecordingParserDelegate {
  public:
    // A start tag begins a new value, so text is counted per innermost element.
    void parserDidStartElement(std::string_view name, INDIAttributes attributes) override {
        value.clear();
        RecordingParserDelegate::parserDidStartElement(name, std::move(attributes));
    }
    void parserFoundCharacters(std::string_view text) override {
        // The value plus the new run must fit the parser's value budget; otherwise the delegate
        // refuses, which ends the parse after this callback returns.
        if (!indiFits(value.size(), text.size(), limits().valueBytes)) {
            refuse(indiStatusValueTooLong);
            return;
        }
        value += text;
        events.push_back("held " + std::to_string(value.size()));
    }

    std::string value;
};

}  // namespace

// With a budget of 10, the runs "1234", "567", "89" and "0" reach 4, 7, 9 and 10, so a value
// exactly at the budget is accepted.
TEST(INDIParserLimits, ADelegateRefusingAValueEndsTheParseAfterItsCallback) {
    INDILimits limits;
    limits.valueBytes = 10;
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const UniqueDescriptor reading(ends[0]);
    {
        const UniqueDescriptor writing(ends[1]);
        // Runs cut by a comment, a processing instruction and a declaration.
        ASSERT_TRUE(
            sendBytes(writing.get(), "<a>1234<!-- c -->567<?pi?>89<!DOCTYPE d>0<b/>x</a><c/>"));
    }
    const auto delegate = std::make_shared<AssemblingDelegate>();
    INDIParser parser(reading.get(), limits);
    // Nothing is refused, so the parse runs to the closed stream and ends for lack of a document
    // tag.
    EXPECT_EQ(parser.parseWithDelegate(delegate), indiStatusNoDocumentTag);
    EXPECT_EQ(delegate->limits().valueBytes, 10u) << "the parser hands its limits over";
    // The start of b clears the value, so the "x" after </b> counts as 1, and events go on to c.
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"start a {}", "held 4", "held 7", "held 9", "held 10",
                                        "start b {}", "end b", "held 1", "end a", "start c {}",
                                        "end c"}));
    EXPECT_EQ(delegate->finish(), "no document tag found");

    // One byte more than the budget, and the parse ends with the refusal.
    int more[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, more), 0);
    const UniqueDescriptor moreReading(more[0]);
    {
        const UniqueDescriptor writing(more[1]);
        // Here the last run is "01", so 9 plus 2 would reach 11 and the delegate refuses.
        ASSERT_TRUE(sendBytes(writing.get(), "<a>1234<!-- c -->567<?pi?>89<!x>01</a><c/>"));
    }
    const auto refusing = std::make_shared<AssemblingDelegate>();
    EXPECT_EQ(INDIParser(moreReading.get(), limits).parseWithDelegate(refusing),
              indiStatusValueTooLong);
    // No event follows the refusal: the tags after it, including c, are never reported.
    EXPECT_EQ(refusing->events,
              (std::vector<std::string>{"start a {}", "held 4", "held 7", "held 9"}));
    EXPECT_EQ(refusing->finish(), "xml value too long");
    EXPECT_TRUE(indiStatusIsLimit(indiStatusValueTooLong));
    EXPECT_FALSE(indiStatusIsLimit(indiStatusNoDocumentTag));
}

namespace {

// Lets the text of an element go past the limits: from its start tag (element
// "s"), from a run (the run "skip"), or when a run would go beyond its limit.
class SkippingDelegate final : public RecordingParserDelegate {
  public:
    void parserDidStartElement(std::string_view name, INDIAttributes attributes) override {
        RecordingParserDelegate::parserDidStartElement(name, std::move(attributes));
        // Skipping from the start tag drops all of s's own text, while a nested element such as b
        // still reports its text.
        if (name == "s") {
            skipCharacters();
        }
    }
    void parserFoundCharacters(std::string_view text) override {
        RecordingParserDelegate::parserFoundCharacters(text);
        // Skipping starts after the run "skip" itself has been recorded, so only the later text of
        // t goes.
        if (text == "skip") {
            skipCharacters();
        }
    }
    // Called when a run would pass its limit. Without skipCharacters the parse ends with "token
    // too long"; with it, the rest of the element's text is dropped.
    void parserFoundTooManyCharacters(std::string_view element) override {
        events.push_back("too long " + std::string(element));
        if (letGo) {
            skipCharacters();
        }
    }

    bool letGo = true;
};

// Parses xml with a 1000-byte token limit and a 5000-byte BLOB limit. It returns null only when
// the socket pair cannot be made.
std::shared_ptr<SkippingDelegate> parseSkipping(const std::string& xml, bool letGo) {
    INDILimits limits;
    limits.tokenBytes = 1000;
    limits.blobTextBytes = 5000;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return nullptr;
    }
    UniqueDescriptor reading(ends[0]);
    // The writer thread owns the write end, so the stream closes as soon as everything is sent and
    // the parse reaches its end.
    TestThread writer(
        [writing = UniqueDescriptor(ends[1]), &xml] { sendBytes(writing.get(), xml); });
    auto delegate = std::make_shared<SkippingDelegate>();
    delegate->letGo = letGo;
    INDIParser(reading.get(), limits).parseWithDelegate(delegate);
    // A parse that ended early stops the writer here.
    reading.reset();
    // Closing the read end first makes a writer blocked on a full socket fail its send, so the
    // join does not wait forever.
    writer.join("the writer did not end once the parse had");
    return delegate;
}

}  // namespace

TEST(INDIParserLimits, ADelegateMayLetTheRestOfAnElementsTextGoHoweverLong) {
    const std::string huge(size_t{8} << 20, 'A');
    // Past the limit of a oneBLOB's text, in one run and after a run; from the
    // start tag; from a run on. The element's end and what follows are read.
    const auto skipped =
        parseSkipping("<oneBLOB>" + huge + "</oneBLOB><a>x</a>" + "<oneBLOB>ab<!-- c -->" + huge +
                          "</oneBLOB>" + "<s>" + huge + "<!-- c -->" + huge + "<b>y</b>z</s>" +
                          "<t>skip<!-- c -->" + huge + "</t><c/>",
                      true);
    ASSERT_TRUE(skipped);
    // Each 8 MiB run is skipped without text events, and the parse picks up again at the element's
    // end tag. Text cut by a comment in s or t is skipped whole as well.
    EXPECT_EQ(skipped->events, (std::vector<std::string>{"start oneBLOB {}",
                                                         "too long oneBLOB",
                                                         "end oneBLOB",
                                                         "start a {}",
                                                         "text x",
                                                         "end a",
                                                         "start oneBLOB {}",
                                                         "text ab",
                                                         "too long oneBLOB",
                                                         "end oneBLOB",
                                                         "start s {}",
                                                         "start b {}",
                                                         "text y",
                                                         "end b",
                                                         "end s",
                                                         "start t {}",
                                                         "text skip",
                                                         "end t",
                                                         "start c {}",
                                                         "end c"}));
    EXPECT_EQ(skipped->finish(), "no document tag found");

    // Without the delegate's word, a run past its limit ends the parse.
    const auto ended = parseSkipping("<oneBLOB>" + std::string(5001, 'A') + "</oneBLOB>", false);
    ASSERT_TRUE(ended);
    // Without letGo the first run over 5000 bytes ends the parse straight after the notice, so the
    // end tag is never reported.
    EXPECT_EQ(ended->events, (std::vector<std::string>{"start oneBLOB {}", "too long oneBLOB"}));
    EXPECT_EQ(ended->finish(), "xml token too long");
}

namespace {

// compressBound gives the largest size deflate may need, and the buffer is trimmed to the real
// size after level 9 compression.
std::vector<uint8_t> zlibCompressed(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> packed(::compressBound(bytes.size()));
    uLongf packedSize = packed.size();
    EXPECT_EQ(::compress2(packed.data(), &packedSize, bytes.data(), bytes.size(), 9), Z_OK);
    packed.resize(packedSize);
    return packed;
}

}  // namespace

// First in its suite, while the process's peak memory is still low.
TEST(INDIUncompress, ASmallStreamDeclaringALargeSizeCostsOnlyWhatItCanFill) {
    // 1000 equal bytes compress to under 64, yet each call declares the largest BLOB size allowed.
    const std::vector<uint8_t> text(1000, 'x');
    const auto packed = zlibCompressed(text);
    ASSERT_LT(packed.size(), 64u);
    const size_t before = peakMemory();
    // Ten inflations under a huge declared size must not add much memory, so the output buffer
    // grows with the data rather than with the declared size.
    for (int element = 0; element < 10; ++element) {
        EXPECT_EQ(indiUncompress(packed, static_cast<int32_t>(indiBlobByteLimit)), text);
    }
    EXPECT_LT(peakMemory() - before, modestGrowth);

    // Data that inflates as far as deflate can still inflates whole, with its
    // exact size declared.
    const std::vector<uint8_t> zeros(size_t{16} << 20, 0);
    const auto bomb = zlibCompressed(zeros);
    // 16 MiB of zeros shrinks by more than a thousand times, near deflate's greatest ratio.
    EXPECT_GT(zeros.size() / bomb.size(), 1000u);
    // Declared at its exact size, such a stream still inflates to all 16 MiB.
    EXPECT_EQ(indiUncompress(bomb, static_cast<int32_t>(zeros.size())), zeros);
}

TEST(INDIUncompress, InflatesWithinTheDeclaredSizeAndRejectsEverythingElse) {
    std::string original;
    for (int line = 0; line < 2000; ++line) {
        original += "SIMPLE  =                    T / line " + std::to_string(line) + "\n";
    }
    std::vector<uint8_t> packed(::compressBound(original.size()));
    uLongf packedSize = packed.size();
    ASSERT_EQ(::compress(packed.data(), &packedSize,
                         reinterpret_cast<const Bytef*>(original.data()), original.size()),
              Z_OK);
    packed.resize(packedSize);
    const std::vector<uint8_t> expected(original.begin(), original.end());
    const auto size = static_cast<int32_t>(original.size());

    EXPECT_EQ(indiUncompress(packed, size), expected);
    // A declared size larger than the content is accepted; only a smaller one is rejected.
    EXPECT_EQ(indiUncompress(packed, size + 1000), expected) << "room to spare is fine";

    const size_t before = peakMemory();
    struct Rejected {
        const char* name;
        std::vector<uint8_t> data;
        int32_t declared;
    };
    // Every case here returns nothing. They are: content over the declared size, data that is not
    // zlib, a stream missing its last four bytes (its checksum), empty input, a zero or negative
    // size, and a size of about 2 GiB.
    const std::vector<Rejected> rejected = {
        {"declared smaller than the content", packed, size - 1},
        {"not zlib data", expected, size},
        {"cut short", std::vector<uint8_t>(packed.begin(), packed.end() - 4), size},
        {"nothing", {}, size},
        {"a declared size of zero", packed, 0},
        {"a negative declared size", packed, -5},
        {"a declared size of 2 GiB", packed, std::numeric_limits<int32_t>::max()},
    };
    for (const Rejected& each : rejected) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(indiUncompress(each.data, each.declared), std::nullopt);
    }
    // Even the 2 GiB declaration must not cause a buffer of that size to be reserved.
    EXPECT_LT(peakMemory() - before, modestGrowth);
}
