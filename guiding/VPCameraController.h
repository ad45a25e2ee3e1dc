#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriverAPI/CameraAPI.h"
#include "DriverAPI/PXDelegates.h"
#include "DriverAPI/PXDriver.h"
#include "guiding/VPDarkCollection.h"
#include "guiding/VPDeviceListChanges.h"
#include "guiding/VPDevicePopupList.h"
#include "guiding/VPDriverRegistry.h"
#include "guiding/VPFrameRate.h"
#include "guiding/VPGraphHistories.h"
#include "guiding/VPGuiderCalibration.h"
#include "guiding/VPGuiderController.h"
#include "guiding/VPImageController.h"
#include "guiding/VPLatestReports.h"
#include "guiding/VPLoopSuspension.h"
#include "guiding/VPMasterDark.h"
#include "guiding/VPPendingMessages.h"
#include "guiding/VPServerInterface.h"
#include "support/Clock.h"
#include "ui/PXProgressIndicator.h"
#include "ui/PXSegmentedControl.h"
#include "ui/PXSlider.h"
#include "ui/PXStatusController.h"
#include "ui/PXStatusImage.h"

class FITSImage;

// The window controls and peers of the camera controller, set up by the main
// window. The controller keeps weak references; one that it needs and finds
// missing is a programming error and stops the program. The graphs controller is
// optional until the application has one.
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
    QLabel* fps = nullptr;  // the frame rate of the capture loop
    // The loop's commands.
    QAction* previewMenu = nullptr;
    QAction* calibrateMenu = nullptr;
    QAction* guideMenu = nullptr;
    QAction* ditherMenu = nullptr;
    QAction* abortMenu = nullptr;
    QAction* frameMenu = nullptr;
    QAction* makeDarksMenu = nullptr;
    QAction* useDarksMenu = nullptr;            // checkable
    PXSegmentedControl* guideButton = nullptr;  // 0 Preview, 1 Calibrate, 2 Guide
    QAbstractButton* abortButton = nullptr;
    QAbstractButton* frameButton = nullptr;
    std::weak_ptr<PXStatusController> statusController;
    std::weak_ptr<VPServerInterface> server;
    std::weak_ptr<VPGuiderController> guiderController;
    std::weak_ptr<VPImageController> imageController;  // shows every delivered frame
    std::weak_ptr<VPGuiderCalibration> calibration;
    std::weak_ptr<VPGraphHistories> graphsController;
};

