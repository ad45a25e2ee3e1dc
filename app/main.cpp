// The VelmoPilot application: the main window with its controllers on the Qt event
// loop. Closing the main window, File > Quit, or SIGTERM, SIGINT or SIGHUP quits;
// everything is then stopped and joined in order before the process ends.
#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <memory>
#include <string>

#include "app/QtMainQueue.h"
#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPDocuments.h"
#include "app/VPINDIController.h"
#include "app/VPMainInterface.h"
#include "app/VPMountDrivers.h"
#include "app/VPTerminationSignals.h"
#include "app/VersionCheck.h"
#include "indi/discovery/AvahiServiceDiscovery.h"
#include "support/Dispatch.h"
#include "support/FirstRun.h"
#include "support/Log.h"
#include "usb/HidBackend.h"
#include "usb/LibusbBackend.h"
#include "zlk/ProductTable.h"
#include "zlk/models/ZlkModels.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("VelmoPilot");
    QApplication::setApplicationVersion(QString::fromStdString(applicationVersion()));
    QApplication::setDesktopFileName("velmopilot");
    QApplication::setWindowIcon(QIcon::fromTheme("velmopilot"));
    QApplication::setQuitOnLastWindowClosed(true);
    VPTerminationSignals signals_;

    const auto mainQueue = std::make_shared<QtMainQueue>();
    setMainQueue(mainQueue);
    // USB and HID access for the camera drivers; each says once if it cannot start.
    setUsbBackend(createLibusbBackend());
    setHidBackend(createHidapiBackend());
    // The ZLK camera models the camera library can open. A model the table refuses
    // is a fault of this build: said at once, not first when its camera fails.
    for (const std::string& problem : registerZlkModels(zlkProducts())) {
        logMessage("Start-up error: " + problem);
    }
    int status = 0;
    {
        // INDI servers on the network; without an Avahi daemon it logs once.
        const auto indi =
            std::make_shared<VPINDIController>(std::make_shared<AvahiServiceDiscovery>());
        VPMainInterface interface(indi, applicationCameraDrivers(indi),
                                  applicationMountDrivers(indi));
        VPLaunchOptions options;
        options.firstRunStep = true;
        options.documents = applicationDocumentsFolder();
        options.build = applicationBuildNumber();
        VPApplicationDelegate delegate(interface, options);
        // A signal quits as File > Quit does, also while What's New holds the launch.
        signals_.setQuitHandler([&delegate] { delegate.quit(); });
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            interface.window().fitToScreen(screen->availableGeometry());
        }
        interface.window().show();
        QTimer::singleShot(0, &application,
                           [&delegate] { delegate.applicationDidFinishLaunching(); });
        status = QApplication::exec();
        signals_.setQuitHandler({});
        logMessage("Quitting: stopping the version check, devices and connections");
        // The version check's thread is joined.
        delegate.shutdown();
        // Disconnects the camera (its worker thread stops), releases the drivers and
        // ends the INDI connections.
        interface.close();
        // Guide pulses and short exposures still on the background queue finish here.
        drainBackgroundQueue();
    }
    // The USB event thread stops here.
    setHidBackend(nullptr);
    setUsbBackend(nullptr);
    setMainQueue(nullptr);
    logMessage("Quit");
    return status;
}
