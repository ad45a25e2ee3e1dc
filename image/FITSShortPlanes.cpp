#include "image/FITSShortPlanes.h"

#include <vector>

namespace fits {
namespace {

bool overflowed(int status) {
    return status == NUM_OVERFLOW || status == OVERFLOW_ERR;
}

// Clears every sample whose 16 bits, taken as a signed number, are negative;
// true when there was one.
bool clearNegatives(uint16_t* samples, int64_t count) {
    uint16_t negative = 0;
#pragma omp simd reduction(| : negative)
    for (int64_t index = 0; index < count; ++index) {
        const uint16_t sample = samples[index];
        const auto sign = static_cast<uint16_t>(sample >> 15);
        negative |= sign;
        samples[index] = sign != 0 ? uint16_t{0} : sample;
    }
    return negative != 0;
}

// Reads the runs as `type` samples into `out`; stops at the first read that fails.
int readRuns(fitsfile* file, const std::vector<SampleRun>& runs, int64_t planeStart, int type,
             uint16_t* out, RunGate* gate, bool* negatives) {
    for (size_t index = 0; index < runs.size(); ++index) {
        const SampleRun& run = runs[index];
        uint16_t* const samples = out + (run.first - planeStart);
        if (const int status = readAdmittedRun(file, runs, index, type, samples, gate);
            status != 0) {
            return status;
        }
        if (negatives != nullptr && clearNegatives(samples, run.count)) {
            *negatives = true;
        }
    }
    return 0;
}

}  // namespace

int readShortPlane(fitsfile* file, const SampleGrid& grid, int64_t plane, uint16_t* out,
                   bool signedAsStored, RunGate* gate, bool& clipped, RunSizes sizes) {
    const std::vector<SampleRun> runs = planeRuns(grid, plane, sizes);
    const int64_t planeStart = plane * grid.width * grid.height;
    if (signedAsStored) {
        bool negatives = false;
        const int status = readRuns(file, runs, planeStart, TSHORT, out, gate, &negatives);
        if (!overflowed(status)) {
            clipped = clipped || negatives;
            return status;
        }
        // Gzip tiles of 32-bit integers hold samples past 16 bits: read as unsigned
        // ones, which the library converts or reports.
    }
    int status = readRuns(file, runs, planeStart, TUSHORT, out, gate, nullptr);
    if (overflowed(status)) {
        clipped = true;
        status = readClippedPlane(file, grid, plane, out, gate, sizes);
    }
    return status;
}

}  // namespace fits
