/*
 * Fits an elliptical Gaussian to a star's 9 x 9 samples by grid search and measures the radius
 * that holds half its flux. GridSearch removes the background and stores each sample's offset from
 * the centre once. Each of its three passes then rotates those offsets for ten trial angles,
 * builds the axis factors of ten major widths and the allowed minor widths, and scores every pair
 * by residual spread. The best triple carries from pass to pass, so later passes only refine
 * around it.
 */
#include "image/StarProfile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace StarProfile {
namespace {

constexpr int kSamples = StarWindow::kSamples;
constexpr int kSize = StarWindow::kSize;
// Each pass tries the centre value and five steps below and four above it.
constexpr int kStepsBelow = 5;
constexpr int kStepsPerPass = 2 * kStepsBelow;
// Each step is a tenth of the one before, so with offsets of -5 ... +4 steps a pass spans the last
// step's neighbourhood: the second pass tries sx - 0.25 ... sx + 0.2 around the first pass's best.
constexpr double kPassSteps[] = {0.5, 0.05, 0.005};

using Values = std::array<double, kSamples>;

struct Candidate {
    double sx = 2.6;
    double sy = 2.6;
    double theta = std::numbers::pi / 2;  // the model's own (clockwise) angle
};

// The profile factors exp(-q / (2 s^2)) of every sample for one width.
void profileFactors(const Values& squares, double width, Values& factors) {
    // The scale is negative, so factors fall from 1 at the centre: width 2 and q = 8 give exp(8 *
    // -0.125) = exp(-1).
    const double scale = -1.0 / (2.0 * width * width);
    for (int i = 0; i < kSamples; ++i) {
        factors[i] = std::exp(squares[i] * scale);
    }
}

// The standard deviation of the residuals sample - B - A g, with g the product
// of the two axis factors.
double residualSpread(const Values& offsetSamples, double amplitude, const Values& alongX,
                      const Values& alongY) {
    Values residuals;
    double sum = 0;
    for (int i = 0; i < kSamples; ++i) {
        residuals[i] = offsetSamples[i] - amplitude * alongX[i] * alongY[i];
        sum += residuals[i];
    }
    // Removing the mean leaves the score unchanged by any constant offset of the residuals, so the
    // choice of background does not alter which triple wins.
    const double mean = sum / kSamples;
    double squares = 0;
    for (const double residual : residuals) {
        squares += (residual - mean) * (residual - mean);
    }
    return std::sqrt(squares / kSamples);
}

class GridSearch {
  public:
    GridSearch(const Samples& samples, Point centre) {
        // index(0, 0) is 4 * 9 + 4 = 40, the middle sample, which is taken as the amplitude.
        const int middle = StarWindow::index(0, 0);
        // front() and back() are samples 0 and 80, the bottom-left and top-right corners.
        const int32_t background = std::min(samples.front(), samples.back());
        amplitude_ = samples[middle];
        for (int i = 0; i < kSamples; ++i) {
            offsetSamples_[i] = static_cast<double>(samples[i] - background);
            // i = 40 with centre (4.3, 3.8) gives dx = -0.3 and dy = 0.2.
            dx_[i] = (i % kSize) - centre.x;
            dy_[i] = (i / kSize) - centre.y;
        }
    }

    Candidate run() {
        for (const double step : kPassSteps) {
            // Each pass takes best_ by value as its centre and updates best_ in place. bestScore_
            // is not reset between passes, so a later pass replaces the triple only with a
            // strictly lower score.
            pass(step, best_);
        }
        return best_;
    }

  private:
    void pass(double step, const Candidate centre) {
        // The angle step is pi / 3 of the width step. In the first pass that is pi / 6, so the ten
        // angles cover pi / 2 - 5pi / 6 ... pi / 2 + 4pi / 6.
        const double angleStep = std::numbers::pi * step / 3;
        const double epsilon = step * 1e-6;  // "up to and including sx" despite rounding
        for (int t = 0; t < kStepsPerPass; ++t) {
            const double theta = centre.theta + (t - kStepsBelow) * angleStep;
            const double cosine = std::cos(theta);
            const double sine = std::sin(theta);
            for (int i = 0; i < kSamples; ++i) {
                const double along = dx_[i] * cosine - dy_[i] * sine;
                const double across = dx_[i] * sine + dy_[i] * cosine;
                alongSquares_[i] = along * along;
                acrossSquares_[i] = across * across;
            }
            std::array<double, kStepsPerPass> widths{};
            for (int x = 0; x < kStepsPerPass; ++x) {
                widths[x] = centre.sx + (x - kStepsBelow) * step;
                // Non-positive widths get no factors, and their stale entries are skipped below by
                // the same test.
                if (widths[x] > 0) {
                    profileFactors(alongSquares_, widths[x], alongFactors_[x]);
                }
            }
            // sy runs from centre.sy - 5 steps up to the current sx; its factors
            // are shared by every sx that reaches it.
            const double widest = widths[kStepsPerPass - 1];
            for (int y = 0;; ++y) {
                const double sy = centre.sy + (y - kStepsBelow) * step;
                if (sy > widest + epsilon) {
                    break;
                }
                if (!(sy > 0)) {
                    continue;  // a width must be positive
                }
                profileFactors(acrossSquares_, sy, acrossFactors_);
                for (int x = 0; x < kStepsPerPass; ++x) {
                    if (!(widths[x] > 0) || sy > widths[x] + epsilon) {
                        continue;
                    }
                    const double score = residualSpread(offsetSamples_, amplitude_,
                                                        alongFactors_[x], acrossFactors_);
                    // Strict less-than keeps the first of equal scores, so ties go to the lowest
                    // angle, then the lowest sy, then the lowest sx.
                    if (score < bestScore_) {
                        bestScore_ = score;
                        best_ = {widths[x], sy, theta};
                    }
                }
            }
        }
    }

    double amplitude_ = 0;
    Values offsetSamples_{};
    Values dx_{};
    Values dy_{};
    Values alongSquares_{};
    Values acrossSquares_{};
    std::array<Values, kStepsPerPass> alongFactors_{};
    Values acrossFactors_{};
    Candidate best_;
    // Starting at the largest float lets the first finite score be taken.
    double bestScore_ = std::numeric_limits<float>::max();
};

}  // namespace

Ellipse fitRotatedGaussian(const Samples& samples, Point centre) {
    const Candidate best = GridSearch(samples, centre).run();
    // The model turns clockwise with y up; the star's angle turns the other way.
    return {best.sx, best.sy, std::numbers::pi - best.theta};
}

double halfFluxRadius(const Samples& samples, Point centre) {
    struct Ring {
        double distanceSquared;
        int32_t value;
    };
    std::array<Ring, kSamples> rings{};
    int64_t total = 0;
    for (int i = 0; i < kSamples; ++i) {
        const double dx = (i % kSize) - centre.x;
        const double dy = (i / kSize) - centre.y;
        rings[i] = {dx * dx + dy * dy, samples[i]};
        total += samples[i];
    }
    // stable_sort keeps scan order among samples at equal distance, so ties go to the bottom row
    // first, then left to right.
    std::stable_sort(rings.begin(), rings.end(), [](const Ring& a, const Ring& b) {
        return a.distanceSquared < b.distanceSquared;
    });
    const double half = static_cast<double>(total) / 2;
    int64_t running = rings.front().value;
    for (int i = 1; i < kSamples; ++i) {
        running += rings[i].value;
        if (static_cast<double>(running) >= half) {
            return std::sqrt(rings[i].distanceSquared);
        }
    }
    return 0;
}

}  // namespace StarProfile
