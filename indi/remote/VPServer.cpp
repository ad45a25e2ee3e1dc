/*
 * Serves one INDI device whose properties mirror the application's camera, binning, guider,
 * guiding state, sensor geometry and guiding statistics, read from controllers that are held only
 * weakly and may be gone. Each def or set method locks its controller, then takes modelLock(),
 * changes the model's items and states, and writes a definition or value vector to every client.
 * Servers come from create(), which builds the model from the already shared server and then
 * labels the statistics. Lines about clients are queued from any thread and drained on the main
 * queue into the status controller.
 */
#include "indi/remote/VPServer.h"

#include <utility>

#include "guiding/VPErrorScale.h"
#include "guiding/VPStatusPeers.h"
#include "indi/protocol/INDIGroup.h"
#include "support/Dispatch.h"
#include "support/Settings.h"
#include "support/StringFormat.h"

namespace {

// Titles keep the popup's order, so a title's position is the same index that currentIndex()
// reports and that setSwitchItems or selectSwitchItem selects.
std::vector<std::string> titlesOf(const QComboBox& popup) {
    std::vector<std::string> titles;
    titles.reserve(static_cast<size_t>(popup.count()));
    for (int index = 0; index < popup.count(); ++index) {
        titles.push_back(popup.itemText(index).toStdString());
    }
    return titles;
}

// Idle without a choice, Ok once the choice is connected, Busy until then.
INDIState choiceState(bool chosen, bool connected) {
    if (!chosen) {
        return INDIState::IDLE;
    }
    return connected ? INDIState::OK : INDIState::BUSY;
}

}  // namespace

// A null discovery becomes NoServiceDiscovery. model_ is assigned only after make_shared, because
// the model is built from the shared server; until then devices() returns nothing.
std::shared_ptr<VPServer> VPServer::create(std::shared_ptr<ServiceDiscovery> discovery) {
    if (!discovery) {
        discovery = std::make_shared<NoServiceDiscovery>();
    }
    auto server = std::make_shared<VPServer>(Token{}, std::move(discovery));
    server->model_ = std::make_unique<VPServerDevice>(server);
    server->setErrorUnit();
    return server;
}

// The base takes a reference to the discovery object before the pointer is moved, and discovery_
// keeps that same object alive.
VPServer::VPServer(Token, std::shared_ptr<ServiceDiscovery> discovery)
    : INDIApplicationServer(*discovery), discovery_(std::move(discovery)) {}

// stopServing() runs while model_ still exists, since the members, model_ among them, are
// destroyed only after this body returns.
VPServer::~VPServer() {
    // The connections call devices() and the handlers, which use the model.
    stopServing();
}

bool VPServer::start() {
    return init(VPServerDevice::name);
}

void VPServer::setControllers(VPServerControllers controllers) {
    controllers_ = std::move(controllers);
}

// A drain is scheduled only when record() returns true, so a burst of lines costs one main-queue
// task. The weak pointer lets a server destroyed before the task runs be skipped.
void VPServer::logClientLine(std::string_view line) {
    if (clientLines_.record(std::string(kRemoteClientsPeer), std::string(line))) {
        runOnMainQueue([weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->logClientLines();
            }
        });
    }
}

void VPServer::logClientLines() {
    // The queue is emptied even when no status controller remains, so those lines are dropped
    // rather than kept.
    auto taken = clientLines_.take();
    const auto status = controllers_.statusController.lock();
    if (!status) {
        return;
    }
    const PXStatusPeer clients{std::string(kRemoteClientsPeer)};
    for (const auto& [peer, count] : taken.dropped) {
        status->logPeerLine(
            clients,
            stringPrintf("%zu lines about INDI clients were not logged: they came faster than "
                         "they could be",
                         count));
    }
    for (const VPPendingMessages::Text& line : taken.texts) {
        status->logPeerLine(clients, line.text);
    }
}

void VPServer::close() {
    closed_ = true;
    stopServing();
}

std::vector<std::shared_ptr<INDIDevice>> VPServer::devices() const {
    if (!model_) {
        return {};
    }
    return {model_->application};
}

void VPServer::broadcastDefinition(const INDIProperty& property) {
    write(property.defVector());
}

void VPServer::broadcastValues(const INDIProperty& property) {
    write(property.setVector());
}

void VPServer::defCamera() {
    if (const auto camera = controllers_.cameraController.lock()) {
        defineItems(*model_->cameraProperty, camera->cameraPopup());
    }
}

// The lock spans both the change and the broadcast, so the definition sent matches the items just
// set.
void VPServer::defineItems(INDISwitchProperty& property, const QComboBox& popup) {
    const std::lock_guard lock(modelLock());
    setSwitchItems(property, titlesOf(popup), popup.currentIndex());
    broadcastDefinition(property);
}

void VPServer::publishChoice(INDISwitchProperty& property, INDIState state, int selected) {
    const std::lock_guard lock(modelLock());
    property.setState(state);
    selectSwitchItem(property, selected);
    broadcastValues(property);
}

