/*
 * Keeps an exact double value beside the QSlider's integer position from 0 to kSteps. showValue
 * maps the value onto the knob, and knobMoved maps the knob back; showingValue_ tells the two
 * apart.
 */
#include "ui/PXSlider.h"

#include <algorithm>
#include <cmath>

PXSlider::PXSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, kSteps);
    setTracking(false);
    connect(this, &QSlider::valueChanged, this, &PXSlider::knobMoved);
    showValue();
}

void PXSlider::setMinValue(double minValue) {
    minValue_ = minValue;
    setDoubleValue(value_);
}

void PXSlider::setMaxValue(double maxValue) {
    maxValue_ = maxValue;
    setDoubleValue(value_);
}

void PXSlider::setDoubleValue(double value) {
    value_ = std::clamp(value, minValue_, std::max(minValue_, maxValue_));
    showValue();
}

void PXSlider::showValue() {
    const double span = maxValue_ - minValue_;
    const int position =
        span > 0 ? static_cast<int>(std::lround((value_ - minValue_) / span * kSteps)) : 0;
    // Guards the valueChanged that setValue emits, so a value set by the program is neither
    // rounded to the knob nor reported as committed.
    showingValue_ = true;
    setValue(position);
    showingValue_ = false;
}

void PXSlider::knobMoved(int position) {
    if (showingValue_) {
        return;
    }
    value_ = minValue_ + (maxValue_ - minValue_) * position / kSteps;
    emit valueCommitted();
}
