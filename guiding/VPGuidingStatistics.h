#pragma once

#include <cstdint>
#include <vector>

// The RA and Dec errors of the guiding steps: the histories the graphs draw
// (arcseconds, newest last) and the sums of the RMS statistics, which are reset
// on their own (a calibration, a guiding start, each dither's start and end).
struct VPGuidingStatistics {
    std::vector<double> raValues;
    std::vector<double> decValues;
    double raSquares = 0;
    double decSquares = 0;
    int64_t count = 0;

    void appendHistory(double ra, double dec) {
        raValues.push_back(ra);
        decValues.push_back(dec);
    }
    void clearHistories() {
        raValues.clear();
        decValues.clear();
    }
    void addToRMS(double ra, double dec) {
        raSquares += ra * ra;
        decSquares += dec * dec;
        ++count;
    }
    void resetRMS() {
        raSquares = 0;
        decSquares = 0;
        count = 0;
    }
    // 0 while nothing is counted.
    double raRMS() const;
    double decRMS() const;
};
