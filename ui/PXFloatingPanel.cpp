#include "ui/PXFloatingPanel.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace {

constexpr int kGap = 8;

// The start of a span of `length` within [low, high], as near `wanted` as fits;
// `low` when it does not fit.
int within(int wanted, int length, int low, int high) {
    return std::max(low, std::min(wanted, high - length + 1));
}

}  // namespace

QPoint floatingPanelPosition(const QRect& window, const QSize& panel, const QRect& cover,
                             const QRect& available) {
    const int top = within(window.top(), panel.height(), available.top(), available.bottom());
    const int right = window.right() + 1 + kGap;
    if (right + panel.width() - 1 <= available.right()) {
        return {right, top};
    }
    const int left = window.left() - kGap - panel.width();
    if (left >= available.left()) {
        return {left, top};
    }
    return {within(cover.left(), panel.width(), available.left(), available.right()),
            within(cover.top(), panel.height(), available.top(), available.bottom())};
}

PXFloatingPanel::PXFloatingPanel(QWidget* parent) : QWidget(parent, Qt::Tool) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &PXFloatingPanel::applicationStateChanged);
}

void PXFloatingPanel::setHidesOnDeactivate(bool hides) {
    hidesOnDeactivate_ = hides;
    if (!hides && hiddenByDeactivation_) {
        hiddenByDeactivation_ = false;
        show();
    }
}

void PXFloatingPanel::makeKeyAndOrderFront() {
    hiddenByDeactivation_ = false;
    if (!placed_) {
        placed_ = true;
        placeBesideWindow();
    }
    show();
    raise();
    activateWindow();
}

void PXFloatingPanel::placeBesideWindow() {
    const QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const QScreen* screen = window != nullptr ? window->screen() : nullptr;
    if (screen == nullptr) {
        return;
    }
    adjustSize();
    const QWidget* cover = coverArea_ ? coverArea_.data() : window;
    const QRect coverRect(cover->mapToGlobal(QPoint(0, 0)), cover->size());
    move(floatingPanelPosition(window->frameGeometry(), size() + kFrameAllowance, coverRect,
                               screen->availableGeometry()));
}

void PXFloatingPanel::applicationStateChanged(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) {
        if (hiddenByDeactivation_) {
            hiddenByDeactivation_ = false;
            show();
        }
    } else if (hidesOnDeactivate_ && isVisible()) {
        hiddenByDeactivation_ = true;
        hide();
    }
}
