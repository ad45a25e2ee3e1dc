#include "app/VPApplicationDelegate.h"

#include "app/VPMainInterface.h"
#include "guiding/VPCameraController.h"
#include "guiding/VPGuiderCalibration.h"
#include "guiding/VPImageController.h"

VPApplicationDelegate::VPApplicationDelegate(const VPMainInterface& interface)
    : cameraController_(interface.cameraController()),
      imageController_(interface.imageController()),
      calibration_(interface.calibration()) {}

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
}
