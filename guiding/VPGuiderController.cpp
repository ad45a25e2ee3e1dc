// The guide outputs: the list and its pop-up, the selection, the reports of the
// drivers and mounts, and the pulse door.
#include "guiding/VPGuiderController.h"

#include <cmath>
#include <optional>
#include <utility>

#include "DriverAPI/CameraAPI.h"
#include "DriverAPI/TelescopeAPI.h"
#include "guiding/VPCameraController.h"
#include "guiding/VPOutlets.h"
#include "guiding/VPStatusPeers.h"
#include "support/Dispatch.h"

namespace {

constexpr VPOutlets kGuiderOutlets("VPGuiderController");

double finiteOrZero(double duration) {
    return std::isfinite(duration) ? duration : 0;
}

// What kind of output a device is, which tells outputs of one name apart: a
// camera's port pulses through the camera chosen for capture, an INDI guider is
// an INDI device with the guider interface connected as an output of its own
// (a camera's device may be both), any other output is a mount or an adapter
// driven as one.
std::string guideOutputKind(const PXDevice& device) {
    if (dynamic_cast<const PXCamera*>(&device)) {
        return "camera port";
    }
    return device.isINDI() ? "INDI guider" : "mount";
}

// Cameras without a guide port are never offered.
bool canBeOffered(const std::shared_ptr<PXDevice>& device) {
    const auto camera = std::dynamic_pointer_cast<PXCamera>(device);
    return device && (!camera || camera->hasGuiderPort());
}

}  // namespace

VPGuiderController::VPGuiderController(VPGuiderControllerOutlets outlets,
                                       VPDriverRegistry mountDrivers)
    : guiderPopup_(outlets.guiderPopup),
      manualControlPanel_(outlets.manualControlPanel),
      leftButton_(outlets.leftButton),
      rightButton_(outlets.rightButton),
      upButton_(outlets.upButton),
      downButton_(outlets.downButton),
      pulse_(outlets.pulse),
      statusController_(std::move(outlets.statusController)),
      server_(std::move(outlets.server)),
      cameraController_(std::move(outlets.cameraController)),
      registry_(std::move(mountDrivers)),
      devices_(guideOutputKind) {}

void VPGuiderController::initialize() {
    const std::weak_ptr<VPGuiderController> weak = weak_from_this();
    const auto wire = [&weak](QAbstractButton* button, void (VPGuiderController::*slew)(bool)) {
        const auto act = [weak, slew](bool pressed) {
            if (const auto self = weak.lock()) {
                ((*self).*slew)(pressed);
            }
        };
        QObject::connect(button, &QAbstractButton::pressed, button, [act] { act(true); });
        QObject::connect(button, &QAbstractButton::released, button, [act] { act(false); });
    };
    wire(&kGuiderOutlets.required(leftButton_, "leftButton"), &VPGuiderController::slewLeft);
    wire(&kGuiderOutlets.required(upButton_, "upButton"), &VPGuiderController::slewUp);
    wire(&kGuiderOutlets.required(rightButton_, "rightButton"), &VPGuiderController::slewRight);
    wire(&kGuiderOutlets.required(downButton_, "downButton"), &VPGuiderController::slewDown);

    // Each driver announces its output while it is made; the announcement reaches
    // the list through the main queue, after this returns.
    drivers_ = std::exchange(registry_, {}).createDrivers(shared_from_this());
}

void VPGuiderController::close() {
    if (const auto mount = std::dynamic_pointer_cast<PXTelescope>(device_)) {
        startDisconnecting(mount);
    }
    device_.reset();
    guiderConnected_ = false;
    devices_.clear();
    drivers_.clear();
}

void VPGuiderController::addGuideOutput(const std::shared_ptr<PXDevice>& device) {
    if (listOutput(device, device ? device->name() : std::string())) {
        server()->defGuider();
    }
}

void VPGuiderController::removeGuideOutput(const std::shared_ptr<PXDevice>& device) {
    if (unlistOutput(device, device ? device->name() : std::string())) {
        server()->defGuider();
    }
}

void VPGuiderController::applyListChanges() {
    const bool changed = listChanges_.apply(
        [this](const std::shared_ptr<PXDevice>& device, const std::string& driver) {
            return listOutput(device, driver);
        },
        [this](const std::shared_ptr<PXDevice>& device, const std::string& driver) {
            return unlistOutput(device, driver);
        });
    // The clients learn the new list once, however many outputs came and went.
    if (changed) {
        server()->defGuider();
    }
}

