#pragma once

#include <QMetaObject>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class PXStatusController;
class PXWhatsNew;
class QAction;
class QUrl;
class QMenu;
class QWidget;
class VersionCheck;
class VPCameraController;
class VPGraphsController;
class VPGuiderCalibration;
class VPGuiderController;
class VPImageController;
class VPINDIController;
class VPMainInterface;
class VPMainWindow;
class VPPreferencesSheet;

// How the application delegate starts.
struct VPLaunchOptions {
    // Whether the launch asks the settings if this version runs for the first
    // time and, if so, opens the Preferences sheet and What's New before the
    // controllers start. The application does; tests of other things leave it off.
    bool firstRunStep = false;
    // The folder of the PDF documents.
    std::filesystem::path documents;
    // Where the serial devices offered for mounts and the USB ST4 adapter are
    // looked for, and the device tree (sysfs) that gives the USB ids of the
    // adapter's candidates.
    std::filesystem::path devices = "/dev";
    std::filesystem::path sysfs = "/sys";
    // This build's number, compared with the download server's by the version
    // check, which runs after the launch when its download address is set.
    int64_t build = 0;
    // Hands a document or an address to the desktop's application for it; false
    // when there is none. The desktop's services unless replaced (tests).
    std::function<bool(const QUrl&)> openURL;
};

// The application's delegate: the launch sequence, quitting (File > Quit and the
// termination signals), the Preferences sheet, the Help menu (documents, product
// page, contact, the version check). Refers to the controllers weakly; owns the What's New panel's
// controller and the version check, whose thread it stops and joins in shutdown() and when it goes.
// Main thread only.
class VPApplicationDelegate {
  public:
    explicit VPApplicationDelegate(VPMainInterface& interface, VPLaunchOptions options = {});
    ~VPApplicationDelegate();
    VPApplicationDelegate(const VPApplicationDelegate&) = delete;
    VPApplicationDelegate& operator=(const VPApplicationDelegate&) = delete;

    // The launch sequence, each step logged. First, when the options ask for it
    // and this version runs for the first time (the settings' first-run flag),
    // shows What's New modally, then, once the user has closed it, opens the
    // Preferences sheet (it stays open), and writes the settings out: one window
    // at a time, neither hidden under the other. Then initialises, in this order, the camera
    // controller (camera drivers as the settings enable them, device discovery),
    // the guider controller (mount drivers), the image controller, the calibration
    // controller (its settings), the graphs controller (XY, drawn once) and the
    // INDI controller (the servers added by hand). Starts no exposure. Finally
    // starts the version check.
    //
    // A quit asked for before or during it (a signal while What's New is open)
    // ends it there: the first run is not marked as seen, so What's New shows
    // again at the next start, and nothing is started.
    void applicationDidFinishLaunching();

    // What File > Quit (Ctrl+Q) and a termination signal do: what closing the
    // main window does, which quits the application. A What's New panel running
    // modally is closed first, so that a launch waiting for it ends.
    void quit();
    // Whether quit() has run.
    bool quitting() const { return quitting_; }

    // Opens the Preferences sheet: fills it from the settings (serial ports from
    // the devices folder), lets each controller load its part, then shows it
    // window-modal on the main window.
    void preferences();
    // When the sheet is confirmed: writes every control, lets each controller
    // apply and store its part (camera, guider, image, calibration, graphs, INDI)
    // and writes the settings out. Drivers follow the camera and mount families
    // chosen only at the next start.
    void preferencesOK();
    // When the sheet is cancelled: nothing is stored, and the INDI servers added
    // or removed on it since it opened are as they were, connections included.
    void preferencesCancel();

    // The Help menu's actions. A document, address or application that is missing
    // is said on the status line; so is a version check without a download
    // address (at launch the check that cannot start is only logged).
    void showWhatsNew();
    void showGettingStarted();
    void showOrvindale();
    void showProductPage();
    void contactUs();
    void checkVersion();

    // The What's New panel, made on first use: its PDF view starts a thread of
    // Qt's own, which a launch that never shows the panel does without.
    PXWhatsNew& whatsNew();
    VersionCheck& versionCheck() const { return *versionCheck_; }
    QMenu* helpMenu() const { return helpMenu_; }

    // Stops the version check and joins its thread; at quit, before the
    // controllers are closed.
    void shutdown();

  private:
    void addHelpMenu(VPMainWindow& window);
    void openDocument(std::string_view name) const;
    // Opens the address in the setting after the prefix; `what` names it in the
    // messages.
    void openSettingURL(std::string_view key, std::string_view prefix, std::string_view what) const;
    void openURL(const QUrl& url, const std::string& shown) const;
    void showStatus(std::string_view format, std::vector<std::string> arguments) const;

    const VPLaunchOptions options_;
    std::weak_ptr<VPCameraController> cameraController_;
    std::weak_ptr<VPGuiderController> guiderController_;
    std::weak_ptr<VPImageController> imageController_;
    std::weak_ptr<VPGuiderCalibration> calibration_;
    std::weak_ptr<VPGraphsController> graphsController_;
    std::weak_ptr<VPINDIController> indiController_;
    std::weak_ptr<PXStatusController> statusController_;
    QPointer<VPPreferencesSheet> preferencesSheet_;
    QPointer<QWidget> window_;
    std::unique_ptr<PXWhatsNew> whatsNew_;
    std::unique_ptr<VersionCheck> versionCheck_;
    QPointer<QMenu> helpMenu_;
    std::vector<QMetaObject::Connection> connections_;
    bool quitting_ = false;
};
