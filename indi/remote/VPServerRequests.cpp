// Clients' switch requests: carried out on the main queue by the controllers'
// own actions.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "guiding/VPStatusPeers.h"
#include "indi/remote/VPServer.h"
#include "indi/server/INDIConnection.h"
#include "support/Dispatch.h"

namespace {

// The name of the first item the request turns On (in the request's own
// order); none when it turns none On.
std::optional<std::string> firstOn(const INDISwitchRequest& values) {
    for (const auto& [name, on] : values) {
        if (on) {
            return name;
        }
    }
    return std::nullopt;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

std::string VPServer::sharedNameText(const std::string& name, const SharedName& shared) {
    const size_t count = shared.titles.size();
    std::string text = quoted(name) + " names " + std::to_string(count) + " " +
                       std::string(shared.devices) + ": choose ";
    // However many a server announces, the text names a few.
    const size_t named = std::min(count, sharedNameTitles);
    for (size_t index = 0; index < named; ++index) {
        if (index > 0) {
            text += index + 1 == count ? " or " : ", ";
        }
        text += quoted(shared.titles[index]);
    }
    if (named < count) {
        text += " or one of " + std::to_string(count - named) + " more";
    }
    return text;
}

bool VPServer::newSwitchVector(INDIConnection& from, const std::string& device,
                               const std::string& property, const INDISwitchRequest& values,
                               const std::optional<std::string>& message) {
    // The request waits on the main queue until it is carried out (or the
    // queue drops it); a client may have only so many waiting.
    auto waiting = from.backlog().enter();
    if (!waiting) {
        return false;
    }
    runOnMainQueueAfter(
        [weak = weak_from_this(), device, property, values, message, waiting] {
            if (const auto self = weak.lock()) {
                self->switchRequested(device, property, values, message);
            }
        },
        0);
    // Its answer goes out from the main queue; the client's next request is
    // read once the sender has caught up.
    clients().waitForRoom();
    return true;
}

void VPServer::switchRequested(const std::string& device, const std::string& property,
                               const INDISwitchRequest& values,
                               const std::optional<std::string>& message) {
    const auto status = controllers_.statusController.lock();
    const auto camera = controllers_.cameraController.lock();
    const auto guider = controllers_.guiderController.lock();
    if (closed_ || !status || !camera || !guider) {
        return;
    }
    if (message) {
        // The clients of this server share one budget on the status line and in the log.
        status->showMessage(PXStatusPeer{std::string(kRemoteClientsPeer)}, *message);
    }
    // The device name is not compared: every request is for this device.
    const auto name = firstOn(values);
    const auto named = [&name](const auto& controller) {
        return name ? controller->titlesNamed(*name) : std::vector<std::string>();
    };
    if (property == "CAMERA") {
        selectRequested(camera->cameraPopup(), name, *model_->cameraProperty,
                        [&camera] { camera->cameraSelected(); }, {named(camera), "cameras"});
    } else if (property == "BINNING") {
        selectRequested(camera->binningPopup(), name, *model_->binningProperty,
                        [&camera] { camera->binningSelected(); });
    } else if (property == "GUIDER") {
        selectRequested(guider->guiderPopup(), name, *model_->guiderProperty,
                        [&guider] { guider->guiderSelected(); }, {named(guider), "guide outputs"});
    } else if (property == "GUIDE") {
        guideRequested(name, message);
    } else {
        applySwitchVector(device, property, values);
    }
}

void VPServer::selectRequested(QComboBox& popup, const std::optional<std::string>& name,
                               INDISwitchProperty& property, const std::function<void()>& action,
                               const SharedName& shared) {
    const int index = name ? popup.findText(QString::fromStdString(*name)) : -1;
    if (index < 0 && name && shared.titles.size() > 1) {
        // A name the devices share is no item's any more: which one is meant
        // cannot be told, and the choice stays as it is.
        const std::string text = sharedNameText(*name, shared);
        if (const auto status = controllers_.statusController.lock()) {
            status->showMessage(PXStatusPeer{std::string(kRemoteClientsPeer)}, text);
        }
        const std::lock_guard lock(modelLock());
        property.setState(INDIState::ALERT);
        write(property.setVector(text));
        return;
    }
    if (index < 0) {
        // Selecting nothing would run the action on whatever is selected now.
        const std::lock_guard lock(modelLock());
        broadcastValues(property);
        return;
    }
    popup.setCurrentIndex(index);
    // The action ends in the publisher that answers.
    action();
}

void VPServer::refuseGuide(const std::string& message) {
    if (const auto status = controllers_.statusController.lock()) {
        status->showMessage(PXStatusRole::notice, message);
    }
    const std::lock_guard lock(modelLock());
    model_->guideProperty->setState(INDIState::ALERT);
    write(model_->guideProperty->setVector(message));
}

void VPServer::guideRequested(const std::optional<std::string>& name,
                              const std::optional<std::string>& message) {
    const auto camera = controllers_.cameraController.lock();
    const auto calibration = controllers_.calibration.lock();
    if (name && camera && calibration) {
        if (*name == "GUIDE") {
            // Refused as the window's Guide button is disabled: guiding would
            // otherwise start on nothing and hold the window until Abort.
            if (const auto refusal = camera->guideRefusal()) {
                refuseGuide("Guide refused: " + *refusal);
                return;
            }
            camera->guideAction();
        } else if (*name == "SUSPEND") {
            camera->suspend(message.value_or("Suspended over INDI server"));
        } else if (*name == "DITHER") {
            camera->ditherAction();
        } else if (*name == "RESUME") {
            // Starts the next exposure when the loop runs and has stopped at the
            // pause; an exposure still in flight carries the loop on by itself.
            camera->resume();
        } else if (*name == "STOP") {
            if (calibration->isGuiding() || calibration->isCalibrating()) {
                camera->abort();
            }
        } else if (*name == "ABORT") {
            camera->abort();
        }
    }
    // Every other GUIDE request is answered Busy, whatever it did.
    {
        const std::lock_guard lock(modelLock());
        model_->guideProperty->setState(INDIState::BUSY);
        broadcastValues(*model_->guideProperty);
    }
    // Then the vector says what runs, once what the request started has
    // started: a request that changed nothing leaves no Busy behind.
    runOnMainQueue([weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && !self->closed_) {
            self->setGuide();
        }
    });
}
