#include "image/FITSDeepPlanes.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/HugePageBuffer.h"

namespace fits {
namespace {

template <class Sample>
constexpr int kLibraryType = std::is_same_v<Sample, int32_t> ? TINT
                             : std::is_same_v<Sample, float> ? TFLOAT
                                                             : TDOUBLE;

// trunc((v - min) / step) kept inside 0..65535; NaN and -inf become 0, +inf 65535.
uint16_t rescaledSample(double value, double min, double step) {
    double scaled = (value - min) / step;
    scaled = scaled > 0 ? scaled : 0;
    scaled = scaled < 65535 ? scaled : 65535;
    return static_cast<uint16_t>(static_cast<int32_t>(scaled));
}

#if defined(__SSE2__)
// Two samples as doubles.
inline __m128d doublesOf(const double* samples) {
    return _mm_loadu_pd(samples);
}
inline __m128d doublesOf(const float* samples) {
    return _mm_cvtps_pd(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples))));
}
inline __m128d doublesOf(const int32_t* samples) {
    return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples)));
}
#endif

// Stores in out[i] rescaledSample(samples[i], min, step). The compiler does not
// see that the comparisons are the processor's maximum and minimum, which take
// NaN as these do, nor that the whole numbers fit 16 bits: spelled out with
// them, eight samples at a time.
template <class Sample>
void rescaleInto(uint16_t* out, const Sample* samples, int64_t count, double min, double step) {
    int64_t index = 0;
#if defined(__SSE2__)
    const __m128d lowest = _mm_set1_pd(min);
    const __m128d divisor = _mm_set1_pd(step);
    const __m128d zero = _mm_setzero_pd();
    const __m128d top = _mm_set1_pd(65535);
    // Whole numbers 0..65535 moved to -32768..32767, packed to 16 bits without
    // saturating, and moved back.
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i sign = _mm_set1_epi16(-32768);
    const auto whole = [&](const Sample* two) {
        __m128d scaled = _mm_div_pd(_mm_sub_pd(doublesOf(two), lowest), divisor);
        // max(x, 0) is 0 for NaN, as `x > 0 ? x : 0`.
        scaled = _mm_min_pd(_mm_max_pd(scaled, zero), top);
        return _mm_sub_epi32(_mm_cvttpd_epi32(scaled), half);
    };
    for (; index + 8 <= count; index += 8) {
        const Sample* in = samples + index;
        const __m128i first = _mm_unpacklo_epi64(whole(in), whole(in + 2));
        const __m128i second = _mm_unpacklo_epi64(whole(in + 4), whole(in + 6));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + index),
                         _mm_xor_si128(_mm_packs_epi32(first, second), sign));
    }
#endif
    for (; index < count; ++index) {
        out[index] = rescaledSample(static_cast<double>(samples[index]), min, step);
    }
}

// A sample truncated toward zero and kept inside 0..65535, as CFITSIO converts
// to unsigned 16 bits.
uint16_t clippedSample(double value) {
    value = value > 0 ? value : 0;
    value = value < 65535 ? value : 65535;
    return static_cast<uint16_t>(static_cast<int32_t>(value));
}

// The smallest and largest finite sample seen, in the samples' own type: its
// conversion to double keeps the order, so these are the darkest and brightest
// of the samples as doubles.
template <class Sample>
struct FiniteRange {
    Sample min = std::numeric_limits<Sample>::has_infinity ? std::numeric_limits<Sample>::infinity()
                                                           : std::numeric_limits<Sample>::max();
    Sample max = std::numeric_limits<Sample>::has_infinity
                     ? -std::numeric_limits<Sample>::infinity()
                     : std::numeric_limits<Sample>::lowest();

