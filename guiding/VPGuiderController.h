#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QPointer>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "DriverAPI/PXDelegates.h"
#include "guiding/VPDeviceListChanges.h"
#include "guiding/VPDevicePopupList.h"
#include "guiding/VPDriverRegistry.h"
#include "guiding/VPGraphHistories.h"
#include "guiding/VPPendingMessages.h"
#include "guiding/VPServerInterface.h"
#include "support/SerialBackgroundQueue.h"
#include "ui/PXFloatingPanel.h"
#include "ui/PXSlider.h"
#include "ui/PXStatusController.h"

class PXDevice;
class VPCameraController;

// The window controls and peers of the guide-output controller, set up by the
// main window. Weak references; one that it needs and finds missing is a
// programming error.
struct VPGuiderControllerOutlets {
    QComboBox* guiderPopup = nullptr;  // item 0: no guide output; item i: devices[i - 1]
    // The manual guide panel.
    PXFloatingPanel* manualControlPanel = nullptr;
    QAbstractButton* leftButton = nullptr;
    QAbstractButton* rightButton = nullptr;
    QAbstractButton* upButton = nullptr;
    QAbstractButton* downButton = nullptr;
    PXSlider* pulse = nullptr;  // seconds
    std::weak_ptr<PXStatusController> statusController;
    std::weak_ptr<VPServerInterface> server;
    std::weak_ptr<VPCameraController> cameraController;
};

