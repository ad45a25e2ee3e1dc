#include "app/VPApplicationDelegate.h"

#include "app/VPMainInterface.h"
#include "app/VPPreferencesSheet.h"
#include "guiding/VPCameraController.h"
#include "guiding/VPGuiderCalibration.h"
#include "guiding/VPImageController.h"
#include "support/Settings.h"
#include "ui_VPMainWindow.h"

VPApplicationDelegate::VPApplicationDelegate(const VPMainInterface& interface)
    : cameraController_(interface.cameraController()),
      imageController_(interface.imageController()),
      calibration_(interface.calibration()),
      indiController_(interface.indiController()),
      preferencesSheet_(&interface.preferencesSheet()) {
    openConnection_ = QObject::connect(interface.window().ui().preferencesMenu, &QAction::triggered,
                                       [this] { preferences(); });
    acceptConnection_ =
        QObject::connect(preferencesSheet_.data(), &QDialog::accepted, [this] { preferencesOK(); });
}

VPApplicationDelegate::~VPApplicationDelegate() {
    QObject::disconnect(openConnection_);
    QObject::disconnect(acceptConnection_);
}

void VPApplicationDelegate::applicationDidFinishLaunching() {
    if (const auto cameraController = cameraController_.lock()) {
        cameraController->initialize();
    }
    if (const auto imageController = imageController_.lock()) {
        imageController->initialize();
    }
    if (const auto calibration = calibration_.lock()) {
        calibration->initialize();
    }
    if (const auto indiController = indiController_.lock()) {
        indiController->initialize();
    }
}

void VPApplicationDelegate::preferences() {
    if (const auto indiController = indiController_.lock()) {
        indiController->loadPreferences();
    }
    if (preferencesSheet_) {
        preferencesSheet_->open();
    }
}

void VPApplicationDelegate::preferencesOK() {
    if (const auto indiController = indiController_.lock()) {
        indiController->savePreferences();
    }
    standardDefaults()->synchronize();
}
