/*
 * Wraps hidapi behind HidBackend. The backend starts hidapi once, and a shared HidapiLibrary is
 * held by the backend and by every device it opens, so hid_exit runs only after the last of them
 * is destroyed. When hid_init fails, no library is made: enumerate finds nothing and open fails
 * with an error.
 */
#include <hidapi.h>

#include <algorithm>
#include <climits>

#include "support/Log.h"
#include "usb/HidBackend.h"

namespace {

// Keeps hidapi started for as long as the backend or an opened device needs it.
class HidapiLibrary {
  public:
    HidapiLibrary() = default;
    ~HidapiLibrary() { hid_exit(); }
    HidapiLibrary(const HidapiLibrary&) = delete;
    HidapiLibrary& operator=(const HidapiLibrary&) = delete;
};

class HidapiDevice final : public HidDevice {
  public:
    HidapiDevice(std::shared_ptr<HidapiLibrary> library, hid_device* device)
        : library_(std::move(library)), device_(device) {}
    ~HidapiDevice() override { hid_close(device_); }

    UsbTransfer readInputReport(std::span<uint8_t> buffer, std::stop_token stop) override {
        // hidapi cannot be woken, so the wait is cut into short slices.
        constexpr int sliceMs = 100;
        // Capped at INT_MAX because the byte count comes back as an int.
        const size_t size = std::min<size_t>(buffer.size(), INT_MAX);
        while (!stop.stop_requested()) {
            // A zero result means the slice ended with no report, so the loop checks the stop
            // token again; a stop therefore takes effect within about 100 ms.
            const int result = hid_read_timeout(device_, buffer.data(), size, sliceMs);
            if (result > 0) {
                return {UsbStatus::ok, static_cast<size_t>(result)};
            }
            if (result < 0) {
                return {UsbStatus::error, 0};
            }
        }
        return {UsbStatus::timeout, 0};
    }

    UsbStatus writeOutputReport(std::span<const uint8_t> report) override {
        if (report.empty()) {
            return UsbStatus::error;
        }
        const int result = hid_write(device_, report.data(), report.size());
        // A short write counts as an error, as does a negative result.
        return result == static_cast<int>(report.size()) ? UsbStatus::ok : UsbStatus::error;
    }

  private:
    const std::shared_ptr<HidapiLibrary> library_;
    hid_device* const device_;
};

class HidapiBackend final : public HidBackend {
  public:
    HidapiBackend() {
        if (hid_init() != 0) {
            logMessage("HID unavailable: hidapi could not start");
            return;
        }
        library_ = std::make_shared<HidapiLibrary>();
    }

    std::vector<HidDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) override {
        std::vector<HidDeviceInfo> found;
        if (!library_) {
            return found;
        }
        hid_device_info* list = hid_enumerate(vendorId, productId);
        for (const hid_device_info* entry = list; entry; entry = entry->next) {
            // Entries without a path are skipped because the path is what open needs.
            if (entry->path) {
                found.push_back({entry->path, entry->vendor_id, entry->product_id});
            }
        }
        hid_free_enumeration(list);
        return found;
    }

    Opened open(const std::string& path) override {
        if (!library_) {
            return {UsbStatus::error, nullptr};
        }
        hid_device* device = hid_open_path(path.c_str());
        if (!device) {
            return {UsbStatus::error, nullptr};
        }
        return {UsbStatus::ok, std::make_unique<HidapiDevice>(library_, device)};
    }

  private:
    std::shared_ptr<HidapiLibrary> library_;
};

}  // namespace

std::shared_ptr<HidBackend> createHidapiBackend() {
    return std::make_shared<HidapiBackend>();
}
