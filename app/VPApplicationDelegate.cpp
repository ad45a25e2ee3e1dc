/*
 * Wires the main window's menus and the Preferences sheet to the delegate, keeping every
 * connection so the destructor can cut it. It drives the launch, the preferences and the Help
 * actions. Controllers are held weakly and reached only through withController, so one already
 * destroyed is skipped. preferences() loads and opens the sheet; its accepted or rejected signal
 * then leads to preferencesOK() or preferencesCancel().
 */
#include "app/VPApplicationDelegate.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include "app/PXWhatsNew.h"
#include "app/VPDocuments.h"
#include "app/VPMainInterface.h"
#include "app/VPPreferencesSheet.h"
#include "app/VPST4AdapterChoice.h"
#include "app/VPSerialPorts.h"
#include "app/VersionCheck.h"
#include "guiding/VPCameraController.h"
#include "guiding/VPGuiderCalibration.h"
#include "guiding/VPImageController.h"
#include "support/FirstRun.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "ui/PXStatusController.h"
#include "ui_VPMainWindow.h"

namespace {

// Runs the step on the controller while it exists.
template <typename Controller, typename Step>
void withController(const std::weak_ptr<Controller>& weak, Step step) {
    if (const auto controller = weak.lock()) {
        step(*controller);
    }
}

// Only an empty opener is replaced. A test's own opener stays, and openURL() can call
// options_.openURL without checking it.
VPLaunchOptions withDesktopServices(VPLaunchOptions options) {
    if (!options.openURL) {
        options.openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
    return options;
}

}  // namespace

VPApplicationDelegate::VPApplicationDelegate(VPMainInterface& interface, VPLaunchOptions options)
    : options_(withDesktopServices(std::move(options))),
      cameraController_(interface.cameraController()),
      guiderController_(interface.guiderController()),
      imageController_(interface.imageController()),
      calibration_(interface.calibration()),
      graphsController_(interface.graphsController()),
      indiController_(interface.indiController()),
      statusController_(interface.statusController()),
      preferencesSheet_(&interface.preferencesSheet()) {
    VPMainWindow& window = interface.window();
    window_ = &window;
    versionCheck_ = std::make_unique<VersionCheck>(&window, versionCheckOptions(options_.build));
    // The lambdas capture this. Each connection is kept so the destructor can disconnect it before
    // the delegate goes.
    connections_.push_back(QObject::connect(window.ui().preferencesMenu, &QAction::triggered,
                                            [this] { preferences(); }));
    connections_.push_back(
        QObject::connect(window.ui().quitMenu, &QAction::triggered, [this] { quit(); }));
    connections_.push_back(QObject::connect(preferencesSheet_.data(), &QDialog::accepted,
                                            [this] { preferencesOK(); }));
    connections_.push_back(QObject::connect(preferencesSheet_.data(), &QDialog::rejected,
                                            [this] { preferencesCancel(); }));
    addHelpMenu(window);
}

VPApplicationDelegate::~VPApplicationDelegate() {
    // The version check is stopped first. Then the connections are cut, and then the Help menu is
    // removed from the menu bar; the QPointer is null if the window already took it.
    shutdown();
    for (const auto& connection : connections_) {
        QObject::disconnect(connection);
    }
    delete helpMenu_.data();
}

void VPApplicationDelegate::shutdown() {
    versionCheck_.reset();
}

void VPApplicationDelegate::addHelpMenu(VPMainWindow& window) {
    helpMenu_ = window.ui().menuBar->addMenu(QStringLiteral("Help"));
    helpMenu_->setObjectName(QStringLiteral("helpMenu"));
    // Adds one action, gives it an object name by which it can be found, and connects it to the
    // given member function.
    const auto item = [this](const char* name, const QString& text,
                             void (VPApplicationDelegate::*action)()) {
        QAction* added = helpMenu_->addAction(text);
        added->setObjectName(QString::fromLatin1(name));
        connections_.push_back(
            QObject::connect(added, &QAction::triggered, [this, action] { (this->*action)(); }));
    };
    item("whatsNewMenu", QStringLiteral("What's New"), &VPApplicationDelegate::showWhatsNew);
    item("gettingStartedMenu", QStringLiteral("Getting Started"),
         &VPApplicationDelegate::showGettingStarted);
    item("orvindaleMenu", QStringLiteral("The Orvindale Programme"),
         &VPApplicationDelegate::showOrvindale);
    helpMenu_->addSeparator();
    item("productPageMenu", QStringLiteral("Product Page"),
         &VPApplicationDelegate::showProductPage);
    item("contactUsMenu", QStringLiteral("Contact Us"), &VPApplicationDelegate::contactUs);
    item("checkVersionMenu", QStringLiteral("Check for a New Version"),
         &VPApplicationDelegate::checkVersion);
}

void VPApplicationDelegate::applicationDidFinishLaunching() {
    // quit() may already have run before the event loop called this.
    if (quitting_) {
        logMessage("Launch: quitting before the launch, nothing started");
        return;
    }
    if (options_.firstRunStep && isFirstRun(applicationVersion())) {
        // One window at a time: What's New first, alone in front of the main
        // window; once it is closed, the Preferences sheet on the main window.
        logMessage("Launch: first run of version " + applicationVersion());
        logMessage("Launch: showing What's New");
        // show() blocks in the dialog's exec() until it closes. quit() rejects the panel, so this
        // returns with quitting_ set.
        showWhatsNew();
        if (quitting_) {
            // What's New was not read: it shows again at the next start.
            logMessage("Launch: quitting during What's New, nothing started");
            return;
        }
        // Marked only when no quit came during What's New. A document that fails to load returns
        // at once, and the run is still marked.
        markFirstRun(applicationVersion());
        logMessage("Launch: opening the Preferences sheet");
        // The sheet opens without blocking. The settings are written out straight after it opens,
        // and again by preferencesOK() if it is confirmed.
        preferences();
        standardDefaults()->synchronize();
    }
    logMessage("Launch: initialising the camera controller");
    // The controllers start in this fixed order. A controller that no longer exists is skipped and
    // the launch goes on.
    withController(cameraController_, [](VPCameraController& c) { c.initialize(); });
    logMessage("Launch: initialising the guider controller");
    withController(guiderController_, [](VPGuiderController& c) { c.initialize(); });
    logMessage("Launch: initialising the image controller");
    withController(imageController_, [](VPImageController& c) { c.initialize(); });
    logMessage("Launch: initialising the calibration controller");
    withController(calibration_, [](VPGuiderCalibration& c) { c.initialize(); });
    logMessage("Launch: initialising the graphs controller");
    withController(graphsController_, [](VPGraphsController& c) { c.initialize(); });
    logMessage("Launch: initialising the INDI controller");
    withController(indiController_, [](VPINDIController& c) { c.initialize(); });
    // Unasked for: a check that cannot start is only logged.
    if (versionCheck_) {
        versionCheck_->checkVersion();
    }
}

void VPApplicationDelegate::preferences() {
    if (!preferencesSheet_) {
        return;
    }
    // Serial ports come from options_.devices. The ST4 adapter choice also reads USB ids from
    // options_.sysfs.
    preferencesSheet_->load(*standardDefaults(), supportedSerialPorts(options_.devices));
    preferencesSheet_->st4AdapterChoice()->load(*standardDefaults(),
                                                usbModems({options_.devices, options_.sysfs}));
    withController(cameraController_, [](VPCameraController& c) { c.loadPreferences(); });
    withController(guiderController_, [](VPGuiderController& c) { c.loadPreferences(); });
    withController(imageController_, [](VPImageController& c) { c.loadPreferences(); });
    withController(calibration_, [](VPGuiderCalibration& c) { c.loadPreferences(); });
    withController(graphsController_, [](VPGraphsController& c) { c.loadPreferences(); });
    withController(indiController_, [](VPINDIController& c) { c.loadPreferences(); });
    // open() returns at once. The outcome arrives through the accepted or rejected connection made
    // in the constructor.
    preferencesSheet_->open();
}

void VPApplicationDelegate::preferencesOK() {
    // Without the sheet the controllers still store their own parts.
    if (preferencesSheet_) {
        preferencesSheet_->store(*standardDefaults());
        preferencesSheet_->st4AdapterChoice()->store(*standardDefaults());
    }
    withController(cameraController_, [](VPCameraController& c) { c.savePreferences(); });
    withController(guiderController_, [](VPGuiderController& c) { c.savePreferences(); });
    withController(imageController_, [](VPImageController& c) { c.savePreferences(); });
    withController(calibration_, [](VPGuiderCalibration& c) { c.savePreferences(); });
    withController(graphsController_, [](VPGraphsController& c) { c.savePreferences(); });
    withController(indiController_, [](VPINDIController& c) { c.savePreferences(); });
    standardDefaults()->synchronize();
}

void VPApplicationDelegate::preferencesCancel() {
    // Only the INDI controller has changes to undo on cancel.
    withController(indiController_, [](VPINDIController& c) { c.cancelPreferences(); });
}

void VPApplicationDelegate::quit() {
    // Set before the panel is rejected, so the launch waiting in showWhatsNew() sees it when
    // exec() returns.
    quitting_ = true;
    // whatsNew_ is made only on first use, so it is null if the panel was never shown.
    if (whatsNew_ && whatsNew_->panel() && whatsNew_->panel()->isVisible()) {
        whatsNew_->panel()->reject();
    }
    if (window_) {
        window_->close();
    }
    // Should a panel of the application keep it running, it still ends.
    QCoreApplication::quit();
}

PXWhatsNew& VPApplicationDelegate::whatsNew() {
    if (!whatsNew_) {
        // The panel's parent is the main window if it still exists; with a null pointer the dialog
        // has no parent.
        whatsNew_ = std::make_unique<PXWhatsNew>(options_.documents, window_.data());
    }
    return *whatsNew_;
}

void VPApplicationDelegate::showWhatsNew() {
    if (!whatsNew().show()) {
        showStatus("Cannot read the document %@",
                   {documentFile(options_.documents, kWhatsNewDocument).string()});
    }
}

void VPApplicationDelegate::showStatus(std::string_view format,
                                       std::vector<std::string> arguments) const {
    // Messages are dropped silently once the status controller is gone.
    const auto status = statusController_.lock();
    if (!status) {
        return;
    }
    std::vector<PXStatusArgument> values;
    for (std::string& argument : arguments) {
        values.emplace_back(std::move(argument));
    }
    // Its texts tell why something the user asked for cannot be done.
    status->showMessage(PXStatusRole::notice, format, std::move(values));
}

void VPApplicationDelegate::openURL(const QUrl& url, const std::string& shown) const {
    // options_.openURL returns false when the desktop has no application for the address.
    if (!options_.openURL(url)) {
        showStatus("No application is set up to open %@", {shown});
    }
}

void VPApplicationDelegate::openDocument(std::string_view name) const {
    const std::filesystem::path file = documentFile(options_.documents, name);
    // The file is checked before it is handed to the desktop, so a missing document is reported
    // with its path.
    if (!std::filesystem::exists(file)) {
        logMessage("Document not found: " + file.string());
        showStatus("Cannot find the document %@", {file.string()});
        return;
    }
    openURL(QUrl::fromLocalFile(QString::fromStdString(file.string())), file.string());
}

void VPApplicationDelegate::openSettingURL(std::string_view key, std::string_view prefix,
                                           std::string_view what) const {
    const std::string value = standardDefaults()->stringForKey(key, "");
    // An unset setting and an empty one are treated alike: both are logged and shown, and nothing
    // is opened.
    if (value.empty()) {
        logMessage("No address set under \"" + std::string(key) + "\"");
        showStatus("No %@ is set (setting \"%@\")", {std::string(what), std::string(key)});
        return;
    }
    // contactUs() passes the prefix mailto:, so its setting holds only the address itself;
    // showProductPage() passes no prefix.
    const std::string address = std::string(prefix) + value;
    openURL(QUrl(QString::fromStdString(address)), address);
}

void VPApplicationDelegate::showGettingStarted() {
    openDocument(kGettingStartedDocument);
}

void VPApplicationDelegate::showOrvindale() {
    openDocument(kOrvindaleDocument);
}

void VPApplicationDelegate::showProductPage() {
    openSettingURL("productPageURL", "", "product page address");
}

void VPApplicationDelegate::contactUs() {
    openSettingURL("contactAddress", "mailto:", "contact address");
}

void VPApplicationDelegate::checkVersion() {
    if (!versionCheck_) {
        return;
    }
    // Unlike at launch, a check that cannot start is shown on the status line, naming the setting
    // to fix.
    switch (versionCheck_->checkVersion()) {
        case VersionCheck::Start::Started:
            break;
        case VersionCheck::Start::NoAddress:
            showStatus("No %@ is set (setting \"%@\")", {"download address", kVersionCheckURLKey});
            break;
        case VersionCheck::Start::InvalidAddress:
            showStatus("The download address \"%@\" is no web address (setting \"%@\")",
                       {versionCheck_->baseUrl(), kVersionCheckURLKey});
            break;
    }
}
