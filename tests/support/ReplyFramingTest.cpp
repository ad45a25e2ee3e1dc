#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/LXStream.h"
#include "support/Log.h"
#include "support/NexStarStream.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

struct Reader {
    const char* name;
    std::function<std::string(const std::string& devicePath)> exchange;
};

const std::vector<Reader>& terminatedReaders() {
    static const std::vector<Reader> readers = {
        {"LXStream command",
         [](const std::string& path) { return LXStream::initWithTTY(path)->command(":GR#"); }},
        {"LXStream flush",
         [](const std::string& path) { return LXStream::initWithTTY(path)->flush(50000); }},
        // No time for a byte: what is already there is taken, as when the thread
        // gets to look only after a byte's time.
        {"LXStream flush of what waits",
         [](const std::string& path) { return LXStream::initWithTTY(path)->flush(0); }},
        {"NexStarStream command",
         [](const std::string& path) { return NexStarStream::initWithTTY(path)->command("E"); }},
        {"NexStarStream commandBytes",
         [](const std::string& path) {
             return NexStarStream::initWithTTY(path)->commandBytes({80, 4, 16});
         }},
        {"NexStarStream flush",
         [](const std::string& path) { return NexStarStream::initWithTTY(path)->flush(); }},
    };
    return readers;
}

}  // namespace

TEST(ReplyFraming, RepliesEndAtTheTerminatorWithHighBytesAsSeparatorsAndAtMost1023Bytes) {
    TestEnvironment environment;
    environment.settings().setInteger("serialTimeout", 1);
    const std::string longest(1023, 'x');
    std::string highBytes;  // 0x80 ... 0xFF
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        highBytes.push_back(static_cast<char>(byte));
    }
    struct Case {
        std::string sent;
        std::string reply;
    };
    const Case cases[] = {
        {"12:34:56#", "12:34:56"},
        {"+45\xDF"
         "30:00#",
         "+45:30:00"},
        {"#", ""},
        {"\xA3#", ":"},
        {highBytes + "#", std::string(highBytes.size(), ':')},
        {"\x7F#", "\x7F"},
        {std::string("ab\0cd#", 6), "ab"},
        {longest + "#", longest},
        {longest + "y#", ""},
    };
    const LogCapture log;
    for (const Reader& reader : terminatedReaders()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(reader.name) + " given " + c.sent.substr(0, 20));
            PseudoTerminal terminal;
            ASSERT_TRUE(terminal.sendAhead(c.sent));
            EXPECT_EQ(reader.exchange(terminal.devicePath()), c.reply);
        }
    }
}

TEST(ReplyFraming, RawRepliesKeepEveryByteValueWithTheSameLimit) {
    TestEnvironment environment;
    environment.settings().setInteger("serialTimeout", 1);
    const std::string longest(1023, '\x90');
    struct Case {
        std::string sent;
        std::vector<uint8_t> reply;
    };
    const Case cases[] = {
        {std::string("\x12\xDF\x80\x00#", 5), {0x12, 0xDF, 0x80, 0x00}},
        {"#", {}},
        {longest + "#", std::vector<uint8_t>(1023, 0x90)},
        {longest + "\x01#", {}},
    };
    const LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.size());
        PseudoTerminal terminal;
        ASSERT_TRUE(terminal.sendAhead(c.sent));
        EXPECT_EQ(NexStarStream::initWithTTY(terminal.devicePath())->commandASCII("e"), c.reply);
    }
}

TEST(ReplyFraming, SilenceGivesTheEmptyReplyAfterTheSerialTimeout) {
    TestEnvironment environment;
    environment.settings().setInteger("serialTimeout", 1);
    PseudoTerminal terminal;
    const auto lx = LXStream::initWithTTY(terminal.devicePath());
    const auto nexStar = NexStarStream::initWithTTY(terminal.devicePath());
    ASSERT_TRUE(lx && nexStar);
    LogCapture log;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lx->command(":GR#"), "");
    EXPECT_EQ(lx->command1("\x06"), "");
    EXPECT_EQ(nexStar->command("E"), "");
    EXPECT_TRUE(nexStar->commandASCII("e").empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3990));

    EXPECT_EQ(terminal.receive(7),
              ":GR#\x06"
              "Ee");
    EXPECT_FALSE(log.contains("NX:"));
}

