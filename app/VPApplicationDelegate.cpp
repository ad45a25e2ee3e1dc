#include "app/VPApplicationDelegate.h"

#include "app/VPMainInterface.h"
#include "guiding/VPCameraController.h"
#include "guiding/VPImageController.h"
#include "support/Settings.h"

VPApplicationDelegate::VPApplicationDelegate(const VPMainInterface& interface)
    : cameraController_(interface.cameraController()),
      imageController_(interface.imageController()),
      indiController_(interface.indiController()) {}

void VPApplicationDelegate::applicationDidFinishLaunching() {
    if (const auto cameraController = cameraController_.lock()) {
        cameraController->initialize();
    }
    if (const auto imageController = imageController_.lock()) {
        imageController->initialize();
    }
    if (const auto indiController = indiController_.lock()) {
        indiController->initialize();
    }
}

void VPApplicationDelegate::preferences() {
    if (const auto indiController = indiController_.lock()) {
        indiController->loadPreferences();
    }
}

void VPApplicationDelegate::preferencesOK() {
    if (const auto indiController = indiController_.lock()) {
        indiController->savePreferences();
    }
    standardDefaults()->synchronize();
}
