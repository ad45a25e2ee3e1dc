/*
 * Serves INDI over TCP on top of PXServer. Accepted streams become INDIConnections in clients_,
 * which caps and tracks the peers. getProperties answers with the def vectors of devices(), and
 * new text, number or switch vectors update a matching writable property and broadcast its set
 * vector. modelLock_ guards the property model while it is read or changed, and write() hands text
 * to clients_ for every client. Each request handler ends with waitForRoom, so a client's next
 * request is read only once the sender has caught up.
 */
#include "indi/server/INDIApplicationServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

#include "indi/discovery/LocalServices.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"
#include "indi/server/INDIConnection.h"
#include "support/Log.h"
#include "support/PXStream.h"
#include "support/StringFormat.h"

// clients_ gets the connection limits and the clock. Its log lines go through logClientLine, which
// a subclass may override.
INDIApplicationServer::INDIApplicationServer(ServiceDiscovery& discovery,
                                             std::shared_ptr<Clock> clock)
    : PXServer(discovery),
      clock_(std::move(clock)),
      clients_({maxClients, maxQueuedBytes, idleTimeout, handOverBytes, settleTime, settlingPlaces},
               clock_, [this](std::string_view line) { logClientLine(line); }) {}

INDIApplicationServer::~INDIApplicationServer() {
    stopServing();
}

void INDIApplicationServer::stopServing() {
    // No new client may arrive while the connections end.
    shutdown();
    clients_.stop();
}

// Port 0 lets the system choose the port, announced as "_indi._tcp" under `name`. When open yields
// a published service, it is added to the local services as well.
bool INDIApplicationServer::init(const std::string& name) {
    if (!open(0, "_indi._tcp", name, "")) {
        return false;
    }
    if (const auto published = service()) {
        addLocalService(published);
    }
    return true;
}

// The base serves no devices, so getProperties sends nothing and findProperty finds nothing unless
// a subclass overrides this.
std::vector<std::shared_ptr<INDIDevice>> INDIApplicationServer::devices() const {
    return {};
}

// By default, without a subclass that queues them, client lines go straight to the log.
void INDIApplicationServer::logClientLine(std::string_view line) {
    logMessage(line);
}

namespace {

// The peer's IP address as text; empty when it has none.
std::string peerAddress(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // A socket with no peer, or one whose lookup fails, yields an empty address.
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (address.ss_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    } else if (address.ss_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    } else {
        return {};
    }
    return ::inet_ntop(address.ss_family, bytes, text, sizeof text) ? text : "";
}

}  // namespace

void INDIApplicationServer::accept(std::unique_ptr<PXStream> stream) {
    // The stream becomes shared so that both the connection made inside admit and the address
    // lookup can use it.
    std::shared_ptr<PXStream> shared = std::move(stream);
    const bool admitted = clients_.admit(
        [&] {
            // The connection's close callback removes it from clients_, so a finished client frees
            // its place for another.
            return std::make_unique<INDIConnection>(
                *this, shared, [this](INDIConnection& connection) { clients_.remove(connection); },
                clock_, [this](std::string_view line) { logClientLine(line); });
        },
        peerAddress(shared->handle()));
    // Admission resets the flag. Refused, refused, admitted, refused therefore logs two refusal
    // lines.
    if (admitted) {
        refusalLogged_ = false;
    } else if (!refusalLogged_) {
        // A peer refused again and again is logged once.
        logClientLine(stringPrintf("INDI client refused: %zu clients are connected", maxClients));
        refusalLogged_ = true;
    }
}

// A missing device or property matches all. Example: device "VelmoPilot" with no property sends
// every VelmoPilot def vector, and only to the asking client. The lock keeps these vectors from
// mixing states of different changes.
void INDIApplicationServer::getProperties(INDIConnection& from,
                                          const std::optional<std::string>& device,
                                          const std::optional<std::string>& property) {
    {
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
    // The client's next request is read once the sender has caught up.
    clients_.waitForRoom();
}

// Returns the first property with that name on the named device, or null. The callers hold
// modelLock_ while they use it.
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

// Only items named in the request change, and names the property lacks are ignored. A missing,
// read-only or differently typed property gets no answer. Otherwise the property goes OK and its
// set vector reaches every client.
template <class Property, class Item, class Values>
void INDIApplicationServer::applyNewVector(const std::string& device, const std::string& property,
                                           const Values& values) {
    {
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
        // Writing under the lock makes the broadcasts follow the order in which the changes were
        // made.
        write(target->setVector());
    }
}

void INDIApplicationServer::newTextVector(INDIConnection&, const std::string& device,
                                          const std::string& property,
                                          const INDITextRequest& values,
                                          const std::optional<std::string>&) {
    applyNewVector<INDITextProperty, INDITextItem>(device, property, values);
    clients_.waitForRoom();
}

void INDIApplicationServer::newNumberVector(INDIConnection&, const std::string& device,
                                            const std::string& property,
                                            const INDINumberRequest& values,
                                            const std::optional<std::string>&) {
    applyNewVector<INDINumberProperty, INDINumberItem>(device, property, values);
    clients_.waitForRoom();
}

// The base always accepts the request, and its answer goes out before this returns.
bool INDIApplicationServer::newSwitchVector(INDIConnection&, const std::string& device,
                                            const std::string& property,
                                            const INDISwitchRequest& values,
                                            const std::optional<std::string>&) {
    applySwitchVector(device, property, values);
    clients_.waitForRoom();
    return true;
}

// Lets subclasses that override newSwitchVector still reach the generic handling for properties
// they do not handle themselves.
void INDIApplicationServer::applySwitchVector(const std::string& device,
                                              const std::string& property,
                                              const INDISwitchRequest& values) {
    applyNewVector<INDISwitchProperty, INDISwitchItem>(device, property, values);
}

// Every client gets its own copy through clients_.send, in the order write is called.
void INDIApplicationServer::write(std::string_view text) {
    clients_.send(std::string(text));
}
