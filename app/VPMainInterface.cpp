/*
 * Builds the main window's objects and wires them together. The constructor starts the
 * application's INDI server, falling back to a null server when it cannot listen, so every
 * controller always gets a server interface. It then fills outlet structs from the generated UI to
 * build the guider, calibration, graphs, image and camera controllers, in the order the header
 * declares them. Setters link peers that did not exist yet when each controller was built, and the
 * window's signals are connected through slots that hold the controllers only weakly. close()
 * stops the server first, then closes the controllers and shuts the INDI controller down; only its
 * first call does anything, and the destructor runs it too.
 */
#include "app/VPMainInterface.h"

#include <QLineEdit>

#include "support/Log.h"
#include "ui_VPMainWindow.h"

namespace {

// The application's INDI server, listening; null when it cannot listen.
std::shared_ptr<VPServer> startServer(const std::shared_ptr<ServiceDiscovery>& discovery) {
    // The server is created with the INDI controller's discovery, which it is published through
    // once it listens.
    auto server = VPServer::create(discovery);
    // A false start() gives a null result, and the constructor then substitutes a VPNullServer for
    // server_.
    if (!server->start()) {
        logMessage("INDI server not available: running without it");
        return nullptr;
    }
    // Without a discovery daemon this line is the only place that tells the port.
    logFormat("INDI server: device \"%s\" on port %d", VPServerDevice::name,
              server->listeningPort());
    return server;
}

// Pairs each image widget of the window with its outlet and adds the peer controllers. Calibration
// and graphs must already exist when this runs, and the member order in the header guarantees
// that.
VPImageControllerOutlets imageOutlets(const Ui::VPMainWindow& ui,
                                      const std::shared_ptr<PXStatusController>& status,
                                      const std::shared_ptr<VPGuiderCalibration>& calibration,
                                      const std::shared_ptr<VPGraphsController>& graphs) {
    VPImageControllerOutlets outlets;
    outlets.scrollView = ui.imageScrollView;
    outlets.imageView = ui.imageView;
    outlets.zoomButtons = ui.zoomButtons;
    outlets.autoSTFButton = ui.autoSTFButton;
    outlets.blackPointSlider = ui.blackPointSlider;
    outlets.whitePointSlider = ui.whitePointSlider;
    outlets.histogramView = ui.histogramView;
    outlets.zoomInMenu = ui.zoomInMenu;
    outlets.zoomActualSizeMenu = ui.zoomActualSizeMenu;
    outlets.zoomToFitMenu = ui.zoomToFitMenu;
    outlets.zoomOutMenu = ui.zoomOutMenu;
    outlets.frameSizeText = ui.frameSizeText;
    outlets.blackPointText = ui.blackPointText;
    outlets.whitePointText = ui.whitePointText;
    outlets.statusController = status;
    outlets.calibration = calibration;
    outlets.graphsController = graphs;
    return outlets;
}

// The guider controller passed in must already be built, so guiderController_ is declared, and
// thus initialized, before calibration_.
VPGuiderCalibrationOutlets calibrationOutlets(const Ui::VPMainWindow& ui,
                                              const std::shared_ptr<VPGuiderController>& guider,
                                              const std::shared_ptr<PXStatusController>& status,
                                              const std::shared_ptr<VPServerInterface>& server) {
    VPGuiderCalibrationOutlets outlets;
    outlets.calibrationStep = ui.calibrationStep;
    outlets.angle = ui.angle;
    outlets.raSpeed = ui.raSpeed;
    outlets.decSpeed = ui.decSpeed;
    outlets.decBacklash = ui.decBacklash;
    outlets.raMinError = ui.raMinError;
    outlets.raMinText = ui.raMinText;
    outlets.decMinError = ui.decMinError;
    outlets.decMinText = ui.decMinText;
    outlets.raMaxPulse = ui.raMaxPulse;
    outlets.raMaxText = ui.raMaxText;
    outlets.decMaxPulse = ui.decMaxPulse;
    outlets.decMaxText = ui.decMaxText;
    outlets.raAggresivity = ui.raAggresivity;
    outlets.raAggresivityText = ui.raAggresivityText;
    outlets.decAggresivity = ui.decAggresivity;
    outlets.decAggresivityText = ui.decAggresivityText;
    outlets.decModePopup = ui.decModePopup;
    outlets.recordButton = ui.recordButton;
    outlets.solarGuidingPanel = ui.solarGuidingPanel;
    outlets.solarEclipseModePopup = ui.solarEclipseModePopup;
    outlets.solarNoiseTreshold = ui.solarNoiseTreshold;
    outlets.solarNoiseText = ui.solarNoiseText;
    outlets.solarDiscDiameter = ui.solarDiscDiameter;
    outlets.raRMSE = ui.raRMSE;
    outlets.decRMSE = ui.decRMSE;
    outlets.guiderController = guider;
    outlets.statusController = status;
    outlets.server = server;
    return outlets;
}

// Groups the guider's peers so the constructor can pass them as a braced pair.
struct GuiderPeers {
    std::shared_ptr<PXStatusController> status;
    std::shared_ptr<VPServerInterface> server;
};

// The direction buttons and the pulse field come from the manual guide panel, not from the main
// window's UI, and the panel itself is handed over as the manual control panel.
VPGuiderControllerOutlets guiderOutlets(const Ui::VPMainWindow& ui, VPManualGuidePanel& panel,
                                        const GuiderPeers& peers) {
    VPGuiderControllerOutlets outlets;
    outlets.guiderPopup = ui.guiderPopup;
    outlets.manualControlPanel = &panel;
    outlets.leftButton = panel.leftButton;
    outlets.rightButton = panel.rightButton;
    outlets.upButton = panel.upButton;
    outlets.downButton = panel.downButton;
    outlets.pulse = panel.pulse;
    outlets.statusController = peers.status;
    outlets.server = peers.server;
    return outlets;
}

// The camera controller needs every other controller, which is why it is constructed last among
// them.
struct CameraPeers {
    std::shared_ptr<PXStatusController> status;
    std::shared_ptr<VPServerInterface> server;
    std::shared_ptr<VPGuiderController> guider;
    std::shared_ptr<VPImageController> image;
    std::shared_ptr<VPGuiderCalibration> calibration;
    std::shared_ptr<VPGraphsController> graphs;
};

// Fills the camera, loop and dark frame widgets from the window and takes all six peers from the
// bundle.
VPCameraControllerOutlets cameraOutlets(const Ui::VPMainWindow& ui, const CameraPeers& peers) {
    VPCameraControllerOutlets outlets;
    outlets.cameraPopup = ui.cameraPopup;
    outlets.binningPopup = ui.binningPopup;
    outlets.durationCombo = ui.durationCombo;
    outlets.gainSlider = ui.gainSlider;
    outlets.gainText = ui.gainText;
    outlets.gammaSlider = ui.gammaSlider;
    outlets.gammaText = ui.gammaText;
    outlets.progressIndicator = ui.progressIndicator;
    outlets.statusImage = ui.statusImage;
    outlets.fps = ui.fps;
    outlets.previewMenu = ui.previewMenu;
    outlets.calibrateMenu = ui.calibrateMenu;
    outlets.guideMenu = ui.guideMenu;
    outlets.ditherMenu = ui.ditherMenu;
    outlets.abortMenu = ui.abortMenu;
    outlets.frameMenu = ui.frameMenu;
    outlets.makeDarksMenu = ui.makeDarksMenu;
    outlets.useDarksMenu = ui.useDarksMenu;
    outlets.guideButton = ui.guideButton;
    outlets.abortButton = ui.abortButton;
    outlets.frameButton = ui.frameButton;
    outlets.statusController = peers.status;
    outlets.server = peers.server;
    outlets.guiderController = peers.guider;
    outlets.imageController = peers.image;
    outlets.calibration = peers.calibration;
    outlets.graphsController = peers.graphs;
    return outlets;
}

// A slot that calls the controller's method with the arguments while the
// controller exists; the window does not keep it alive.
template <typename Controller, typename Method, typename... Arguments>
auto slotFor(const std::shared_ptr<Controller>& controller, Method method, Arguments... arguments) {
    // The weak pointer is captured so the connection does not keep the controller alive. The
    // arguments are copied in when the slot is made, so each connection carries its own fixed
    // values, for example false or true for stfChanged.
    return [weak = std::weak_ptr<Controller>(controller), method, arguments...] {
        // Once the controller is gone, the slot does nothing.
        if (const auto strong = weak.lock()) {
            ((*strong).*method)(arguments...);
        }
    };
}

}  // namespace

