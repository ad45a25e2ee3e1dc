#pragma once

#include <QMainWindow>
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

  private:
    std::unique_ptr<Ui::VPMainWindow> ui_;
};
