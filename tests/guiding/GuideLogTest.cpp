// The CSV guide log's text and its file.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "guiding/VPGuideLog.h"
#include "guiding/VPGuideLogFormat.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

// mktime reads the fields as local time; tm_year counts from 1900 and tm_mon from 0 (2016, 5 gives
// 116, 4), and tm_isdst = -1 lets it decide on daylight saving, so the time point keeps these
// wall-clock fields in any season.
std::chrono::system_clock::time_point localMoment(int year, int month, int day, int hour,
                                                  int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Reads the whole file through its buffer, so a test compares its exact text, line ends included.
std::string contents(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

}  // namespace

TEST(GuideLogFormat, HeaderUsesTheListSeparator) {
    EXPECT_EQ(guideLogHeader(","),
              "Timestamp,X Dif,Y Dif,RA Dif,Dec Dif,Ra Correction,Dec Correction\n");
    EXPECT_EQ(guideLogHeader(";"),
              "Timestamp;X Dif;Y Dif;RA Dif;Dec Dif;Ra Correction;Dec Correction\n");
}

TEST(GuideLogFormat, NumbersHaveFiveFractionDigitsAtMostAndNoGrouping) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* separator;
        const char* text;
    };
    // Five fraction digits round 0.1234567 up to 0.12346, and -0.000001 rounds to 0 with no minus
    // sign; the decimal separator is the one passed, and both NaN and infinity are written as NaN.
    for (const Case& c : {
             Case{0.1234567, ".", "0.12346"},
             Case{-0.12345, ",", "-0,12345"},
             Case{0, ".", "0"},
             Case{2, ",", "2"},
             Case{-0.000001, ".", "0"},
             Case{1234.5, ".", "1234.5"},  // no "1,234.5": the comma separates fields
             Case{-1234567.25, ",", "-1234567,25"},
             Case{nan, ".", "NaN"},
             Case{inf, ".", "NaN"},
         }) {
        EXPECT_EQ(guideLogNumber(c.value, c.separator), c.text) << c.value;
    }
}

TEST(GuideLogFormat, ALineHasSevenFields) {
    // The first four values fill X Dif, Y Dif, RA Dif and Dec Dif, and the pulse fills the two
    // correction fields.
    const VPGuidingCorrection correction{0.5, -1.25, 0.7, 0, {0.35, -0.1}};
    EXPECT_EQ(guideLogLine("2016-05-01 21:03:07.250", correction, ",", "."),
              "2016-05-01 21:03:07.250,0.5,-1.25,0.7,0,0.35,-0.1\n");
    // The timestamp is copied as given; the separators passed set both the field separator and the
    // decimal mark.
    EXPECT_EQ(guideLogLine("2016-05-01 21:03:07,250", correction, ";", ","),
              "2016-05-01 21:03:07,250;0,5;-1,25;0,7;0;0,35;-0,1\n");
}

TEST(GuideLog, LogsOfOneSecondEachGetAFileOfTheirOwn) {
    TemporaryDirectory folder;
    const auto moment = localMoment(2016, 5, 1, 21, 3, 7);
    EXPECT_EQ(guideLogFileName(moment, 0), "20160501_210307.csv");
    EXPECT_EQ(guideLogFileName(moment, 2), "20160501_210307-2.csv");

    std::string error;
    const auto first = VPGuideLog::create(folder.path(), moment, error);
    // A second log created in the same second does not reuse the first name but gets the "-1"
    // suffix, as guideLogFileName gives for a count of 1.
    const auto second = VPGuideLog::create(folder.path(), moment, error);
    ASSERT_TRUE(first && second) << error;
    EXPECT_EQ(first->path(), folder / "20160501_210307.csv");
    EXPECT_EQ(second->path(), folder / "20160501_210307-1.csv");
    EXPECT_TRUE(first->write("first\n", error));
    EXPECT_TRUE(second->write("second\n", error));
    // Written through at once: readable before the log is closed.
    EXPECT_EQ(contents(first->path()), "first\n");
    EXPECT_EQ(contents(second->path()), "second\n");
}

TEST(GuideLog, FailuresAreReported) {
    TemporaryDirectory folder;
    // A plain file where the folder should be makes create fail and fill in the error.
    std::ofstream(folder / "file") << "not a folder";
    std::string error;
    EXPECT_FALSE(VPGuideLog::create(folder / "file", std::chrono::system_clock::now(), error));
    EXPECT_FALSE(error.empty());

    // A full disk.
    VPGuideLog full(UniqueDescriptor(::open("/dev/full", O_WRONLY | O_CLOEXEC)), "/dev/full");
    // Clearing the message from the failed create ensures the check below sees one written by
    // write itself, which fails because every write to /dev/full runs out of space.
    error.clear();
    EXPECT_FALSE(full.write("Timestamp\n", error));
    EXPECT_FALSE(error.empty());
}
