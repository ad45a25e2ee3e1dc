#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "image/FITSImage.h"

namespace {

// The C library's additive-feedback generator, one state per thread: a frame's
// million draws take no lock, and painting on one thread does not disturb
// another's sequence. Each state gets a seed of its own, so frames painted on
// different threads, or on the threads of a later connection, carry different
// noise and jitter. The first state follows the default sequence (seed 1).
class UniformSource {
  public:
    UniformSource() { initstate_r(nextSeed(), state_, sizeof state_, &data_); }
    UniformSource(const UniformSource&) = delete;
    UniformSource& operator=(const UniformSource&) = delete;

    // rand() / 2147483647: a value in [0, 1].
    double next() {
        int32_t value = 0;
        random_r(&data_, &value);
        return static_cast<double>(value) / 2147483647.0;
    }
    // The same value multiplied by a range, in one multiplication.
    double next(double range) {
        int32_t value = 0;
        random_r(&data_, &value);
        return static_cast<double>(value) * (range / 2147483647.0);
    }

  private:
    static unsigned int nextSeed() {
        static std::atomic<unsigned int> created{0};
        // Consecutive states lie far apart in seed space (an odd multiplier keeps
        // the seeds of the first 2^32 states distinct).
        return 1u + created.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B9u;
    }

    char state_[128] = {};  // the default generator's size of state
    random_data data_{};
};

UniformSource& uniformSource() {
    thread_local UniformSource source;
    return source;
}

// A fresh uniform value in [0, 1].
double drawUniform() {
    return uniformSource().next();
}

constexpr int kHotColumn = 50;
constexpr int kHotRows = 50;
constexpr uint16_t kHotValue = 20000;
constexpr uint16_t kNoiseCeiling = 9999;  // brighter samples get no noise
constexpr double kGrayNoise = 500;
constexpr double kColourNoise = 200;
constexpr double kBaseLevelRange = 100;

constexpr int kStarHalfWindow = 4;
constexpr double kStarEdgeMargin = 10;

constexpr double kSunEdgeMargin = 200;
constexpr double kSunRadiusSquared = 180.0 * 180.0;
constexpr double kMoonRadiusSquared = 190.0 * 190.0;
constexpr double kHaloAmplitude = 500000;
constexpr double kHaloScale = 10000;
// Beyond this squared distance the halo adds at most 0.5 (500000 · e^-13.82),
// which truncation drops from a whole sample: the exponential need not be taken.
constexpr double kHaloNegligible = 138200;
constexpr uint16_t kDiscValue = 65000;
constexpr double kNoMoon = 1000;

// Class-wide position of the moon crossing the sun, in steps of 2 pixels.
std::atomic<int32_t> eclipseStep{0};

int32_t advanceEclipseStep() {
    int32_t step = eclipseStep.load();
    while (!eclipseStep.compare_exchange_weak(step, (step + 2) % 600)) {
    }
    return (step + 2) % 600;
}

// The jittered painting position of one axis: the scroll offset added, the
// sub-pixel jitter drawn.
double jittered(double position, double scroll) {
    return position + scroll - 0.5 + drawUniform() / 5;
}

uint16_t saturated(double value) {
    return value >= 65535 ? uint16_t{65535} : static_cast<uint16_t>(value);
}

void addNoise(UniformSource& source, uint16_t& sample, bool replace, double range, double base) {
    if (replace) {
        sample = static_cast<uint16_t>(source.next(range) + base);
    } else if (sample <= kNoiseCeiling) {
        sample = static_cast<uint16_t>(sample + source.next(range) + base);
    }
}

}  // namespace

void FITSImage::randomNoise(bool replace) {
    const double base = std::trunc(drawUniform() * kBaseLevelRange);
    const size_t count = pixelCount();
    UniformSource& source = uniformSource();
    if (!gray_.empty()) {
        for (uint16_t& sample : gray_) {
            addNoise(source, sample, replace, kGrayNoise, base);
        }
        // The hot column: column 50 of the first rows. On frames too narrow to
        // have that column the positions fall into later rows; none is written
        // past the plane.
        const size_t rows = static_cast<size_t>(std::min(height_ - 1, kHotRows));
        const size_t width = static_cast<size_t>(width_);
        if (height_ > 1 && rows * width >= kHotColumn + 1) {
            for (size_t row = 0; row < rows; ++row) {
                const size_t index = row * width + kHotColumn;
                if (index < count) {
                    gray_[index] = kHotValue;
                }
            }
        }
    } else if (!red_.empty() && !green_.empty() && !blue_.empty()) {
        for (size_t i = 0; i < count; ++i) {
            addNoise(source, red_[i], replace, kColourNoise, base);
            addNoise(source, green_[i], replace, kColourNoise, base);
            addNoise(source, blue_[i], replace, kColourNoise, base);
        }
    }
    histogram();
}

