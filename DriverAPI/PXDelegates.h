#pragma once

#include <memory>
#include <optional>
#include <string>

class FITSImage;
class PXCamera;
class PXDevice;
class PXDriver;
class PXTelescope;

// Devices that take guide pulses. Pulses always go through the class operation
// guide() of PXCamera or PXTelescope; a device passes itself as the guider of
// guiderNotification.
class PXGuider {
  public:
    virtual ~PXGuider() = default;
    // ra and dec are signed durations in seconds: positive RA west, positive Dec north.
    virtual void guide(double ra, double dec) = 0;
};

class PXDeviceDelegate {
  public:
    virtual ~PXDeviceDelegate() = default;
    // A status text (error false) or an error text (error true) of a device.
    virtual void deviceNotification(const std::shared_ptr<PXDevice>& device, bool error,
                                    const std::string& message) = 0;
};

class PXGuiderDelegate {
  public:
    virtual ~PXGuiderDelegate() = default;
    // True when a guide pulse starts, false when it has ended.
    virtual void guiderNotification(const std::shared_ptr<PXGuider>& guider, bool guiding) = 0;
};

class PXDriverDelegate {
  public:
    virtual ~PXDriverDelegate() = default;
    virtual void driverNotificationDeviceAdded(const std::shared_ptr<PXDriver>& driver,
                                               const std::shared_ptr<PXDevice>& device) = 0;
    // Carries the same object that was announced as added.
    virtual void driverNotificationDeviceRemoved(const std::shared_ptr<PXDriver>& driver,
                                                 const std::shared_ptr<PXDevice>& device) = 0;
    virtual void driverNotificationMessage(const std::shared_ptr<PXDriver>& driver,
                                           const std::string& message) = 0;
};

// Whether a camera's error ended its exposure in flight.
enum class PXExposureEnded : bool { no, yes };

class PXCameraDelegate : public PXDeviceDelegate, public PXGuiderDelegate {
  public:
    // An error of the camera, with a text for the user. Cameras report their
    // errors here and their other texts through deviceNotification. `ended` says
    // whether the error is the exposure's one end report (see
    // PXCamera::startExposure), no frame report following for it (a refused or
    // failed start, a frame that could not be read or decoded): yes. An error that
    // leaves the exposure running (a failed abort, after which the camera still
    // reports the exposure's end), one whose exposure ends or has ended with a
    // frame report of its own, and one with no exposure in flight: no.
    virtual void cameraNotificationError(const std::shared_ptr<PXCamera>& camera,
                                         const std::string& message, PXExposureEnded ended) = 0;
    // True once a connect has succeeded; false from every disconnect.
    virtual void cameraNotificationConnected(const std::shared_ptr<PXCamera>& camera,
                                             bool connected) = 0;
    // Sensor temperature in degrees Celsius.
    virtual void cameraNotificationTemperature(const std::shared_ptr<PXCamera>& camera,
                                               std::optional<double> temperature,
                                               std::optional<double> secondValue) = 0;
    // Seconds left of the running exposure.
    virtual void cameraNotificationRemainingTime(const std::shared_ptr<PXCamera>& camera,
                                                 double remainingTime) = 0;
    // The end of the exposure in flight: the finished frame, or none when the
    // exposure failed or was aborted. One per exposure at most, and none for one
    // that an error with PXExposureEnded::yes ended.
    virtual void cameraNotificationImage(const std::shared_ptr<PXCamera>& camera,
                                         const std::shared_ptr<FITSImage>& image) = 0;
    virtual void cameraNotificationGain(const std::shared_ptr<PXCamera>& camera, bool enabled,
                                        double gain, double min, double max) = 0;
    virtual void cameraNotificationGamma(const std::shared_ptr<PXCamera>& camera, bool enabled,
                                         double gamma, double min, double max) = 0;

    // Reports of cameras with shutter, battery and exposure-program controls.
    // No camera of this program sends them; receivers may ignore them.
    virtual void cameraNotificationShutter(const std::shared_ptr<PXCamera>& /*camera*/,
                                           bool /*enabled*/, double /*shutter*/, double /*min*/,
                                           double /*max*/) {}
    virtual void cameraNotificationBatteryLevel(const std::shared_ptr<PXCamera>& /*camera*/,
                                                int64_t /*batteryLevel*/) {}
    struct ChangedSettings {
        bool iso = false, shutter = false, aperture = false, exposureCompensation = false,
             metering = false, focusing = false, whiteBalance = false, quality = false;
    };
    virtual void cameraNotificationChanged(const std::shared_ptr<PXCamera>& /*camera*/,
                                           const ChangedSettings& /*changed*/) {}
    struct EnabledSettings {
        bool tethering = false, preview = false, iso = false, shutter = false, aperture = false,
             exposureCompensation = false, metering = false, focusing = false, whiteBalance = false,
             quality = false;
    };
    virtual void cameraNotificationMode(const std::shared_ptr<PXCamera>& /*camera*/,
                                        const std::string& /*mode*/,
                                        const EnabledSettings& /*enabled*/) {}
};

class PXTelescopeDelegate : public PXDeviceDelegate, public PXGuiderDelegate {
  public:
    virtual void telescopeNotificationConnected(const std::shared_ptr<PXTelescope>& telescope,
                                                bool connected) = 0;
    // Current pointing: RA in hours, Dec in degrees.
    virtual void telescopeNotificationPosition(const std::shared_ptr<PXTelescope>& telescope,
                                               double ra, double dec) = 0;
};
