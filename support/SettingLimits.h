#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

class Settings;

// The numbers that the numeric settings the user types can hold, and the
// readings that keep to them. A number typed into a field is taken only when it
// suits its setting; a stored value that does not suit it (a file edited by
// hand, or written before these limits) reads as the default. The same table
// serves the Preferences sheet, the calibration panel and the code that reads
// the settings, so what a field accepts is exactly what the readers use.

// The numbers one setting takes: finite, from `minimum` to `maximum` (both
// included), and whole numbers only where `whole` is set.
struct SettingLimits {
    std::string_view key;
    double minimum;
    double maximum;
    bool whole;
};

// Two settings that bound one range (a slider's): the low end must stay below
// the high end, or the range holds no value to choose.
struct SettingRange {
    std::string_view low;
    std::string_view high;
};

// The limits of a setting; nullptr for a key the table does not hold.
const SettingLimits* settingLimits(std::string_view key);
// The settings that bound a range, in pairs.
std::span<const SettingRange> settingRanges();

// Whether the number is one the setting takes.
bool suitsLimits(const SettingLimits& limits, double value);

// A number as the user types it: the whole text, blanks around it aside, is one
// decimal number written with a '.' or with the given decimal separator (the
// user's locale's), and it is finite. "12abc", "0,5" where the separator is "."
// and "nan" give nothing. Negative zero reads as 0.
std::optional<double> typedNumber(std::string_view text, std::string_view decimalSeparator);
// A typed number that the setting takes; nothing otherwise.
std::optional<double> typedSetting(const SettingLimits& limits, std::string_view text,
                                   std::string_view decimalSeparator);

// What the setting takes, for a message: "a whole number from 0 to 30", "a number
// from 0.02 to 2.5", with the given decimal separator.
std::string limitsText(const SettingLimits& limits, std::string_view decimalSeparator);

// The stored setting within its limits: an absent key, a value that is no finite
// number and one that the setting does not take all read as `defaultValue`. A
// whole-number setting drops a fraction first (2.7 reads 2). A key outside the
// table reads as any finite stored number.
double boundedSetting(const Settings& settings, std::string_view key, double defaultValue);
// The two ends of a range, each read as boundedSetting reads it; when the low end
// is not below the high end, both defaults (which must form a range).
std::pair<double, double> boundedRange(const Settings& settings, const SettingRange& range,
                                       double lowDefault, double highDefault);
