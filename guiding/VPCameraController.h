#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "DriverAPI/CameraAPI.h"
#include "DriverAPI/PXDelegates.h"
#include "DriverAPI/PXDriver.h"
#include "guiding/VPCameraDriverRegistry.h"
#include "guiding/VPGuideOutputs.h"
#include "guiding/VPImageController.h"
#include "guiding/VPServerInterface.h"
#include "support/Clock.h"
#include "ui/PXProgressIndicator.h"
#include "ui/PXSlider.h"
#include "ui/PXStatusController.h"
#include "ui/PXStatusImage.h"

class FITSImage;

// The window controls and peers of the camera controller, set up by the main
// window. The controller keeps weak references; one that it needs and finds
// missing is a programming error and stops the program. The guide-output
// controller is optional until the application has one.
struct VPCameraControllerOutlets {
    QComboBox* cameraPopup = nullptr;    // entry 0: no camera; entry i: devices[i - 1]
    QComboBox* binningPopup = nullptr;   // index-aligned with supportedBinning
    QComboBox* durationCombo = nullptr;  // editable, seconds
    PXSlider* gainSlider = nullptr;
    QLabel* gainText = nullptr;
    PXSlider* gammaSlider = nullptr;
    QLabel* gammaText = nullptr;
    PXProgressIndicator* progressIndicator = nullptr;
    PXStatusImage* statusImage = nullptr;
    std::weak_ptr<PXStatusController> statusController;
    std::weak_ptr<VPServerInterface> server;
    std::weak_ptr<VPGuideOutputs> guiderController;
    std::weak_ptr<VPImageController> imageController;  // shows every delivered frame
};

