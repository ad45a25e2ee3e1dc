/*
 * Reads and writes the calibration panel's values and its slider limits in the settings store,
 * keeping each within the bounds of support/SettingLimits.h. It also checks the typed fields and
 * speeds, and writes the panel's labels and the guide log's separators and time stamps. Number
 * texts come from to_chars rather than printf, so the C locale has no effect on them; the caller's
 * decimal separator is put in afterwards.
 */
#include "guiding/VPCalibrationSettings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <tuple>

#include "support/SettingLimits.h"
#include "support/Settings.h"

namespace {

// printf's %g (six significant digits, no trailing zeros), whatever the C locale,
// with the decimal point replaced by the separator.
std::string shortNumber(double value, std::string_view decimalSeparator) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    // The text ends where to_chars stopped writing, at result.ptr, because the buffer has no
    // terminating zero; 64 bytes is more than any six-digit %g form needs.
    std::string text(buffer, result.ptr);
    // %g writes at most one point, so replacing the first one is enough; with "," the value 0.06
    // becomes "0,06".
    if (const auto point = text.find('.'); point != std::string::npos) {
        text.replace(point, 1, decimalSeparator);
    }
    return text;
}

double roundedTo(double value, double scale) {
    // std::round sends halves away from zero: roundedTo(1.25, 10) is round(12.5) / 10, which gives
    // 1.3.
    return std::round(value * scale) / scale;
}

}  // namespace

VPCalibrationValues VPCalibrationValues::load(const Settings& settings) {
    const VPCalibrationValues defaults;
    VPCalibrationValues values;
    const auto read = [&settings](std::string_view key, double defaultValue) {
        return boundedSetting(settings, key, defaultValue);
    };
    // Index keys are bounded as doubles like the rest, then cast, which cuts toward zero.
    const auto readIndex = [&settings](std::string_view key, int64_t defaultValue) {
        return static_cast<int64_t>(
            boundedSetting(settings, key, static_cast<double>(defaultValue)));
    };
    values.step = read("calibrationStep", defaults.step);
    values.angle = read("calibrationAngle", defaults.angle);
    values.raSpeed = read("calibrationRASpeed", defaults.raSpeed);
    values.decSpeed = read("calibrationDecSpeed", defaults.decSpeed);
    values.decBacklash = read("calibrationDecBacklash", defaults.decBacklash);
    values.raMinError = read("calibrationRAMinError", defaults.raMinError);
    values.decMinError = read("calibrationDecMinError", defaults.decMinError);
    values.raMaxPulse = read("calibrationRAMaxPulse", defaults.raMaxPulse);
    values.decMaxPulse = read("calibrationDecMaxPulse", defaults.decMaxPulse);
    values.raAggresivity = read("calibrationRAAggresivity", defaults.raAggresivity);
    values.decAggresivity = read("calibrationDecAggresivity", defaults.decAggresivity);
    values.decMode = readIndex("calibrationDecMode", defaults.decMode);
    values.solarEclipseMode = readIndex("solarEclipseMode", defaults.solarEclipseMode);
    values.solarNoiseTreshold = read("solarNoiseTreshold", defaults.solarNoiseTreshold);
    values.solarDiscDiameter = read("solarDiscDiameter", defaults.solarDiscDiameter);
    return values;
}

void VPCalibrationValues::store(Settings& settings) const {
    // The two index keys are written as integers and the rest as doubles; load reads each of them
    // back through the double bounds.
    settings.setInteger("calibrationDecMode", decMode);
    settings.setDouble("calibrationStep", step);
    settings.setDouble("calibrationRAAggresivity", raAggresivity);
    settings.setDouble("calibrationDecAggresivity", decAggresivity);
    settings.setDouble("calibrationRAMinError", raMinError);
    settings.setDouble("calibrationDecMinError", decMinError);
    settings.setDouble("calibrationRAMaxPulse", raMaxPulse);
    settings.setDouble("calibrationDecMaxPulse", decMaxPulse);
    settings.setDouble("calibrationAngle", angle);
    settings.setDouble("calibrationRASpeed", raSpeed);
    settings.setDouble("calibrationDecSpeed", decSpeed);
    settings.setDouble("calibrationDecBacklash", decBacklash);
    settings.setInteger("solarEclipseMode", solarEclipseMode);
    settings.setDouble("solarNoiseTreshold", solarNoiseTreshold);
    settings.setDouble("solarDiscDiameter", solarDiscDiameter);
}

