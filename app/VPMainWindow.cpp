#include "app/VPMainWindow.h"

#include "ui_VPMainWindow.h"

VPMainWindow::VPMainWindow(QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::VPMainWindow>()) {
    ui_->setupUi(this);
}

VPMainWindow::~VPMainWindow() = default;
