#include "app/VPMainInterface.h"

#include <QLineEdit>

#include "ui_VPMainWindow.h"

namespace {

VPImageControllerOutlets imageOutlets(const Ui::VPMainWindow& ui,
                                      const std::shared_ptr<PXStatusController>& status) {
    VPImageControllerOutlets outlets;
    outlets.scrollView = ui.imageScrollView;
    outlets.imageView = ui.imageView;
    outlets.zoomButtons = ui.zoomButtons;
    outlets.autoSTFButton = ui.autoSTFButton;
    outlets.blackPointSlider = ui.blackPointSlider;
    outlets.whitePointSlider = ui.whitePointSlider;
    outlets.histogramView = ui.histogramView;
    outlets.zoomInMenu = ui.zoomInMenu;
    outlets.zoomActualSizeMenu = ui.zoomActualSizeMenu;
    outlets.zoomToFitMenu = ui.zoomToFitMenu;
    outlets.zoomOutMenu = ui.zoomOutMenu;
    outlets.frameSizeText = ui.frameSizeText;
    outlets.blackPointText = ui.blackPointText;
    outlets.whitePointText = ui.whitePointText;
    outlets.statusController = status;
    return outlets;
}

VPCameraControllerOutlets cameraOutlets(const Ui::VPMainWindow& ui,
                                        const std::shared_ptr<PXStatusController>& status,
                                        const std::shared_ptr<VPServerInterface>& server,
                                        const std::shared_ptr<VPImageController>& image) {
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
    outlets.imageController = image;
    return outlets;
}

}  // namespace

VPMainInterface::VPMainInterface(VPCameraDriverRegistry cameraDrivers,
                                 std::shared_ptr<const PXStringTable> strings)
    : window_(std::make_unique<VPMainWindow>()),
      statusController_(
          std::make_shared<PXStatusController>(window_->ui().statusText, std::move(strings))),
      server_(std::make_shared<VPNullServer>()),
      imageController_(
          std::make_shared<VPImageController>(imageOutlets(window_->ui(), statusController_))),
      cameraController_(std::make_shared<VPCameraController>(
          cameraOutlets(window_->ui(), statusController_, server_, imageController_),
          std::move(cameraDrivers))) {
    window_->ui().imageView->setDelegate(imageController_);
    connectActions();
    connectImageActions();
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

void VPMainInterface::connectImageActions() {
    const Ui::VPMainWindow& ui = window_->ui();
    const std::weak_ptr<VPImageController> image = imageController_;
    const auto action = [image](auto method, auto... arguments) {
        return [image, method, arguments...] {
            if (const auto controller = image.lock()) {
                ((*controller).*method)(arguments...);
            }
        };
    };
    QObject::connect(ui.zoomInMenu, &QAction::triggered, ui.zoomInMenu,
                     action(&VPImageController::zoomIn));
    QObject::connect(ui.zoomActualSizeMenu, &QAction::triggered, ui.zoomActualSizeMenu,
                     action(&VPImageController::zoomActualSize));
    QObject::connect(ui.zoomToFitMenu, &QAction::triggered, ui.zoomToFitMenu,
                     action(&VPImageController::zoomToFit));
    QObject::connect(ui.zoomOutMenu, &QAction::triggered, ui.zoomOutMenu,
                     action(&VPImageController::zoomOut));
    QObject::connect(ui.crosshairMenu, &QAction::triggered, ui.crosshairMenu,
                     action(&VPImageController::toggleCrosshair));
    QObject::connect(ui.zoomButtons, &PXSegmentedControl::activated, ui.zoomButtons,
                     action(&VPImageController::zoom));
    QObject::connect(ui.autoSTFButton, &PXSegmentedControl::activated, ui.autoSTFButton,
                     action(&VPImageController::autoSTF));
    // While a knob is dragged the stretch turns manual; the frame is drawn again
    // when the move is done.
    for (PXSlider* slider : {ui.blackPointSlider, ui.whitePointSlider}) {
        QObject::connect(slider, &QSlider::sliderMoved, slider,
                         action(&VPImageController::stfChanged, false));
        QObject::connect(slider, &PXSlider::valueCommitted, slider,
                         action(&VPImageController::stfChanged, true));
    }
}
