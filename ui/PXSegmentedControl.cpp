/*
 * Builds a row of QToolButtons, one per label, in a horizontal layout with no spacing, and routes
 * each button's click to clicked with its index. The tracking mode decides whether the buttons are
 * checkable. Selection lives in the buttons' checked flags, except in Momentary mode, where
 * lastClicked_ stands in for it.
 */
#include "ui/PXSegmentedControl.h"

#include <QHBoxLayout>
#include <memory>

PXSegmentedControl::PXSegmentedControl(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

QStringList PXSegmentedControl::labels() const {
    QStringList labels;
    for (const QToolButton* button : buttons_) {
        labels.append(button->text());
    }
    return labels;
}

void PXSegmentedControl::setLabels(const QStringList& labels) {
    for (QToolButton* button : buttons_) {
        // The unique_ptr deletes each old button at the end of its iteration, which also takes the
        // button out of the layout before the new buttons are added.
        const std::unique_ptr<QToolButton> removed(button);
    }
    buttons_.clear();
    lastClicked_ = -1;
    for (int segment = 0; segment < labels.size(); ++segment) {
        auto* button = new QToolButton(this);
        button->setText(labels[segment]);
        button->setCheckable(mode_ != Momentary);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The index is captured by value, so each lambda reports its own segment.
        connect(button, &QToolButton::clicked, this, [this, segment] { clicked(segment); });
        layout()->addWidget(button);
        buttons_.push_back(button);
    }
}

void PXSegmentedControl::setTrackingMode(TrackingMode mode) {
    mode_ = mode;
    for (QToolButton* button : buttons_) {
        // Checks are cleared on a mode change so that no stale selection survives, such as several
        // checked buttons carried from SelectAny into SelectOne.
        button->setChecked(false);
        button->setCheckable(mode != Momentary);
    }
}

int PXSegmentedControl::selectedSegment() const {
    if (mode_ == Momentary) {
        return lastClicked_;
    }
    for (int segment = 0; segment < segmentCount(); ++segment) {
        if (buttons_[segment]->isChecked()) {
            return segment;
        }
    }
    return -1;
}

bool PXSegmentedControl::isSelectedForSegment(int segment) const {
    const QToolButton* target = button(segment);
    return target && target->isChecked();
}

void PXSegmentedControl::setSelected(bool selected, int segment) {
    QToolButton* target = button(segment);
    if (!target) {
        return;
    }
    if (selected && mode_ == SelectOne) {
        for (QToolButton* other : buttons_) {
            other->setChecked(false);
        }
    }
    target->setChecked(selected);
}

bool PXSegmentedControl::isEnabledForSegment(int segment) const {
    const QToolButton* target = button(segment);
    return target && target->isEnabled();
}

void PXSegmentedControl::setEnabled(bool enabled, int segment) {
    if (QToolButton* target = button(segment)) {
        target->setEnabled(enabled);
    }
}

QToolButton* PXSegmentedControl::button(int segment) const {
    return segment >= 0 && segment < segmentCount() ? buttons_[segment] : nullptr;
}

void PXSegmentedControl::clicked(int segment) {
    lastClicked_ = segment;
    // A checkable button has already toggled itself; in SelectOne mode the click
    // selects, whatever state the button was in.
    if (mode_ == SelectOne) {
        // Example: clicking an already checked segment first toggles it off; setSelected then
        // unchecks all the buttons and checks it again.
        setSelected(true, segment);
    }
    emit activated();
}
