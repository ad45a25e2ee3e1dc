#pragma once

#include <memory>

class VPCameraController;
class VPGuiderCalibration;
class VPImageController;
class VPMainInterface;

// Starts the controllers of the main window once the application has finished
// launching. Refers to them weakly.
class VPApplicationDelegate {
  public:
    explicit VPApplicationDelegate(const VPMainInterface& interface);

    // The launch sequence: initialises the camera controller, which creates the
    // camera drivers and starts device discovery, then the image controller, then
    // the calibration controller, which loads its settings.
    void applicationDidFinishLaunching();

  private:
    std::weak_ptr<VPCameraController> cameraController_;
    std::weak_ptr<VPImageController> imageController_;
    std::weak_ptr<VPGuiderCalibration> calibration_;
};
