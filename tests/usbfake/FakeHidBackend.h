#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usb/HidBackend.h"

// A HID device for tests: it is listed while plugged in, takes the input reports a
// test sends and keeps the output reports it is sent.
class FakeHidDevice {
  public:
    FakeHidDevice(std::string path, uint16_t vendorId, uint16_t productId);

    const HidDeviceInfo& info() const { return info_; }

    // Queues an input report for the opened device's reader.
    void sendInputReport(std::vector<uint8_t> report);
    // The output reports written, each with its report id byte first.
    std::vector<std::vector<uint8_t>> outputReports() const;
    // The next open fails with this status.
    void failNextOpen(UsbStatus status);
    // Leaves the listing; reads end with UsbStatus::gone.
    void unplug();
    bool unplugged() const;
    int openCount() const;

  private:
    class Opened;
    friend class FakeHidBackend;

    HidBackend::Opened open(const std::shared_ptr<FakeHidDevice>& self);

    const HidDeviceInfo info_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::vector<uint8_t>> inputs_;
    std::vector<std::vector<uint8_t>> outputs_;
    std::optional<UsbStatus> openFailure_;
    bool unplugged_ = false;
    int openCount_ = 0;
};

class FakeHidBackend final : public HidBackend {
  public:
    void plug(std::shared_ptr<FakeHidDevice> device);

    std::vector<HidDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) override;
    Opened open(const std::string& path) override;

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeHidDevice>> devices_;
};
