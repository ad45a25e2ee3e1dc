#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "guiding/VPGuidingPeer.h"

// The text of the CSV guide log: a header line, then one line per corrected frame
// with its local time stamp, the star's offset, the errors corrected and the
// pulse sent. Fields are joined by the list separator ("," or ";" where "," is
// the decimal separator) and never quoted, so numbers carry no grouping separator.
// The time stamps are timestampText's (VPCalibrationSettings.h).

// "Timestamp,X Dif,Y Dif,RA Dif,Dec Dif,Ra Correction,Dec Correction\n" with the
// separator.
std::string guideLogHeader(std::string_view separator);

// A number with at most five fraction digits, trailing zeros dropped (0.1234567
// -> "0.12346", 2 -> "2", 1234.5 -> "1234.5"), the decimal separator given and no
// grouping; "NaN" for a value that is not finite.
std::string guideLogNumber(double value, std::string_view decimalSeparator);

// One data line, ending in a line feed.
std::string guideLogLine(std::string_view timestamp, const VPGuidingCorrection& correction,
                         std::string_view separator, std::string_view decimalSeparator);

// The log file's name in local time: "yyyyMMdd_HHmmss.csv" for copy 0,
// "yyyyMMdd_HHmmss-<copy>.csv" for the copies that keep an existing log of the
// same second.
std::string guideLogFileName(std::chrono::system_clock::time_point time, int copy);
