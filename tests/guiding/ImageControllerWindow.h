/*
 * Builds standalone widgets and passes pointers to them to a VPImageController through
 * VPImageControllerOutlets, so tests can drive the controller without the main window. The
 * constructor gives the image view to the scroll view and configures the segmented controls and
 * sliders. It then fills the outlets from the members, creates the controller, makes it the image
 * view's delegate and calls initialize. Tests then work through the public members, and messages
 * the controller writes through the status controller end up in statusText.
 */
#pragma once

#include <QAction>
#include <QLabel>
#include <memory>

#include "guiding/VPImageController.h"

// The image controller on standalone widgets laid out as in the main window: a
// scroll view with the given visible area, automatic stretch selected, stretch
// sliders over the 16-bit range. The controller is initialised and is the image
// view's delegate.
class ImageControllerWindow {
  public:
    // Calibration and graphs default to empty weak pointers and reach the controller as weak
    // pointers, so whoever passes them must keep the objects alive.
    explicit ImageControllerWindow(QSize visibleArea,
                                   std::weak_ptr<VPCalibrationState> calibration = {},
                                   std::weak_ptr<VPGraphHistories> graphs = {}) {
        auto view = std::make_unique<PXClickableImageView>();
        // The raw pointer is taken before release hands ownership to the scroll view, and it stays
        // valid for as long as scrollView lives.
        imageView = view.get();
        scrollView.setWidget(view.release());
        scrollView.resize(visibleArea);
        autoSTF.setTrackingMode(PXSegmentedControl::SelectAny);
        autoSTF.setLabels({"Auto"});
        autoSTF.setSelected(true, 0);
        zoomButtons.setTrackingMode(PXSegmentedControl::Momentary);
        // Segments 0 to 3 are zoom in, actual size, fit and zoom out, in that order, and tests
        // click them by index.
        zoomButtons.setLabels({"+", "1:1", "Fit", "-"});
        for (PXSlider* slider : {&blackSlider, &whiteSlider}) {
            // 65535 is the top of the 16-bit sample range.
            slider->setMaxValue(65535);
        }

        VPImageControllerOutlets outlets;
        outlets.scrollView = &scrollView;
        outlets.imageView = imageView;
        outlets.zoomButtons = &zoomButtons;
        outlets.autoSTFButton = &autoSTF;
        outlets.blackPointSlider = &blackSlider;
        outlets.whitePointSlider = &whiteSlider;
        outlets.histogramView = &histogram;
        outlets.zoomInMenu = &zoomInMenu;
        outlets.zoomActualSizeMenu = &actualSizeMenu;
        outlets.zoomToFitMenu = &zoomToFitMenu;
        outlets.zoomOutMenu = &zoomOutMenu;
        outlets.frameSizeText = &frameSize;
        outlets.blackPointText = &blackText;
        outlets.whitePointText = &whiteText;
        outlets.statusController = status;
        outlets.graphsController = std::move(graphs);
        outlets.calibration = std::move(calibration);
        controller = std::make_shared<VPImageController>(outlets);
        // The delegate can only be set once the controller exists, and initialize runs last, after
        // every outlet and the delegate are in place.
        imageView->setDelegate(controller);
        controller->initialize();
    }

    PXCenteringClipView scrollView;
    PXClickableImageView* imageView = nullptr;  // owned by the scroll view
    PXSegmentedControl zoomButtons;
    PXSegmentedControl autoSTF;
    PXSlider blackSlider;
    PXSlider whiteSlider;
    QLabel histogram;
    QAction zoomInMenu;
    QAction actualSizeMenu;
    QAction zoomToFitMenu;
    QAction zoomOutMenu;
    QLabel frameSize;
    QLabel blackText;
    QLabel whiteText;
    QLabel statusText;
    // This member is declared after statusText, so it is constructed after the label it points at.
    std::shared_ptr<PXStatusController> status =
        std::make_shared<PXStatusController>(&statusText, nullptr);
    std::shared_ptr<VPImageController> controller;
};
