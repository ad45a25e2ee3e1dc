/*
 * Builds the guider controller over standalone Qt widgets held as members, so tests can work the
 * pop-up, the four direction buttons and the pulse slider as a user would. The constructor first
 * gives the widgets their starting state, then hands their addresses and the status and server
 * links to the controller through its outlets. Because the controller is declared last, it is
 * destroyed before the widgets its outlets point at.
 */
#pragma once

#include "tests/guiding/PopupTitles.h"

#include <QComboBox>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "guiding/VPGuiderController.h"
#include "ui/PXFloatingPanel.h"
#include "ui/PXSlider.h"

// The guider pop-up and the manual guide panel on standalone widgets, and the
// guide-output controller on them with the mount drivers given.
class GuiderPanel {
  public:
    GuiderPanel(std::weak_ptr<PXStatusController> status, std::weak_ptr<VPServerInterface> server,
                VPDriverRegistry mountDrivers = {}) {
        // The pop-up already holds a "None" entry when the controller is built, and the mount
        // drivers given may add titles after it; titles() reads them back in order.
        popup.addItem("None");
        // The slider's range of 0 to 5 is set before the controller first reads it.
        pulse.setMinValue(0);
        pulse.setMaxValue(5);
        VPGuiderControllerOutlets outlets;
        outlets.guiderPopup = &popup;
        outlets.manualControlPanel = &panel;
        outlets.leftButton = &left;
        outlets.rightButton = &right;
        outlets.upButton = &up;
        outlets.downButton = &down;
        outlets.pulse = &pulse;
        outlets.statusController = std::move(status);
        outlets.server = std::move(server);
        controller = std::make_shared<VPGuiderController>(outlets, std::move(mountDrivers));
    }

    std::vector<std::string> titles() const { return popupTitles(popup); }

    QComboBox popup;
    PXFloatingPanel panel;
    QPushButton left, right, up, down;
    PXSlider pulse;
    std::shared_ptr<VPGuiderController> controller;
};
