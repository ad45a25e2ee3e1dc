#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

// Where a floating panel goes the first time it is shown, in screen coordinates.
// `window` is the frame of the window it belongs to, `panel` the panel's outer
// size (frame included), `cover` the part of the window the panel may hide
// when it has to, and `available` the screen's free area. Beside the window,
// on its right or else on its left, level with its top, where the free area
// has room for the whole panel; otherwise over `cover`, at its top left. The
// panel is always kept within the free area as far as its size allows.
QPoint floatingPanelPosition(const QRect& window, const QSize& panel, const QRect& cover,
                             const QRect& available);

// A small tool window that floats above the application's windows. With
// hidesOnDeactivate set, it hides while another application is active and comes
// back when this one is active again, if it was showing when it hid.
//
// The first time it is shown it is placed beside the window of its parent
// where the screen has room (floatingPanelPosition), so that it hides none of
// that window's controls; where there is no room, over the cover area, when
// one is set (else over the window's top left). Later showings keep where the
// user left it.
class PXFloatingPanel : public QWidget {
    Q_OBJECT

  public:
    explicit PXFloatingPanel(QWidget* parent = nullptr);

    bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
    void setHidesOnDeactivate(bool hides);

    // The part of the parent's window the panel may hide when there is no room
    // beside the window.
    void setCoverArea(QWidget* area) { coverArea_ = area; }

    // Shows the panel in front and gives it the keyboard focus.
    void makeKeyAndOrderFront();

    // Follows the application's state; connected to the application at
    // construction.
    void applicationStateChanged(Qt::ApplicationState state);

    // Room a window manager takes around a window: its title bar and borders.
    static constexpr QSize kFrameAllowance{8, 32};

  private:
    void placeBesideWindow();

    bool hidesOnDeactivate_ = true;
    bool hiddenByDeactivation_ = false;
    bool placed_ = false;
    QPointer<QWidget> coverArea_;
};
