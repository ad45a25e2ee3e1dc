#pragma once

#include <memory>

class VPCameraController;
class VPImageController;
class VPINDIController;
class VPMainInterface;

// Starts the controllers of the main window once the application has finished
// launching, and brings their settings to and from the Preferences sheet.
// Refers to them weakly.
class VPApplicationDelegate {
  public:
    explicit VPApplicationDelegate(const VPMainInterface& interface);

    // The launch sequence: initialises the camera controller, which creates the
    // camera drivers and starts device discovery, then the image controller,
    // then the INDI controller, which restores and connects the INDI servers
    // added by hand and starts looking for INDI servers on the network.
    void applicationDidFinishLaunching();

    // When the Preferences sheet opens: fills the INDI host and port fields
    // from the settings and reloads the INDI servers table.
    void preferences();
    // When the Preferences sheet is confirmed: stores the INDI servers added by
    // hand and the two fields, and writes the settings out.
    void preferencesOK();

  private:
    std::weak_ptr<VPCameraController> cameraController_;
    std::weak_ptr<VPImageController> imageController_;
    std::weak_ptr<VPINDIController> indiController_;
};
