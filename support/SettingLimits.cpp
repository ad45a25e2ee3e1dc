#include "support/SettingLimits.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "support/NumberText.h"
#include "support/Settings.h"

namespace {

// Percentages, pixels, seconds, millimetres, counts and TCP ports. The
// guiding ranges (aggressiveness, minimum error, maximum pulse) bound the
// calibration panel's sliders; a maximum pulse of 0 would send nothing.
// The calibration step is one pulse of a calibration leg (half of one in the
// clean-up leg): from 0.02 s, whose half is the hundredth of a second the
// coarsest guide output times, to 2.5 s, which every guide output takes as
// one pulse (the NexStar hand controller holds 2.55 s at most) and which is
// plenty for the slowest guide rates within the step count of a leg.
constexpr std::array kLimits{
    SettingLimits{"aggresivityMin", 0, 100, false},
    SettingLimits{"aggresivityMax", 0, 100, false},
    SettingLimits{"minErrorMin", 0, 10, false},
    SettingLimits{"minErrorMax", 0, 10, false},
    SettingLimits{"maxPulseMin", 0.01, 10, false},
    SettingLimits{"maxPulseMax", 0.01, 10, false},
    SettingLimits{"minCalibration", 1, 100, false},
    SettingLimits{"maxCalibration", 1, 1000, true},
    SettingLimits{"ditheringAggresivityText", 0, 50, false},
    SettingLimits{"focalLengthText", 0, 20000, false},
    SettingLimits{"stackedImages", 0, 30, true},
    SettingLimits{"solarNoiseTresholdMin", 0, 100, false},
    SettingLimits{"solarNoiseTresholdMax", 0, 100, false},
    SettingLimits{"lxPort", 1, 65535, true},
    SettingLimits{"nexStarPort", 1, 65535, true},
    SettingLimits{"calibrationStep", 0.02, 2.5, false},
    // The calibration panel. A calibration gives the angle from -180 to 180
    // degrees; a full turn either way lets it be typed from 0 to 360 as well.
    // The RA speed is a length and the Dec speed carries the image's handedness
    // in its sign; 0 leaves an axis uncorrected. A guide pulse moves the star at
    // the mount's guide rate (at most the sidereal rate, 15 arcseconds a
    // second), which at the finest image scale the Preferences allow (2 micron
    // pixels at 20000 mm, 0.02 arcseconds a pixel) is some 730 pixels a second.
    // The backlash is the distance the star falls short on the way back from
    // the North leg, which ends once it moved minCalibration (at most 100)
    // pixels.
    SettingLimits{"calibrationAngle", -360, 360, false},
    SettingLimits{"calibrationRASpeed", 0, 1000, false},
    SettingLimits{"calibrationDecSpeed", -1000, 1000, false},
    SettingLimits{"calibrationDecBacklash", 0, 1000, false},
    // The panel's sliders, within the widest ranges the Preferences give them
    // (aggressiveness as a fraction).
    SettingLimits{"calibrationRAMinError", 0, 10, false},
    SettingLimits{"calibrationDecMinError", 0, 10, false},
    SettingLimits{"calibrationRAMaxPulse", 0.01, 10, false},
    SettingLimits{"calibrationDecMaxPulse", 0.01, 10, false},
    SettingLimits{"calibrationRAAggresivity", 0, 1, false},
    SettingLimits{"calibrationDecAggresivity", 0, 1, false},
    // The pop-ups' items: four Dec modes, two eclipse modes.
    SettingLimits{"calibrationDecMode", 0, 3, true},
    SettingLimits{"solarEclipseMode", 0, 1, true},
    SettingLimits{"solarNoiseTreshold", 0, 1, false},
    // Pixels; larger than any sensor is wide.
    SettingLimits{"solarDiscDiameter", 0, 20000, false},
    // An error above the maximum ignores the frame. Below a pixel every frame
    // that needs a correction would be ignored; no frame is wider than the top.
    SettingLimits{"calibrationRAMaxError", 1, 10000, false},
    SettingLimits{"calibrationDecMaxError", 1, 10000, false},
};

constexpr std::array kRanges{
    SettingRange{"aggresivityMin", "aggresivityMax"},
    SettingRange{"minErrorMin", "minErrorMax"},
    SettingRange{"maxPulseMin", "maxPulseMax"},
    SettingRange{"solarNoiseTresholdMin", "solarNoiseTresholdMax"},
};

// The shortest text of the number, with the decimal separator given.
std::string numberText(double value, std::string_view decimalSeparator) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (const auto point = text.find('.'); point != std::string::npos) {
        text.replace(point, 1, decimalSeparator);
    }
    return text;
}

}  // namespace

const SettingLimits* settingLimits(std::string_view key) {
    const auto found =
        std::find_if(kLimits.begin(), kLimits.end(),
                     [key](const SettingLimits& limits) { return limits.key == key; });
    return found == kLimits.end() ? nullptr : &*found;
}

std::span<const SettingRange> settingRanges() {
    return kRanges;
}

bool suitsLimits(const SettingLimits& limits, double value) {
    return std::isfinite(value) && value >= limits.minimum && value <= limits.maximum &&
           (!limits.whole || value == std::trunc(value));
}

std::optional<double> typedNumber(std::string_view text, std::string_view decimalSeparator) {
    std::string typed(trimmedText(text));
    if (!decimalSeparator.empty() && decimalSeparator != ".") {
        // One separator at most; a text with both it and a point is no number.
        if (const auto at = typed.find(decimalSeparator); at != std::string::npos) {
            if (typed.find('.') != std::string::npos) {
                return std::nullopt;
            }
            typed.replace(at, decimalSeparator.size(), ".");
        }
    }
    const std::optional<double> value = exactDouble(typed);
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return *value + 0.0;
}

std::optional<double> typedSetting(const SettingLimits& limits, std::string_view text,
                                   std::string_view decimalSeparator) {
    const std::optional<double> value = typedNumber(text, decimalSeparator);
    if (!value || !suitsLimits(limits, *value)) {
        return std::nullopt;
    }
    return value;
}

std::string limitsText(const SettingLimits& limits, std::string_view decimalSeparator) {
    return std::string(limits.whole ? "a whole number" : "a number") + " from " +
           numberText(limits.minimum, decimalSeparator) + " to " +
           numberText(limits.maximum, decimalSeparator);
}

double boundedSetting(const Settings& settings, std::string_view key, double defaultValue) {
    std::optional<double> value = settings.numberForKey(key);
    if (!value) {
        return defaultValue;
    }
    const SettingLimits* limits = settingLimits(key);
    if (!limits) {
        return *value;
    }
    if (limits->whole) {
        value = std::trunc(*value);
    }
    return suitsLimits(*limits, *value) ? *value + 0.0 : defaultValue;
}

std::pair<double, double> boundedRange(const Settings& settings, const SettingRange& range,
                                       double lowDefault, double highDefault) {
    const double low = boundedSetting(settings, range.low, lowDefault);
    const double high = boundedSetting(settings, range.high, highDefault);
    if (low < high) {
        return {low, high};
    }
    return {lowDefault, highDefault};
}
