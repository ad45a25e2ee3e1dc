#include "guiding/VPCameraController.h"

#include <atomic>
#include <utility>

#include "guiding/VPOutlets.h"
#include "guiding/VPStatusPeers.h"
#include "support/DataDirectory.h"
#include "support/Dispatch.h"
#include "support/Settings.h"
#include "support/StringFormat.h"

namespace {

constexpr VPOutlets kCameraOutlets("VPCameraController");

}  // namespace

// One connection of the selected camera: the delegate the camera is connected
// with. It hands the camera's reports to the controller, which marks it ended when
// it lets the camera go. From then on the connection's frame is dropped, its
// connected report ignored and its disconnection taken as that of a camera no
// longer selected (unless the same camera is connected anew), its error ends no
// exposure, and its remaining time and the end of its pulses are not passed on: a
// camera may still send, after its disconnection, the end of an exposure it took
// before, and the same camera may have been chosen again, and have reported its
// new connection, by the time the report reaches the main queue.
class VPCameraController::Connection final
    : public PXCameraDelegate,
      public std::enable_shared_from_this<VPCameraController::Connection> {
  public:
    explicit Connection(std::shared_ptr<VPCameraController> controller)
        : controller_(std::move(controller)) {}

    // Main thread; read on any.
    void end() { ended_ = true; }
    bool ended() const { return ended_; }

    void deviceNotification(const std::shared_ptr<PXDevice>& device, bool error,
                            const std::string& message) override {
        controller_->deviceNotification(device, error, message);
    }
    void cameraNotificationError(const std::shared_ptr<PXCamera>& camera,
                                 const std::string& message, PXExposureEnded ended) override {
        controller_->onMainQueue([camera, message, ended,
                                  from = shared_from_this()](VPCameraController& self) {
            // Shown as any error, but it ends no exposure of a later connection.
            self.deviceReported(camera, true, message, from->ended() ? PXExposureEnded::no : ended);
        });
    }
    void guiderNotification(const std::shared_ptr<PXGuider>& guider, bool guiding) override {
        if (!ended_) {
            controller_->guiderNotification(guider, guiding);
        }
    }
    void cameraNotificationConnected(const std::shared_ptr<PXCamera>& camera,
                                     bool connected) override {
        controller_->onMainQueue(
            [camera, connected, from = shared_from_this()](VPCameraController& self) {
                if (!from->ended()) {
                    self.connectionReported(camera, connected);
                } else if (!connected) {
                    self.endedConnectionDidDisconnect(camera);
                }
            });
    }
    void cameraNotificationTemperature(const std::shared_ptr<PXCamera>& camera,
                                       std::optional<double> temperature,
                                       std::optional<double> secondValue) override {
        controller_->cameraNotificationTemperature(camera, temperature, secondValue);
    }
    void cameraNotificationRemainingTime(const std::shared_ptr<PXCamera>& camera,
                                         double remainingTime) override {
        if (!ended_) {
            controller_->cameraNotificationRemainingTime(camera, remainingTime);
        }
    }
    void cameraNotificationImage(const std::shared_ptr<PXCamera>& camera,
                                 const std::shared_ptr<FITSImage>& image) override {
        controller_->imageReported(camera, image, shared_from_this());
    }
    void cameraNotificationGain(const std::shared_ptr<PXCamera>& camera, bool enabled, double gain,
                                double min, double max) override {
        controller_->cameraNotificationGain(camera, enabled, gain, min, max);
    }
    void cameraNotificationGamma(const std::shared_ptr<PXCamera>& camera, bool enabled,
                                 double gamma, double min, double max) override {
        controller_->cameraNotificationGamma(camera, enabled, gamma, min, max);
    }

  private:
    const std::shared_ptr<VPCameraController> controller_;
    std::atomic<bool> ended_ = false;
};

