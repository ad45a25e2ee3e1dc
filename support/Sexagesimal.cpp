#include "support/Sexagesimal.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "support/NumberText.h"
#include "support/StringFormat.h"

namespace {

struct Fields {
    long long whole = 0;
    int minutes = 0;
    double seconds = 0;
};

// Splits a magnitude into whole part, whole minutes and seconds, rounding the
// seconds at `decimals` places (none when negative) and carrying a rounded 60.
Fields split(double magnitude, int decimals) {
    Fields fields;
    const double whole = std::floor(magnitude);
    const double minutesWithFraction = (magnitude - whole) * 60;
    const double minutes = std::floor(minutesWithFraction);
    fields.whole = static_cast<long long>(whole);
    fields.minutes = static_cast<int>(minutes);
    fields.seconds = (minutesWithFraction - minutes) * 60;
    if (decimals >= 0) {
        const double scale = std::pow(10.0, decimals);
        fields.seconds = std::round(fields.seconds * scale) / scale;
        if (fields.seconds >= 60) {
            fields.seconds = 0;
            ++fields.minutes;
        }
    }
    if (fields.minutes >= 60) {
        fields.minutes -= 60;
        ++fields.whole;
    }
    return fields;
}

struct Conversion {
    char type;
    int precision;  // -1 when the conversion gives none
};

// Field widths and precisions beyond this are refused: no mount command needs
// more, and a width taken from a format could otherwise ask for a string of any size.
constexpr int kMaxFieldDigits = 20;

// Reads the digits at `at` as a number; false when it exceeds kMaxFieldDigits.
bool boundedNumber(const char*& at, int& value) {
    value = 0;
    while (*at >= '0' && *at <= '9') {
        value = value * 10 + (*at - '0');
        if (value > kMaxFieldDigits) {
            return false;
        }
        ++at;
    }
    return true;
}

// The conversions of a printf format, or nothing when it holds anything but
// plain d and f conversions with flags, width and precision.
std::optional<std::vector<Conversion>> conversionsOf(const char* format) {
    std::vector<Conversion> conversions;
    for (const char* at = format; *at; ++at) {
        if (*at != '%') {
            continue;
        }
        ++at;
        if (*at == '%') {
            continue;
        }
        while (*at == '-' || *at == '+' || *at == ' ' || *at == '#' || *at == '0') {
            ++at;
        }
        int width = 0;
        if (!boundedNumber(at, width)) {
            return std::nullopt;
        }
        int precision = -1;
        if (*at == '.') {
            ++at;
            if (!boundedNumber(at, precision)) {
                return std::nullopt;
            }
        }
        if (*at != 'd' && *at != 'f') {
            return std::nullopt;
        }
        conversions.push_back({*at, precision});
    }
    return conversions;
}

bool fitsInt(double magnitude) {
    return std::isfinite(magnitude) && magnitude < INT_MAX;
}

}  // namespace

std::string formatSexagesimal(const char* format, double value) {
    const auto conversions = conversionsOf(format);
    if (!conversions || !fitsInt(value) || value < 0) {
        return {};
    }
    const auto& list = *conversions;
    const bool wholeAndMinutes = list.size() >= 2 && list[0].type == 'd' && list[1].type == 'd';
    if (!wholeAndMinutes || list.size() > 3 || (list.size() == 3 && list[2].type != 'f')) {
        return {};
    }
    int decimals = -1;
    if (list.size() == 3) {
        decimals = list[2].precision < 0 ? 6 : list[2].precision;
    }
    const Fields fields = split(value, decimals);
    const int whole = static_cast<int>(fields.whole);
    std::string text;
    // The format has been checked above to take exactly these arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::snprintf(nullptr, 0, format, whole, fields.minutes, fields.seconds);
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        std::snprintf(text.data(), text.size() + 1, format, whole, fields.minutes, fields.seconds);
    }
#pragma GCC diagnostic pop
    return text;
}

std::string sexagesimalString(double value, std::string_view separator,
                              std::optional<std::string_view> secondSeparator) {
    const double magnitude = std::fabs(value);
    if (!fitsInt(magnitude)) {
        return {};
    }
    const Fields fields = split(magnitude, secondSeparator ? 2 : -1);
    std::string text = value < 0 ? "-" : "";
    text += std::to_string(fields.whole);
    text += separator;
    text += stringPrintf("%02d", fields.minutes);
    if (secondSeparator) {
        // Whole hundredths, so that the decimal point never follows the locale.
        const long long hundredths = std::llround(fields.seconds * 100);
        text += *secondSeparator;
        text += stringPrintf("%02lld.%02lld", hundredths / 100, hundredths % 100);
    }
    return text;
}

double parseSexagesimal(std::string_view text) {
    double parts[3] = {0, 0, 0};
    size_t index = 0;
    size_t start = 0;
    while (index < 3) {
        const size_t end = text.find_first_of(":*' ", start);
        parts[index++] = leadingDouble(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    const double whole = parts[0];
    const double fraction = parts[2] / 3600 + parts[1] / 60;
    return std::signbit(whole) ? whole - fraction : whole + fraction;
}