// The controller of the guide camera: creates the camera drivers, keeps the list of
// cameras they report in the camera pop-up, connects the selected camera, restores
// and stores its binning, exposure duration, gain and gamma, and derives the image
// scale. Drivers and cameras report from any thread; every report is handed to the
// main queue before it touches any state. All other operations run on the main
// thread. Always owned by std::shared_ptr: drivers and the connected camera hold it
// as their delegate.
class VPCameraController final : public PXDriverDelegate,
                                 public PXCameraDelegate,
                                 public std::enable_shared_from_this<VPCameraController> {
  public:
    VPCameraController(VPCameraControllerOutlets outlets, VPCameraDriverRegistry registry);

    // The exposure durations offered in the duration combo, in seconds.
    static const std::vector<double>& durations();

    // Start-up: creates the drivers the settings enable, runs the selection steps
    // and fills the duration combo.
    void initialize();

    // Actions.
    void cameraSelected();
    void binningSelected();
    void durationChanged();
    void gainChanged();
    void gammaChanged();

    // The image scale: stores "resolution" from the selected camera's pixel size and
    // the focal length, or removes it when it cannot be computed.
    void setResolution();
    void loadPreferences() {}
    void savePreferences() { setResolution(); }

    // Enables the camera controls from the camera's state.
    void updateControls();

    // Disconnects and drops the selected camera.
    void shutdown();
    // Disconnects the selected camera and lets go of every camera and driver (which
    // hold this controller as their delegate). Called when the application quits.
    void close();

    // PXDriverDelegate
    void driverNotificationDeviceAdded(const std::shared_ptr<PXDriver>& driver,
                                       const std::shared_ptr<PXDevice>& device) override;
    void driverNotificationDeviceRemoved(const std::shared_ptr<PXDriver>& driver,
                                         const std::shared_ptr<PXDevice>& device) override;
    void driverNotificationMessage(const std::shared_ptr<PXDriver>& driver,
                                   const std::string& message) override;

    // PXDeviceDelegate, PXGuiderDelegate, PXCameraDelegate
    void deviceNotification(const std::shared_ptr<PXDevice>& device, bool error,
                            const std::string& message) override;
    void guiderNotification(const std::shared_ptr<PXGuider>& guider, bool guiding) override;
    void cameraNotificationConnected(const std::shared_ptr<PXCamera>& camera,
                                     bool connected) override;
    void cameraNotificationTemperature(const std::shared_ptr<PXCamera>& camera,
                                       std::optional<double> temperature,
                                       std::optional<double> secondValue) override;
    void cameraNotificationRemainingTime(const std::shared_ptr<PXCamera>& camera,
                                         double remainingTime) override;
    void cameraNotificationImage(const std::shared_ptr<PXCamera>& camera,
                                 const std::shared_ptr<FITSImage>& image) override;
    void cameraNotificationGain(const std::shared_ptr<PXCamera>& camera, bool enabled, double gain,
                                double min, double max) override;
    void cameraNotificationGamma(const std::shared_ptr<PXCamera>& camera, bool enabled,
                                 double gamma, double min, double max) override;

    // State, read on the main thread.
    std::vector<std::shared_ptr<PXCamera>> devices() const;
    const std::vector<std::shared_ptr<PXCameraDriver>>& drivers() const { return drivers_; }
    const std::shared_ptr<PXCamera>& device() const { return device_; }
    const std::string& cameraTitle() const { return cameraTitle_; }
    int cameraIndex() const { return cameraIndex_; }
    bool cameraConnected() const { return cameraConnected_; }
    const std::vector<PXBinning>& supportedBinning() const { return supportedBinning_; }
    int binningIndex() const { return binningIndex_; }
    bool gainEnabled() const { return gainEnabled_; }
    bool gammaEnabled() const { return gammaEnabled_; }
    bool capturing() const { return capturing_; }
    bool abortRequested() const { return abort_; }
    int64_t darkCount() const { return darkCount_; }
    int64_t fpsCount() const { return fpsCount_; }
    Clock::TimePoint fpsStart() const { return fpsStart_; }

  private:
    // The main-queue halves of the reports.
    void cameraAdded(const std::shared_ptr<PXCamera>& camera);
    void cameraRemoved(const std::shared_ptr<PXCamera>& camera);
    void deviceReported(bool error, const std::string& message);
    // A connection report: only the selected camera's change the selection and
    // the controls; a camera that is no longer selected is only withdrawn as a
    // guide output when it reports its disconnection.
    void connectionReported(const std::shared_ptr<PXCamera>& camera, bool connected);
    void cameraDidConnect(const std::shared_ptr<PXCamera>& camera);
    void cameraDidDisconnect(const std::shared_ptr<PXCamera>& camera);
    void previousCameraDidDisconnect(const std::shared_ptr<PXCamera>& camera);
    void withdrawGuideOutput(const std::shared_ptr<PXCamera>& camera);
    void restoreCameraSettings(const std::shared_ptr<PXCamera>& camera);
    void gainReported(const std::shared_ptr<PXCamera>& camera, bool enabled, double gain,
                      double min, double max);
    void gammaReported(const std::shared_ptr<PXCamera>& camera, bool enabled, double gamma,
                       double min, double max);
    void remainingTimeReported(double remainingTime);
    // A finished exposure, shown by the image controller; none when it failed or
    // was aborted, which ends the loop.
    void frameArrived(const std::shared_ptr<FITSImage>& image);
    // Chooses the master dark for the current camera, binning and duration; no
    // master darks are kept yet.
    void setDark() {}

    // Runs the block on the main queue with this controller kept alive.
    void onMainQueue(std::function<void(VPCameraController&)> work);

    void showStatus(std::string_view format, std::vector<PXStatusArgument> arguments = {});
    std::shared_ptr<VPServerInterface> server() const;
    QComboBox& cameraPopup() const;
    QComboBox& binningPopup() const;
    QComboBox& durationCombo() const;
    PXSlider& gainSlider() const;
    QLabel& gainText() const;
    PXSlider& gammaSlider() const;
    QLabel& gammaText() const;
    PXProgressIndicator& progressIndicator() const;
    PXStatusImage& statusImage() const;

    // Outlets (weak).
    QPointer<QComboBox> cameraPopup_;
    QPointer<QComboBox> binningPopup_;
    QPointer<QComboBox> durationCombo_;
    QPointer<PXSlider> gainSlider_;
    QPointer<QLabel> gainText_;
    QPointer<PXSlider> gammaSlider_;
    QPointer<QLabel> gammaText_;
    QPointer<PXProgressIndicator> progressIndicator_;
    QPointer<PXStatusImage> statusImage_;
    std::weak_ptr<PXStatusController> statusController_;
    std::weak_ptr<VPServerInterface> server_;
    std::weak_ptr<VPGuideOutputs> guiderController_;
    std::weak_ptr<VPImageController> imageController_;

    VPCameraDriverRegistry registry_;  // until initialize
    std::vector<std::shared_ptr<PXCameraDriver>> drivers_;
    mutable std::mutex devicesMutex_;  // guards devices_
    std::vector<std::shared_ptr<PXCamera>> devices_;
    std::shared_ptr<PXCamera> device_;
    std::string cameraTitle_;
    int cameraIndex_ = 0;
    bool cameraConnected_ = false;
    std::vector<PXBinning> supportedBinning_;
    int binningIndex_ = 0;
    int64_t darkCount_ = 0;
    std::shared_ptr<FITSImage> darkFrame_;
    bool abort_ = false;
    bool capturing_ = false;
    int64_t fpsCount_ = 0;
    Clock::TimePoint fpsStart_{};
    bool gainEnabled_ = false;
    bool gammaEnabled_ = false;
};
