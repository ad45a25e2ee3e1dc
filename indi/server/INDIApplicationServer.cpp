#include "indi/server/INDIApplicationServer.h"

#include <utility>

#include "indi/discovery/LocalServices.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"
#include "indi/server/INDIConnection.h"
#include "support/Log.h"
#include "support/PXStream.h"

INDIApplicationServer::INDIApplicationServer(ServiceDiscovery& discovery,
                                             std::shared_ptr<Clock> clock)
    : PXServer(discovery),
      clock_(std::move(clock)),
      clients_({maxClients, maxQueuedBytes, idleTimeout}, clock_) {}

INDIApplicationServer::~INDIApplicationServer() {
    stopServing();
}

void INDIApplicationServer::stopServing() {
    // No new client may arrive while the connections end.
    shutdown();
    clients_.stop();
}

bool INDIApplicationServer::init(const std::string& name) {
    if (!open(0, "_indi._tcp", name, "")) {
        return false;
    }
    if (const auto published = service()) {
        addLocalService(published);
    }
    return true;
}

std::vector<std::shared_ptr<INDIDevice>> INDIApplicationServer::devices() const {
    return {};
}

void INDIApplicationServer::accept(std::unique_ptr<PXStream> stream) {
    std::shared_ptr<PXStream> shared = std::move(stream);
    const bool admitted = clients_.admit([&] {
        return std::make_unique<INDIConnection>(
            *this, shared, [this](INDIConnection& connection) { clients_.remove(connection); },
            clock_);
    });
    if (!admitted) {
        logFormat("INDI client refused: %zu clients are connected", maxClients);
    }
}

void INDIApplicationServer::getProperties(INDIConnection& from,
                                          const std::optional<std::string>& device,
                                          const std::optional<std::string>& property) {
    const std::lock_guard lock(modelLock_);
    for (const auto& served : devices()) {
        if (device && served->name() != *device) {
            continue;
        }
        for (const auto& group : served->groups()) {
            for (const auto& candidate : group->properties()) {
                if (!property || candidate->name() == *property) {
                    clients_.sendTo(from, candidate->defVector());
                }
            }
        }
    }
}

std::shared_ptr<INDIProperty> INDIApplicationServer::findProperty(
    const std::string& device, const std::string& property) const {
    for (const auto& served : devices()) {
        if (served->name() != device) {
            continue;
        }
        for (const auto& group : served->groups()) {
            for (const auto& candidate : group->properties()) {
                if (candidate->name() == property) {
                    return candidate;
                }
            }
        }
    }
    return nullptr;
}

template <class Property, class Item, class Values>
void INDIApplicationServer::applyNewVector(const std::string& device, const std::string& property,
                                           const Values& values) {
    const std::lock_guard lock(modelLock_);
    const auto target = std::dynamic_pointer_cast<Property>(findProperty(device, property));
    if (!target || target->permission() == INDIPermission::RO) {
        return;
    }
    for (const auto& item : target->items()) {
        const auto value = values.find(item->name());
        if (value == values.end()) {
            continue;
        }
        if (const auto typed = std::dynamic_pointer_cast<Item>(item)) {
            typed->setValue(value->second);
        }
    }
    target->setState(INDIState::OK);
    write(target->setVector());
}

void INDIApplicationServer::newTextVector(INDIConnection&, const std::string& device,
                                          const std::string& property,
                                          const INDITextRequest& values,
                                          const std::optional<std::string>&) {
    applyNewVector<INDITextProperty, INDITextItem>(device, property, values);
}

void INDIApplicationServer::newNumberVector(INDIConnection&, const std::string& device,
                                            const std::string& property,
                                            const INDINumberRequest& values,
                                            const std::optional<std::string>&) {
    applyNewVector<INDINumberProperty, INDINumberItem>(device, property, values);
}

bool INDIApplicationServer::newSwitchVector(INDIConnection&, const std::string& device,
                                            const std::string& property,
                                            const INDISwitchRequest& values,
                                            const std::optional<std::string>&) {
    applySwitchVector(device, property, values);
    return true;
}

void INDIApplicationServer::applySwitchVector(const std::string& device,
                                              const std::string& property,
                                              const INDISwitchRequest& values) {
    applyNewVector<INDISwitchProperty, INDISwitchItem>(device, property, values);
}

void INDIApplicationServer::write(std::string_view text) {
    clients_.send(std::string(text));
}
