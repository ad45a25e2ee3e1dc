#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "DriverAPI/PXDriver.h"
#include "indi/client/INDIClientDelegate.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"

// The part the INDI camera and mount drivers share. The driver hears every
// INDI server (it is one of the INDI controller's delegates), makes a Device
// for each INDI device it is told of, except those whose alias begins with
// "Velmo" (this application's own device and the sibling telescope
// application's), keyed by alias, and forwards the device's definitions and
// updates to it. Once the device defines "DRIVER_INFO.DRIVER_INTERFACE" with
// the interface bits the driver asks for, the Device is announced to the
// driver's delegate; without them it is dropped. Removal of the device is
// announced, whether or not it was announced before. Server disconnections and
// messages about a known device are passed on as driver messages.
//
// Every call comes on a parser thread under the INDI controller's lock, so
// calls never overlap; the table has a lock of its own all the same.
//
// Device needs a constructor from the INDI device, defined and updated with
// an item, and setMask.
std::optional<int64_t> driverInterfaceBits(const INDIItem& item);
void logDriverEvent(std::string_view tag, std::string_view event, const std::string& alias);

template <class Device, class DriverBase>
class INDIDeviceDriver : public DriverBase, public INDIClientDelegate {
  public:
    using DriverBase::DriverBase;

    std::shared_ptr<Device> deviceFor(const std::string& alias) const {
        std::lock_guard lock(mutex_);
        const auto found = devices_.find(alias);
        return found == devices_.end() ? nullptr : found->second;
    }

    // INDIClientDelegate
    void connected(const std::shared_ptr<INDIClient>&) override {}
    void message(const std::shared_ptr<INDIDevice>& device, const std::string& text) override {
        if (device && deviceFor(device->alias())) {
            this->announceMessage(text);
        }
    }
    void added(const std::shared_ptr<INDIDevice>& device) override {
        const std::string& alias = device->alias();
        if (alias.starts_with("Velmo")) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            devices_[alias] = std::make_shared<Device>(device);
        }
        logDriverEvent(tag(), ".added ", alias);
    }
    void added(const std::shared_ptr<INDIGroup>&) override {}
    void defined(const std::shared_ptr<INDIProperty>&) override {}
    void defined(const std::shared_ptr<INDIItem>& item) override {
        const auto device = forItem(*item);
        if (!device) {
            return;
        }
        device->defined(item);
        if (item->fullName() != "DRIVER_INFO.DRIVER_INTERFACE") {
            return;
        }
        // An item that is no text, or a number no mask can hold, tells nothing.
        const auto bits = driverInterfaceBits(*item);
        if (!bits) {
            return;
        }
        device->setMask(*bits);
        if (accepts(*bits)) {
            this->announceAdded(device);
            return;
        }
        const std::string alias = device->device()->alias();
        {
            std::lock_guard lock(mutex_);
            devices_.erase(alias);
        }
        logDriverEvent(tag(), ".ignored ", alias);
    }
    void updated(const std::shared_ptr<INDIItem>& item) override {
        if (const auto device = forItem(*item)) {
            device->updated(item);
        }
    }
    void updated(const std::shared_ptr<INDIProperty>&) override {}
    void removed(const std::shared_ptr<INDIDevice>& device) override {
        std::shared_ptr<Device> known;
        {
            std::lock_guard lock(mutex_);
            const auto found = devices_.find(device->alias());
            if (found == devices_.end()) {
                return;
            }
            known = std::move(found->second);
            devices_.erase(found);
        }
        this->announceRemoved(known);
        logDriverEvent(tag(), ".removed ", device->alias());
    }
    void removed(const std::shared_ptr<INDIGroup>&) override {}
    void removed(const std::shared_ptr<INDIProperty>&) override {}
    void disconnected(const std::shared_ptr<INDIClient>&, const std::string& text) override {
        this->announceMessage(text);
    }

  protected:
    // Whether a device with these interface bits is announced.
    virtual bool accepts(int64_t bits) const = 0;
    // The class name that begins the driver's log lines.
    virtual std::string_view tag() const = 0;

  private:
    std::shared_ptr<Device> forItem(const INDIItem& item) const {
        const auto property = item.property();
        const auto device = property ? property->device() : nullptr;
        return device ? deviceFor(device->alias()) : nullptr;
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Device>> devices_;
};