// modelLock() must allow the same thread to lock it again, because publishChoice locks it while
// this block already holds it.
void VPServer::setCamera() {
    const auto camera = controllers_.cameraController.lock();
    if (!camera) {
        return;
    }
    const QComboBox& binnings = camera->binningPopup();
    {
        const std::lock_guard lock(modelLock());
        VPServerDevice& model = *model_;
        // Popup index 0 means no camera: for example, index 2 gives Busy until the camera connects
        // and Ok after that.
        publishChoice(*model.cameraProperty,
                      choiceState(camera->cameraIndex() != 0, camera->cameraConnected()),
                      camera->cameraPopup().currentIndex());

        // This reads the state that publishChoice has just stored. Without an Ok camera, binning
        // gets no items, guiding and abort are off, and both properties are Idle.
        const bool ready = model.cameraProperty->state() == INDIState::OK;
        setSwitchItems(*model.binningProperty,
                       ready ? titlesOf(binnings) : std::vector<std::string>{},
                       binnings.currentIndex());
        model.guideItem->setValue(false);
        model.abortItem->setValue(ready);
        model.guideProperty->setState(ready ? INDIState::OK : INDIState::IDLE);
        model.binningProperty->setState(ready ? INDIState::OK : INDIState::IDLE);
        broadcastValues(*model.guideProperty);
        // Binning is sent as a definition, not as values, because its list of items may have
        // changed.
        broadcastDefinition(*model.binningProperty);
    }
    // This is called after the lock is released. setCCDInfo takes the lock on its own.
    setCCDInfo();
}

void VPServer::setCCDInfo() {
    const auto camera = controllers_.cameraController.lock();
    if (!camera) {
        return;
    }
    const std::shared_ptr<PXCamera>& device = camera->device();
    const std::lock_guard lock(modelLock());
    VPServerDevice& model = *model_;
    // Without a camera device all four sizes become 0 and the property Idle, so clients never keep
    // the sizes of a camera that is gone.
    if (device) {
        const PXResolution sensor = device->resolution();
        const PXPizelSize pixel = device->pixelSize();
        model.ccdWidthItem->setValue(sensor.width);
        model.ccdHeightItem->setValue(sensor.height);
        model.pixelWidthItem->setValue(pixel.width);
        model.pixelHeightItem->setValue(pixel.height);
        model.ccdInfoProperty->setState(INDIState::OK);
    } else {
        for (const auto& item : {model.ccdWidthItem, model.ccdHeightItem, model.pixelWidthItem,
                                 model.pixelHeightItem}) {
            item->setValue(0);
        }
        model.ccdInfoProperty->setState(INDIState::IDLE);
    }
    broadcastValues(*model.ccdInfoProperty);
}

void VPServer::setGuide() {
    const auto camera = controllers_.cameraController.lock();
    const auto calibration = controllers_.calibration.lock();
    if (!camera || !calibration) {
        return;
    }
    const VPGuidingModes& modes = calibration->modes();
    // A loop that was asked to abort only waits for its exposure to end.
    const bool capturing = camera->capturing() && !camera->abortRequested();
    const std::lock_guard lock(modelLock());
    VPServerDevice& model = *model_;
    // The items follow the guiding modes only once the camera choice is Ok. For example, guiding,
    // not dithering and capturing gives guide on, abort off and state Busy; once capturing stops,
    // abort turns on and the state is Ok.
    if (model.cameraProperty->state() != INDIState::OK) {
        model.guideItem->setValue(false);
        model.ditherItem->setValue(false);
        model.abortItem->setValue(false);
        model.guideProperty->setState(INDIState::IDLE);
    } else {
        model.guideItem->setValue(modes.isGuiding && !modes.isDithering && capturing);
        model.ditherItem->setValue(modes.isDithering);
        model.abortItem->setValue(!capturing);
        model.guideProperty->setState(model.guideItem->value() ? INDIState::BUSY : INDIState::OK);
    }
    broadcastValues(*model.guideProperty);
}

void VPServer::setBinning() {
    if (const auto camera = controllers_.cameraController.lock()) {
        const QComboBox& popup = camera->binningPopup();
        publishChoice(*model_->binningProperty, popup.isEnabled() ? INDIState::OK : INDIState::IDLE,
                      popup.currentIndex());
    }
}

void VPServer::defGuider() {
    if (const auto guider = controllers_.guiderController.lock()) {
        defineItems(*model_->guiderProperty, guider->guiderPopup());
    }
}

void VPServer::setGuider() {
    if (const auto guider = controllers_.guiderController.lock()) {
        const int selected = guider->guiderPopup().currentIndex();
        // Index 0 of the guider popup counts as no choice, so it publishes Idle whatever the
        // connection state.
        publishChoice(*model_->guiderProperty, choiceState(selected > 0, guider->guiderConnected()),
                      selected);
    }
}

void VPServer::setFPS(double fps) {
    const std::lock_guard lock(modelLock());
    model_->fpsItem->setValue(fps);
    broadcastValues(*model_->statsProperty);
}

// The unit's name comes from the saved defaults. A definition is sent only when setErrorUnitLabels
// reports that the labels changed.
void VPServer::setErrorUnit() {
    const std::string unit = VPErrorScale::load(*standardDefaults()).name();
    const std::lock_guard lock(modelLock());
    if (setErrorUnitLabels(*model_, unit)) {
        broadcastDefinition(*model_->statsProperty);
    }
}

// Both errors are sent in one value vector of the statistics property, together with the current
// fps.
void VPServer::setError(double ra, double dec) {
    const std::lock_guard lock(modelLock());
    model_->raErrorItem->setValue(ra);
    model_->decErrorItem->setValue(dec);
    broadcastValues(*model_->statsProperty);
}