    void include(const Sample* samples, int64_t count) {
        Sample low = min;
        Sample high = max;
#pragma omp simd reduction(min : low) reduction(max : high)
        for (int64_t index = 0; index < count; ++index) {
            // NaN for NaN and both infinities (x * 0 is NaN for them), which no
            // comparison takes; integers stay as they are.
            const Sample sample = samples[index] + samples[index] * 0;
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

// Calls store(out, samples, length) for the pieces of `count` samples from
// `samples`, the first being sample `first` of the planes, that lie in one plane
// each (a run may start in one plane and go on in the next).
template <class Sample, class Store>
void byPlane(std::span<uint16_t* const> planes, int64_t planeSamples, int64_t first,
             const Sample* samples, int64_t count, Store store) {
    while (count > 0) {
        const int64_t offset = first % planeSamples;
        const int64_t length = std::min(count, planeSamples - offset);
        store(planes[static_cast<size_t>(first / planeSamples)] + offset, samples, length);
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

template <class Sample>
int readRescaled(fitsfile* file, const SampleGrid& grid, std::span<uint16_t* const> planes,
                 RunGate* gate, RunSizes sizes) {
    SampleGrid read = grid;
    read.planes = static_cast<int64_t>(planes.size());
    const std::vector<SampleRun> runs = sampleRuns(read, sizes.preferred, sizes.limit);
    if (runs.empty()) {
        return 0;
    }
    const int64_t planeSamples = grid.width * grid.height;
    const auto rescale = [&](const FiniteRange<Sample>& range, const Sample* samples, int64_t first,
                             int64_t count) {
        const auto min = static_cast<double>(range.min);
        const double step = (static_cast<double>(range.max) - min) / 65535;
        byPlane(planes, planeSamples, first, samples, count,
                [min, step](uint16_t* out, const Sample* in, int64_t length) {
                    rescaleInto(out, in, length, min, step);
                });
    };
    const HugePageBuffer buffer(static_cast<size_t>(largestRun(runs)) * sizeof(Sample));
    auto* const samples = static_cast<Sample*>(buffer.data());
    if (samples == nullptr) {
        return MEMORY_ALLOCATION;
    }
    FiniteRange<Sample> range;
    for (size_t index = 0; index < runs.size(); ++index) {
        if (const int status =
                readAdmittedRun(file, runs, index, kLibraryType<Sample>, samples, gate);
            status != 0) {
            return status;
        }
        range.include(samples, runs[index].count);
    }
    if (range.empty()) {
        return 0;
    }
    // The samples of one run are still there; those of more runs are read again.
    if (runs.size() == 1) {
        rescale(range, samples, runs[0].first, runs[0].count);
        return 0;
    }
    for (size_t index = 0; index < runs.size(); ++index) {
        if (const int status =
                readAdmittedRun(file, runs, index, kLibraryType<Sample>, samples, gate);
            status != 0) {
            return status;
        }
        rescale(range, samples, runs[index].first, runs[index].count);
    }
    return 0;
}

}  // namespace

SampleGrid sampleGridOf(fitsfile* file, int64_t width, int64_t height, int64_t planes) {
    SampleGrid grid{width, height, planes, 1};
    int status = 0;
    if (fits_is_compressed_image(file, &status) != 0 && status == 0) {
        // A card that cannot be read leaves rows: a wrong height costs time only.
        LONGLONG tileHeight = 1;
        int keyStatus = 0;
        if (fits_read_key(file, TLONGLONG, "ZTILE2", &tileHeight, nullptr, &keyStatus) == 0) {
            grid.tileHeight = tileHeight;
        }
    }
    return grid;
}

std::vector<SampleRun> planeRuns(const SampleGrid& grid, int64_t plane, RunSizes sizes) {
    SampleGrid one = grid;
    one.planes = 1;
    std::vector<SampleRun> runs = sampleRuns(one, sizes.preferred, sizes.limit);
    for (SampleRun& run : runs) {
        run.first += plane * grid.width * grid.height;
    }
    return runs;
}

int readRescaledPlanes(fitsfile* file, const SampleGrid& grid, std::span<uint16_t* const> planes,
                       DeepSamples type, RunGate* gate, RunSizes sizes) {
    switch (type) {
        case DeepSamples::Int32:
            return readRescaled<int32_t>(file, grid, planes, gate, sizes);
        case DeepSamples::Float:
            return readRescaled<float>(file, grid, planes, gate, sizes);
        case DeepSamples::Double:
            break;
    }
    return readRescaled<double>(file, grid, planes, gate, sizes);
}

int readClippedPlane(fitsfile* file, const SampleGrid& grid, int64_t plane, uint16_t* out,
                     RunGate* gate, RunSizes sizes) {
    const std::vector<SampleRun> runs = planeRuns(grid, plane, sizes);
    if (runs.empty()) {
        return 0;
    }
    const HugePageBuffer buffer(static_cast<size_t>(largestRun(runs)) * sizeof(double));
    auto* const samples = static_cast<double*>(buffer.data());
    if (samples == nullptr) {
        return MEMORY_ALLOCATION;
    }
    const int64_t planeSamples = grid.width * grid.height;
    uint16_t* const planes[] = {out};
    for (size_t index = 0; index < runs.size(); ++index) {
        if (const int status = readAdmittedRun(file, runs, index, TDOUBLE, samples, gate);
            status != 0) {
            return status;
        }
        byPlane(planes, planeSamples, runs[index].first - plane * planeSamples, samples,
                runs[index].count, [](uint16_t* clipped, const double* in, int64_t length) {
#pragma omp simd
                    for (int64_t sample = 0; sample < length; ++sample) {
                        clipped[sample] = clippedSample(in[sample]);
                    }
                });
    }
    return 0;
}

}  // namespace fits
