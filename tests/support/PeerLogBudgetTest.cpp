// What the log takes of the lines peers can repeat: each peer within its bytes
// per second, the rest counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/Log.h"
#include "support/PeerLogBudget.h"
#include "support/UniqueDescriptor.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

// The log as a file gets it: while this lives, lines go to stderr as they do
// outside the tests (no capturing sink), and stderr goes to a file.
class LogFile {
  public:
    LogFile()
        : file_(::open(path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)),
          savedStderr_(::fcntl(2, F_DUPFD_CLOEXEC, 3)),
          previousSink_(setLogSink({})) {
        std::fflush(stderr);
        EXPECT_GE(file_.get(), 0);
        EXPECT_GE(savedStderr_.get(), 0);
        EXPECT_EQ(::dup2(file_.get(), 2), 2);
    }
    ~LogFile() {
        std::fflush(stderr);
        ::dup2(savedStderr_.get(), 2);
        setLogSink(std::move(previousSink_));
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    size_t size() const {
        struct stat status {};
        return ::fstat(file_.get(), &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
    }
    std::string content() const {
        std::ifstream in(path(), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Logs the line; the bytes the file got for it.
    size_t write(const std::string& line) {
        const size_t before = size();
        logMessage(line);
        std::fflush(stderr);
        return size() - before;
    }

  private:
    std::filesystem::path path() const { return folder_ / "log"; }

    TemporaryDirectory folder_;
    UniqueDescriptor file_;
    UniqueDescriptor savedStderr_;
    LogSink previousSink_;
};

using namespace std::chrono_literals;

const std::string kCountPrefix = "Chatty: ... and ";

// The number a count line of the peer carries; nothing for other lines.
std::optional<size_t> countIn(const std::string& line, const std::string& prefix) {
    if (!line.starts_with(prefix) || !line.ends_with(" more like it")) {
        return std::nullopt;
    }
    return std::stoul(line.substr(prefix.size()));
}

// The lines written for one peer to the log file, with the bytes the file got
// in each second from the start.
struct Written {
    Written(Clock::TimePoint start, LogFile& file) : start(start), file(file) {}

    void add(Clock::TimePoint when, const std::vector<std::string>& written) {
        for (const std::string& line : written) {
            lines.push_back(line);
            perSecond[(when - start) / PeerLogBudget::period] += file.write(line);
        }
    }

    Clock::TimePoint start;
    LogFile& file;
    std::vector<std::string> lines;
    std::map<int64_t, size_t> perSecond;
};

}  // namespace

// Each line costs the file more than its text: its time stamp and line end.
TEST(Log, EachLineReachesTheFileAfterItsTimeStampWithItsLineEnd) {
    LogFile file;
    EXPECT_EQ(file.write("Camera connected"), 42u);
    EXPECT_EQ(file.write(""), 26u);
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
    EXPECT_TRUE(
        std::regex_match(file.content(), std::regex(stamp + "Camera connected\n" + stamp + "\n")))
        << file.content();
    // What a budget of the log counts for a line is what the file gets.
    EXPECT_EQ(loggedBytes("Camera connected"), 42u);
    EXPECT_EQ(loggedBytes(""), 26u);
}

// Counted as the log file gets the lines, time stamps and line ends included.
TEST(PeerLogBudget, AFloodKeepsToTheBudgetEverySecondAndCountsWhatItHoldsBack) {
    LogFile file;
    PeerLogBudget budget;
    const Clock::TimePoint start{};
    const std::string padding(90, 'x');
    Written chatty(start, file), quiet(start, file);
    // Five seconds of a line every millisecond from one peer, and a line every
    // half second from another.
    const int offered = 5000;
    for (int step = 0; step < offered; ++step) {
        const Clock::TimePoint now = start + step * 1ms;
        chatty.add(now, budget.offer("Chatty", padding + " " + std::to_string(step), now));
        if (step % 500 == 0) {
            quiet.add(now, budget.offer("Quiet", "Quiet line " + std::to_string(step), now));
        }
    }
    // The last count is written when the last second is over.
    const std::optional<Clock::TimePoint> due = budget.nextSummary();
    ASSERT_EQ(due, start + 5s);
    EXPECT_TRUE(budget.flush(*due - 1ns).empty());
    chatty.add(*due, budget.flush(*due));
    EXPECT_EQ(budget.heldBack(), 0u);
    EXPECT_FALSE(budget.nextSummary());

    ASSERT_EQ(chatty.perSecond.size(), 6u);
    // A peer's budget: 8 KiB of the log file a second.
    for (const auto& [second, bytes] : chatty.perSecond) {
        EXPECT_LE(bytes, 8u * 1024) << "second " << second;
    }
    // Every line is written or counted, one count a second, and the flood was
    // mostly counted.
    size_t lines = 0, counted = 0, countLines = 0;
    for (const std::string& line : chatty.lines) {
        if (const auto count = countIn(line, kCountPrefix)) {
            counted += *count;
            ++countLines;
        } else {
            ++lines;
        }
    }
    EXPECT_EQ(lines + counted, size_t{offered});
    EXPECT_EQ(countLines, 5u);
    EXPECT_GT(counted, size_t{offered} * 9 / 10);
    // The other peer's lines were all written, in spite of the flood.
    EXPECT_EQ(quiet.lines.size(), 10u);
}

TEST(PeerLogBudget, TheCountComesFirstInTheNextSecond) {
    PeerLogBudget budget;
    // Two fit in a second with their time stamps, a third does not.
    const std::string line(4000, 'x');
    const Clock::TimePoint start{};
    EXPECT_EQ(budget.offer("Peer", line, start).size(), 1u);
    EXPECT_EQ(budget.offer("Peer", line, start + 10ms).size(), 1u);
    EXPECT_TRUE(budget.offer("Peer", line, start + 999ms).empty());
    const auto written = budget.offer("Peer", line, start + 1s);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], "Peer: ... and 1 more like it");
    EXPECT_EQ(written[1], line);
}

TEST(PeerLogBudget, LongLinesAreWrittenWholeUpToTheLongestLineThenCut) {
    struct Case {
        std::string line;
        bool whole;
    };
    // A three-byte character repeated: a cut that fell inside one would show.
    std::string euros;
    for (int index = 0; index < 3000; ++index) {
        euros += "\u20ac";
    }
    const Case cases[] = {
        {std::string(4000, 'm'), true},
        {std::string(PeerLogBudget::longestLine, 'm'), true},
        {std::string(PeerLogBudget::longestLine + 1, 'm'), false},
        {euros, false},
    };
    for (const Case& c : cases) {
        PeerLogBudget budget;
        const auto written = budget.offer("Peer", c.line, Clock::TimePoint{});
        ASSERT_EQ(written.size(), 1u);
        const std::string& line = written.front();
        if (c.whole) {
            EXPECT_EQ(line, c.line);
            continue;
        }
        EXPECT_LE(line.size(), PeerLogBudget::longestLine);
        const size_t note = line.find(" [... ");
        ASSERT_NE(note, std::string::npos) << line.substr(line.size() - 40);
        EXPECT_EQ(c.line.compare(0, note, line, 0, note), 0);
        EXPECT_EQ(note % (c.line == euros ? 3 : 1), 0u);
        EXPECT_EQ(line.substr(note),
                  " [... " + std::to_string(c.line.size() - note) + " bytes not logged]");
    }
}
