#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class INDIDevice;
class INDIProperty;

// A named group of one device's properties, in the order they were added. Held
// by its device (INDIDevice.h tells the ownership rules).
class INDIGroup : public std::enable_shared_from_this<INDIGroup> {
  public:
    // Made with std::make_shared; the creator appends it to the device's groups.
    INDIGroup(const std::shared_ptr<INDIDevice>& device, std::string name);
    INDIGroup(const INDIGroup&) = delete;
    INDIGroup& operator=(const INDIGroup&) = delete;

    // The device that holds the group; null once that device has gone.
    std::shared_ptr<INDIDevice> device() const { return device_.lock(); }
    const std::string& name() const { return name_; }

    std::vector<std::shared_ptr<INDIProperty>>& properties() { return properties_; }
    const std::vector<std::shared_ptr<INDIProperty>>& properties() const { return properties_; }

    // Guards properties() where the tree is shared.
    std::recursive_mutex& propertiesLock() const { return propertiesLock_; }
    // Makes a property of this group (one of the INDIProperty classes, given
    // its fields after the group) and appends it to properties().
    template <class Property, class... Fields>
    std::shared_ptr<Property> addProperty(Fields&&... fields) {
        auto property =
            std::make_shared<Property>(shared_from_this(), std::forward<Fields>(fields)...);
        properties_.push_back(property);
        return property;
    }

  private:
    const std::weak_ptr<INDIDevice> device_;
    const std::string name_;
    std::vector<std::shared_ptr<INDIProperty>> properties_;
    mutable std::recursive_mutex propertiesLock_;
};
