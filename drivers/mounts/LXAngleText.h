#pragma once

#include <string>

// The angle and pulse texts of LX200 commands. They are built from whole numbers
// only, so no locale setting changes them. A value that is not a number gives the
// empty text (pulse durations: 0).

// "+48*30": sign, whole degrees and whole minutes of the site latitude.
std::string lxLatitudeText(double degreesNorth);

// "071*15": the site longitude as degrees west in [0, 360), whole degrees in three
// digits and whole minutes (east positive in, so -71.25 gives 071*15, 15 gives 345*00).
std::string lxLongitudeText(double degreesEast);

// "05:30:00": hours, minutes and seconds rounded to whole seconds. The value is
// taken round the clock into [0, 24) first, and a time that rounds up to 24:00:00
// is written 00:00:00.
std::string lxRightAscensionText(double hours);

// "-12*15:00": sign, degrees, minutes and seconds rounded to whole seconds.
std::string lxDeclinationText(double degrees);

// The longest pulse that a timed-guide command and its wait can carry, in seconds.
inline constexpr double lxLongestPulse = 4294.967295;

// The timed-guide command for one axis: ":Mg" + direction letter ('n', 's', 'e',
// 'w') + the whole milliseconds in at least four characters, padded with blanks
// (0.5 s west is ":Mgw 500#"). The duration's magnitude is used, held to
// lxLongestPulse.
std::string lxPulseCommand(char direction, double seconds);

// The magnitude of a pulse as the mount sends and waits it: |seconds| held to
// lxLongestPulse, 0 for a value that is not a number.
double lxPulseMagnitude(double seconds);
