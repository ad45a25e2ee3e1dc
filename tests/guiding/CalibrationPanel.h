/*
 * Builds the calibration controller on plain widgets held as members, so a test can set fields and
 * sliders and read back labels without any window. The constructor fills the two popups and the
 * record control, points every outlet at one member, passes on the guider, status and server
 * pointers, and only then creates the controller. The controller is declared last, so it is
 * destroyed before the widgets it points at.
 */
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <memory>

#include "guiding/VPGuiderCalibration.h"
#include "ui/PXSegmentedControl.h"
#include "ui/PXSlider.h"

// The calibration panel on standalone widgets, with four Dec modes and two
// eclipse modes as in the main window, and the controller on it.
class CalibrationPanel {
  public:
    // The status controller and the server may stay empty weak pointers, as a panel built with
    // only a guider has them.
    explicit CalibrationPanel(std::weak_ptr<VPGuiderController> guider,
                              std::weak_ptr<PXStatusController> status = {},
                              std::weak_ptr<VPServerInterface> server = {}) {
        // The item order fixes the stored mode numbers: index 2 of decMode is "South only", index
        // 0 of either popup is its first item.
        decMode.addItems({"Both", "North only", "South only", "Off"});
        eclipseMode.addItems({"Whole disc", "Partial disc"});
        record.setLabels({"Record"});
        // Each outlet holds a member's address; members are built before the constructor body
        // runs, so the addresses are valid here and for the panel's whole life.
        VPGuiderCalibrationOutlets outlets;
        outlets.calibrationStep = &step;
        outlets.angle = &angle;
        outlets.raSpeed = &raSpeed;
        outlets.decSpeed = &decSpeed;
        outlets.decBacklash = &decBacklash;
        outlets.raMinError = &raMinError;
        outlets.raMinText = &raMinText;
        outlets.decMinError = &decMinError;
        outlets.decMinText = &decMinText;
        outlets.raMaxPulse = &raMaxPulse;
        outlets.raMaxText = &raMaxText;
        outlets.decMaxPulse = &decMaxPulse;
        outlets.decMaxText = &decMaxText;
        outlets.raAggresivity = &raAggresivity;
        outlets.raAggresivityText = &raAggresivityText;
        outlets.decAggresivity = &decAggresivity;
        outlets.decAggresivityText = &decAggresivityText;
        outlets.decModePopup = &decMode;
        outlets.recordButton = &record;
        outlets.solarGuidingPanel = &solarPanel;
        outlets.solarEclipseModePopup = &eclipseMode;
        outlets.solarNoiseTreshold = &noise;
        outlets.solarNoiseText = &noiseText;
        outlets.solarDiscDiameter = &discDiameter;
        outlets.raRMSE = &raRMSE;
        outlets.decRMSE = &decRMSE;
        outlets.guiderController = std::move(guider);
        outlets.statusController = std::move(status);
        outlets.server = std::move(server);
        controller = std::make_shared<VPGuiderCalibration>(outlets);
    }

    QLineEdit step, angle, raSpeed, decSpeed, decBacklash, discDiameter;
    PXSlider raMinError, decMinError, raMaxPulse, decMaxPulse, raAggresivity, decAggresivity, noise;
    QLabel raMinText, decMinText, raMaxText, decMaxText, raAggresivityText, decAggresivityText,
        noiseText, raRMSE, decRMSE;
    QComboBox decMode, eclipseMode;
    PXSegmentedControl record;
    QWidget solarPanel;
    std::shared_ptr<VPGuiderCalibration> controller;
};
