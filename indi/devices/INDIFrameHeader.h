#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What an INDI camera's frame says of its own exposure, read from its FITS
// header cards once, where the frame is loaded: when the exposure began, by
// the device's clock (DATE-OBS, which drivers on INDI's CCD base class write
// at the exposure's start), and how long it was asked to run (EXPTIME).
//
// Each is taken only from exactly one card of that keyword with a value
// indicator ("= " in columns 9 and 10), and parsed strictly; a card missing,
// given twice or malformed leaves it unknown, which is no error: a frame
// without them is matched to its exposure by the order of the server's
// messages (INDIFrameRule.h).
//   DATE-OBS: a quoted string 'YYYY-MM-DDThh:mm:ss[.f...]' (the FITS standard's
//     form with a time, UTC by convention; a date alone says too little), with
//     a real calendar date, hours 0-23, minutes 0-59 and seconds 0-60 (a leap
//     second), blanks after it inside the quotes allowed; the fraction is
//     read to the microsecond.
//   EXPTIME: a finite real of at least 0 in the standard's integer, fixed or
//     exponent form (E or D).
struct INDIFrameHeader {
    // Microseconds since 1970-01-01T00:00:00 on the device's clock.
    std::optional<int64_t> began;
    // Seconds.
    std::optional<double> seconds;

    static INDIFrameHeader fromCards(const std::vector<std::string>& cards);
    // A DATE-OBS value's text (without quotes) as microseconds since
    // 1970-01-01T00:00:00; none when it is malformed.
    static std::optional<int64_t> parseDateTime(std::string_view text);
};
