/*
 * Formats site coordinates, targets and timed-guide commands as controller text; circular values
 * are wrapped into range first and signed values carry an explicit sign.
 */
#include "drivers/mounts/LXAngleText.h"

#include <algorithm>
#include <cmath>

#include "support/Sexagesimal.h"
#include "support/StringFormat.h"

namespace {

// The value taken round a circle into [0, period).
double wrapped(double value, double period) {
    const double remainder = std::fmod(value, period);
    // fmod keeps the sign of value, so -1 with period 24 gives -1, which is moved to 23.
    return remainder < 0 ? remainder + period : remainder;
}

std::string signedText(double value, const char* format) {
    if (std::isnan(value)) {
        return {};
    }
    // Zero, negative zero included, compares as not below zero and is written with "+".
    return (value >= 0 ? "+" : "-") + formatSexagesimal(format, std::fabs(value));
}

}  // namespace

std::string lxLatitudeText(double degreesNorth) {
    return signedText(degreesNorth, "%02d*%02d");
}

std::string lxLongitudeText(double degreesEast) {
    // East-positive input becomes degrees west: 90 east gives 270; -400 gives 760, wrapped to 40.
    return formatSexagesimal("%03d*%02d", wrapped(360 - degreesEast, 360));
}

std::string lxRightAscensionText(double hours) {
    const char* format = "%02d:%02d:%02.0f";
    const std::string text = formatSexagesimal(format, wrapped(hours, 24));
    return text.starts_with("24:") ? formatSexagesimal(format, 0) : text;
}

std::string lxDeclinationText(double degrees) {
    return signedText(degrees, "%02d*%02d:%02.0f");
}

double lxPulseMagnitude(double seconds) {
    if (std::isnan(seconds)) {
        return 0;
    }
    return std::min(std::fabs(seconds), lxLongestPulse);
}

std::string lxPulseCommand(char direction, double seconds) {
    // The cast truncates: 1.2345 s gives 1234 ms; the cap keeps the product well inside int.
    const int milliseconds = static_cast<int>(lxPulseMagnitude(seconds) * 1000);
    return stringPrintf(":Mg%c%4d#", direction, milliseconds);
}
