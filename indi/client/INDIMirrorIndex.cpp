#include "indi/client/INDIMirrorIndex.h"

#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"

namespace {

// What a part costs beyond its texts: its object with its shared control
// block, its entries in the model's list and in this index (hash nodes and
// buckets), and the allocator's own bytes for each. Measured on a 64-bit
// build and rounded up; a device also counts what the device drivers keep
// for it (a camera and a mount object each).
constexpr size_t deviceOverhead = 4096;
constexpr size_t groupOverhead = 384;
constexpr size_t propertyOverhead = 640;
constexpr size_t itemOverhead = 448;

size_t labelBytes(const std::optional<std::string>& label) {
    return label ? label->size() : 0;
}

}  // namespace

size_t INDIMirrorIndex::deviceCost(std::string_view name) {
    // The name, its index key and the alias made from it.
    return deviceOverhead + 3 * name.size();
}

size_t INDIMirrorIndex::groupCost(std::string_view name) {
    return groupOverhead + 2 * name.size();
}

size_t INDIMirrorIndex::propertyCost(std::string_view name,
                                     const std::optional<std::string>& label) {
    return propertyOverhead + 2 * name.size() + labelBytes(label);
}

size_t INDIMirrorIndex::itemCost(std::string_view property, std::string_view name,
                                 const std::optional<std::string>& label, std::string_view format) {
    // The name, its index key and the full name ("PROPERTY.NAME").
    return itemOverhead + 3 * name.size() + property.size() + 1 + labelBytes(label) + format.size();
}

size_t INDIMirrorIndex::textCost(const std::string& text) {
    // A short text lives inside its string object, a longer one in a block
    // of the string's capacity.
    static const size_t inside = std::string().capacity();
    return text.capacity() > inside ? text.capacity() : 0;
}

size_t INDIMirrorIndex::valueCost(const INDIItem& item) {
    if (const auto* text = dynamic_cast<const INDITextItem*>(&item)) {
        return textCost(text->value());
    }
    if (const auto* blob = dynamic_cast<const INDIBLOBItem*>(&item)) {
        return blob->format().size();
    }
    return 0;
}

size_t INDIMirrorIndex::propertyWithItemsCost(const INDIProperty& property) {
    size_t cost = propertyCost(property.name(), property.label());
    std::lock_guard lock(property.itemsLock());
    for (const auto& item : property.items()) {
        const auto* number = dynamic_cast<const INDINumberItem*>(item.get());
        cost += itemCost(property.name(), item->name(), item->label(),
                         number ? std::string_view(number->format()) : std::string_view()) +
                valueCost(*item);
    }
    return cost;
}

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
    const auto found = devices_.find(device);
    if (found == devices_.end()) {
        return;
    }
    bytes_ -= found->second.bytes;
    devices_.erase(found);
}

bool INDIMirrorIndex::charge(Device& device, size_t more) {
    if (!fits(more)) {
        return false;
    }
    device.bytes += more;
    bytes_ += more;
    return true;
}

void INDIMirrorIndex::credit(Device& device, size_t less) {
    // Never below what was charged, should the caller count a part twice.
    const size_t given = less < device.bytes ? less : device.bytes;
    device.bytes -= given;
    bytes_ -= given;
}
