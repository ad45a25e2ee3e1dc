#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

class INDIDevice;
class INDIGroup;
class INDIItem;
class INDIProperty;

// How much of a server's model one client keeps at most. A server that
// defines more is dropped (INDIClient.h); these are far above what any INDI
// driver defines.
struct INDIMirrorBounds {
    // Devices of one server.
    static constexpr size_t devices = 1000;
    // Properties of one device, and groups of one device.
    static constexpr size_t propertiesPerDevice = 10000;
    // Items of one property (one vector).
    static constexpr size_t itemsPerProperty = 10000;
};

// The parts of a client's mirror of one server, found by name in constant
// time. It stands beside the model's lists (INDIDevice.h), which keep the
// order callers read; the client changes both together, on its parser thread.
// A property is known by its name within its device, whatever its group.
class INDIMirrorIndex {
  public:
    struct Property {
        std::shared_ptr<INDIProperty> property;
        std::unordered_map<std::string, std::shared_ptr<INDIItem>> items;
    };
    struct Device {
        std::shared_ptr<INDIDevice> device;
        std::unordered_map<std::string, std::shared_ptr<INDIGroup>> groups;
        std::unordered_map<std::string, std::shared_ptr<Property>> properties;
    };

    // The device of that name, or null.
    Device* device(const std::string& name);
    // The device's property of that name, or null.
    std::shared_ptr<Property> property(const std::string& device, const std::string& name);

    // Adds a device not known yet and returns its entry.
    Device& add(std::shared_ptr<INDIDevice> device);
    void remove(const std::string& device);
    void clear() { devices_.clear(); }
    size_t deviceCount() const { return devices_.size(); }

  private:
    std::unordered_map<std::string, Device> devices_;
};
