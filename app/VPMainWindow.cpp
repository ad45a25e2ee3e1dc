#include "app/VPMainWindow.h"

#include <algorithm>

#include "ui_VPMainWindow.h"

VPMainWindow::VPMainWindow(QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::VPMainWindow>()) {
    ui_->setupUi(this);
    // The stretch points are in the frame's 16-bit sample units.
    for (PXSlider* slider : {ui_->blackPointSlider, ui_->whitePointSlider}) {
        slider->setMinValue(0);
        slider->setMaxValue(65535);
    }
    ui_->autoSTFButton->setSelected(true, 0);
    // The minimum errors read in pixels ("0.05px") until the image scale is
    // known, then in arcseconds ("0.12 arcsec"): room for either keeps the
    // calibration panel where it is.
    for (QLabel* label : {ui_->raMinText, ui_->decMinText}) {
        const int wide = label->fontMetrics().horizontalAdvance(QStringLiteral("00.00 arcsec"));
        label->setMinimumWidth(std::max(label->minimumWidth(), wide));
    }
}

VPMainWindow::~VPMainWindow() = default;

void VPMainWindow::fitToScreen(const QRect& available) {
    constexpr QSize kComfortable(1480, 900);
    resize(
        kComfortable.boundedTo(available.size() - kFrameAllowance).expandedTo(minimumSizeHint()));
}
