#pragma once

#include <QMetaObject>
#include <QPointer>
#include <memory>

class VPCameraController;
class VPGuiderCalibration;
class VPImageController;
class VPINDIController;
class VPMainInterface;
class VPPreferencesSheet;

// Starts the controllers of the main window once the application has finished
// launching, and brings their settings to and from the Preferences sheet, which
// the window's Preferences menu opens. Refers to the controllers weakly.
class VPApplicationDelegate {
  public:
    explicit VPApplicationDelegate(const VPMainInterface& interface);
    ~VPApplicationDelegate();
    VPApplicationDelegate(const VPApplicationDelegate&) = delete;
    VPApplicationDelegate& operator=(const VPApplicationDelegate&) = delete;

    // The launch sequence: initialises the camera controller, which creates the
    // camera drivers and starts device discovery, then the image controller, then
    // the calibration controller, which loads its settings, then the INDI
    // controller, which restores and connects the INDI servers added by hand and
    // starts looking for INDI servers on the network.
    void applicationDidFinishLaunching();

    // Opens the Preferences sheet: fills the INDI host and port fields from
    // the settings and reloads the INDI servers table first.
    void preferences();
    // When the Preferences sheet is confirmed: stores the INDI servers added by
    // hand and the two fields, and writes the settings out.
    void preferencesOK();

  private:
    std::weak_ptr<VPCameraController> cameraController_;
    std::weak_ptr<VPImageController> imageController_;
    std::weak_ptr<VPGuiderCalibration> calibration_;
    std::weak_ptr<VPINDIController> indiController_;
    QPointer<VPPreferencesSheet> preferencesSheet_;
    QMetaObject::Connection openConnection_;
    QMetaObject::Connection acceptConnection_;
};