VPCameraController::VPCameraController(VPCameraControllerOutlets outlets, VPDriverRegistry registry)
    : cameraPopup_(outlets.cameraPopup),
      binningPopup_(outlets.binningPopup),
      durationCombo_(outlets.durationCombo),
      gainSlider_(outlets.gainSlider),
      gainText_(outlets.gainText),
      gammaSlider_(outlets.gammaSlider),
      gammaText_(outlets.gammaText),
      progressIndicator_(outlets.progressIndicator),
      statusImage_(outlets.statusImage),
      fps_(outlets.fps),
      previewMenu_(outlets.previewMenu),
      calibrateMenu_(outlets.calibrateMenu),
      guideMenu_(outlets.guideMenu),
      ditherMenu_(outlets.ditherMenu),
      abortMenu_(outlets.abortMenu),
      frameMenu_(outlets.frameMenu),
      makeDarksMenu_(outlets.makeDarksMenu),
      useDarksMenu_(outlets.useDarksMenu),
      guideButton_(outlets.guideButton),
      abortButton_(outlets.abortButton),
      frameButton_(outlets.frameButton),
      statusController_(std::move(outlets.statusController)),
      server_(std::move(outlets.server)),
      guiderController_(std::move(outlets.guiderController)),
      imageController_(std::move(outlets.imageController)),
      calibration_(std::move(outlets.calibration)),
      graphsController_(std::move(outlets.graphsController)),
      registry_(std::move(registry)),
      darkFolder_(applicationDataDirectory()) {}

const std::vector<double>& VPCameraController::durations() {
    static const std::vector<double> values{0.001, 0.01, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10};
    return values;
}

void VPCameraController::initialize() {
    // The registry is needed once; its factories are let go with it.
    drivers_ = std::exchange(registry_, {}).createDrivers(shared_from_this());
    const bool useDarks = standardDefaults()->integerForKey("useDarkFrame", 0) != 0;
    useDarksMenu().setChecked(useDarks);
    masterDark_.setInUse(useDarks);
    // The cameras the drivers reported reach the pop-up through the main queue, so
    // this selects no camera.
    cameraSelected();
    QComboBox& combo = durationCombo();
    const QString text = combo.currentText();
    for (const double duration : durations()) {
        combo.addItem(QString::fromStdString(stringPrintf("%g", duration)));
    }
    combo.setEditText(text);
}

void VPCameraController::shutdown() {
    endCameraConnection();
    if (device_) {
        device_->disconnect();
        device_.reset();
    }
}

void VPCameraController::close() {
    shutdown();
    devices_.clear();
    drivers_.clear();
}

std::vector<std::shared_ptr<PXCamera>> VPCameraController::devices() const {
    return devices_.devices();
}