// Delegates to the main constructor with a new INDI controller built on the given discovery. A
// null discovery yields a controller that finds no servers.
VPMainInterface::VPMainInterface(VPDriverRegistry cameraDrivers, VPDriverRegistry mountDrivers,
                                 std::shared_ptr<const PXStringTable> strings,
                                 std::shared_ptr<ServiceDiscovery> discovery)
    : VPMainInterface(std::make_shared<VPINDIController>(std::move(discovery)),
                      std::move(cameraDrivers), std::move(mountDrivers), std::move(strings)) {}

// Members are initialized in their declaration order in the header, and this list follows it.
// indiServer_ therefore reads the indiController parameter: the indiController_ member is only
// filled further down, after the camera controller.
VPMainInterface::VPMainInterface(std::shared_ptr<VPINDIController> indiController,
                                 VPDriverRegistry cameraDrivers, VPDriverRegistry mountDrivers,
                                 std::shared_ptr<const PXStringTable> strings)
    : window_(std::make_unique<VPMainWindow>()),
      statusController_(
          std::make_shared<PXStatusController>(window_->ui().statusText, std::move(strings))),
      manualControlPanel_(new VPManualGuidePanel(window_.get())),
      indiServer_(startServer(indiController->discovery())),
      server_(indiServer_ ? std::static_pointer_cast<VPServerInterface>(indiServer_)
                          : std::make_shared<VPNullServer>()),
      guiderController_(std::make_shared<VPGuiderController>(
          guiderOutlets(window_->ui(), *manualControlPanel_, {statusController_, server_}),
          std::move(mountDrivers))),
      calibration_(std::make_shared<VPGuiderCalibration>(
          calibrationOutlets(window_->ui(), guiderController_, statusController_, server_))),
      graphViews_(addGraphViews(*window_, *window_->ui().menuBar, *window_->ui().graphSideLayout)),
      graphsController_(std::make_shared<VPGraphsController>(graphViews_.outlets)),
      imageController_(std::make_shared<VPImageController>(
          imageOutlets(window_->ui(), statusController_, calibration_, graphsController_))),
      cameraController_(std::make_shared<VPCameraController>(
          cameraOutlets(window_->ui(), {statusController_, server_, guiderController_,
                                        imageController_, calibration_, graphsController_}),
          std::move(cameraDrivers))),
      indiController_(std::move(indiController)),
      preferencesSheet_(new VPPreferencesSheet(indiController_, window_.get())) {
    // The sheet shows the server's listening port, or no port at all when the server could not
    // start.
    preferencesSheet_->showOwnServerPort(indiServer_ ? std::optional(indiServer_->listeningPort())
                                                     : std::nullopt);
    // Panels that find no room beside the window hide as little as they can of
    // the image, and then of the controls. The graphs panel may hide the Graph
    // box, whose charts it shows itself.
    const Ui::VPMainWindow& ui = window_->ui();
    // Both floating panels get this list of controls to keep in view, and the list is ordered by
    // what they may cover.
    const std::vector<QWidget*> controls{ui.menuBar,           ui.cameraBox,  ui.guiderBox,
                                         ui.captureBox,        ui.displayBox, ui.calibrationBox,
                                         ui.solarGuidingPanel, ui.statusText};
    // The graphs panel is not given the Graph box because it may hide that box and show its charts
    // itself.
    graphViews_.outlets.graphsPanel->setImageArea(ui.imageView);
    graphViews_.outlets.graphsPanel->setControls(controls);
    manualControlPanel_->setImageArea(ui.imageView);
    std::vector<QWidget*> manualControls = controls;
    // Only the manual guide panel also treats the Graph box, found by object name, as a control.
    manualControls.push_back(window_->findChild<QWidget*>(QStringLiteral("graphBox")));
    manualControlPanel_->setControls(manualControls);
    // These links close the cycles the construction order cannot. The camera controller is built
    // after the guider and the calibration, so those two receive it here.
    guiderController_->setCameraController(cameraController_);
    calibration_->setCameraController(cameraController_);
    calibration_->setImageController(imageController_);
    // The image view reports its events to the image controller, which is held as a shared
    // pointer.
    window_->ui().imageView->setDelegate(imageController_);
    graphsController_->setImageController(imageController_);
    graphsController_->setCalibration(calibration_);
    graphsController_->setGuiderController(guiderController_);
    if (indiServer_) {
        indiServer_->setControllers(
            {statusController_, cameraController_, guiderController_, calibration_});
    }
    // Signals are connected only after every controller is built and linked, so no slot can reach
    // a half-wired controller.
    connectActions();
    connectLoopActions();
    connectImageActions();
    connectCalibrationActions();
    connectGuiderActions();
    connectGraphActions();
}

