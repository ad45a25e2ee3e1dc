#pragma once

#include <memory>

#include "app/VPGraphViews.h"
#include "app/VPGraphsController.h"
#include "app/VPINDIController.h"
#include "app/VPMainWindow.h"
#include "app/VPManualGuidePanel.h"
#include "app/VPPreferencesSheet.h"
#include "guiding/VPCameraController.h"
#include "guiding/VPDriverRegistry.h"
#include "guiding/VPGuiderCalibration.h"
#include "guiding/VPGuiderController.h"
#include "guiding/VPImageController.h"
#include "guiding/VPServerInterface.h"
#include "indi/discovery/ServiceDiscovery.h"
#include "indi/remote/VPServer.h"
#include "ui/PXStatusController.h"
#include "ui/PXStringTable.h"

// The objects of the main window: the window itself, the status line and the
// controllers, with the window's controls connected to the controllers' actions.
// Owns them all; close() (also run when it goes) disconnects the camera and the
// guide output, lets go of the drivers, whose worker threads stop with them, and
// shuts the INDI controller down (its connections end and its threads are joined).
//
// It also runs the application's own INDI server, published through the INDI
// controller's discovery; when it cannot listen, the application goes on
// without it.
class VPMainInterface {
  public:
    // The INDI controller finds servers through the discovery given; none finds
    // nothing.
    explicit VPMainInterface(VPDriverRegistry cameraDrivers, VPDriverRegistry mountDrivers = {},
                             std::shared_ptr<const PXStringTable> strings = nullptr,
                             std::shared_ptr<ServiceDiscovery> discovery = nullptr);
    // With the INDI controller given, which the driver families may already use
    // (its INDI drivers register with it when the controllers create them).
    VPMainInterface(std::shared_ptr<VPINDIController> indiController,
                    VPDriverRegistry cameraDrivers, VPDriverRegistry mountDrivers,
                    std::shared_ptr<const PXStringTable> strings = nullptr);
    ~VPMainInterface();
    VPMainInterface(const VPMainInterface&) = delete;
    VPMainInterface& operator=(const VPMainInterface&) = delete;

    VPMainWindow& window() { return *window_; }
    const VPMainWindow& window() const { return *window_; }
    // The manual guide panel, a tool window of the main window.
    VPManualGuidePanel& manualControlPanel() const { return *manualControlPanel_; }
    const std::shared_ptr<PXStatusController>& statusController() const {
        return statusController_;
    }
    const std::shared_ptr<VPCameraController>& cameraController() const {
        return cameraController_;
    }
    const std::shared_ptr<VPImageController>& imageController() const { return imageController_; }
    const std::shared_ptr<VPINDIController>& indiController() const { return indiController_; }
    // The window's Preferences sheet, hidden until the application delegate opens it.
    VPPreferencesSheet& preferencesSheet() const { return *preferencesSheet_; }
    const std::shared_ptr<VPGuiderController>& guiderController() const {
        return guiderController_;
    }
    const std::shared_ptr<VPGuiderCalibration>& calibration() const { return calibration_; }
    const std::shared_ptr<VPGraphsController>& graphsController() const {
        return graphsController_;
    }
    // The graph box, the Graph menu and the graphs panel.
    const VPGraphViews& graphViews() const { return graphViews_; }
    // The application's INDI server; null when it could not listen.
    const std::shared_ptr<VPServer>& indiServer() const { return indiServer_; }

    void close();

  private:
    void connectActions();
    void connectLoopActions();
    void connectImageActions();
    void connectCalibrationActions();
    void connectGuiderActions();
    void connectGraphActions();

    std::unique_ptr<VPMainWindow> window_;
    std::shared_ptr<PXStatusController> statusController_;
    // Owned by the window.
    VPManualGuidePanel* manualControlPanel_;
    std::shared_ptr<VPServer> indiServer_;
    // The INDI server, or a stand-in when there is none.
    std::shared_ptr<VPServerInterface> server_;
    std::shared_ptr<VPGuiderController> guiderController_;
    std::shared_ptr<VPGuiderCalibration> calibration_;
    // Widgets owned by the window.
    VPGraphViews graphViews_;
    std::shared_ptr<VPGraphsController> graphsController_;
    std::shared_ptr<VPImageController> imageController_;
    std::shared_ptr<VPCameraController> cameraController_;
    std::shared_ptr<VPINDIController> indiController_;
    // Owned by the window.
    VPPreferencesSheet* preferencesSheet_;
    bool closed_ = false;
};