bool VPGuiderController::listOutput(const std::shared_ptr<PXDevice>& device,
                                    const std::string& peer) {
    if (!canBeOffered(device) || !devices_.add(guiderPopup(), device)) {
        return false;
    }
    followTitle();
    showStatus(PXStatusPeer{peer}, "%@ detected", {device->name()});
    if (withdrawnOutput_.lock() == device) {
        // Back (a camera chosen away and again), but not chosen: the disabled
        // Calibrate and Guide need a word.
        withdrawnOutput_.reset();
        showStatus(PXStatusRole::notice,
                   "%@ is back, but the guide output stays %@ until it is chosen again",
                   {device->name(), guiderPopup().itemText(0).toStdString()});
    }
    return true;
}

bool VPGuiderController::unlistOutput(const std::shared_ptr<PXDevice>& device,
                                      const std::string& peer) {
    if (!canBeOffered(device)) {
        return false;
    }
    const bool current = device && device == device_;
    if (current) {
        const auto mount = std::dynamic_pointer_cast<PXTelescope>(device);
        if (mount && guiderConnected_) {
            // The mount is gone without reporting its disconnection: it is
            // reported here, after the removal.
            onMainQueue([mount](VPGuiderController& self) { self.mountDidDisconnect(mount); });
        }
        // The output is gone: it is let go without being asked to disconnect.
        releaseOutput(false);
        selectNone();
    }
    // The pop-up item goes with the device, found by identity, so equal names stay
    // apart; a device that is not listed changes nothing.
    const bool removed = devices_.remove(guiderPopup(), device);
    if (removed) {
        followTitle();
        showStatus(PXStatusPeer{peer}, "%@ removed", {device->name()});
    }
    if (current) {
        // Said last, so that the line keeps it: the Calibrate and Guide that
        // are disabled now need a reason.
        withdrawnOutput_ = device;
        const std::string none = guiderPopup().itemText(0).toStdString();
        if (std::dynamic_pointer_cast<PXCamera>(device)) {
            showStatus(PXStatusRole::notice,
                       "Guide output reset to %@: the guide port went with its camera %@",
                       {none, device->name()});
        } else {
            showStatus(PXStatusRole::notice, "Guide output reset to %@: %@ was removed",
                       {none, device->name()});
        }
    }
    return removed;
}

void VPGuiderController::followTitle() {
    if (const auto title = device_ ? devices_.titleOf(device_) : std::nullopt) {
        guiderTitle_ = *title;
    }
}

void VPGuiderController::releaseOutput(bool disconnectMount) {
    // A slew button held for this output does not carry over to another.
    clearManualPulse();
    if (!device_) {
        return;
    }
    guiderConnected_ = false;
    const auto mount = std::dynamic_pointer_cast<PXTelescope>(device_);
    if (mount && disconnectMount) {
        startDisconnecting(mount);
    }
    // The end of a pulse still under way is not waited for: a mount let go of may
    // never report it.
    const bool pulseUnderWay = takePulse(device_.get());
    // The pulses of a running loop went to this output.
    const auto camera = cameraController();
    if (camera->capturing()) {
        camera->abort();
        // The loop was waiting for that end; the stop request ends it here instead.
        if (pulseUnderWay) {
            pulseEnded();
        }
    }
    device_.reset();
}

void VPGuiderController::guiderSelected() {
    droppedForError_.reset();
    withdrawnOutput_.reset();
    releaseOutput(true);
    server()->setGuider();
    const auto camera = cameraController();
    camera->updateControls();
    QComboBox& popup = guiderPopup();
    const int index = popup.currentIndex();
    if (index >= 0) {
        guiderTitle_ = popup.itemText(index).toStdString();
        guiderIndex_ = index;
        showStatus("%@ guide port selected", {guiderTitle_});
        if (auto device = devices_.deviceAt(index)) {
            device_ = device;
            if (std::dynamic_pointer_cast<PXCamera>(device)) {
                // A camera's guide port is connected with its camera.
                guiderConnected_ = true;
                server()->setGuider();
            } else if (const auto mount = std::dynamic_pointer_cast<PXTelescope>(device)) {
                // The outcome comes back as a connection report or an error text.
                startConnecting(mount);
            }
        }
    }
    camera->updateControls();
}

