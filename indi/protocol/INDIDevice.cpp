/*
 * Works out a device's alias and whether it is local from its writer at construction. It creates
 * groups that point back to the device, and turns property changes into whole messages passed to
 * the writer while the writer lives.
 */
#include "indi/protocol/INDIDevice.h"

#include <algorithm>

#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIWriter.h"
#include "support/FirstRun.h"

namespace {

constexpr int64_t standardINDIPort = 7624;

}  // namespace

INDIDevice::INDIDevice(const std::shared_ptr<INDIWriter>& client, std::string name, bool isLocal)
    : client_(client), name_(std::move(name)) {
    const std::string host = client ? client->host() : std::string();
    const int64_t port = client ? client->port() : 0;
    const auto localNames = localHostNames();
    // Example: device "CCD" on host "box.local" at port 7625, not local, gets the alias "CCD
    // [box.local:7625]".
    isLocal_ = isLocal || std::find(localNames.begin(), localNames.end(), host) != localNames.end();
    if (isLocal_) {
        alias_ = name_ + " [local]";
    } else if (port == standardINDIPort) {
        alias_ = name_ + " [" + host + "]";
    } else {
        alias_ = name_ + " [" + host + ":" + std::to_string(port) + "]";
    }
}

std::shared_ptr<INDIGroup> INDIDevice::addGroup(std::string name) {
    // shared_from_this needs the device to be held by a std::shared_ptr already; otherwise it
    // throws std::bad_weak_ptr.
    auto group = std::make_shared<INDIGroup>(shared_from_this(), std::move(name));
    groups_.push_back(group);
    return group;
}

bool INDIDevice::newSwitchVector(std::string_view property, const INDISwitchValues& values) const {
    return send(newSwitchVectorText(name_, property, values));
}

bool INDIDevice::newNumberVector(std::string_view property, const INDINumberValues& values) const {
    return send(newNumberVectorText(name_, property, values));
}

bool INDIDevice::newTextVector(std::string_view property, const INDITextValues& values) const {
    return send(newTextVectorText(name_, property, values));
}

bool INDIDevice::send(const std::string& text) const {
    // The locked pointer keeps the writer alive until the write returns, even if its owner lets go
    // meanwhile.
    const auto writer = client_.lock();
    if (!writer) {
        return false;
    }
    writer->write(text);
    return true;
}

bool INDIDevice::requestBLOBs(bool wanted) const {
    // Uses the same weak lock as send, reached through client().
    const auto writer = client();
    if (!writer) {
        return false;
    }
    writer->requestBLOBs(name_, wanted);
    return true;
}
