/*
 * Places and shows a tool window beside its parent's window, and hides it while the application is
 * inactive. makeKeyAndOrderFront places the panel once, through placeBesideWindow.
 * placeBesideWindow gathers the on-screen rectangles of the image area and the controls and passes
 * them, with the window's frame and the screen's free area, to floatingPanelPosition.
 * floatingPanelPosition tries the right side, then the left, then searches candidate positions for
 * the least covering. applicationStateChanged and setHidesOnDeactivate share
 * hiddenByDeactivation_, so only a hide caused by deactivation is undone on reactivation.
 */
#include "ui/PXFloatingPanel.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>

namespace {

// Space left between the window's frame and the panel, in screen pixels.
constexpr int kGap = 8;

// The start of a span of `length` within [low, high], as near `wanted` as fits;
// `low` when it does not fit.
int within(int wanted, int length, int low, int high) {
    // QRect edges are inclusive, so the last start that fits is high - length + 1. Example: wanted
    // 900, length 200 and range [0, 999] give min(900, 800) = 800. With length 1200 the bound
    // falls below low and max picks low.
    return std::max(low, std::min(wanted, high - length + 1));
}

int64_t hiddenArea(const QRect& panel, const QRect& shown) {
    const QRect hidden = panel.intersected(shown);
    // The product is taken in 64 bits so that the area of a large rectangle cannot overflow int.
    return hidden.isEmpty() ? 0 : int64_t{hidden.width()} * hidden.height();
}

// The starts at which a span of `length` begins or ends to overlap [low, high]:
// the hidden area changes its slope only there, so its least value over the
// free area lies at one of them or at an end of the free area.
void addStarts(std::vector<int>& starts, int low, int high, int length) {
    // The panel just clear before the rect, its left edge on the rect's left, its right edge on
    // the rect's right, and the panel just clear after the rect.
    for (const int start : {low - length, low, high + 1 - length, high + 1}) {
        starts.push_back(start);
    }
}

}  // namespace

QPoint floatingPanelPosition(const QRect& window, const QSize& panel, const QRect& available,
                             const QRect& image, const std::vector<QRect>& controls) {
    const int top = within(window.top(), panel.height(), available.top(), available.bottom());
    const int right = window.right() + 1 + kGap;
    // right + width - 1 is the panel's last column, which must lie inside the free area.
    if (right + panel.width() - 1 <= available.right()) {
        return {right, top};
    }
    const int left = window.left() - kGap - panel.width();
    if (left >= available.left()) {
        return {left, top};
    }

    // Candidates on each axis are both ends of the free area, the preferred start beside the
    // window, and the breakpoints of every nonempty shown rect; each is clamped into the free area
    // below.
    std::vector<int> xs{available.left(), available.right() + 1 - panel.width(), right};
    std::vector<int> ys{available.top(), available.bottom() + 1 - panel.height(), top};
    std::vector<QRect> shown = controls;
    shown.push_back(image);
    for (const QRect& rect : shown) {
        if (!rect.isEmpty()) {
            addStarts(xs, rect.left(), rect.right(), panel.width());
            addStarts(ys, rect.top(), rect.bottom(), panel.height());
        }
    }
    const QPoint beside(within(right, panel.width(), available.left(), available.right()), top);
    using Cost = std::tuple<int64_t, int64_t, int64_t>;
    // Tuples compare element by element, so coverage of the image decides first, then coverage of
    // the controls, then squared distance from beside; the maximum start value lets the first
    // candidate win.
    Cost best{std::numeric_limits<int64_t>::max(), 0, 0};
    QPoint bestPosition = beside;
    for (const int x : xs) {
        for (const int y : ys) {
            const QPoint position(within(x, panel.width(), available.left(), available.right()),
                                  within(y, panel.height(), available.top(), available.bottom()));
            const QRect placed(position, panel);
            int64_t controlsHidden = 0;
            for (const QRect& control : controls) {
                controlsHidden += hiddenArea(placed, control);
            }
            const QPoint away = position - beside;
            const Cost cost{hiddenArea(placed, image), controlsHidden,
                            int64_t{away.x()} * away.x() + int64_t{away.y()} * away.y()};
            if (cost < best) {
                best = cost;
                bestPosition = position;
            }
        }
    }
    return bestPosition;
}

PXFloatingPanel::PXFloatingPanel(QWidget* parent) : QWidget(parent, Qt::Tool) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &PXFloatingPanel::applicationStateChanged);
}

void PXFloatingPanel::setControls(const std::vector<QWidget*>& controls) {
    controls_.assign(controls.begin(), controls.end());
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

namespace {

// The part of the widget that is on the screen, in screen coordinates; empty for
// a widget that is missing or hidden.
QRect visibleRect(const QWidget* widget) {
    if (widget == nullptr || !widget->isVisible()) {
        return {};
    }
    const QRect visible = widget->visibleRegion().boundingRect();
    return visible.isEmpty() ? QRect() : visible.translated(widget->mapToGlobal(QPoint(0, 0)));
}

}  // namespace

void PXFloatingPanel::placeBesideWindow() {
    const QWidget* window = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const QScreen* screen = window != nullptr ? window->screen() : nullptr;
    if (screen == nullptr) {
        return;
    }
    adjustSize();
    std::vector<QRect> controls;
    for (const QPointer<QWidget>& control : controls_) {
        if (const QRect rect = visibleRect(control); !rect.isEmpty()) {
            controls.push_back(rect);
        }
    }
    // size() is the client area; kFrameAllowance adds the title bar and borders so that the whole
    // frame is fitted.
    move(floatingPanelPosition(window->frameGeometry(), size() + kFrameAllowance,
                               screen->availableGeometry(), visibleRect(imageArea_), controls));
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