// Running close() here means the shutdown happens even when the owner never called it.
VPMainInterface::~VPMainInterface() {
    close();
}

void VPMainInterface::close() {
    // A second call, for example close() followed by the destructor, returns at once.
    if (closed_) {
        return;
    }
    // The flag is set before the shutdown steps, so any call made during them returns early.
    closed_ = true;
    // No client request reaches the controllers from here on.
    if (indiServer_) {
        // The server closes before the controllers, so no client request arrives while they shut
        // down.
        indiServer_->close();
    }
    cameraController_->close();
    guiderController_->close();
    calibration_->close();
    // The INDI controller goes last, after the controllers whose drivers may be registered with
    // it; its connections end and its threads are joined.
    indiController_->shutdown();
}

void VPMainInterface::connectGuiderActions() {
    const Ui::VPMainWindow& ui = window_->ui();
    // Each connection uses the sending widget as its context object, so it ends when that widget
    // is destroyed.
    QObject::connect(ui.guiderPopup, &QComboBox::activated, ui.guiderPopup,
                     slotFor(guiderController_, &VPGuiderController::guiderSelected));
    QObject::connect(ui.manualControlMenu, &QAction::triggered, ui.manualControlMenu,
                     slotFor(guiderController_, &VPGuiderController::control));
}

