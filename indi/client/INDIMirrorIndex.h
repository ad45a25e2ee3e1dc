#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class INDIDevice;
class INDIGroup;
class INDIItem;
class INDIProperty;

// How many parts of a server's model one client keeps at most. A server that
// defines more is dropped (INDIClient.h); these are far above what any INDI
// driver defines. What the parts hold in bytes has a budget of its own
// (INDILimits::mirrorBytes, charged as INDIMirrorIndex says).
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
//
// It also keeps the account of what the mirror holds in bytes: each part is
// charged what it costs the client to keep it (its object, its entries here
// and in the model's lists, the copies of its name, and its label, format and
// text value), whatever the server sent to define it. A part is charged when
// it is made and credited when it goes; a value that changes is charged the
// difference. A device's charges are kept with it, so that its removal gives
// back all of them.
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
        // What the device and its parts are charged.
        size_t bytes = 0;
    };

    // What each part is charged, from the sizes of its texts.
    static size_t deviceCost(std::string_view name);
    static size_t groupCost(std::string_view name);
    static size_t propertyCost(std::string_view name, const std::optional<std::string>& label);
    // An item as made, before its value: name, full name, label and format.
    static size_t itemCost(std::string_view property, std::string_view name,
                           const std::optional<std::string>& label, std::string_view format);
    // A property with its items, values included.
    static size_t propertyWithItemsCost(const INDIProperty& property);
    // The item's text value (a text item's, as textCost), or its format (a
    // BLOB item's).
    static size_t valueCost(const INDIItem& item);
    // The room a text holds beyond its string object.
    static size_t textCost(const std::string& text);

    // The budget in bytes; every charge keeps within it. A budget set while
    // the mirror is charged more leaves that, and lets nothing more in.
    void setBudget(size_t budget) { budget_ = budget; }

    // The device of that name, or null.
    Device* device(const std::string& name);
    // The device's property of that name, or null.
    std::shared_ptr<Property> property(const std::string& device, const std::string& name);

    // Adds a device not known yet and returns its entry, charged nothing yet.
    Device& add(std::shared_ptr<INDIDevice> device);
    // Forgets the device and gives back all its charges.
    void remove(const std::string& device);
    void clear() {
        devices_.clear();
        bytes_ = 0;
    }
    size_t deviceCount() const { return devices_.size(); }

    // Whether that much more fits the budget.
    bool fits(size_t more) const { return bytes_ <= budget_ && more <= budget_ - bytes_; }
    // Charges the device (and the mirror) that much more, when it fits; false,
    // with nothing charged, when it does not.
    bool charge(Device& device, size_t more);
    // Gives back what a part of the device was charged.
    void credit(Device& device, size_t less);
    // What the mirror is charged in all.
    size_t bytes() const { return bytes_; }

  private:
    size_t budget_ = 0;
    size_t bytes_ = 0;
    std::unordered_map<std::string, Device> devices_;
};
