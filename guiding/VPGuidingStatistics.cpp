/*
 * Turns the summed squares of the guiding errors into RA and Dec RMS values.
 */
#include "guiding/VPGuidingStatistics.h"

#include <cmath>

double VPGuidingStatistics::raRMS() const {
    // No counted errors gives 0, not a division by zero; e.g. squares 25 over count 2 gives √12.5.
    return count > 0 ? std::sqrt(raSquares / static_cast<double>(count)) : 0;
}

double VPGuidingStatistics::decRMS() const {
    return count > 0 ? std::sqrt(decSquares / static_cast<double>(count)) : 0;
}
