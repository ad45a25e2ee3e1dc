/*
 * Checks how INDIFrameHeader reads FITS header cards, in two table-driven tests: fromCards turns a
 * card list into began (DATE-OBS as microseconds since 1970 UTC, or nullopt) and seconds (EXPTIME,
 * or nullopt). Each row pairs the card text with the value expected, and every malformed or
 * ambiguous card must give nullopt rather than a guess.
 */
#include "indi/devices/INDIFrameHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/indi/devices/DateObs.h"

namespace {

// A header card as the FITS library hands it out: the keyword padded to 8
// columns, then the rest as given.
std::string card(const std::string& keyword, const std::string& rest) {
    std::string text = keyword;
    // resize both pads and cuts, so a keyword longer than 8 columns would lose its tail; the
    // "longer keyword alike" case therefore writes its card by hand. Example: card("DATE", "= x")
    // gives "DATE    = x".
    text.resize(8, ' ');
    return text + rest;
}

// The worked rows show the rules: the fraction is cut, not rounded (.1234567 gives 123456 µs, and
// 5000 nines give 999999 without carrying into the next second), and second 60 rolls over
// (2024-02-29T23:59:60 equals 2024-03-01T00:00:00, 1709251200 s). A DATE-OBS card given twice
// gives nothing rather than either value.
TEST(INDIFrameHeader, TakesDateObsOnlyInTheStandardsFormWithATime) {
    const struct {
        const char* what;
        std::vector<std::string> cards;
        // nullopt marks a header the parser must reject.
        std::optional<int64_t> began;
    } cases[] = {
        {"as drivers write it",
         {card("DATE-OBS", "= '2026-12-17T13:06:07.409' / UTC start date of observation")},
         1797512767409000},
        {"whole seconds, blanks inside the quotes",
         {card("DATE-OBS", "= '1970-01-01T00:00:00   '")},
         0},
        {"the fraction read to the microsecond",
         {card("DATE-OBS", "= '2026-12-17T13:06:07.1234567'")},
         1797512767123456},
        {"a leap day and a leap second",
         {card("DATE-OBS", "= '2024-02-29T23:59:60'")},
         1709251200000000},
        {"among other cards, with the value further right",
         {card("EXPOSURE", "= 2.0"), card("DATE-OBS", "=      '2026-12-17T13:06:07.409'"),
          card("DATE", "= '2026-12-17T13:06:09'")},
         1797512767409000},
        {"none", {card("DATE", "= '2026-12-17T13:06:09'")}, std::nullopt},
        {"a date alone", {card("DATE-OBS", "= '2026-12-17'")}, std::nullopt},
        {"no leap day that year", {card("DATE-OBS", "= '2026-02-29T00:00:00'")}, std::nullopt},
        {"month 13", {card("DATE-OBS", "= '2026-13-01T00:00:00'")}, std::nullopt},
        {"hour 24", {card("DATE-OBS", "= '2026-12-17T24:00:00'")}, std::nullopt},
        {"minute 60", {card("DATE-OBS", "= '2026-12-17T13:60:00'")}, std::nullopt},
        {"second 61", {card("DATE-OBS", "= '2026-12-17T13:06:61'")}, std::nullopt},
        {"a blank for the T", {card("DATE-OBS", "= '2026-12-17 13:06:07'")}, std::nullopt},
        {"a zone", {card("DATE-OBS", "= '2026-12-17T13:06:07.409Z'")}, std::nullopt},
        {"a point without digits", {card("DATE-OBS", "= '2026-12-17T13:06:07.'")}, std::nullopt},
        {"a letter in the year", {card("DATE-OBS", "= '2O26-12-17T13:06:07'")}, std::nullopt},
        {"a sign in the day", {card("DATE-OBS", "= '2026-12-+7T13:06:07'")}, std::nullopt},
        {"a blank before it in the quotes",
         {card("DATE-OBS", "= ' 2026-12-17T13:06:07'")},
         std::nullopt},
        {"no quotes", {card("DATE-OBS", "= 2026-12-17T13:06:07")}, std::nullopt},
        {"no closing quote", {card("DATE-OBS", "= '2026-12-17T13:06:07")}, std::nullopt},
        {"a doubled quote", {card("DATE-OBS", "= '2026-12-17T13:06:07'''")}, std::nullopt},
        {"more than a comment after it",
         {card("DATE-OBS", "= '2026-12-17T13:06:07' x")},
         std::nullopt},
        {"an empty string", {card("DATE-OBS", "= ''")}, std::nullopt},
        {"no value indicator", {card("DATE-OBS", "'2026-12-17T13:06:07'")}, std::nullopt},
        {"a card cut short", {"DATE-OBS="}, std::nullopt},
        {"twice",
         {card("DATE-OBS", "= '2026-12-17T13:06:07'"), card("DATE-OBS", "= '2026-12-17T13:06:08'")},
         std::nullopt},
        {"a longer keyword alike", {"DATE-OBSX= '2026-12-17T13:06:07'"}, std::nullopt},
        {"a very long value",
         {card("DATE-OBS", "= '2026-12-17T13:06:07." + std::string(5000, '9') + "'")},
         1797512767999999},
    };
    for (const auto& [what, cards, began] : cases) {
        // Names the failing row in the gtest output, since the loop body is shared by every case.
        SCOPED_TRACE(what);
        EXPECT_EQ(INDIFrameHeader::fromCards(cards).began, began);
    }
    // The test's own DATE-OBS text reads back.
    EXPECT_EQ(INDIFrameHeader::parseDateTime(dateObsText(1797512767409000)), 1797512767409000);
}

// EXPTIME accepts an optional sign, a leading or trailing point, and an exponent marked E or D
// (1.5D-1 is 0.15). It rejects negatives, quoted strings, two values, a bare exponent, values
// beyond a double's range (1e400), NaN, a lone point, and a card without "=" or without a value.
// Zero counts as valid.
TEST(INDIFrameHeader, TakesExptimeOnlyAsARealOfAtLeastZero) {
    const struct {
        const char* rest;
        std::optional<double> seconds;
    } cases[] = {
        {"=                  0.2 / Total Exposure Time (s)", 0.2},
        {"= 2", 2},
        {"= +3.", 3},
        {"= .5", 0.5},
        {"= 1.5E-1", 0.15},
        {"= 1.5D-1", 0.15},
        {"= 0", 0},
        {"= -1", std::nullopt},
        {"= '0.2'", std::nullopt},
        {"= 0.2 0.3", std::nullopt},
        {"= 1.5E", std::nullopt},
        {"= 1e400", std::nullopt},
        {"= NaN", std::nullopt},
        {"= .", std::nullopt},
        {"=", std::nullopt},
        {"0.2", std::nullopt},
    };
    for (const auto& [rest, seconds] : cases) {
        SCOPED_TRACE(rest);
        // Only an EXPTIME card is given, so this checks seconds alone, whatever began becomes.
        EXPECT_EQ(INDIFrameHeader::fromCards({card("EXPTIME", rest)}).seconds, seconds);
    }
}

}  // namespace