VPCalibrationLimits VPCalibrationLimits::load(const Settings& settings) {
    const VPCalibrationLimits defaults;
    VPCalibrationLimits limits;
    // Each range is read whole: one end that is not below the other gives the
    // default range, so the sliders always keep values to choose from.
    std::tie(limits.minErrorMin, limits.minErrorMax) = boundedRange(
        settings, {"minErrorMin", "minErrorMax"}, defaults.minErrorMin, defaults.minErrorMax);
    std::tie(limits.maxPulseMin, limits.maxPulseMax) = boundedRange(
        settings, {"maxPulseMin", "maxPulseMax"}, defaults.maxPulseMin, defaults.maxPulseMax);
    // Stored in percent.
    const auto [aggresivityMin, aggresivityMax] =
        boundedRange(settings, {"aggresivityMin", "aggresivityMax"}, 0, 100);
    // Percent becomes a fraction: stored ends of 20 and 80 give a range from 0.2 to 0.8.
    limits.aggresivityMin = aggresivityMin / 100;
    limits.aggresivityMax = aggresivityMax / 100;
    const auto [noiseMin, noiseMax] =
        boundedRange(settings, {"solarNoiseTresholdMin", "solarNoiseTresholdMax"}, 20, 95);
    limits.solarNoiseTresholdMin = noiseMin / 100;
    limits.solarNoiseTresholdMax = noiseMax / 100;
    // This switch has no bounds, only the struct's default for an absent key.
    limits.solarGuidingMode = settings.boolForKey("solarGuidingMode", defaults.solarGuidingMode);
    return limits;
}

bool suitsField(const VPCalibrationField& field, double value) {
    // Every field's key must have an entry in settingLimits, because the result is dereferenced
    // without a check.
    return suitsLimits(*settingLimits(field.key), value);
}

std::vector<PXStatusArgument> fieldLimits(const VPCalibrationField& field) {
    const SettingLimits& limits = *settingLimits(field.key);
    // The minimum comes first and the maximum second, in the order of the two %g placeholders in
    // the field's refusal.
    return {limits.minimum, limits.maximum};
}

bool isUsableSpeed(double speed) {
    // NaN and infinities fail isfinite, and -0.0 compares equal to 0, so both are refused.
    return std::isfinite(speed) && speed != 0;
}

bool isValidCalibration(double raSpeed, double decSpeed) {
    // One usable axis is enough: an RA speed of 3.2 with a Dec speed of NaN is still valid.
    return isUsableSpeed(raSpeed) || isUsableSpeed(decSpeed);
}

namespace VPCalibrationLabels {

std::string percent(double fraction) {
    // Negative fractions also truncate toward zero: -0.005 gives trunc(-0.5), which is -0, and so
    // "0%".
    const double hundredths = std::trunc(fraction * 100);
    // Slider values are finite and small; anything else reads as 0.
    const long long whole = std::isfinite(hundredths) && std::abs(hundredths) < 1e15
                                ? static_cast<long long>(hundredths)
                                : 0;
    return std::to_string(whole) + "%";
}

std::string minError(double pixels, std::string_view decimalSeparator) {
    return shortNumber(roundedTo(pixels, 100), decimalSeparator) + "px";
}

std::string minError(double pixels, const VPErrorScale& scale, std::string_view decimalSeparator) {
    // Without an arcsecond scale, the label falls back to pixels.
    if (!scale.arcseconds) {
        return minError(pixels, decimalSeparator);
    }
    // The value is rounded after conversion: 0.05 px at 1.8 per pixel gives 0.09, followed by the
    // scale's abbreviation.
    return shortNumber(roundedTo(pixels * scale.perPixel, 100), decimalSeparator) + " " +
           scale.abbreviation();
}

std::string maxPulse(double seconds, std::string_view decimalSeparator) {
    return shortNumber(roundedTo(seconds, 10), decimalSeparator) + "s";
}

}  // namespace VPCalibrationLabels

std::string listSeparatorFor(std::string_view decimalSeparator) {
    // Only an exact "." gives a comma; any other separator, an empty one included, gives ";", so a
    // decimal comma never splits a field.
    return decimalSeparator == "." ? "," : ";";
}

std::string timestampText(std::chrono::system_clock::time_point time,
                          std::string_view decimalSeparator) {
    using namespace std::chrono;
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    // floor rather than truncation keeps the remainder between 0 and 999 before the epoch as well:
    // -250 ms gives -1 s and 750.
    const auto seconds = floor<std::chrono::seconds>(milliseconds);
    const std::time_t clock = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&clock, &local);
    char text[32];
    // The pattern writes 19 characters for a four-digit year, which the 32-byte buffer holds, and
    // length is the count strftime wrote.
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char fraction[8];
    // The remainder is at most 999, so "%03d" pads it to three digits within the 8 bytes: 7 ms
    // becomes "007".
    std::snprintf(fraction, sizeof fraction, "%03d",
                  static_cast<int>((milliseconds - seconds).count()));
    return std::string(text, length) + std::string(decimalSeparator) + fraction;
}
