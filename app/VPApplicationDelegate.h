#pragma once

#include <memory>

class VPCameraController;

// Starts the controllers once the application has finished launching.
class VPApplicationDelegate {
  public:
    explicit VPApplicationDelegate(std::weak_ptr<VPCameraController> cameraController);

    // The launch sequence: initialises the camera controller, which creates the
    // camera drivers and starts device discovery.
    void applicationDidFinishLaunching();

  private:
    std::weak_ptr<VPCameraController> cameraController_;
};
