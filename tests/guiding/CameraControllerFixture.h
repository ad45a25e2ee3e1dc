#pragma once

#include <gtest/gtest.h>
#include <QComboBox>
#include <QLabel>
#include <memory>
#include <string>
#include <vector>

#include "guiding/VPCameraController.h"
#include "support/Log.h"
#include "tests/guiding/FakeCameras.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui/PXProgressIndicator.h"
#include "ui/PXSlider.h"
#include "ui/PXStatusController.h"
#include "ui/PXStatusImage.h"

// The camera controller on real widgets, with a fake camera driver as the simulator
// family, on the test run loop.
class CameraControllerTest : public ::testing::Test {
  protected:
    CameraControllerTest() {
        cameraPopup.addItem("No Camera");
        durationCombo.setEditable(true);
    }

    ~CameraControllerTest() override {
        if (controller) {
            controller->close();
        }
        environment.loop().runPending();
    }

    // Creates the controller with the fake driver announcing these cameras, runs the
    // start-up and lets the reports arrive.
    void start(std::vector<std::shared_ptr<FakeCamera>> cameras = {}) {
        VPCameraDriverRegistry registry;
        registry.setFactory(VPCameraDriverKind::Simulator,
                            [this, cameras](const std::shared_ptr<PXDriverDelegate>& delegate) {
                                driver = PXDriver::create<FakeCameraDriver>(delegate, cameras);
                                return VPCameraDriverRegistry::Drivers{driver};
                            });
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
        outlets.statusController = status;
        outlets.server = server;
        outlets.guiderController = guideOutputs;
        controller = std::make_shared<VPCameraController>(outlets, std::move(registry));
        controller->initialize();
        run();
    }

    void run() { environment.loop().runPending(); }

    // The user picks an entry of the camera pop-up.
    void select(int index) {
        cameraPopup.setCurrentIndex(index);
        controller->cameraSelected();
        run();
    }

    std::vector<std::string> popupTitles(const QComboBox& popup) const {
        std::vector<std::string> titles;
        for (int i = 0; i < popup.count(); ++i) {
            titles.push_back(popup.itemText(i).toStdString());
        }
        return titles;
    }

    TestEnvironment environment;
    LogCapture log;
    QComboBox cameraPopup, binningPopup, durationCombo;
    PXSlider gainSlider, gammaSlider;
    QLabel gainText, gammaText, statusText;
    PXProgressIndicator progressIndicator;
    PXStatusImage statusImage;
    std::shared_ptr<PXStatusController> status =
        std::make_shared<PXStatusController>(&statusText, nullptr);
    std::shared_ptr<RecordingServer> server = std::make_shared<RecordingServer>();
    std::shared_ptr<RecordingGuideOutputs> guideOutputs = std::make_shared<RecordingGuideOutputs>();
    std::shared_ptr<FakeCameraDriver> driver;
    std::shared_ptr<VPCameraController> controller;
};