void VPMainInterface::connectActions() {
    const Ui::VPMainWindow& ui = window_->ui();
    // This helper binds a camera controller method into a weak slot; the same pattern recurs in
    // the other connect methods.
    const auto action = [this](auto method) { return slotFor(cameraController_, method); };
    QObject::connect(ui.cameraPopup, &QComboBox::activated, ui.cameraPopup,
                     action(&VPCameraController::cameraSelected));
    QObject::connect(ui.binningPopup, &QComboBox::activated, ui.binningPopup,
                     action(&VPCameraController::binningSelected));
    QObject::connect(ui.gainSlider, &PXSlider::valueCommitted, ui.gainSlider,
                     action(&VPCameraController::gainChanged));
    QObject::connect(ui.gammaSlider, &PXSlider::valueCommitted, ui.gammaSlider,
                     action(&VPCameraController::gammaChanged));

    // A duration is committed by picking it from the list or by finishing an edit.
    // Return on a listed value does both; the edit counts only while it is unhandled.
    QComboBox* combo = ui.durationCombo;
    // What is typed stays as typed: completion from the list would turn a typed
    // "0" into the listed 0.001 behind the user's back.
    combo->setCompleter(nullptr);
    // The combo box's line edit is the field whose modified flag tells a typed, unhandled edit
    // apart from one already handled.
    QLineEdit* edit = combo->lineEdit();
    const auto durationChanged = action(&VPCameraController::durationChanged);
    // A pick from the list clears the modified flag before reporting the change. The
    // editingFinished that follows, for example after Return on a listed value, then finds the
    // edit already handled.
    QObject::connect(combo, &QComboBox::activated, combo, [edit, durationChanged] {
        edit->setModified(false);
        durationChanged();
    });
    // Finishing a typed edit goes to commitDurationEdit, which is separate from durationChanged so
    // that a typed value and a picked value are handled differently.
    QObject::connect(edit, &QLineEdit::editingFinished, combo,
                     action(&VPCameraController::commitDurationEdit));
}

