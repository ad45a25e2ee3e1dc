#pragma once

#include <QProgressBar>

// A progress bar over seconds (shown in milliseconds steps).
class PXProgressIndicator : public QProgressBar {
  public:
    explicit PXProgressIndicator(QWidget* parent = nullptr);

    double maxValue() const;
    double doubleValue() const;
    void setMaxValue(double seconds);
    // Values beyond the range are shown at its nearest end.
    void setDoubleValue(double seconds);
};
