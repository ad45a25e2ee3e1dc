#include "indi/client/INDIMirrorIndex.h"

#include "indi/protocol/INDIDevice.h"

INDIMirrorIndex::Device* INDIMirrorIndex::device(const std::string& name) {
    const auto found = devices_.find(name);
    return found == devices_.end() ? nullptr : &found->second;
}

std::shared_ptr<INDIMirrorIndex::Property> INDIMirrorIndex::property(const std::string& device,
                                                                     const std::string& name) {
    Device* entry = this->device(device);
    if (!entry) {
        return nullptr;
    }
    const auto found = entry->properties.find(name);
    return found == entry->properties.end() ? nullptr : found->second;
}

INDIMirrorIndex::Device& INDIMirrorIndex::add(std::shared_ptr<INDIDevice> device) {
    const std::string name = device->name();
    Device& entry = devices_[name];
    entry.device = std::move(device);
    return entry;
}

void INDIMirrorIndex::remove(const std::string& device) {
    devices_.erase(device);
}