void VPCameraController::onMainQueue(std::function<void(VPCameraController&)> work) {
    runOnMainQueue([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

// Reports from drivers and cameras: any thread, handed to the main queue.

void VPCameraController::driverNotificationDeviceAdded(const std::shared_ptr<PXDriver>& driver,
                                                       const std::shared_ptr<PXDevice>& device) {
    if (auto camera = std::dynamic_pointer_cast<PXCamera>(device)) {
        listChanged(camera, true, announcer(driver, camera));
    }
}

void VPCameraController::driverNotificationDeviceRemoved(const std::shared_ptr<PXDriver>& driver,
                                                         const std::shared_ptr<PXDevice>& device) {
    if (auto camera = std::dynamic_pointer_cast<PXCamera>(device)) {
        listChanged(camera, false, announcer(driver, camera));
    }
}

void VPCameraController::driverNotificationMessage(const std::shared_ptr<PXDriver>& driver,
                                                   const std::string& message) {
    if (driverMessages_.record(announcer(driver), message)) {
        onMainQueue([](VPCameraController& self) { self.showDriverMessages(); });
    }
}

void VPCameraController::deviceNotification(const std::shared_ptr<PXDevice>& device, bool error,
                                            const std::string& message) {
    // A camera's error comes through cameraNotificationError, which says what
    // became of its exposure; these texts leave the exposure as it is.
    onMainQueue([device, error, message](VPCameraController& self) {
        self.deviceReported(device, error, message, PXExposureEnded::no);
    });
}

void VPCameraController::cameraNotificationError(const std::shared_ptr<PXCamera>& camera,
                                                 const std::string& message,
                                                 PXExposureEnded ended) {
    onMainQueue([camera, message, ended](VPCameraController& self) {
        self.deviceReported(camera, true, message, ended);
    });
}

void VPCameraController::guiderNotification(const std::shared_ptr<PXGuider>&, bool guiding) {
    // The end of a pulse through the camera's guide port continues the loop on the
    // thread that reports it.
    if (!guiding) {
        startExposure();
    }
}

void VPCameraController::cameraNotificationConnected(const std::shared_ptr<PXCamera>& camera,
                                                     bool connected) {
    onMainQueue([camera, connected](VPCameraController& self) {
        self.connectionReported(camera, connected);
    });
}

void VPCameraController::cameraNotificationTemperature(const std::shared_ptr<PXCamera>&,
                                                       std::optional<double>,
                                                       std::optional<double>) {}

void VPCameraController::cameraNotificationRemainingTime(const std::shared_ptr<PXCamera>&,
                                                         double remainingTime) {
    {
        std::lock_guard lock(remainingMutex_);
        remainingTime_ = remainingTime;
        // A report on its way shows the latest time when it runs: a camera that
        // counts down faster than the main queue takes it costs one.
        if (std::exchange(remainingPosted_, true)) {
            return;
        }
    }
    onMainQueue([](VPCameraController& self) {
        double remaining = 0;
        {
            std::lock_guard lock(self.remainingMutex_);
            self.remainingPosted_ = false;
            remaining = self.remainingTime_;
        }
        self.remainingTimeReported(remaining);
    });
}

void VPCameraController::cameraNotificationImage(const std::shared_ptr<PXCamera>& camera,
                                                 const std::shared_ptr<FITSImage>& image) {
    imageReported(camera, image, nullptr);
}

void VPCameraController::imageReported(const std::shared_ptr<PXCamera>& camera,
                                       const std::shared_ptr<FITSImage>& image,
                                       const std::shared_ptr<const Connection>& from) {
    // On the camera's thread, before the frame reaches the main queue.
    // The camera's subframe is only asked for when a master dark is subtracted.
    if (image && camera && masterDark_.applies() && !(from && from->ended())) {
        const PXFrame frame = camera->frame();
        masterDark_.applyTo(*image,
                            {static_cast<double>(frame.left), static_cast<double>(frame.top),
                             static_cast<double>(frame.width), static_cast<double>(frame.height)});
    }
    onMainQueue([camera, image, from](VPCameraController& self) {
        // A camera no longer selected, or a connection of the selected camera that
        // has ended, may still send the frame it was exposing: it belongs to no
        // loop of the camera and connection selected now.
        if ((camera && camera != self.device_) || (from && from->ended())) {
            return;
        }
        self.frameArrived(camera, image);
    });
}

void VPCameraController::connectCamera() {
    auto connection = std::make_shared<Connection>(shared_from_this());
    connection_ = connection;
    // The camera answers with its connected report; the result is not used.
    device_->connect(std::move(connection));
}

void VPCameraController::endCameraConnection() {
    if (const auto connection = std::exchange(connection_, {}).lock()) {
        connection->end();
    }
}

void VPCameraController::cameraNotificationGain(const std::shared_ptr<PXCamera>& camera,
                                                bool enabled, double gain, double min, double max) {
    reportLatestRange(&VPCameraController::gainReports_, &VPCameraController::gainReported,
                      {camera, enabled, gain, min, max});
}

void VPCameraController::cameraNotificationGamma(const std::shared_ptr<PXCamera>& camera,
                                                 bool enabled, double gamma, double min,
                                                 double max) {
    reportLatestRange(&VPCameraController::gammaReports_, &VPCameraController::gammaReported,
                      {camera, enabled, gamma, min, max});
}

void VPCameraController::reportLatestRange(RangeReports VPCameraController::*reports,
                                           RangeHandler handler, RangeReport report) {
    // However often a camera reports, one block of each kind waits, with the latest.
    const PXCamera* source = report.camera.lock().get();
    if ((this->*reports).record(source, std::move(report))) {
        onMainQueue([reports, handler](VPCameraController& self) {
            for (const RangeReport& latest : (self.*reports).take()) {
                if (const auto reporting = latest.camera.lock()) {
                    (self.*handler)(reporting, latest.enabled, latest.value, latest.min,
                                    latest.max);
                }
            }
        });
    }
}

// Outlets.

void VPCameraController::showStatus(std::string_view format,
                                    std::vector<PXStatusArgument> arguments) {
    showStatus(PXStatusRole::plain, format, std::move(arguments));
}

void VPCameraController::showStatus(PXStatusRole role, std::string_view format,
                                    std::vector<PXStatusArgument> arguments) {
    kCameraOutlets.required(statusController_, "statusController")
        ->showMessage(role, format, std::move(arguments));
}

void VPCameraController::showStatus(const PXStatusPeer& peer, std::string_view format,
                                    std::vector<PXStatusArgument> arguments) {
    kCameraOutlets.required(statusController_, "statusController")
        ->showMessage(peer, format, std::move(arguments));
}

void VPCameraController::dropWaitingStatus(bool newRun) {
    PXStatusController& status = *kCameraOutlets.required(statusController_, "statusController");
    status.dropWaitingProgress();
    if (newRun) {
        status.dropWaitingErrors();
    }
}

void VPCameraController::showDriverMessages() {
    showPendingMessages(driverMessages_,
                        *kCameraOutlets.required(statusController_, "statusController"));
}

void VPCameraController::postStatus(std::string text) {
    // The text may come from a remote client: it is shown as it is, never as a format.
    onMainQueue([text = std::move(text)](VPCameraController& self) { self.showStatus(text); });
}

std::shared_ptr<VPServerInterface> VPCameraController::server() const {
    return kCameraOutlets.required(server_, "server");
}
std::shared_ptr<VPGuiderController> VPCameraController::guiderController() const {
    return kCameraOutlets.required(guiderController_, "guiderController");
}
std::shared_ptr<VPImageController> VPCameraController::imageController() const {
    return kCameraOutlets.required(imageController_, "imageController");
}
std::shared_ptr<VPGuiderCalibration> VPCameraController::calibration() const {
    return kCameraOutlets.required(calibration_, "calibration");
}

QComboBox& VPCameraController::cameraPopup() const {
    return kCameraOutlets.required(cameraPopup_, "cameraPopup");
}
QComboBox& VPCameraController::binningPopup() const {
    return kCameraOutlets.required(binningPopup_, "binningPopup");
}
QComboBox& VPCameraController::durationCombo() const {
    return kCameraOutlets.required(durationCombo_, "durationCombo");
}
PXSlider& VPCameraController::gainSlider() const {
    return kCameraOutlets.required(gainSlider_, "gainSlider");
}
QLabel& VPCameraController::gainText() const {
    return kCameraOutlets.required(gainText_, "gainText");
}
PXSlider& VPCameraController::gammaSlider() const {
    return kCameraOutlets.required(gammaSlider_, "gammaSlider");
}
QLabel& VPCameraController::gammaText() const {
    return kCameraOutlets.required(gammaText_, "gammaText");
}
PXProgressIndicator& VPCameraController::progressIndicator() const {
    return kCameraOutlets.required(progressIndicator_, "progressIndicator");
}
PXStatusImage& VPCameraController::statusImage() const {
    return kCameraOutlets.required(statusImage_, "statusImage");
}
QLabel& VPCameraController::fps() const {
    return kCameraOutlets.required(fps_, "fps");
}
QAction& VPCameraController::previewMenu() const {
    return kCameraOutlets.required(previewMenu_, "previewMenu");
}
QAction& VPCameraController::calibrateMenu() const {
    return kCameraOutlets.required(calibrateMenu_, "calibrateMenu");
}
QAction& VPCameraController::guideMenu() const {
    return kCameraOutlets.required(guideMenu_, "guideMenu");
}
QAction& VPCameraController::ditherMenu() const {
    return kCameraOutlets.required(ditherMenu_, "ditherMenu");
}
QAction& VPCameraController::abortMenu() const {
    return kCameraOutlets.required(abortMenu_, "abortMenu");
}
QAction& VPCameraController::frameMenu() const {
    return kCameraOutlets.required(frameMenu_, "frameMenu");
}
QAction& VPCameraController::makeDarksMenu() const {
    return kCameraOutlets.required(makeDarksMenu_, "makeDarksMenu");
}
QAction& VPCameraController::useDarksMenu() const {
    return kCameraOutlets.required(useDarksMenu_, "useDarksMenu");
}
PXSegmentedControl& VPCameraController::guideButton() const {
    return kCameraOutlets.required(guideButton_, "guideButton");
}
QAbstractButton& VPCameraController::abortButton() const {
    return kCameraOutlets.required(abortButton_, "abortButton");
}
QAbstractButton& VPCameraController::frameButton() const {
    return kCameraOutlets.required(frameButton_, "frameButton");
}
