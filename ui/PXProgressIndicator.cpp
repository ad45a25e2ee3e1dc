/*
 * Maps seconds onto QProgressBar's integer range at 1000 steps per second, converting through
 * steps() on the way in and dividing on the way out.
 */
#include "ui/PXProgressIndicator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kStepsPerSecond = 1000;

int steps(double seconds) {
    const double value = std::round(seconds * kStepsPerSecond);
    // Written as !(value > 0) so that NaN, zero and negatives all give 0. For example, 1.5 s
    // rounds to 1500 steps, and huge values are capped at the int maximum.
    if (!(value > 0)) {
        return 0;
    }
    return static_cast<int>(std::min(value, double(std::numeric_limits<int>::max())));
}

}  // namespace

PXProgressIndicator::PXProgressIndicator(QWidget* parent) : QProgressBar(parent) {
    setRange(0, steps(1));
    setValue(0);
    setTextVisible(false);
}

double PXProgressIndicator::maxValue() const {
    return maximum() / kStepsPerSecond;
}

double PXProgressIndicator::doubleValue() const {
    return value() / kStepsPerSecond;
}

void PXProgressIndicator::setMaxValue(double seconds) {
    setMaximum(steps(seconds));
}

void PXProgressIndicator::setDoubleValue(double seconds) {
    setValue(std::clamp(steps(seconds), minimum(), maximum()));
}
