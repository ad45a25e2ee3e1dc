#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <vector>

// Where a floating panel goes the first time it is shown, in screen coordinates.
// `window` is the frame of the window it belongs to, `panel` the panel's outer
// size (frame included) and `available` the screen's free area. Beside the
// window, on its right or else on its left, level with its top, where the free
// area has room for the whole panel. Otherwise somewhere in the free area (as far
// as the panel's size allows): where it hides the least of `image` (the part of
// the window that shows the image), among those places the least of `controls`
// (the parts of the window that should stay in sight; summed, so they should not
// overlap), and among those the place nearest to the one beside the window on its
// right.
QPoint floatingPanelPosition(const QRect& window, const QSize& panel, const QRect& available,
                             const QRect& image, const std::vector<QRect>& controls);

// A small tool window that floats above the application's windows. With
// hidesOnDeactivate set, it hides while another application is active and comes
// back when this one is active again, if it was showing when it hid.
//
// The first time it is shown it is placed beside the window of its parent
// where the screen has room (floatingPanelPosition), so that it hides nothing of
// that window; where there is no room, where it hides the least of the image
// area and then of the controls, as far as they are set and shown. Later
// showings keep where the user left it.
class PXFloatingPanel : public QWidget {
    Q_OBJECT

  public:
    explicit PXFloatingPanel(QWidget* parent = nullptr);

    bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
    void setHidesOnDeactivate(bool hides);

    // The widget of the parent's window that shows the image, and those that
    // hold controls: what the panel should hide the least of when there is no
    // room beside the window. Of each, only what is visible on the screen counts.
    void setImageArea(QWidget* image) { imageArea_ = image; }
    void setControls(const std::vector<QWidget*>& controls);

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
    QPointer<QWidget> imageArea_;
    std::vector<QPointer<QWidget>> controls_;
};