// A reply that breaks off (the line ends after part of it) is no reply at all.
TEST(ReplyFraming, AReplyCutOffInTheMiddleIsNoReply) {
    TestEnvironment environment;
    environment.settings().setInteger("serialTimeout", 1);
    const LogCapture log;
    struct Exchange {
        const char* name;
        std::function<bool(int port)> noReply;
    };
    const auto lx = [](auto ask) {
        return [ask](int port) { return ask(*LXStream::initWithHost("127.0.0.1", port)); };
    };
    const auto nexStar = [](auto ask) {
        return [ask](int port) { return ask(*NexStarStream::initWithHost("127.0.0.1", port)); };
    };
    const Exchange exchanges[] = {
        {"LXStream command", lx([](LXStream& s) { return s.command(":GR#").empty(); })},
        {"LXStream flush", lx([](LXStream& s) { return s.flush(1000000).empty(); })},
        {"NexStarStream command", nexStar([](NexStarStream& s) { return s.command("E").empty(); })},
        {"NexStarStream commandBytes", nexStar([](NexStarStream& s) {
             return s.commandBytes({80, 4}).empty();
         })},
        {"NexStarStream commandASCII",
         nexStar([](NexStarStream& s) { return s.commandASCII("V").empty(); })},
        {"NexStarStream flush", nexStar([](NexStarStream& s) { return s.flush().empty(); })},
    };
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.name);
        // The controller sends part of a reply and ends the connection.
        LoopbackPeer peer([](PeerConnection& peer) { peer.send("12:3"); });
        EXPECT_TRUE(exchange.noReply(peer.port()));
    }
}

// A controller that keeps sending without ever ending its reply holds the
// caller until the reply's own deadline, the serial time-out counted on the
// clock from the start of the reply: not for 1024 bytes of waits.
TEST(ReplyFraming, EachReplyHasOneDeadline) {
    TestEnvironment environment;
    environment.settings().setInteger("serialTimeout", 1);
    const LogCapture log;
    struct Exchange {
        const char* name;
        std::function<std::string(PXStream&)> run;
    };
    const Exchange exchanges[] = {
        {"LXStream command", [](PXStream& s) { return static_cast<LXStream&>(s).command(":GR#"); }},
        {"LXStream flush", [](PXStream& s) { return static_cast<LXStream&>(s).flush(50000); }},
        {"NexStarStream command",
         [](PXStream& s) { return static_cast<NexStarStream&>(s).command("E"); }},
    };
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.name);
        LoopbackPeer peer([](PeerConnection& peer) {
            peer.trickle(std::string(10000, 'x'), std::chrono::milliseconds(100));
        });
        std::unique_ptr<PXStream> stream;
        if (std::string(exchange.name).starts_with("LX")) {
            stream = LXStream::initWithHost("127.0.0.1", peer.port());
        } else {
            stream = NexStarStream::initWithHost("127.0.0.1", peer.port());
        }
        ASSERT_TRUE(stream);
        auto reply = std::async(std::launch::async, [&] { return exchange.run(*stream); });
        // The clock moves on a second at a time until the reply ends; the trickle
        // alone would take over 100 s to fill the buffer.
        bool ended = false;
        for (int second = 0; second < 300 && !ended; ++second) {
            environment.clock().advance(std::chrono::seconds(1));
            ended = reply.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
        }
        EXPECT_TRUE(ended) << "the reply went on past its deadline";
        // A shut-down stream ends the exchange, so that the test fails instead of hanging.
        EXPECT_EQ(valueOf(
                      reply, [&] { stream->shutdown(); },
                      "the exchange did not end when its stream was shut down"),
                  "");
    }
}

// An interrupted stream ends the wait under way at once and every later exchange
// fails at once, without writing.
TEST(ReplyFraming, AnInterruptEndsTheWaitUnderWayAndEveryLaterExchange) {
    TestEnvironment environment;
    environment.settings().setInteger("serialTimeout", 600);
    const LogCapture log;
    PseudoTerminal terminal;
    const auto lx = LXStream::initWithTTY(terminal.devicePath());
    const auto nexStar = NexStarStream::initWithTTY(terminal.devicePath());
    ASSERT_TRUE(lx && nexStar);

    auto reply = std::async(std::launch::async, [&] { return nexStar->command("E"); });
    EXPECT_EQ(terminal.receive(1), "E");
    nexStar->interrupt();
    // The limit is a safety net only: the reply's own time-out is ten minutes. A
    // hang-up ends the exchange, so that the test fails instead of hanging.
    EXPECT_EQ(valueOf(
                  reply, [&] { terminal.hangUp(); }, "the interrupt did not end the wait"),
              "");
    EXPECT_TRUE(nexStar->interrupted());
    EXPECT_TRUE(nexStar->commandASCII("V").empty());
    EXPECT_EQ(nexStar->commandBytes({80, 4}), "");

    lx->interrupt();
    EXPECT_EQ(lx->command(":GR#"), "");
    EXPECT_EQ(lx->command1("\x06"), "");
    EXPECT_EQ(lx->flush(50000), "");
    EXPECT_FALSE(lx->write(":Q#"));
    EXPECT_EQ(terminal.receive(1, std::chrono::milliseconds(100)), "") << "nothing written";
    // A plain stream ignores it.
    PXStream plain;
    plain.interrupt();
    EXPECT_FALSE(plain.interrupted());
}
