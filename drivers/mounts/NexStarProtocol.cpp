/*
 * Turns NexStar and SynScan wire data into values and back. A version reply becomes a
 * NexStarFirmware, whose gate methods compare its major and minor numbers. Model numbers are
 * looked up in two fixed tables. Positions map a full turn onto 16 bits in both directions, and
 * motor requests become eight-int pass-through messages. No function keeps state; only the version
 * parser writes to the log.
 */
#include "drivers/mounts/NexStarProtocol.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "support/Log.h"
#include "support/NumberText.h"
#include "support/StringFormat.h"

namespace {

struct ModelName {
    int64_t product;
    const char* name;
};

constexpr ModelName kCelestronModels[] = {
    {1, "GPS Series"},  {3, "i-Series"}, {4, "i-Series SE"}, {5, "CGE"},
    {6, "Advanced GT"}, {7, "SLT"},      {9, "CPC"},         {10, "GT"},
    {11, "4/5 GT"},     {12, "6/8 GT"},  {14, "CGEM DX"},
};

constexpr ModelName kSkyWatcherModels[] = {
    {0, "EQ6 GOTO"}, {1, "HEQ5 GOTO"}, {2, "EQ5 GOTO"}, {3, "EQ3 GOTO"},
    {4, "EQ8 GOTO"}, {5, "AZ-EQ6"},    {6, "AZ-EQ5"},
};

// A linear search: a product that was never read, or a number missing from the table, gives
// `otherwise`.
template <size_t Count>
std::string modelName(const ModelName (&models)[Count], std::optional<int64_t> product,
                      const char* otherwise) {
    if (product) {
        for (const auto& model : models) {
            if (model.product == *product) {
                return model.name;
            }
        }
    }
    return otherwise;
}

// A SynScan version digit: "0" to "9" and "A" to "F" give 0 to 15.
int64_t versionDigit(uint8_t character) {
    return character < 'A' ? character - 48 : character - 55;
}

// Two digit characters, high first: "03250A" gives major 3 (0,3), minor 37 (2,5) and a third
// number of 10 (0,A).
int64_t versionNumber(uint8_t high, uint8_t low) {
    return 16 * versionDigit(high) + versionDigit(low);
}

// One full turn on the 16-bit position scale, in steps.
constexpr double kTurn = 65536;

// The whole 16-bit fraction of a full turn for `value` out of `fullTurn`.
unsigned positionValue(double value, double fullTurn) {
    if (!std::isfinite(value)) {
        return 0;
    }
    // The double fmod brings negative values into [0, fullTurn): -1 h gives 23 h, then 23 * 65536
    // / 24 = 62805.33, truncated to 62805 (F555).
    const double wrapped = std::fmod(std::fmod(value, fullTurn) + fullTurn, fullTurn);
    // The mask keeps the result to 16 bits, so a product that rounds up to a whole turn wraps to 0
    // and the command still gets four digits.
    return static_cast<unsigned>(std::trunc(wrapped * kTurn / fullTurn)) & 0xFFFF;
}

constexpr int kPassThrough = 0x50;
constexpr int kPositiveSlew = 36;
constexpr int kNegativeSlew = 37;
constexpr int kGuidePulse = 38;
constexpr int kPulseRate = 50;
constexpr int kLongestPulseHundredths = 255;

}  // namespace

// A lexicographic comparison of major and minor: Celestron 4.11 and 5.0 pass celestronAbove(4,
// 10), but 4.10 does not.
bool NexStarFirmware::celestronAbove(int64_t major, int64_t minor) const {
    return vendor == VENDOR::CELESTRON &&
           (this->major > major || (this->major == major && this->minor > minor));
}

// The major number must match: SkyWatcher 3.38 passes skyWatcherAbove(3, 37), but 4.0 does not.
// The gates below therefore test majors 3 and 4 separately.
bool NexStarFirmware::skyWatcherAbove(int64_t major, int64_t minor) const {
    return vendor == VENDOR::SKYWATCHER && this->major == major && this->minor > minor;
}

bool NexStarFirmware::answersModelQuery() const {
    // Every SkyWatcher controller is asked, whatever its version.
    return celestronAbove(2, 2) || vendor == VENDOR::SKYWATCHER;
}

bool NexStarFirmware::passesMotorCommands() const {
    // SkyWatcher passes only with major 3 and a minor above 3, or major 4 and a minor above 1; any
    // other SkyWatcher major is refused.
    return celestronAbove(1, 6) || skyWatcherAbove(3, 3) || skyWatcherAbove(4, 1);
}

bool NexStarFirmware::syncs() const {
    return celestronAbove(4, 10) || skyWatcherAbove(3, 37) || skyWatcherAbove(4, 37);
}

