#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "guiding/VPErrorScale.h"
#include "ui/PXStatusFormat.h"

class Settings;

// The values of the calibration panel as the settings store keeps them, each with
// the default that an absent key reads as. The key names are those stored files
// already use, spellings included ("Aggresivity", "Treshold").
struct VPCalibrationValues {
    double step = 0.2;                // "calibrationStep": seconds per calibration pulse
    double angle = 0;                 // "calibrationAngle": degrees of the RA axis in the image
    double raSpeed = 0;               // "calibrationRASpeed": pixels per second of RA pulse
    double decSpeed = 0;              // "calibrationDecSpeed": signed, gives the handedness
    double decBacklash = 0;           // "calibrationDecBacklash": pixels
    double raMinError = 0.05;         // "calibrationRAMinError": pixels
    double decMinError = 0.05;        // "calibrationDecMinError"
    double raMaxPulse = 1.0;          // "calibrationRAMaxPulse": seconds
    double decMaxPulse = 1.0;         // "calibrationDecMaxPulse"
    double raAggresivity = 0.4;       // "calibrationRAAggresivity": a fraction
    double decAggresivity = 0.4;      // "calibrationDecAggresivity"
    int64_t decMode = 0;              // "calibrationDecMode": item index 0 to 3
    int64_t solarEclipseMode = 0;     // "solarEclipseMode": item index
    double solarNoiseTreshold = 0.2;  // "solarNoiseTreshold": a fraction
    double solarDiscDiameter = 0;     // "solarDiscDiameter": pixels

    // Each key is read within its limits (support/SettingLimits.h): a stored
    // value that the panel would refuse, or that is not a number, reads as the
    // default.
    static VPCalibrationValues load(const Settings& settings);
    // Writes every key; the caller synchronises the store.
    void store(Settings& settings) const;

    friend bool operator==(const VPCalibrationValues&, const VPCalibrationValues&) = default;
};

// The slider ranges and the solar switch, which the Preferences sheet writes and
// the panel only reads. The aggressiveness and noise ranges are stored in percent
// and given here as fractions.
struct VPCalibrationLimits {
    double minErrorMin = 0;  // "minErrorMin", "minErrorMax": pixels
    double minErrorMax = 0.5;
    double maxPulseMin = 0.1;  // "maxPulseMin", "maxPulseMax": seconds
    double maxPulseMax = 5.0;
    double aggresivityMin = 0;  // "aggresivityMin", "aggresivityMax" / 100
    double aggresivityMax = 1.0;
    double solarNoiseTresholdMin = 0.2;  // "solarNoiseTresholdMin", "...Max" / 100
    double solarNoiseTresholdMax = 0.95;
    bool solarGuidingMode = false;  // "solarGuidingMode": the solar controls are shown

    // Read within the limits of support/SettingLimits.h: a stored end that the
    // Preferences sheet would refuse reads as its default, and a range whose low
    // end is not below its high end as the default range, so that every slider
    // keeps values to choose from.
    static VPCalibrationLimits load(const Settings& settings);
};

// A field of the panel that the user types a number into, besides the step: the
// calibration results and the expected disc diameter. What the field's setting
// does not take (support/SettingLimits.h) is refused with the status text, whose
// placeholders take the smallest and the largest value.
struct VPCalibrationField {
    std::string_view key;
    std::string_view refusal;
};
inline constexpr VPCalibrationField kAngleField{"calibrationAngle",
                                                "Angle must be a number of degrees from %g to %g"};
inline constexpr VPCalibrationField kRASpeedField{
    "calibrationRASpeed", "RA speed must be a number of pixels per second from %g to %g"};
inline constexpr VPCalibrationField kDecSpeedField{
    "calibrationDecSpeed", "Dec speed must be a number of pixels per second from %g to %g"};
inline constexpr VPCalibrationField kDecBacklashField{
    "calibrationDecBacklash", "Dec backlash must be a number of pixels from %g to %g"};
inline constexpr VPCalibrationField kDiscDiameterField{
    "solarDiscDiameter", "Disc diameter must be a number of pixels from %g to %g"};

// Whether the field takes the number.
bool suitsField(const VPCalibrationField& field, double value);
// The smallest and the largest number the field takes, for its refusal.
std::vector<PXStatusArgument> fieldLimits(const VPCalibrationField& field);

// A calibration can guide when at least one of its speeds is a finite number other
// than 0; a speed that is not a finite number cannot.
bool isUsableSpeed(double speed);
bool isValidCalibration(double raSpeed, double decSpeed);

// The texts of the panel's labels. Numbers are written with the given decimal
// separator, the user's locale's.
namespace VPCalibrationLabels {

// "40%": the fraction times 100, truncated toward zero (0.29 gives 28%).
std::string percent(double fraction);
// "0.06px": to two decimals, halves away from zero, as %g writes it.
std::string minError(double pixels, std::string_view decimalSeparator);
// The same minimum error in the unit the errors are shown in: "0.06px" while the
// image scale is unknown, else its value in arcseconds at the scale given, to two
// decimals ("0.09 arcsec"), as the RMS errors beside it read.
std::string minError(double pixels, const VPErrorScale& scale, std::string_view decimalSeparator);
// "1.3s", "2s": to one decimal.
std::string maxPulse(double seconds, std::string_view decimalSeparator);

}  // namespace VPCalibrationLabels

// The field separator of the CSV guide log: "," where the decimal separator is "."
// and ";" everywhere else.
std::string listSeparatorFor(std::string_view decimalSeparator);

// The time stamp of the CSV guide log, "yyyy-MM-dd HH:mm:ss" in local time followed
// by the decimal separator and the milliseconds ("2016-05-01 21:03:07,250").
std::string timestampText(std::chrono::system_clock::time_point time,
                          std::string_view decimalSeparator);