void VPMainInterface::connectLoopActions() {
    const Ui::VPMainWindow& ui = window_->ui();
    const auto action = [this](auto method) { return slotFor(cameraController_, method); };
    // The menu items and the toolbar buttons share controller methods. Abort and Frame each have
    // both a menu item and a button that call the same method.
    QObject::connect(ui.previewMenu, &QAction::triggered, ui.previewMenu,
                     action(&VPCameraController::previewAction));
    QObject::connect(ui.calibrateMenu, &QAction::triggered, ui.calibrateMenu,
                     action(&VPCameraController::calibrateAction));
    QObject::connect(ui.guideMenu, &QAction::triggered, ui.guideMenu,
                     action(&VPCameraController::guideAction));
    QObject::connect(ui.ditherMenu, &QAction::triggered, ui.ditherMenu,
                     action(&VPCameraController::ditherAction));
    QObject::connect(ui.abortMenu, &QAction::triggered, ui.abortMenu,
                     action(&VPCameraController::abort));
    QObject::connect(ui.frameMenu, &QAction::triggered, ui.frameMenu,
                     action(&VPCameraController::frame));
    QObject::connect(ui.guideButton, &PXSegmentedControl::activated, ui.guideButton,
                     action(&VPCameraController::guide));
    QObject::connect(ui.abortButton, &QAbstractButton::clicked, ui.abortButton,
                     action(&VPCameraController::abort));
    QObject::connect(ui.frameButton, &QAbstractButton::clicked, ui.frameButton,
                     action(&VPCameraController::frame));
    QObject::connect(ui.makeDarksMenu, &QAction::triggered, ui.makeDarksMenu,
                     action(&VPCameraController::makeDarks));
    QObject::connect(ui.useDarksMenu, &QAction::triggered, ui.useDarksMenu,
                     action(&VPCameraController::useDarks));
}

void VPMainInterface::connectCalibrationActions() {
    const Ui::VPMainWindow& ui = window_->ui();
    // One slot is shared by every calibration input, so any committed change calls updated() once,
    // with no argument saying which input changed.
    const auto updated = slotFor(calibration_, &VPGuiderCalibration::updated);
    // A field counts once its edit is finished, a slider once its move is done.
    for (QLineEdit* field : {ui.calibrationStep, ui.angle, ui.raSpeed, ui.decSpeed, ui.decBacklash,
                             ui.solarDiscDiameter}) {
        // editingFinished fires once the edit is done rather than on each keystroke, so partial
        // input such as "1." is never reported.
        QObject::connect(field, &QLineEdit::editingFinished, field, updated);
    }
    for (PXSlider* slider : {ui.raMinError, ui.decMinError, ui.raMaxPulse, ui.decMaxPulse,
                             ui.raAggresivity, ui.decAggresivity, ui.solarNoiseTreshold}) {
        // valueCommitted is used instead of valueChanged, so a drag reports once, at its end.
        QObject::connect(slider, &PXSlider::valueCommitted, slider, updated);
    }
    for (QComboBox* popup : {ui.decModePopup, ui.solarEclipseModePopup}) {
        // activated fires only on a user's choice, not when the code sets the index, so
        // programmatic changes do not call updated() back.
        QObject::connect(popup, &QComboBox::activated, popup, updated);
    }
    // Record is a separate action rather than an update of the settings.
    QObject::connect(ui.recordButton, &PXSegmentedControl::activated, ui.recordButton,
                     slotFor(calibration_, &VPGuiderCalibration::record));
}