void VPGuiderController::startConnecting(const std::shared_ptr<PXTelescope>& mount) {
    mountConnections_.post([mount, self = shared_from_this()] { mount->connect(self); });
}

void VPGuiderController::startDisconnecting(const std::shared_ptr<PXTelescope>& mount) {
    // A connect still under way, a query or a pulse ends at once; the
    // disconnection follows whatever was asked of the mount before.
    mount->interrupt();
    mountConnections_.post([mount] { mount->disconnect(); });
}

void VPGuiderController::selectNone() {
    guiderPopup().setCurrentIndex(0);
    guiderSelected();
}

void VPGuiderController::connectionReported(const std::shared_ptr<PXTelescope>& mount,
                                            bool connected) {
    if (!mount) {
        return;
    }
    if (mount != device_) {
        // A late report of an output let go before: the current one stays, and
        // only the end of the old connection is shown, unless the error that
        // dropped the output says why it ended.
        if (!connected) {
            const bool explained = droppedForError_.lock() == mount;
            if (explained) {
                droppedForError_.reset();
            } else {
                showStatus(PXStatusPeer{mount->name()}, "%@ disconnected", {mount->name()});
            }
        }
        return;
    }
    if (!connected) {
        mountDidDisconnect(mount);
        return;
    }
    const std::string name = mount->name();
    // Connected before it is published, so that the INDI device shows it usable.
    guiderConnected_ = true;
    if (mount->canGuide()) {
        server()->setGuider();
    } else {
        // Its disconnection report completes the fall-back to no output.
        startDisconnecting(mount);
        showStatus(PXStatusPeer{name}, "%@ can't guide", {name});
        guiderPopup().setCurrentIndex(0);
    }
    showStatus(PXStatusPeer{name}, "%@ connected", {name});
    cameraController()->updateControls();
}

void VPGuiderController::mountDidDisconnect(const std::shared_ptr<PXTelescope>& mount) {
    if (guiderConnected_) {
        if (device_ == mount) {
            // The mount has disconnected itself; it is not asked again.
            releaseOutput(false);
        }
        if (!device_) {
            selectNone();
        }
    }
    if (!device_) {
        guiderConnected_ = false;
    }
    showStatus(PXStatusPeer{mount->name()}, "%@ disconnected", {mount->name()});
    cameraController()->updateControls();
}

void VPGuiderController::deviceReported(const std::shared_ptr<PXDevice>& device, bool error,
                                        const std::string& message) {
    // The text may come from a remote device: it is shown as it is, never as a format.
    const PXStatusPeer peer{device ? device->name() : std::string(), error};
    if (!error || !device || device != device_) {
        showStatus(peer, message);
        return;
    }
    // The current output failed: none is selected, so that what the pop-up shows
    // is where the pulses go. An error in place of a pulse's end also ends it.
    const bool refusedPulse = takePulse(device.get());
    selectNone();
    // The reason stays on the status line.
    droppedForError_ = device;
    showStatus(peer, message);
    if (refusedPulse) {
        pulseEnded();
    }
}

void VPGuiderController::guide(double raDuration, double decDuration) {
    const double ra = finiteOrZero(raDuration);
    const double dec = finiteOrZero(decDuration);
    raValues_.push_back(ra);
    decValues_.push_back(dec);
    const auto guider = std::dynamic_pointer_cast<PXGuider>(device_);
    if (!guider || !guiderConnected_ || (ra == 0 && dec == 0)) {
        runOnMainQueue([camera = cameraController()] { camera->startExposure(); });
        return;
    }
    // The output reports the end of the pulse to its delegate, which starts the
    // next exposure: this controller for mounts, the camera controller for a
    // camera's guide port.
    if (!std::dynamic_pointer_cast<PXCamera>(device_)) {
        std::lock_guard lock(pulseMutex_);
        pulseOutput_ = device_;
    }
    guider->guide(ra, dec);
}

void VPGuiderController::pulseEnded() {
    cameraController()->startExposure();
}

bool VPGuiderController::takePulse(const PXDevice* output) {
    std::lock_guard lock(pulseMutex_);
    if (!output || pulseOutput_.lock().get() != output) {
        return false;
    }
    pulseOutput_.reset();
    return true;
}

void VPGuiderController::clearHistories() {
    raValues_.clear();
    decValues_.clear();
}

void VPGuiderController::setControlsEnabled(bool outputChoice, bool slewing) {
    guiderPopup().setEnabled(outputChoice);
    for (QAbstractButton* button : slewButtons()) {
        button->setEnabled(slewing);
    }
}

