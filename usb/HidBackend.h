#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "usb/UsbTypes.h"

// A HID device as enumeration lists it. The path tells attached devices apart for
// as long as the device stays attached.
struct HidDeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// An opened HID device. Reads and writes may run on different threads at once.
class HidDevice {
  public:
    virtual ~HidDevice() = default;

    // Waits for the next input report and copies it (without a report id byte, for
    // devices that number none) into the buffer. Ends early with UsbStatus::timeout
    // once a stop is requested, with UsbStatus::gone when the device goes.
    virtual UsbTransfer readInputReport(std::span<uint8_t> buffer, std::stop_token stop) = 0;

    // Sends an output report. The first byte is the report id: 0 for devices that
    // number no reports, followed by the report's bytes.
    virtual UsbStatus writeOutputReport(std::span<const uint8_t> report) = 0;
};

// The HID system as the program sees it: enumeration and opening, no hot-plug
// events (callers poll). The application installs the hidapi backend; tests a fake.
class HidBackend {
  public:
    virtual ~HidBackend() = default;

    // The attached devices with these ids; 0 matches any id.
    virtual std::vector<HidDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) = 0;

    struct Opened {
        UsbStatus status = UsbStatus::error;
        std::unique_ptr<HidDevice> device;
    };
    virtual Opened open(const std::string& path) = 0;
};

// Installs the backend and returns the previous one. With none installed, callers
// find no devices.
std::shared_ptr<HidBackend> setHidBackend(std::shared_ptr<HidBackend> backend);
std::shared_ptr<HidBackend> hidBackend();

// The backend over hidapi (hidraw). Logs one line when hidapi cannot start and then
// finds nothing.
std::shared_ptr<HidBackend> createHidapiBackend();