// The controller of the guide camera: creates the camera drivers, keeps the list of
// cameras they report in the camera pop-up, connects the selected camera, restores
// and stores its binning, exposure duration, gain and gamma, and derives the image
// scale. It runs the capture loop, one exposure after another: each frame is
// shown, drives one calibration, guiding or manual step, and that step's pulse
// (or its absence) starts the next exposure. The loop has no thread of its own:
//
//   startExposure              the caller's thread: pause check, frame rate
//   its main-queue half        stop check, camera start
//   cameraNotificationImage    the camera's thread: dark subtraction
//   frame stage                main queue: end of the loop, darks, or hand-off
//   pass-through               background queue
//   frame processing           main queue: display, one step, graphs
//   guide pulse                background queue, ending in startExposure
//
// Drivers and cameras report from any thread; every other report is handed to the
// main queue before it touches any state; cameras added and removed wait there
// together and are applied in one go (VPDeviceListChanges), with one publication
// of the list; of the reports a camera may send at any rate, only the latest
// waits (its remaining time, and its gain and gamma: VPLatestReports). startExposure,
// suspend and resume may be called from any thread; all other operations run on
// the main thread. Always owned by std::shared_ptr:
// drivers hold it as their delegate, and the connected camera a delegate of its
// connection that holds it (Connection): the reports of a connection that has
// ended are known as such, even when the same camera has been chosen again since,
// and its frame is then no loop's.
class VPCameraController final : public PXDriverDelegate,
                                 public PXCameraDelegate,
                                 public std::enable_shared_from_this<VPCameraController> {
  public:
    VPCameraController(VPCameraControllerOutlets outlets, VPDriverRegistry registry);

    // Bytes of the drivers' texts that may wait for the main queue.
    static constexpr size_t driverMessageBytes = 64 * 1024;

    // The exposure durations offered in the duration combo, in seconds.
    static const std::vector<double>& durations();
    // The longest exposure the duration combo takes, in seconds: a guide frame
    // that long can no longer follow the drift it is to correct. 0 asks the
    // camera for its shortest exposure. A duration outside 0 to this, or no
    // number at all, is refused with a message and the stored one shows again.
    static constexpr double kLongestDuration = 60;

    // Start-up: creates the drivers the settings enable, runs the selection steps
    // and fills the duration combo.
    void initialize();

    // Actions. A new camera or binning forgets the guide star and its lock
    // position (their pixels no longer mean the same) and stops a calibration or
    // guiding that ran on them.
    void cameraSelected();
    void binningSelected();
    void durationChanged();
    // A duration typed but not yet committed (no Return, the field still has the
    // focus) is committed as by durationChanged; the actions that start the loop
    // do this first, so the exposure they start is the one shown and stored.
    void commitDurationEdit();
    void gainChanged();
    void gammaChanged();

    // The image scale: stores "resolution" from the selected camera's pixel size and
    // the focal length, or removes it when it cannot be computed (no camera, or a
    // focal length or pixel size that is not above 0); then publishes the unit of
    // the guiding errors that follows from it (VPErrorScale).
    void setResolution();
    void loadPreferences() {}
    void savePreferences() { setResolution(); }

    // Enables the window's controls from the state of the camera and of the loop,
    // and publishes the guide state.
    void updateControls();
    // Why guiding cannot start now ("no camera connected", "no guide output
    // connected", "no calibration", "no guide star selected"); nothing when it
    // can. Guide is enabled in the window exactly when there is nothing, and a
    // remote Guide request is refused with the reason.
    std::optional<std::string> guideRefusal() const;

    // The capture loop. Continues a running loop with its next exposure, or shows
    // the text of a pause instead. Any thread. The camera has at most one
    // exposure in flight (from its start until its frame, a missing frame or an
    // error that the camera says ended it): a start that comes while one is, or while the
    // loop is not running (only the actions start it), is ignored, and the first
    // one ignored in a run of the loop is logged.
    void startExposure();
    // Actions. Preview, Calibrate and Guide set the mode and start the loop unless
    // it runs (while it runs the mode changes with the next frame); Guide needs a
    // valid calibration to change the mode. Each says its mode on the status line
    // at once, before the first frame of it. guide() runs the one of the three
    // that the selected segment of the guide button names.
    void previewAction();
    void calibrateAction();
    void guideAction();
    void guide();
    // Dithers while guiding; does nothing otherwise.
    void ditherAction();
    // Stops the loop: the camera aborts its exposure and the loop ends at once
    // when nothing is in flight, else with that exposure. A starting action
    // that comes while the aborted exposure is still out is carried out when
    // that exposure ends: the loop goes on in the mode asked last.
    void abort();
    // Pauses the loop with a text, shown at the next start instead of exposing;
    // the exposure in flight finishes and is processed. Any thread.
    void suspend(std::string text);
    // Ends the pause; a loop that has stopped at it goes on. Any thread.
    void resume();
    // Sets the camera's subframe from the rectangle drawn on the image, or the
    // whole sensor when none is drawn; the guide star is forgotten as for a new
    // binning.
    void frame();

    // Master dark frames. Make Darks collects ten dark frames through the loop (in
    // preview mode), averages them, writes the master dark to the data folder and
    // remembers its path for the camera, binning and duration; the status line
    // counts down the frames still to come from the start. Use Darks switches
    // the subtraction of the master dark from every light frame on or off.
    void makeDarks();
    void useDarks();
    // Loads the master dark of the selected camera, binning and duration, if one
    // was made; called whenever one of them changes.
    void setDark();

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
    void cameraNotificationError(const std::shared_ptr<PXCamera>& camera,
                                 const std::string& message, PXExposureEnded ended) override;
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

    // The camera pop-up (item 0: no camera) and the binning pop-up, which the
    // application's INDI device mirrors and selects in; main thread.
    QComboBox& cameraPopup() const;
    QComboBox& binningPopup() const;

    // State, read on the main thread.
    std::vector<std::shared_ptr<PXCamera>> devices() const;
    // The pop-up titles of the cameras named `name`: more than one when cameras
    // share the name and their entries carry their numbers (VPDevicePopupList).
    std::vector<std::string> titlesNamed(const std::string& name) const {
        return devices_.titlesNamed(name);
    }
    const VPDriverRegistry::Drivers& drivers() const { return drivers_; }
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
    int64_t darkCount() const { return darkCollection_.remaining(); }
    int64_t fpsCount() const { return frameRate_.count(); }
    Clock::TimePoint fpsStart() const { return frameRate_.start(); }
    std::optional<std::string> suspended() const { return suspension_.text(); }
    // The duration of the exposure last started, in seconds.
    double duration() const { return duration_; }
    const VPMasterDark& masterDark() const { return masterDark_; }

  private:
    // A camera a driver added or removed, any thread: the change waits with
    // the others until the main queue applies them together.
    void listChanged(std::shared_ptr<PXCamera> camera, bool added, std::string driver);
    // The main-queue half: the changes waiting, then one publication of the
    // list when it changed.
    void applyListChanges();
    // One change of the list, reported by the named driver; false when it
    // changed nothing.
    bool cameraAdded(const std::shared_ptr<PXCamera>& camera, const std::string& driver);
    bool cameraRemoved(const std::shared_ptr<PXCamera>& camera, const std::string& driver);
    // The drivers' texts waiting (VPPendingMessages), on the status line.
    void showDriverMessages();
    // A device's text; an error ends the loop, and, when the camera says that it
    // ended with it, the exposure in flight of the camera that reports it.
    void deviceReported(const std::shared_ptr<PXDevice>& device, bool error,
                        const std::string& message, PXExposureEnded ended);
    // A connection report: only the selected camera's change the selection and
    // the controls; a camera that is no longer selected is only withdrawn as a
    // guide output when it reports its disconnection.
    void connectionReported(const std::shared_ptr<PXCamera>& camera, bool connected);
    // The delegate that the selected camera is connected with, a new one for each
    // connection (VPCameraController.cpp); it hands the camera's reports on, and
    // those made after the connection has ended as a camera no longer selected
    // makes them.
    class Connection;
    // A frame report, made through the connection `from` (none: made to the
    // controller itself, taken as the selected camera's).
    void imageReported(const std::shared_ptr<PXCamera>& camera,
                       const std::shared_ptr<FITSImage>& image,
                       const std::shared_ptr<const Connection>& from);
    // Connects the selected camera through a new Connection.
    void connectCamera();
    // The selected camera's connection has ended: nothing it reports from now on
    // is taken for the selected camera's, the frame of its exposure in flight
    // included.
    void endCameraConnection();
    void cameraDidConnect(const std::shared_ptr<PXCamera>& camera);
    void cameraDidDisconnect(const std::shared_ptr<PXCamera>& camera);
    void previousCameraDidDisconnect(const std::shared_ptr<PXCamera>& camera);
    // The disconnection of a connection the controller has ended, which may come
    // after the same camera, chosen again, has reported its new connection: then
    // it is no longer the camera's, and changes nothing. Else it is that of a
    // camera no longer selected (or not yet connected anew).
    void endedConnectionDidDisconnect(const std::shared_ptr<PXCamera>& camera);
    // The end of the selected camera's connection, before it is dropped: its
    // connection state, its controls and the exposure it had in flight are
    // cleared, and a loop that runs on it ends, as the frame it waits for will not
    // come.
    void endConnection();
    void withdrawGuideOutput(const std::shared_ptr<PXCamera>& camera);
    // The guide star's pixels no longer mean the same: a calibration or guiding
    // that runs on it stops, and the image controller forgets it.
    void forgetGuideStar();
    void restoreCameraSettings(const std::shared_ptr<PXCamera>& camera);
    // What the selected camera's settings are stored under ("<name>.binning",
    // "<name>.duration"): its name, which its entry's title only adds a number
    // to where cameras share it, so the settings stay the camera's whatever
    // else is plugged in. The selected entry's title without a camera.
    std::string settingsName() const;
    // The selected camera's entry may have been retitled by a change of the
    // list (VPDevicePopupList): cameraTitle follows it.
    void followTitle();
    void gainReported(const std::shared_ptr<PXCamera>& camera, bool enabled, double gain,
                      double min, double max);
    void gammaReported(const std::shared_ptr<PXCamera>& camera, bool enabled, double gamma,
                       double min, double max);
    void remainingTimeReported(double remainingTime);

    // Who asks for an exposure: a starting action, which may begin the loop, or
    // the loop itself (a frame's step, the end of a pulse, a resume), which only
    // continues it.
    enum class LoopStart { Begin, Continue };
    // startExposure for either kind of start.
    void requestExposure(LoopStart start);
    // The loop's stages on the main queue.
    void startExposureOnMainQueue(LoopStart start);
    // Logs the first start ignored since the loop began.
    void ignoreStart(const char* reason);
    // A finished exposure of the camera; none when it failed or was aborted, which
    // ends the loop.
    void frameArrived(const std::shared_ptr<PXCamera>& camera,
                      const std::shared_ptr<FITSImage>& image);
    void processFrame(const std::shared_ptr<FITSImage>& image);
    // Ends the loop; its mode (calibrating, guiding, dithering), a dark
    // collection and a start asked after an abort end with it.
    void endLoop();
    // The start of a starting action: a loop that is not running, or that has
    // stopped at a pause the action ended, starts; the status line drops the
    // progress text of the last mode that still waits, and on a new run the
    // errors still waiting from the run that ended. While an aborted exposure is
    // still out, the start waits for its end (startAfterAbort_), and the loop
    // counts as running in the new mode from now on.
    void startUnlessRunning(bool stoppedAtPause);
    // The selected camera's exposure in flight was told to abort.
    bool abortedExposureOut() const;
    // The common steps of Preview, Calibrate and Guide: the stop request, the
    // pause and the dark collection end, the frame rate starts again, the
    // calibration controller sets the mode, and the loop starts unless it runs.
    void startingAction(void (VPGuiderCalibration::*setMode)());
    // Resets the frame-rate measurement.
    void resetFrameRate();
    void showFrameRate(double rate);
    // No frame rate while the loop does not run: the window shows "N/A" and the
    // INDI device's FPS goes back to 0 (published once, not at every refresh).
    void clearFrameRate();
    // A frame that arrived during a dark collection: collected when it was
    // requested as a dark; the last one makes, saves and shows the master dark.
    void collectDark(const std::shared_ptr<FITSImage>& image);
    void masterDarkMade(const std::shared_ptr<FITSImage>& master);
    // The name of the selected camera's master dark at the current binning and
    // duration; nothing without a camera or with a name that names no file.
    std::optional<std::string> currentDarkStem() const;
    // The exposure duration typed or chosen; nothing unless it is a finite
    // number of seconds from 0 to kLongestDuration.
    std::optional<double> durationEntered() const;

    // Runs the block on the main queue with this controller kept alive.
    void onMainQueue(std::function<void(VPCameraController&)> work);

    void showStatus(std::string_view format, std::vector<PXStatusArgument> arguments = {});
    // A text of the program in the role given: a notice or the loop's progress
    // (PXStatusRole). The one above is a plain text.
    void showStatus(PXStatusRole role, std::string_view format,
                    std::vector<PXStatusArgument> arguments = {});
    // A text that a driver or camera sent or caused (PXStatusController).
    void showStatus(const PXStatusPeer& peer, std::string_view format,
                    std::vector<PXStatusArgument> arguments = {});
    // From any thread: shown through the main queue.
    void postStatus(std::string text);
    // The loop's progress text still waiting to be shown goes, as the mode it
    // told of has changed or ended; at the start of a new run the peers'
    // errors still waiting go too (PXStatusController).
    void dropWaitingStatus(bool newRun);
    std::shared_ptr<VPServerInterface> server() const;
    std::shared_ptr<VPGuiderController> guiderController() const;
    std::shared_ptr<VPImageController> imageController() const;
    std::shared_ptr<VPGuiderCalibration> calibration() const;
    QComboBox& durationCombo() const;
    PXSlider& gainSlider() const;
    QLabel& gainText() const;
    PXSlider& gammaSlider() const;
    QLabel& gammaText() const;
    PXProgressIndicator& progressIndicator() const;
    PXStatusImage& statusImage() const;
    QLabel& fps() const;
    QAction& previewMenu() const;
    QAction& calibrateMenu() const;
    QAction& guideMenu() const;
    QAction& ditherMenu() const;
    QAction& abortMenu() const;
    QAction& frameMenu() const;
    QAction& makeDarksMenu() const;
    QAction& useDarksMenu() const;
    PXSegmentedControl& guideButton() const;
    QAbstractButton& abortButton() const;
    QAbstractButton& frameButton() const;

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
    QPointer<QLabel> fps_;
    QPointer<QAction> previewMenu_;
    QPointer<QAction> calibrateMenu_;
    QPointer<QAction> guideMenu_;
    QPointer<QAction> ditherMenu_;
    QPointer<QAction> abortMenu_;
    QPointer<QAction> frameMenu_;
    QPointer<QAction> makeDarksMenu_;
    QPointer<QAction> useDarksMenu_;
    QPointer<PXSegmentedControl> guideButton_;
    QPointer<QAbstractButton> abortButton_;
    QPointer<QAbstractButton> frameButton_;
    std::weak_ptr<PXStatusController> statusController_;
    std::weak_ptr<VPServerInterface> server_;
    std::weak_ptr<VPGuiderController> guiderController_;
    std::weak_ptr<VPImageController> imageController_;
    std::weak_ptr<VPGuiderCalibration> calibration_;
    std::weak_ptr<VPGraphHistories> graphsController_;

    VPDriverRegistry registry_;  // until initialize
    VPDriverRegistry::Drivers drivers_;
    VPDevicePopupList<PXCamera> devices_;  // mirrored in cameraPopup
    VPDeviceListChanges<PXCamera> listChanges_;
    VPPendingMessages driverMessages_{driverMessageBytes};
    // Each camera's gain or gamma and its range, as last reported; one block
    // of each kind waits on the main queue at a time.
    // The camera is held weakly: a report still waiting when the controller
    // goes must not keep the camera, which holds the controller as its delegate.
    struct RangeReport {
        std::weak_ptr<PXCamera> camera;
        bool enabled = false;
        double value = 0;
        double min = 0;
        double max = 0;
    };
    using RangeReports = VPLatestReports<const PXCamera*, RangeReport>;
    using RangeHandler = void (VPCameraController::*)(const std::shared_ptr<PXCamera>&, bool,
                                                      double, double, double);
    // Keeps the report as its camera's latest of that kind and posts the one
    // block that hands the latest to the handler, unless it is on its way.
    void reportLatestRange(RangeReports VPCameraController::*reports, RangeHandler handler,
                           RangeReport report);
    RangeReports gainReports_;
    RangeReports gammaReports_;
    // The remaining time last reported, and whether a report of it waits on
    // the main queue.
    std::mutex remainingMutex_;
    double remainingTime_ = 0;
    bool remainingPosted_ = false;
    std::shared_ptr<PXCamera> device_;
    // The connection of device_, held by the camera.
    std::weak_ptr<Connection> connection_;
    std::string cameraTitle_;
    int cameraIndex_ = 0;
    bool cameraConnected_ = false;
    std::vector<PXBinning> supportedBinning_;
    int binningIndex_ = 0;
    VPDarkCollection darkCollection_;
    // The folder of the master dark files, taken when the controller is made.
    std::filesystem::path darkFolder_;
    bool gainEnabled_ = false;
    bool gammaEnabled_ = false;

    // The loop. Main queue only, except the three members that are safe on any
    // thread: the pause, the frame rate and the master dark.
    bool abort_ = false;
    bool capturing_ = false;
    // Whether the exposure last started was requested as a dark frame, and for
    // which collection (VPDarkCollection::run).
    bool exposureIsDark_ = false;
    uint64_t exposureDarkRun_ = 0;
    // The camera whose exposure is in flight: asked for, and its frame (or an
    // error that ended it) not arrived yet. Identifies it only.
    std::weak_ptr<PXCamera> exposing_;
    // That exposure was told to abort: it ends without its frame, unless a
    // readout under way brings the frame first.
    bool exposureAborted_ = false;
    // A starting action came while that aborted exposure was still out: its
    // end without a frame starts the next exposure, in the mode then asked
    // for, instead of ending the loop. An Abort or the end of the loop drops it.
    bool startAfterAbort_ = false;
    // A start was ignored, and logged, since the loop began.
    bool ignoredStartLogged_ = false;
    double duration_ = 0;
    VPLoopSuspension suspension_;
    VPFrameRate frameRate_;
    bool frameRateShown_ = false;  // a rate was published since the last clear
    VPMasterDark masterDark_;
};
