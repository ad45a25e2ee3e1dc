#pragma once

#include <QMainWindow>
#include <QRect>
#include <QSize>
#include <memory>

namespace Ui {
class VPMainWindow;
}

// The main window, built from VPMainWindow.ui. Its widgets are the outlets of the
// controllers.
class VPMainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit VPMainWindow(QWidget* parent = nullptr);
    ~VPMainWindow() override;

    const Ui::VPMainWindow& ui() const { return *ui_; }

    // The first size of the window on a screen whose free area (without the
    // desktop's panels) is `available`: a comfortable size where there is room,
    // else the free area less what a window manager adds around a window (title
    // bar and borders), and never less than the controls need.
    void fitToScreen(const QRect& available);
    // What a window manager may add around the window: the title bar and borders.
    static constexpr QSize kFrameAllowance{16, 48};

  private:
    std::unique_ptr<Ui::VPMainWindow> ui_;
};
