#include "image/FITSDeepPlanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "image/HugePageBuffer.h"

namespace fits {
namespace {

// trunc((v - min) / step) kept inside 0..65535; NaN and -inf become 0, +inf 65535.
uint16_t rescaledSample(double value, double min, double step) {
    double scaled = (value - min) / step;
    scaled = scaled > 0 ? scaled : 0;
    scaled = scaled < 65535 ? scaled : 65535;
    return static_cast<uint16_t>(static_cast<int32_t>(scaled));
}

// A sample truncated toward zero and kept inside 0..65535, as CFITSIO converts
// to unsigned 16 bits.
uint16_t clippedSample(double value) {
    value = value > 0 ? value : 0;
    value = value < 65535 ? value : 65535;
    return static_cast<uint16_t>(static_cast<int32_t>(value));
}

// The smallest and largest finite sample seen.
struct FiniteRange {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();

    void include(const double* samples, int64_t count) {
        double low = min;
        double high = max;
#pragma omp simd reduction(min : low) reduction(max : high)
        for (int64_t index = 0; index < count; ++index) {
            // NaN for NaN and both infinities (x * 0 is NaN for them), which no
            // comparison takes.
            const double sample = samples[index] + samples[index] * 0;
            low = sample < low ? sample : low;
            high = sample > high ? sample : high;
        }
        min = low;
        max = high;
    }
    bool empty() const {
        return !(min <= max);
    }
};

// Reads the run's samples as doubles into `out`; `base` is the sample of the
// image's data that the run's sample 0 stands for.
int readRun(fitsfile* file, int64_t base, const SampleRun& run, double* out) {
    int status = 0;
    int anyNull = 0;
    fits_read_img(file, TDOUBLE, 1 + base + run.first, run.count, nullptr, out, &anyNull, &status);
    return status;
}

// Stores `count` converted samples from `samples`, the first being sample `first`
// of the planes (which may start in one plane and go on in the next).
template <class Convert>
void store(std::span<uint16_t* const> planes, int64_t planeSamples, int64_t first,
           const double* samples, int64_t count, Convert convert) {
    while (count > 0) {
        const int64_t offset = first % planeSamples;
        const int64_t length = std::min(count, planeSamples - offset);
        uint16_t* out = planes[static_cast<size_t>(first / planeSamples)] + offset;
#pragma omp simd
        for (int64_t index = 0; index < length; ++index) {
            out[index] = convert(samples[index]);
        }
        first += length;
        samples += length;
        count -= length;
    }
}

int64_t largestRun(const std::vector<SampleRun>& runs) {
    int64_t largest = 0;
    for (const SampleRun& run : runs) {
        largest = std::max(largest, run.count);
    }
    return largest;
}

}  // namespace

SampleGrid sampleGridOf(fitsfile* file, int64_t width, int64_t height, int64_t planes) {
    SampleGrid grid{width, height, planes, 1, false};
    int status = 0;
    if (fits_is_compressed_image(file, &status) != 0 && status == 0) {
        grid.compressed = true;
        // A card that cannot be read leaves rows: a wrong height costs time only.
        LONGLONG tileHeight = 1;
        int keyStatus = 0;
        if (fits_read_key(file, TLONGLONG, "ZTILE2", &tileHeight, nullptr, &keyStatus) == 0) {
            grid.tileHeight = tileHeight;
        }
    }
    return grid;
}

int readRescaledPlanes(fitsfile* file, const SampleGrid& grid, std::span<uint16_t* const> planes,
                       RunSizes sizes) {
    SampleGrid read = grid;
    read.planes = static_cast<int64_t>(planes.size());
    const std::vector<SampleRun> runs = sampleRuns(read, sizes.preferred, sizes.limit);
    if (runs.empty()) {
        return 0;
    }
    const int64_t planeSamples = grid.width * grid.height;
    const int64_t total = planeSamples * read.planes;
    const auto rescale = [&](const FiniteRange& range, const double* samples, int64_t first,
                             int64_t count) {
        const double min = range.min;
        const double step = (range.max - min) / 65535;
        store(planes, planeSamples, first, samples, count,
              [min, step](double sample) { return rescaledSample(sample, min, step); });
    };
    FiniteRange range;
    int status = 0;
    if (grid.compressed && total <= std::max<int64_t>(sizes.limit, 1)) {
        // Every sample is read once and kept until the range is known.
        const HugePageBuffer buffer(static_cast<size_t>(total) * sizeof(double));
        auto* const samples = static_cast<double*>(buffer.data());
        if (samples == nullptr) {
            return MEMORY_ALLOCATION;
        }
        for (const SampleRun& run : runs) {
            if ((status = readRun(file, 0, run, samples + run.first)) != 0) {
                return status;
            }
            range.include(samples + run.first, run.count);
        }
        if (!range.empty()) {
            rescale(range, samples, 0, total);
        }
        return 0;
    }
    // Samples that cost little to read again, or too many to keep: one pass for
    // the range, one to rescale.
    const HugePageBuffer buffer(static_cast<size_t>(largestRun(runs)) * sizeof(double));
    auto* const samples = static_cast<double*>(buffer.data());
    if (samples == nullptr) {
        return MEMORY_ALLOCATION;
    }
    for (const SampleRun& run : runs) {
        if ((status = readRun(file, 0, run, samples)) != 0) {
            return status;
        }
        range.include(samples, run.count);
    }
    if (range.empty()) {
        return 0;
    }
    for (const SampleRun& run : runs) {
        if ((status = readRun(file, 0, run, samples)) != 0) {
            return status;
        }
        rescale(range, samples, run.first, run.count);
    }
    return 0;
}

int readClippedPlane(fitsfile* file, const SampleGrid& grid, int64_t plane, uint16_t* out,
                     RunSizes sizes) {
    SampleGrid read = grid;
    read.planes = 1;
    const std::vector<SampleRun> runs = sampleRuns(read, sizes.preferred, sizes.limit);
    if (runs.empty()) {
        return 0;
    }
    const HugePageBuffer buffer(static_cast<size_t>(largestRun(runs)) * sizeof(double));
    auto* const samples = static_cast<double*>(buffer.data());
    if (samples == nullptr) {
        return MEMORY_ALLOCATION;
    }
    uint16_t* const planes[] = {out};
    for (const SampleRun& run : runs) {
        if (const int status = readRun(file, plane * grid.width * grid.height, run, samples);
            status != 0) {
            return status;
        }
        store(planes, grid.width * grid.height, run.first, samples, run.count, clippedSample);
    }
    return 0;
}

}  // namespace fits
