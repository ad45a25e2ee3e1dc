#pragma once

#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "guiding/VPCameraController.h"
#include "guiding/VPGuiderController.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/guiding/CalibrationPanel.h"
#include "tests/guiding/FakeCameras.h"
#include "tests/guiding/GuiderPanel.h"
#include "tests/guiding/ImageControllerWindow.h"
#include "tests/guiding/PopupTitles.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/ScopedEnvironment.h"
#include "tests/testsupport/StatusHold.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui/PXProgressIndicator.h"
#include "ui/PXSlider.h"
#include "ui/PXStatusController.h"
#include "ui/PXStatusImage.h"

// The camera controller on real widgets, with the guide-output, calibration and
// image controllers it works with, and a fake camera driver as the simulator
// family, on the test run loop.
class CameraControllerTest : public ::testing::Test {
  protected:
    CameraControllerTest() {
        cameraPopup.addItem("No Camera");
        durationCombo.setEditable(true);
        guideButton.setLabels({"Preview", "Calibrate", "Guide"});
        useDarksMenu.setCheckable(true);
    }

    ~CameraControllerTest() override {
        if (controller) {
            controller->close();
        }
        guider->close();
        // Pulses and short exposures still on the background queue report into
        // the run loop, which runs what they posted.
        environment.drainBackground();
        environment.loop().runPending();
    }

    // Creates the controller with the fake driver announcing these cameras, runs the
    // start-up and lets the reports arrive.
    void start(std::vector<std::shared_ptr<FakeCamera>> cameras = {}) {
        start([this, cameras](const std::shared_ptr<PXDriverDelegate>& delegate) {
            driver = PXDriver::create<FakeCameraDriver>(delegate, cameras);
            return VPDriverRegistry::Drivers{driver};
        });
    }

    // The same with the drivers that the factory makes in place of the fake one.
    void start(VPDriverRegistry::Factory drivers) {
        VPDriverRegistry registry;
        registry.add({"useSimulator", "Fake Cameras", std::move(drivers)});
        VPCameraControllerOutlets outlets;
        outlets.cameraPopup = &cameraPopup;
        outlets.binningPopup = &binningPopup;
        outlets.durationCombo = &durationCombo;
        outlets.gainSlider = &gainSlider;
        outlets.gainText = &gainText;
        outlets.gammaSlider = &gammaSlider;
        outlets.gammaText = &gammaText;
        outlets.progressIndicator = &progressIndicator;
        outlets.statusImage = &statusImage;
        outlets.fps = &fps;
        outlets.previewMenu = &previewMenu;
        outlets.calibrateMenu = &calibrateMenu;
        outlets.guideMenu = &guideMenu;
        outlets.ditherMenu = &ditherMenu;
        outlets.abortMenu = &abortMenu;
        outlets.frameMenu = &frameMenu;
        outlets.makeDarksMenu = &makeDarksMenu;
        outlets.useDarksMenu = &useDarksMenu;
        outlets.guideButton = &guideButton;
        outlets.abortButton = &abortButton;
        outlets.frameButton = &frameButton;
        outlets.statusController = status;
        outlets.server = server;
        outlets.guiderController = guider;
        outlets.imageController = image.controller;
        outlets.calibration = calibration();
        outlets.graphsController = graphs;
        controller = std::make_shared<VPCameraController>(outlets, std::move(registry));
        guider->setCameraController(controller);
        calibration()->setCameraController(controller);
        calibration()->setImageController(image.controller);
        controller->initialize();
        calibration()->initialize();
        run();
    }

    const std::shared_ptr<VPGuiderCalibration>& calibration() const {
        return calibrationPanel.controller;
    }

    void run() { environment.loop().runPending(); }

    // See tests/testsupport/StatusHold.h.
    void passStatusHold() { ::passStatusHold(environment.loop()); }
    void passStatusReading() { ::passStatusReading(environment.loop()); }

    // The user picks an entry of the camera pop-up.
    void select(int index) {
        cameraPopup.setCurrentIndex(index);
        controller->cameraSelected();
        run();
    }

    // The user picks the guide output that the device's pop-up item stands for.
    void selectGuider(const std::shared_ptr<PXDevice>& device) {
        const auto devices = guider->devices();
        const auto found = std::find(devices.begin(), devices.end(), device);
        ASSERT_NE(found, devices.end()) << "not offered as a guide output";
        guiderPanel.popup.setCurrentIndex(static_cast<int>(found - devices.begin()) + 1);
        guider->guiderSelected();
    }

    TestEnvironment environment;
    // The data folder, where master darks are written, is made when first used.
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (environment.folder() / "data").string()};
    LogCapture log;
    QComboBox cameraPopup, binningPopup, durationCombo;
    PXSlider gainSlider, gammaSlider;
    QLabel gainText, gammaText, statusText;
    PXProgressIndicator progressIndicator;
    PXStatusImage statusImage;
    std::shared_ptr<PXStatusController> status =
        std::make_shared<PXStatusController>(&statusText, nullptr);
    QLabel fps;
    QAction previewMenu, calibrateMenu, guideMenu, ditherMenu, abortMenu, frameMenu, makeDarksMenu,
        useDarksMenu;
    PXSegmentedControl guideButton;
    QPushButton abortButton, frameButton;
    std::shared_ptr<RecordingServer> server = std::make_shared<RecordingServer>();
    std::shared_ptr<RecordingGraphs> graphs = std::make_shared<RecordingGraphs>();
    GuiderPanel guiderPanel{status, server};
    std::shared_ptr<VPGuiderController> guider = guiderPanel.controller;
    CalibrationPanel calibrationPanel{guider, status, server};
    ImageControllerWindow image{QSize(640, 480), calibrationPanel.controller};
    std::shared_ptr<FakeCameraDriver> driver;
    std::shared_ptr<VPCameraController> controller;
};