void VPMainInterface::connectImageActions() {
    const Ui::VPMainWindow& ui = window_->ui();
    // This variant of the helper also forwards bound arguments, which the black and white point
    // sliders need.
    const auto action = [this](auto method, auto... arguments) {
        return slotFor(imageController_, method, arguments...);
    };
    QObject::connect(ui.zoomInMenu, &QAction::triggered, ui.zoomInMenu,
                     action(&VPImageController::zoomIn));
    QObject::connect(ui.zoomActualSizeMenu, &QAction::triggered, ui.zoomActualSizeMenu,
                     action(&VPImageController::zoomActualSize));
    QObject::connect(ui.zoomToFitMenu, &QAction::triggered, ui.zoomToFitMenu,
                     action(&VPImageController::zoomToFit));
    QObject::connect(ui.zoomOutMenu, &QAction::triggered, ui.zoomOutMenu,
                     action(&VPImageController::zoomOut));
    QObject::connect(ui.crosshairMenu, &QAction::triggered, ui.crosshairMenu,
                     action(&VPImageController::toggleCrosshair));
    QObject::connect(ui.zoomButtons, &PXSegmentedControl::activated, ui.zoomButtons,
                     action(&VPImageController::zoom));
    QObject::connect(ui.autoSTFButton, &PXSegmentedControl::activated, ui.autoSTFButton,
                     action(&VPImageController::autoSTF));
    // While a knob is dragged the stretch turns manual; the frame is drawn again
    // when the move is done.
    for (PXSlider* slider : {ui.blackPointSlider, ui.whitePointSlider}) {
        // sliderMoved fires only while the knob is dragged, and false is bound as the argument.
        QObject::connect(slider, &QSlider::sliderMoved, slider,
                         action(&VPImageController::stfChanged, false));
        // The commit at the end of the move binds true, which triggers the redraw the comment
        // above describes.
        QObject::connect(slider, &PXSlider::valueCommitted, slider,
                         action(&VPImageController::stfChanged, true));
    }
}

void VPMainInterface::connectGraphActions() {
    const VPGraphsControllerOutlets& outlets = graphViews_.outlets;
    // Every Graph menu item maps to a VPGraphsController method that takes no arguments.
    const auto connectItem = [this](QAction* item, void (VPGraphsController::*method)()) {
        QObject::connect(item, &QAction::triggered, item, slotFor(graphsController_, method));
    };
    connectItem(outlets.pixelScaleAutoMenu, &VPGraphsController::pixelScaleAuto);
    connectItem(outlets.pixelScale1Menu, &VPGraphsController::pixelScale1);
    connectItem(outlets.pixelScale2Menu, &VPGraphsController::pixelScale2);
    connectItem(outlets.pixelScale5Menu, &VPGraphsController::pixelScale5);
    connectItem(outlets.xyModeMenu, &VPGraphsController::xyGraph);
    connectItem(outlets.rdModeMenu, &VPGraphsController::rdGraph);
    connectItem(outlets.pulseModeMenu, &VPGraphsController::pulseGraph);
    connectItem(outlets.clearMenu, &VPGraphsController::clearGraph);
    // The Show Graphs item belongs to the graph views rather than to the controller outlets.
    connectItem(graphViews_.showGraphsMenu, &VPGraphsController::showGraphs);
    // The mode button calls mode(), alongside the separate menu items that pick the XY, RD and
    // pulse graphs.
    QObject::connect(outlets.modeButton, &PXSegmentedControl::activated, outlets.modeButton,
                     slotFor(graphsController_, &VPGraphsController::mode));
}