// The guide-output controller: keeps the devices that can take guide pulses (the
// mounts and guide ports its drivers announce, the INDI outputs, and a connected
// camera's guide port) in the guider pop-up, connects the one the user chooses,
// and is the one door through which every pulse pair of the capture loop leaves.
// Each calibration, guiding or manual step of the loop ends in exactly one call of
// guide(), and the loop goes on from there: at once through the main queue when
// no pulse is sent, otherwise from the output's report that the pulse has ended.
// It also runs the manual guide panel.
//
// Driver and mount reports arrive on any thread and are handled on the main queue
// in the order they were posted, except the end of a pulse, handled on the
// reporting thread. Mounts are connected and disconnected off the main thread,
// one after the other in the order asked for, since a controller that answers
// slowly or not at all holds them up: the window goes on meanwhile, and the
// outcome comes back as the mount's reports. A mount let go of is interrupted at
// once, so that nothing it still waits for delays its disconnection. Only reports of the current
// output change the selection: a late report of a mount let go before is shown at most. All other
// operations run on the main thread. Always owned by std::shared_ptr: its drivers and the connected
// mount hold it as their delegate.
class VPGuiderController final : public PXDriverDelegate,
                                 public PXTelescopeDelegate,
                                 public std::enable_shared_from_this<VPGuiderController> {
  public:
    explicit VPGuiderController(VPGuiderControllerOutlets outlets = {},
                                VPDriverRegistry mountDrivers = {});
    // The camera controller is made after this one and connected here.
    void setCameraController(std::weak_ptr<VPCameraController> cameraController) {
        cameraController_ = std::move(cameraController);
    }

    // Start-up: the slew buttons act on press and on release, and the drivers that
    // the settings enable are created; they announce their outputs through the
    // main queue. Nothing is selected or connected.
    void initialize();
    // Lets go of the current output and of every driver (which hold this
    // controller). Called when the application quits.
    void close();

    // The guide outputs. A camera is offered only when it has a guide port; a
    // device is listed once. Each item is titled with the device's name, or,
    // where outputs share a name, with its kind ("camera port", "INDI guider",
    // "mount") or number as well (VPDevicePopupList): a camera whose INDI
    // device also has the guider interface is offered twice, as the camera's
    // port and as an INDI guider of its own.
    void addGuideOutput(const std::shared_ptr<PXDevice>& device);
    // Withdraws the device; when it is the current output there is none afterwards,
    // and the status line says so and why. Should the same device be offered
    // again before another output is chosen, the status line says that the
    // output stays none until it is chosen again.
    void removeGuideOutput(const std::shared_ptr<PXDevice>& device);
    std::vector<std::shared_ptr<PXDevice>> devices() const { return devices_.devices(); }
    // The pop-up titles of the outputs named `name`: more than one when outputs
    // share the name and their items say which is which (VPDevicePopupList).
    std::vector<std::string> titlesNamed(const std::string& name) const {
        return devices_.titlesNamed(name);
    }

    // Action of the guider pop-up: lets go of the current output (a capture loop
    // that runs stops, since its pulses went there) and takes the selected item's
    // device. A camera's guide port is usable at once, a mount once it reports
    // that it is connected.
    void guiderSelected();
    // The guider pop-up (item 0: no guide output), which the application's INDI
    // device mirrors and selects in; main thread.
    QComboBox& guiderPopup() const;
    const std::shared_ptr<PXDevice>& device() const { return device_; }
    bool guiderConnected() const { return guiderConnected_; }
    const std::string& guiderTitle() const { return guiderTitle_; }
    int guiderIndex() const { return guiderIndex_; }
    const VPDriverRegistry::Drivers& drivers() const { return drivers_; }
    // The camera controller, whose startExposure carries the loop on.
    std::shared_ptr<VPCameraController> cameraController() const;

    // The pulse door: one pair of signed durations in seconds (positive RA west,
    // positive Dec north). A duration that is not a finite number counts as 0. Both
    // are recorded for the pulse graph. With no usable output, or both 0, the next
    // exposure is posted to the main queue; otherwise the output runs the pulse and
    // its end-of-pulse report starts the next exposure. An output that refuses the
    // pulse with an error instead ends it with that error.
    void guide(double raDuration, double decDuration);

    // Every pair handed to guide(), oldest first; emptied by the history reset.
    const std::vector<double>& raValues() const { return raValues_; }
    const std::vector<double>& decValues() const { return decValues_; }
    void clearHistories();
    void keepNewestHistories(std::size_t limit) {
        keepNewestValues(raValues_, limit);
        keepNewestValues(decValues_, limit);
    }

    // Set by the capture loop's control update: whether the guide output may be
    // changed and whether the manual slew buttons act.
    void setControlsEnabled(bool outputChoice, bool slewButtons);
    bool outputChoiceEnabled() const;
    bool slewButtonsEnabled() const;

    // The manual guide panel. control() shows it; the slew actions take the
    // slider's length in their direction while the button is down (a press counts
    // only while the output is usable) and 0 when it is released. A change or loss
    // of the output drops the held direction as well. manualGuide is the step of a
    // frame that neither calibrates nor guides: it hands the manual durations on,
    // and none while the panel is hidden.
    void control();
    void slewUp(bool pressed);
    void slewDown(bool pressed);
    void slewLeft(bool pressed);
    void slewRight(bool pressed);
    void manualGuide();
    double manualRA() const { return manualRA_; }
    double manualDec() const { return manualDec_; }
    void loadPreferences() {}
    // Applies "hidePanels" to the panel without showing it.
    void savePreferences();

    // PXDriverDelegate
    void driverNotificationDeviceAdded(const std::shared_ptr<PXDriver>& driver,
                                       const std::shared_ptr<PXDevice>& device) override;
    void driverNotificationDeviceRemoved(const std::shared_ptr<PXDriver>& driver,
                                         const std::shared_ptr<PXDevice>& device) override;
    void driverNotificationMessage(const std::shared_ptr<PXDriver>& driver,
                                   const std::string& message) override;

    // PXTelescopeDelegate. The end (false) of the pulse last handed to a mount
    // starts the next exposure on the reporting thread, unless the mount was let go
    // of meanwhile (which stops the loop itself); starts of pulses (true), other
    // ends and position reports are ignored.
    void deviceNotification(const std::shared_ptr<PXDevice>& device, bool error,
                            const std::string& message) override;
    void guiderNotification(const std::shared_ptr<PXGuider>& guider, bool guiding) override;
    void telescopeNotificationConnected(const std::shared_ptr<PXTelescope>& telescope,
                                        bool connected) override;
    void telescopeNotificationPosition(const std::shared_ptr<PXTelescope>&, double,
                                       double) override {}

  private:
    // The main-queue halves of the reports. An error of the current output drops
    // it; its text is shown last, and the end of its connection that follows is
    // not shown: the text says why the output ended.
    void deviceReported(const std::shared_ptr<PXDevice>& device, bool error,
                        const std::string& message);
    void connectionReported(const std::shared_ptr<PXTelescope>& mount, bool connected);
    void mountDidDisconnect(const std::shared_ptr<PXTelescope>& mount);
    // Lets go of the current output; a mount is disconnected when asked.
    void releaseOutput(bool disconnectMount);
    // Connects or disconnects a mount off the main thread (see the class comment).
    void startConnecting(const std::shared_ptr<PXTelescope>& mount);
    void startDisconnecting(const std::shared_ptr<PXTelescope>& mount);
    // Puts the pop-up on item 0 and runs the selection.
    void selectNone();
    // The pulse in flight ends; the loop goes on.
    void pulseEnded();
    // True when a pulse handed to `output` was still to end; it is no longer awaited.
    bool takePulse(const PXDevice* output);
    void setManualPulse(bool pressed, double ra, double dec);
    void clearManualPulse();

    // An output a driver added or removed, any thread: the change waits with
    // the others until the main queue applies them together, with one
    // publication of the list when it changed (applyListChanges).
    void listChanged(const std::shared_ptr<PXDevice>& device, bool added, std::string driver);
    void applyListChanges();
    // One change of the list, reported by the named peer (the driver, or the
    // camera that offers its guide port); false when it changed nothing.
    bool listOutput(const std::shared_ptr<PXDevice>& device, const std::string& peer);
    bool unlistOutput(const std::shared_ptr<PXDevice>& device, const std::string& peer);
    // The current output's item may have been retitled by a change of the list
    // (VPDevicePopupList): guiderTitle follows it.
    void followTitle();
    // The drivers' texts waiting (VPPendingMessages), on the status line.
    void showDriverMessages();

    void onMainQueue(std::function<void(VPGuiderController&)> work);
    void showStatus(std::string_view format, std::vector<PXStatusArgument> arguments = {});
    void showStatus(PXStatusRole role, std::string_view format,
                    std::vector<PXStatusArgument> arguments = {});
    // A text that a driver or output sent or caused (PXStatusController).
    void showStatus(const PXStatusPeer& peer, std::string_view format,
                    std::vector<PXStatusArgument> arguments = {});
    std::shared_ptr<VPServerInterface> server() const;
    PXFloatingPanel& manualControlPanel() const;
    PXSlider& pulse() const;
    std::vector<QAbstractButton*> slewButtons() const;

    // Outlets (weak).
    QPointer<QComboBox> guiderPopup_;
    QPointer<PXFloatingPanel> manualControlPanel_;
    QPointer<QAbstractButton> leftButton_;
    QPointer<QAbstractButton> rightButton_;
    QPointer<QAbstractButton> upButton_;
    QPointer<QAbstractButton> downButton_;
    QPointer<PXSlider> pulse_;
    std::weak_ptr<PXStatusController> statusController_;
    std::weak_ptr<VPServerInterface> server_;
    std::weak_ptr<VPCameraController> cameraController_;

    VPDriverRegistry registry_;  // until initialize
    VPDriverRegistry::Drivers drivers_;
    VPDevicePopupList<PXDevice> devices_;  // mirrored in guiderPopup
    VPDeviceListChanges<PXDevice> listChanges_;
    // Bytes of the drivers' texts that may wait for the main queue.
    VPPendingMessages driverMessages_{64 * 1024};
    std::shared_ptr<PXDevice> device_;
    std::string guiderTitle_;
    int guiderIndex_ = 0;
    bool guiderConnected_ = false;
    // The output last dropped for an error, until its disconnection report comes
    // or another output is chosen. Identifies it only.
    std::weak_ptr<PXDevice> droppedForError_;
    // The current output last withdrawn, until another output is chosen.
    // Identifies it only.
    std::weak_ptr<PXDevice> withdrawnOutput_;
    // The mount a pulse was handed to, whose end is still to come: set on the main
    // thread, taken by that mount's end-of-pulse report or refusal, or by letting
    // go of the mount. Identifies it only; the mount is not kept alive by it.
    std::mutex pulseMutex_;
    std::weak_ptr<PXDevice> pulseOutput_;
    std::vector<double> raValues_;
    std::vector<double> decValues_;
    double manualRA_ = 0;
    double manualDec_ = 0;
    // Every connect and disconnect of a mount, in the order asked for.
    SerialBackgroundQueue mountConnections_;
};
