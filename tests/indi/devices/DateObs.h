#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The DATE-OBS text ("YYYY-MM-DDThh:mm:ss.sss", to the millisecond, as drivers
// write it) of a time in microseconds since 1970-01-01T00:00:00, from 1970 on.
inline std::string dateObsText(int64_t micros) {
    const int64_t millis = micros / 1000;
    int64_t days = millis / 86400000;
    const int64_t ofDay = millis % 86400000;
    // The civil date of the day count (days counted from 0000-03-01).
    days += 719468;
    const int64_t era = days / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(ofDay / 3600000),
                  static_cast<long long>(ofDay / 60000 % 60),
                  static_cast<long long>(ofDay / 1000 % 60), static_cast<long long>(ofDay % 1000));
    return text;
}

// A DATE-OBS card with that text.
inline std::string dateObsCard(const std::string& text) {
    std::string card = "DATE-OBS= '" + text + "'";
    card.resize(80, ' ');
    return card;
}