std::optional<NexStarFirmware> nexStarFirmwareFromReply(const std::vector<uint8_t>& reply) {
    // Celestron bytes are taken as the numbers themselves: the reply {4, 21} is version 4.21.
    if (reply.size() == 2) {
        const NexStarFirmware firmware{VENDOR::CELESTRON, reply[0], reply[1]};
        logFormat("Celestron version = %d.%d", reply[0], reply[1]);
        return firmware;
    }
    if (reply.size() == 6) {
        // The third number is logged but not stored, so the gates never look at it.
        const NexStarFirmware firmware{VENDOR::SKYWATCHER, versionNumber(reply[0], reply[1]),
                                       versionNumber(reply[2], reply[3])};
        logFormat("SynScan version = %lld.%lld.%lld", static_cast<long long>(firmware.major),
                  static_cast<long long>(firmware.minor),
                  static_cast<long long>(versionNumber(reply[4], reply[5])));
        return firmware;
    }
    return std::nullopt;
}

std::string nexStarModelName(VENDOR vendor, std::optional<int64_t> product) {
    switch (vendor) {
        case VENDOR::CELESTRON:
            return modelName(kCelestronModels, product, "Celestron");
        case VENDOR::SKYWATCHER:
            return modelName(kSkyWatcherModels, product, "SkyWatcher");
        case VENDOR::UNKNOWN:
            break;
    }
    return "NexStar";
}

std::optional<NexStarPosition> nexStarReadPosition(std::string_view reply) {
    // Exactly what the controller sends: four digits, a comma, four digits.
    constexpr size_t kDigits = 4;
    // Reads four characters, most significant first; any character hexDigitValue rejects makes the
    // whole reply nullopt. The lambda runs only after the length check, so every index is in
    // range.
    const auto value = [reply](size_t first) -> std::optional<unsigned> {
        unsigned number = 0;
        for (size_t index = first; index < first + kDigits; ++index) {
            const std::optional<unsigned> digit = hexDigitValue(reply[index]);
            if (!digit) {
                return std::nullopt;
            }
            number = number << 4 | *digit;
        }
        return number;
    };
    if (reply.size() != 2 * kDigits + 1 || reply[kDigits] != ',') {
        return std::nullopt;
    }
    const std::optional<unsigned> raValue = value(0);
    const std::optional<unsigned> decValue = value(kDigits + 1);
    if (!raValue || !decValue) {
        return std::nullopt;
    }
    // A reply of "8000,C000" gives 32768 * 24 / 65536 = 12 h, and 49152 * 360 / 65536 = 270
    // degrees, folded to -90. Exactly 180 stays 180, so the range is (-180, 180].
    double dec = *decValue * 360.0 / kTurn;
    if (dec > 180) {
        dec -= 360;
    }
    // Right ascension is never folded: from 0 up to, but not including, 24 h.
    return NexStarPosition{*raValue * 24.0 / kTurn, dec};
}

std::string nexStarPositionCommand(char letter, double ra, double dec) {
    return stringPrintf("%c%04X,%04X", letter, positionValue(ra, 24), positionValue(dec, 360));
}

std::vector<int> nexStarSlewMessage(int motor, double speed) {
    // A speed that is not a number becomes 0: positive direction at SLEW_RATE[0], which stops the
    // motor.
    if (std::isnan(speed)) {
        speed = 0;
    }
    // The index is held to the last SLEW_RATE entry: -2.7 gives index 2 (rate 3, negative
    // direction); 7 or infinity gives index 4 (rate 9).
    const double whole = std::min(std::trunc(std::fabs(speed)), double(std::size(SLEW_RATE) - 1));
    return {kPassThrough,
            2,
            motor,
            speed >= 0 ? kPositiveSlew : kNegativeSlew,
            SLEW_RATE[static_cast<size_t>(whole)],
            0,
            0,
            0};
}

// The same bytes nexStarSlewMessage gives for speed 0.
std::vector<int> nexStarMotorStopMessage(int motor) {
    return {kPassThrough, 2, motor, kPositiveSlew, 0, 0, 0, 0};
}

double nexStarPulseLength(double seconds) {
    if (std::isnan(seconds)) {
        return 0;
    }
    // Infinity is held to 2.55 s like any other long pulse.
    return std::min(std::fabs(seconds), nexStarLongestPulse);
}

std::vector<int> nexStarPulseMessage(int motor, double seconds) {
    // -0.304 s gives lround(30.4) = 30 hundredths at rate -50, and 2.55 s gives 255. The min keeps
    // the value within one byte.
    const auto hundredths = static_cast<int>(std::lround(nexStarPulseLength(seconds) * 100));
    return {kPassThrough,
            4,
            motor,
            kGuidePulse,
            seconds < 0 ? -kPulseRate : kPulseRate,
            std::min(hundredths, kLongestPulseHundredths),
            0,
            0};
}
