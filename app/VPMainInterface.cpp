#include "app/VPMainInterface.h"

#include <QLineEdit>

#include "ui_VPMainWindow.h"

namespace {

VPCameraControllerOutlets cameraOutlets(const Ui::VPMainWindow& ui,
                                        const std::shared_ptr<PXStatusController>& status,
                                        const std::shared_ptr<VPServerInterface>& server) {
    VPCameraControllerOutlets outlets;
    outlets.cameraPopup = ui.cameraPopup;
    outlets.binningPopup = ui.binningPopup;
    outlets.durationCombo = ui.durationCombo;
    outlets.gainSlider = ui.gainSlider;
    outlets.gainText = ui.gainText;
    outlets.gammaSlider = ui.gammaSlider;
    outlets.gammaText = ui.gammaText;
    outlets.progressIndicator = ui.progressIndicator;
    outlets.statusImage = ui.statusImage;
    outlets.statusController = status;
    outlets.server = server;
    return outlets;
}

}  // namespace

VPMainInterface::VPMainInterface(VPCameraDriverRegistry cameraDrivers,
                                 std::shared_ptr<const PXStringTable> strings)
    : window_(std::make_unique<VPMainWindow>()),
      statusController_(
          std::make_shared<PXStatusController>(window_->ui().statusText, std::move(strings))),
      server_(std::make_shared<VPNullServer>()),
      cameraController_(std::make_shared<VPCameraController>(
          cameraOutlets(window_->ui(), statusController_, server_), std::move(cameraDrivers))) {
    connectActions();
}

VPMainInterface::~VPMainInterface() {
    close();
}

void VPMainInterface::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    cameraController_->close();
}

void VPMainInterface::connectActions() {
    const Ui::VPMainWindow& ui = window_->ui();
    const std::weak_ptr<VPCameraController> camera = cameraController_;
    const auto action = [camera](void (VPCameraController::*method)()) {
        return [camera, method] {
            if (const auto controller = camera.lock()) {
                ((*controller).*method)();
            }
        };
    };
    QObject::connect(ui.cameraPopup, &QComboBox::activated, ui.cameraPopup,
                     action(&VPCameraController::cameraSelected));
    QObject::connect(ui.binningPopup, &QComboBox::activated, ui.binningPopup,
                     action(&VPCameraController::binningSelected));
    QObject::connect(ui.gainSlider, &PXSlider::valueCommitted, ui.gainSlider,
                     action(&VPCameraController::gainChanged));
    QObject::connect(ui.gammaSlider, &PXSlider::valueCommitted, ui.gammaSlider,
                     action(&VPCameraController::gammaChanged));

    // A duration is committed by picking it from the list or by finishing an edit.
    // Return on a listed value does both; the edit counts only while it is unhandled.
    QComboBox* combo = ui.durationCombo;
    QLineEdit* edit = combo->lineEdit();
    const auto durationChanged = action(&VPCameraController::durationChanged);
    QObject::connect(combo, &QComboBox::activated, combo, [edit, durationChanged] {
        edit->setModified(false);
        durationChanged();
    });
    QObject::connect(edit, &QLineEdit::editingFinished, combo, [edit, durationChanged] {
        if (edit->isModified()) {
            edit->setModified(false);
            durationChanged();
        }
    });
}
