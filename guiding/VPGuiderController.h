#pragma once

#include <memory>
#include <vector>

#include "DriverAPI/PXDelegates.h"

class PXDevice;
class VPCameraController;

// The peers of the guide-output controller, set up by the main window. Weak
// references; one that it needs and finds missing is a programming error.
struct VPGuiderControllerOutlets {
    std::weak_ptr<VPCameraController> cameraController;
};

// The guide-output controller: keeps the devices that can take guide pulses, the
// one chosen as the guide output, and the one door through which every pulse pair
// of the capture loop leaves. Each calibration, guiding or manual step of the loop
// ends in exactly one call of guide(), and the loop goes on from there: at once
// through the main queue when no pulse is sent, otherwise from the output's report
// that the pulse has ended. Main thread, except the end-of-pulse report. Always
// owned by std::shared_ptr.
class VPGuiderController final : public PXGuiderDelegate,
                                 public std::enable_shared_from_this<VPGuiderController> {
  public:
    explicit VPGuiderController(VPGuiderControllerOutlets outlets = {});
    // The camera controller is made after this one and connected here.
    void setCameraController(std::weak_ptr<VPCameraController> cameraController) {
        cameraController_ = std::move(cameraController);
    }

    // The guide outputs: a camera with a guide port is offered while it is
    // connected. A device is listed once.
    void addGuideOutput(const std::shared_ptr<PXDevice>& device);
    // Withdraws the device; when it is the current output there is none afterwards.
    void removeGuideOutput(const std::shared_ptr<PXDevice>& device);
    const std::vector<std::shared_ptr<PXDevice>>& devices() const { return devices_; }

    // Makes the device (or none) the guide output. The current output is let go
    // first, and a capture loop that runs stops, since its pulses went there. A
    // camera's guide port is usable at once.
    void selectOutput(const std::shared_ptr<PXDevice>& device);
    const std::shared_ptr<PXDevice>& device() const { return device_; }
    bool guiderConnected() const { return guiderConnected_; }

    // The pulse door: one pair of signed durations in seconds (positive RA west,
    // positive Dec north). A duration that is not a finite number counts as 0. Both
    // are recorded for the pulse graph. With no output, or both 0, the next exposure
    // is posted to the main queue; otherwise the output runs the pulse and its
    // end-of-pulse report starts the next exposure.
    void guide(double raDuration, double decDuration);
    // The step of a frame that neither calibrates nor guides: the manual pulses.
    void manualGuide();

    // PXGuiderDelegate: the end of a pulse (false) starts the next exposure on the
    // reporting thread; its start (true) is ignored.
    void guiderNotification(const std::shared_ptr<PXGuider>& guider, bool guiding) override;

    // Every pair handed to guide(), oldest first; emptied by the history reset.
    const std::vector<double>& raValues() const { return raValues_; }
    const std::vector<double>& decValues() const { return decValues_; }
    void clearHistories();

    // The manual pulse durations, 0 while no slew button is held.
    double manualRA() const { return manualRA_; }
    double manualDec() const { return manualDec_; }

    // Set by the capture loop's control update: whether the guide output may be
    // changed and whether the manual slew buttons act.
    void setControlsEnabled(bool outputChoice, bool slewButtons);
    bool outputChoiceEnabled() const { return outputChoiceEnabled_; }
    bool slewButtonsEnabled() const { return slewButtonsEnabled_; }

  private:
    std::shared_ptr<VPCameraController> cameraController() const;

    std::weak_ptr<VPCameraController> cameraController_;

    std::vector<std::shared_ptr<PXDevice>> devices_;
    std::shared_ptr<PXDevice> device_;
    bool guiderConnected_ = false;
    std::vector<double> raValues_;
    std::vector<double> decValues_;
    double manualRA_ = 0;
    double manualDec_ = 0;
    bool outputChoiceEnabled_ = true;
    bool slewButtonsEnabled_ = false;
};
