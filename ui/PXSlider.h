#pragma once

#include <QSlider>

// A horizontal slider over a range of doubles. The value set by the program is
// kept exactly (the knob shows it as near as its steps allow) and clamped to the
// range, also when the range changes. When the user moves the knob, the value
// follows the knob and valueCommitted() is emitted once the move is done.
class PXSlider : public QSlider {
    Q_OBJECT

  public:
    explicit PXSlider(QWidget* parent = nullptr);

    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    double doubleValue() const { return value_; }
    void setMinValue(double minValue);
    void setMaxValue(double maxValue);
    void setDoubleValue(double value);

  signals:
    void valueCommitted();

  private:
    void knobMoved(int position);
    void showValue();

    static constexpr int kSteps = 1000;
    double minValue_ = 0;
    double maxValue_ = 100;
    double value_ = 0;
    bool showingValue_ = false;
};
