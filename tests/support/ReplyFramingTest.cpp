#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/LXStream.h"
#include "support/Log.h"
#include "support/NexStarStream.h"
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
