#include "drivers/usb/USBDiscovery.h"

#include <map>
#include <string>

#include "drivers/usb/USBDeviceContext.h"
#include "support/Log.h"
#include "usb/UsbBackend.h"

namespace {

class FamilyDiscovery final : public USBDiscovery, public UsbHotplugListener {
  public:
    FamilyDiscovery(USBDriverTarget& target, std::span<const USBDeviceEntry> table)
        : target_(target), table_(table) {}

    void start(UsbBackend& backend) { watch_ = backend.watch(*this); }

    void deviceArrived(const std::shared_ptr<UsbDevice>& device) override {
        const USBDeviceEntry* entry =
            usbMatchEntry(table_, device->vendorId(), device->productId());
        if (!entry) {
            return;
        }
        auto context = std::make_shared<USBDeviceContext>(device);
        contexts_.emplace(device.get(), context);
        target_.added(context, entry->name ? std::string(entry->name) : context->registryName());
    }

    // Marks the context gone before anyone hears of it, so that a worker still in
    // a protocol call fails cleanly; then lets the driver stop using it and drops
    // this discovery's reference. The context goes with its last holder.
    void deviceLeft(const std::shared_ptr<UsbDevice>& device) override {
        const auto found = contexts_.find(device.get());
        if (found == contexts_.end()) {
            return;
        }
        const USBDeviceHandle context = std::move(found->second);
        contexts_.erase(found);
        context->markGone();
        target_.removed(context);
    }

  private:
    USBDriverTarget& target_;
    const std::span<const USBDeviceEntry> table_;
    std::map<const UsbDevice*, USBDeviceHandle> contexts_;
    std::unique_ptr<UsbWatch> watch_;
};

}  // namespace

std::unique_ptr<USBDiscovery> usbStartDiscovery(USBDriverTarget& target,
                                                std::span<const USBDeviceEntry> table) {
    auto discovery = std::make_unique<FamilyDiscovery>(target, table);
    if (const std::shared_ptr<UsbBackend> backend = usbBackend()) {
        discovery->start(*backend);
    } else {
        logMessage("No USB backend: no USB devices will be found");
    }
    return discovery;
}
