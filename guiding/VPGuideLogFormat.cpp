/*
 * Builds the guide log's header, data lines, numbers and file names as plain strings; VPGuideLog
 * writes them and picks the file name by copy number. Every line ends in a line feed, and each
 * number in a data line passes through guideLogNumber, so the decimal separator is applied the
 * same way in each field.
 */
#include "guiding/VPGuideLogFormat.h"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <initializer_list>

std::string guideLogHeader(std::string_view separator) {
    std::string line;
    for (const char* name :
         {"Timestamp", "X Dif", "Y Dif", "RA Dif", "Dec Dif", "Ra Correction", "Dec Correction"}) {
        // The separator goes only between names, never before the first one.
        if (!line.empty()) {
            line += separator;
        }
        line += name;
    }
    return line + "\n";
}

std::string guideLogNumber(double value, std::string_view decimalSeparator) {
    if (!std::isfinite(value)) {
        return "NaN";
    }
    // to_chars is independent of the C locale, which the application sets.
    std::array<char, 400> buffer{};
    // Fixed notation with five fraction digits always writes a point, e.g. 2 -> "2.00000"; the
    // buffer holds even the largest finite double in this form.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, 5);
    if (error != std::errc()) {
        return "NaN";
    }
    std::string text(buffer.data(), end);
    const size_t point = text.find('.');
    if (point != std::string::npos) {
        // Trailing zeros are dropped, and the point too when nothing is left after it: "2.00000"
        // -> "2", "1234.50000" -> "1234.5".
        const size_t last = text.find_last_not_of('0');
        text.erase(last == point ? point : last + 1);
    }
    // A small negative value such as -0.000001 becomes "-0.00000", which trims to "-0"; it is
    // written as 0.
    if (text == "-0") {
        return "0";
    }
    // The point is replaced only after trimming, because the trim looks for '.'.
    if (const size_t at = text.find('.'); at != std::string::npos) {
        text.replace(at, 1, decimalSeparator);
    }
    return text;
}

std::string guideLogLine(std::string_view timestamp, const VPGuidingCorrection& correction,
                         std::string_view separator, std::string_view decimalSeparator) {
    std::string line(timestamp);
    // Same order as the header's columns after Timestamp.
    for (const double value : {correction.dx, correction.dy, correction.raError,
                               correction.decError, correction.pulse.ra, correction.pulse.dec}) {
        line += separator;
        line += guideLogNumber(value, decimalSeparator);
    }
    return line + "\n";
}

std::string guideLogFileName(std::chrono::system_clock::time_point time, int copy) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // localtime_r fills this local struct, so no shared tm is touched.
    localtime_r(&seconds, &local);
    std::array<char, 32> buffer{};
    // strftime returns the number of characters written, or 0 when they do not fit, so the name
    // holds just the formatted characters.
    std::string name(buffer.data(),
                     std::strftime(buffer.data(), buffer.size(), "%Y%m%d_%H%M%S", &local));
    if (copy > 0) {
        name += "-" + std::to_string(copy);
    }
    return name + ".csv";
}
