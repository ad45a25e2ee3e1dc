/*
 * Reads a camera frame's FITS header cards into when its exposure began (DATE-OBS) and how long it
 * was asked to run (EXPTIME). fromCards finds each keyword's single card with a value indicator
 * (onlyValue), then parses the value strictly: a quoted date-time through stringValue and
 * parseDateTime, or a real through realValue. Any failure at any step leaves that field unknown
 * rather than raising an error. parseDateTime turns a calendar date and time into microseconds
 * from 1970 with daysSinceEpoch.
 */
#include "indi/devices/INDIFrameHeader.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace {

// The value of the only card of the keyword that has a value indicator, from
// column 11 on; none when there is no such card, or more than one.
std::optional<std::string_view> onlyValue(const std::vector<std::string>& cards,
                                          std::string_view keyword) {
    std::optional<std::string_view> found;
    for (const std::string& card : cards) {
        const std::string_view text(card);
        // Ten characters at least, so that columns 9 and 10 exist for the value-indicator check
        // below.
        if (text.size() < 10 || !text.starts_with(keyword)) {
            continue;
        }
        // The keyword must be padded with blanks to 8 columns. For "DATE-OBS" this is empty;
        // "EXPTIMEX= 1" leaves "X" and is skipped.
        const std::string_view rest = text.substr(keyword.size(), 8 - keyword.size());
        if (rest.find_first_not_of(' ') != std::string_view::npos) {
            continue;  // a longer keyword that begins alike
        }
        // A card of the keyword that lacks "= " also makes the value unknown, not only a second
        // card.
        if (text.substr(8, 2) != "= " || found) {
            return std::nullopt;
        }
        found = text.substr(10);
    }
    return found;
}

bool isBlank(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

// What may follow a value: blanks, then nothing or a comment.
bool endsValue(std::string_view rest) {
    const auto next = rest.find_first_not_of(' ');
    return next == std::string_view::npos || rest[next] == '/';
}

// A quoted string value's content without its trailing blanks.
std::optional<std::string_view> stringValue(std::string_view value) {
    const auto open = value.find_first_not_of(' ');
    if (open == std::string_view::npos || value[open] != '\'') {
        return std::nullopt;
    }
    const auto close = value.find('\'', open + 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    // A doubled quote stands for a quote in the text: no date has one.
    if (close + 1 < value.size() && value[close + 1] == '\'') {
        return std::nullopt;
    }
    if (!endsValue(value.substr(close + 1))) {
        return std::nullopt;
    }
    std::string_view content = value.substr(open + 1, close - open - 1);
    const auto last = content.find_last_not_of(' ');
    // Content of all blanks gives an empty view, which fromCards then rejects as blank.
    return last == std::string_view::npos ? std::string_view() : content.substr(0, last + 1);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digits at `at` of that count as a number; none when any is no digit.
std::optional<int> digits(std::string_view text, size_t at, size_t count) {
    // The caller must make sure at + count is within the text; parseDateTime checks the length
    // first.
    int value = 0;
    for (size_t index = at; index < at + count; ++index) {
        if (!isDigit(text[index])) {
            return std::nullopt;
        }
        value = value * 10 + (text[index] - '0');
    }
    return value;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12. parseDateTime tests that range before it calls this, through the
    // short-circuit of ||.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
int64_t daysSinceEpoch(int year, int month, int day) {
    // The year is taken to start in March, so a leap day falls last. For 1970-01-01: y=1969,
    // era=4, yearOfEra=369, dayOfYear=306, dayOfEra=135080, and 4*146097+135080-719468 = 0.
    const int64_t y = month <= 2 ? year - 1 : year;
    // Rounds toward minus infinity for years before 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// A real in the standard's forms; none for anything else.
std::optional<double> realValue(std::string_view value) {
    const auto begin = value.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        return std::nullopt;
    }
    auto end = value.find_first_of(" /", begin);
    if (end == std::string_view::npos) {
        end = value.size();
    }
    if (!endsValue(value.substr(end))) {
        return std::nullopt;
    }
    std::string token(value.substr(begin, end - begin));
    // std::from_chars does not accept a leading '+'.
    if (token.starts_with('+')) {
        token.erase(0, 1);
    }
    // Digits before or after the point, an exponent with digits.
    size_t at = token.starts_with('-') ? 1 : 0;
    size_t mantissaDigits = 0;
    while (at < token.size() && isDigit(token[at])) {
        ++at;
        ++mantissaDigits;
    }
    if (at < token.size() && token[at] == '.') {
        ++at;
        while (at < token.size() && isDigit(token[at])) {
            ++at;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0) {
        return std::nullopt;
    }
    if (at < token.size() &&
        (token[at] == 'E' || token[at] == 'e' || token[at] == 'D' || token[at] == 'd')) {
        // std::from_chars knows only 'e' or 'E' as the exponent mark, so a FITS 'D' is rewritten.
        token[at] = 'E';
        ++at;
        if (at < token.size() && (token[at] == '+' || token[at] == '-')) {
            ++at;
        }
        const size_t exponent = at;
        while (at < token.size() && isDigit(token[at])) {
            ++at;
        }
        if (at == exponent) {
            return std::nullopt;
        }
    }
    if (at != token.size()) {
        return std::nullopt;
    }
    double parsed = 0;
    const auto [last, error] = std::from_chars(token.data(), token.data() + token.size(), parsed);
    // An out-of-range value makes std::from_chars report an error; the isfinite check also rejects
    // any parse that is not finite.
    if (error != std::errc() || last != token.data() + token.size() || !std::isfinite(parsed)) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

std::optional<int64_t> INDIFrameHeader::parseDateTime(std::string_view text) {
    // YYYY-MM-DDThh:mm:ss
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
        *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 60) {
        return std::nullopt;
    }
    int64_t micros = 0;
    if (text.size() > 19) {
        if (text[19] != '.' || text.size() == 20) {
            return std::nullopt;
        }
        // Each fraction digit counts a tenth of the one before it. ".25" gives 200000+50000;
        // digits past the sixth meet a scale of 0, so they are dropped rather than rounded.
        int64_t scale = 100000;
        for (size_t at = 20; at < text.size(); ++at) {
            if (!isDigit(text[at])) {
                return std::nullopt;
            }
            micros += (text[at] - '0') * scale;
            scale /= 10;
        }
    }
    const int64_t seconds =
        daysSinceEpoch(*year, *month, *day) * 86400 + *hour * 3600LL + *minute * 60LL + *second;
    return seconds * 1000000 + micros;
}

INDIFrameHeader INDIFrameHeader::fromCards(const std::vector<std::string>& cards) {
    INDIFrameHeader header;
    if (const auto value = onlyValue(cards, "DATE-OBS")) {
        // A quoted value of only blanks leaves the start unknown.
        if (const auto text = stringValue(*value); text && !isBlank(*text)) {
            header.began = parseDateTime(*text);
        }
    }
    if (const auto value = onlyValue(cards, "EXPTIME")) {
        // A negative exposure time leaves the time unknown; 0 is kept.
        if (const auto seconds = realValue(*value); seconds && *seconds >= 0) {
            header.seconds = *seconds;
        }
    }
    return header;
}
