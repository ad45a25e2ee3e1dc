#pragma once

#include <QStringList>
#include <QToolButton>
#include <QWidget>
#include <vector>

// A row of buttons that act as one control. In SelectOne mode exactly one segment
// at most is selected and a click selects the clicked one; in SelectAny mode a
// click toggles its segment; in Momentary mode no segment stays selected and
// selectedSegment() names the one last clicked. Every click emits activated() after
// the selection has changed. Main thread.
class PXSegmentedControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList labels READ labels WRITE setLabels)
    Q_PROPERTY(TrackingMode trackingMode READ trackingMode WRITE setTrackingMode)

  public:
    enum TrackingMode { SelectOne, SelectAny, Momentary };
    Q_ENUM(TrackingMode)

    explicit PXSegmentedControl(QWidget* parent = nullptr);

    // One segment per label; the selection is cleared.
    QStringList labels() const;
    void setLabels(const QStringList& labels);
    TrackingMode trackingMode() const { return mode_; }
    void setTrackingMode(TrackingMode mode);

    int segmentCount() const { return static_cast<int>(buttons_.size()); }
    // The selected segment (in SelectAny mode the lowest one selected, in Momentary
    // mode the one last clicked); -1 when none.
    int selectedSegment() const;
    bool isSelectedForSegment(int segment) const;
    // Out-of-range segments are ignored. In SelectOne mode selecting a segment
    // deselects the others.
    void setSelected(bool selected, int segment);
    bool isEnabledForSegment(int segment) const;
    void setEnabled(bool enabled, int segment);
    using QWidget::setEnabled;

    // The button of a segment, for the window's layout and for tests; nullptr when
    // out of range.
    QToolButton* button(int segment) const;

  signals:
    void activated();

  private:
    void clicked(int segment);

    TrackingMode mode_ = SelectOne;
    std::vector<QToolButton*> buttons_;  // owned by this widget
    int lastClicked_ = -1;
};
