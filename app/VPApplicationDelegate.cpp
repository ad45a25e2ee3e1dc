#include "app/VPApplicationDelegate.h"

#include "guiding/VPCameraController.h"

VPApplicationDelegate::VPApplicationDelegate(std::weak_ptr<VPCameraController> cameraController)
    : cameraController_(std::move(cameraController)) {}

void VPApplicationDelegate::applicationDidFinishLaunching() {
    if (const auto cameraController = cameraController_.lock()) {
        cameraController->initialize();
    }
}
