#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The pieces of the NexStar / SynScan hand-controller protocol that need no
// connection: what the version reply says, which operations a firmware allows,
// the model names, the 16-bit positions and the eight-byte pass-through messages
// to the motor controllers. Every text is built from whole numbers, so no locale
// setting changes what goes on the wire.

// The maker of the hand controller, told by the length of its version reply.
enum class VENDOR : uint8_t { UNKNOWN, CELESTRON, SKYWATCHER };

// The hand controller's maker and firmware version, and the operations that
// version supports.
struct NexStarFirmware {
    VENDOR vendor = VENDOR::UNKNOWN;
    int64_t major = 0;
    int64_t minor = 0;

    // A Celestron controller with a version above major.minor.
    bool celestronAbove(int64_t major, int64_t minor) const;
    // A SkyWatcher controller of exactly that major version with a higher minor.
    bool skyWatcherAbove(int64_t major, int64_t minor) const;

    // The mount model may be asked for.
    bool answersModelQuery() const;
    // Guide pulses, manual slews and the motor stops pass through to the motors.
    bool passesMotorCommands() const;
    bool syncs() const;
};

// The firmware a version reply describes: two bytes (Celestron: major, minor) or
// six hexadecimal digit characters (SynScan: two digits each for major, minor
// and a third number). Any other length says nothing (nullopt). The log line of
// the version is written here.
std::optional<NexStarFirmware> nexStarFirmwareFromReply(const std::vector<uint8_t>& reply);

// The model name of a controller: the name of a known model number, else the
// maker's name ("Celestron", "SkyWatcher"), else "NexStar" when the maker is
// unknown. A model that was never read counts as unknown.
std::string nexStarModelName(VENDOR vendor, std::optional<int64_t> product);

// A position reply "RRRR,DDDD": right ascension in hours and declination in
// degrees (-180 to 180), each four hexadecimal digits, a 16-bit fraction of a
// full turn. Anything else (other lengths, signs, blanks, other characters) is
// not a position: nullopt.
struct NexStarPosition {
    double ra;
    double dec;
};
std::optional<NexStarPosition> nexStarReadPosition(std::string_view reply);

// The goto ('R') or sync ('S') command for a position: "R3AAA,F749" for 5.5 h
// and -12.25 degrees. Both values are taken round the full turn first, so the
// command always has four digits per axis; a value that is not a number counts
// as 0.
std::string nexStarPositionCommand(char letter, double ra, double dec);

// The motors of the pass-through messages.
inline constexpr int nexStarRAMotor = 16;
inline constexpr int nexStarDecMotor = 17;

// The motor rates of manual-slew speeds 0 to 4.
inline constexpr int SLEW_RATE[] = {0, 1, 3, 6, 9};

// A manual slew of one motor: the direction from the sign of the speed, the
// rate from the whole part of its magnitude (5 and more take the fastest rate, a
// speed that is not a number stops the motor).
std::vector<int> nexStarSlewMessage(int motor, double speed);
// Stops one motor.
std::vector<int> nexStarMotorStopMessage(int motor);

// The longest pulse the duration byte holds, in seconds.
inline constexpr double nexStarLongestPulse = 2.55;
// The length of a pulse as sent and waited for: its magnitude held to
// nexStarLongestPulse; 0 for a value that is not a number.
double nexStarPulseLength(double seconds);
// A guide pulse on one motor: rate +50 or -50 by the sign of the pulse,
// duration in hundredths of a second rounded to the nearest (held to 255).
std::vector<int> nexStarPulseMessage(int motor, double seconds);