void FITSImage::starXYA(double x, double y, double amplitude) {
    settleStatistics();
    const double column = jittered(x, scrollX_);
    const double row = jittered(y, scrollY_);
    // Written so that a position that is not a number is skipped too.
    const bool inside = column >= kStarEdgeMargin && column <= width_ - kStarEdgeMargin &&
                        row >= kStarEdgeMargin && row <= height_ - kStarEdgeMargin;
    if (gray_.empty() || !inside || !(std::fabs(amplitude) < 1e15)) {
        return;
    }
    const int cx = static_cast<int>(std::round(column));
    const int cy = static_cast<int>(std::round(row));
    for (int r = cy - kStarHalfWindow; r <= cy + kStarHalfWindow; ++r) {
        const double dy = row - r;
        uint16_t* line = gray_.data() + static_cast<size_t>(r) * static_cast<size_t>(width_);
        for (int c = cx - kStarHalfWindow; c <= cx + kStarHalfWindow; ++c) {
            const double dx = column - c;
            const double value = amplitude * std::exp(-(dx * dx / 2 + dy * dy / 2));
            // 16-bit unsigned arithmetic: overlapping bright stars wrap.
            line[c] = static_cast<uint16_t>(line[c] + static_cast<int64_t>(value));
        }
    }
}

void FITSImage::randomStars() {
    const int w = width_;
    const int h = height_;
    starXYA(w / 2, h / 2, 60000);
    starXYA(w / 4, h / 4, 30000);
    starXYA(3 * w / 4, 3 * h / 4, 25000);
    starXYA(w / 4, 3 * h / 4, 45000);
    starXYA(3 * w / 4, h / 4, 50000);
}

void FITSImage::sunXYEclipse(double x, double y, double eclipse) {
    settleStatistics();
    const double sunColumn = jittered(x, scrollX_);
    const double sunRow = jittered(y, scrollY_);
    if (gray_.empty()) {
        return;
    }
    // Only frames narrower or lower than 400 pixels can meet this.
    if ((sunColumn < kSunEdgeMargin && sunColumn > width_ - kSunEdgeMargin) ||
        (sunRow < kSunEdgeMargin && sunRow > height_ - kSunEdgeMargin)) {
        return;
    }
    const size_t width = static_cast<size_t>(width_);
    for (int r = 0; r < height_; ++r) {
        const double dy = sunRow - r;
        const double dy2 = dy * dy;
        uint16_t* line = gray_.data() + static_cast<size_t>(r) * width;
        for (int c = 0; c < width_; ++c) {
            const double dx = sunColumn - c;
            const double m = dx * dx + dy2;
            if (m <= kSunRadiusSquared) {
                line[c] = kDiscValue;
            } else if (m < kHaloNegligible) {
                line[c] =
                    saturated(std::trunc(line[c] + kHaloAmplitude * std::exp(-m / kHaloScale)));
            }
        }
    }
    if (!(eclipse < kNoMoon)) {
        return;
    }
    const double moonColumn = sunColumn + eclipse;
    const double moonRow = sunRow + eclipse;
    // The moon's bounding box within the frame; empty when the moon lies outside.
    const double radius = std::sqrt(kMoonRadiusSquared);
    const double top = std::max(0.0, std::floor(moonRow - radius));
    const double bottom = std::min(height_ - 1.0, std::ceil(moonRow + radius));
    const double left = std::max(0.0, std::floor(moonColumn - radius));
    const double right = std::min(width_ - 1.0, std::ceil(moonColumn + radius));
    if (!(top <= bottom && left <= right)) {
        return;
    }
    const int firstRow = static_cast<int>(top);
    const int lastRow = static_cast<int>(bottom);
    const int firstColumn = static_cast<int>(left);
    const int lastColumn = static_cast<int>(right);
    for (int r = firstRow; r <= lastRow; ++r) {
        const double dy = moonRow - r;
        uint16_t* line = gray_.data() + static_cast<size_t>(r) * width;
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const double dx = moonColumn - c;
            if (dx * dx + dy * dy <= kMoonRadiusSquared) {
                line[c] = 0;
            }
        }
    }
}

void FITSImage::randomSun(bool eclipse) {
    double moonOffset = kNoMoon;
    if (eclipse) {
        moonOffset = advanceEclipseStep() - 300;
    } else {
        eclipseStep.store(0);
    }
    sunXYEclipse(width_ / 2, height_ / 2, moonOffset);
}

void FITSImage::blur2(int passes) {
    settleStatistics();
    if (gray_.empty() || passes <= 0) {
        return;
    }
    const size_t width = static_cast<size_t>(width_);
    const size_t count = pixelCount();
    if (count < 2 * width + 2) {
        return;
    }
    // Neighbours by flat index: the first and last columns take neighbours from
    // the adjacent rows.
    const size_t first = width + 1;
    const size_t end = count - width - 1;
    Plane before;
    for (int pass = 0; pass < passes; ++pass) {
        before = gray_;
        const uint16_t* in = before.data();
        for (size_t k = first; k < end; ++k) {
            const uint32_t sum = in[k - width - 1] + in[k - width] + in[k - width + 1] + in[k - 1] +
                                 in[k] + in[k + 1] + in[k + width - 1] + in[k + width] +
                                 in[k + width + 1];
            gray_[k] = static_cast<uint16_t>(sum / 9);
        }
    }
}