bool VPGuiderController::outputChoiceEnabled() const {
    return guiderPopup().isEnabled();
}

bool VPGuiderController::slewButtonsEnabled() const {
    return slewButtons().front()->isEnabled();
}

// Reports from drivers and mounts, on any thread.

void VPGuiderController::driverNotificationDeviceAdded(const std::shared_ptr<PXDriver>& driver,
                                                       const std::shared_ptr<PXDevice>& device) {
    if (!canBeOffered(device)) {
        return;
    }
    listChanged(device, true, announcer(driver, device));
}

void VPGuiderController::driverNotificationDeviceRemoved(const std::shared_ptr<PXDriver>& driver,
                                                         const std::shared_ptr<PXDevice>& device) {
    if (!canBeOffered(device)) {
        return;
    }
    listChanged(device, false, announcer(driver, device));
}

void VPGuiderController::listChanged(const std::shared_ptr<PXDevice>& device, bool added,
                                     std::string driver) {
    if (listChanges_.record(device, added, std::move(driver))) {
        onMainQueue([](VPGuiderController& self) { self.applyListChanges(); });
    }
}

void VPGuiderController::driverNotificationMessage(const std::shared_ptr<PXDriver>& driver,
                                                   const std::string& message) {
    if (driverMessages_.record(announcer(driver), message)) {
        onMainQueue([](VPGuiderController& self) { self.showDriverMessages(); });
    }
}

void VPGuiderController::showDriverMessages() {
    showPendingMessages(driverMessages_,
                        *kGuiderOutlets.required(statusController_, "statusController"));
}

void VPGuiderController::deviceNotification(const std::shared_ptr<PXDevice>& device, bool error,
                                            const std::string& message) {
    onMainQueue([device, error, message](VPGuiderController& self) {
        self.deviceReported(device, error, message);
    });
}

void VPGuiderController::telescopeNotificationConnected(
    const std::shared_ptr<PXTelescope>& telescope, bool connected) {
    onMainQueue([telescope, connected](VPGuiderController& self) {
        self.connectionReported(telescope, connected);
    });
}

void VPGuiderController::guiderNotification(const std::shared_ptr<PXGuider>& guider, bool guiding) {
    // Only the end of the pulse this controller is waiting for carries the loop on:
    // not a late end from a mount let go of meanwhile.
    if (!guiding && takePulse(dynamic_cast<const PXDevice*>(guider.get()))) {
        pulseEnded();
    }
}

void VPGuiderController::onMainQueue(std::function<void(VPGuiderController&)> work) {
    runOnMainQueue([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void VPGuiderController::showStatus(std::string_view format,
                                    std::vector<PXStatusArgument> arguments) {
    showStatus(PXStatusRole::plain, format, std::move(arguments));
}

void VPGuiderController::showStatus(PXStatusRole role, std::string_view format,
                                    std::vector<PXStatusArgument> arguments) {
    kGuiderOutlets.required(statusController_, "statusController")
        ->showMessage(role, format, std::move(arguments));
}

void VPGuiderController::showStatus(const PXStatusPeer& peer, std::string_view format,
                                    std::vector<PXStatusArgument> arguments) {
    kGuiderOutlets.required(statusController_, "statusController")
        ->showMessage(peer, format, std::move(arguments));
}

std::shared_ptr<VPCameraController> VPGuiderController::cameraController() const {
    return kGuiderOutlets.required(cameraController_, "cameraController");
}

std::shared_ptr<VPServerInterface> VPGuiderController::server() const {
    return kGuiderOutlets.required(server_, "server");
}

QComboBox& VPGuiderController::guiderPopup() const {
    return kGuiderOutlets.required(guiderPopup_, "guiderPopup");
}

PXFloatingPanel& VPGuiderController::manualControlPanel() const {
    return kGuiderOutlets.required(manualControlPanel_, "manualControlPanel");
}

PXSlider& VPGuiderController::pulse() const {
    return kGuiderOutlets.required(pulse_, "pulse");
}

std::vector<QAbstractButton*> VPGuiderController::slewButtons() const {
    return {&kGuiderOutlets.required(leftButton_, "leftButton"),
            &kGuiderOutlets.required(upButton_, "upButton"),
            &kGuiderOutlets.required(rightButton_, "rightButton"),
            &kGuiderOutlets.required(downButton_, "downButton")};
}
