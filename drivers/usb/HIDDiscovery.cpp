/*
 * Finds HID devices with one vendor and product id by listing them on the main queue at a fixed
 * period, because the backend reports no plug events. HIDPolling keeps the open devices by path,
 * plus the paths that failed to open. Each poll removes the devices that are no longer listed and
 * opens the new ones. Each HIDContext owns its backend device and, when a callback is given, a
 * reader thread. That thread posts every report back to the main queue, where weak pointers and
 * the alive and gone flags drop reports from stopped objects. Destroying the returned
 * PolledDiscovery stops polling and every reader.
 */
#include "drivers/usb/HIDDiscovery.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "support/Dispatch.h"
#include "support/Log.h"
#include "usb/HidBackend.h"

namespace {

// Declared after device_, reader_ is destroyed first; the destructor's stop() also joins it, so
// the reader never uses a freed device.
class HIDContext final : public HIDDeviceContext {
  public:
    HIDContext(HidDeviceInfo info, std::unique_ptr<HidDevice> device)
        : info_(std::move(info)), device_(std::move(device)) {}
    ~HIDContext() override { stop(); }

    const std::string& path() const override { return info_.path; }
    uint16_t vendorId() const override { return info_.vendorId; }
    uint16_t productId() const override { return info_.productId; }
    bool gone() const override { return gone_.load(); }

    // Unnumbered reports go out with a leading 0 byte: {0x12, 0x34} is written as {0x00, 0x12,
    // 0x34}. A numbered report whose first byte differs from reportId, or is missing, is refused
    // without a write.
    UsbStatus sendReport(uint8_t reportId, std::span<const uint8_t> bytes) override {
        if (gone()) {
            return UsbStatus::gone;
        }
        if (reportId != 0) {
            // A numbered report carries its id in its first byte already.
            if (bytes.empty() || bytes[0] != reportId) {
                return UsbStatus::error;
            }
            return device_->writeOutputReport(bytes);
        }
        std::vector<uint8_t> report(bytes.size() + 1, 0);
        std::copy(bytes.begin(), bytes.end(), report.begin() + 1);
        return device_->writeOutputReport(report);
    }

    // Reads input reports on a thread of this context's own until it stops or a
    // read fails; each report goes to `deliver` on that thread.
    void startReading(size_t reportSize, std::function<void(std::vector<uint8_t>)> deliver) {
        reader_ = std::jthread([device = device_.get(), reportSize,
                                deliver = std::move(deliver)](std::stop_token stop) {
            // The buffer is at least one byte long even when reportSize is 0. Each delivered
            // report is a fresh copy, cut to the length read.
            std::vector<uint8_t> buffer(std::max<size_t>(reportSize, 1));
            for (;;) {
                const UsbTransfer read = device->readInputReport(buffer, stop);
                if (!read.ok()) {
                    return;
                }
                const size_t length = std::min(read.length, buffer.size());
                deliver(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length));
            }
        });
    }

    // Marks the device gone and stops its reader.
    void stop() {
        // Set before the join so that sendReport and the queued report lambdas see the device as
        // gone at once.
        gone_.store(true);
        if (reader_.joinable()) {
            reader_.request_stop();
            reader_.join();
        }
    }

  private:
    const HidDeviceInfo info_;
    const std::unique_ptr<HidDevice> device_;
    std::atomic<bool> gone_{false};
    std::jthread reader_;
};

// The discovery's state, used on the main thread only.
class HIDPolling : public std::enable_shared_from_this<HIDPolling> {
  public:
    HIDPolling(HIDTarget& target, uint16_t vendorId, uint16_t productId, HIDReportCallback callback,
               size_t reportSize, Clock::Duration period)
        : target_(target),
          vendorId_(vendorId),
          productId_(productId),
          callback_(std::move(callback)),
          reportSize_(reportSize),
          period_(period) {}

    // The reschedule captures only a weak pointer, so a pending timer does not keep the polling
    // alive. Once the discovery owning it is destroyed, the next timer finds nothing and polling
    // ends.
    void pollAndReschedule() {
        if (!alive_) {
            return;
        }
        poll();
        runOnMainQueueAfter(
            [weak = weak_from_this()] {
                if (const auto self = weak.lock()) {
                    self->pollAndReschedule();
                }
            },
            std::chrono::duration<double>(period_).count());
    }

    void stop() {
        // Clears alive_ first so a poll or a queued report still pending does nothing. Readers are
        // stopped without calling removed on the target.
        alive_ = false;
        for (auto& [path, context] : devices_) {
            context->stop();
        }
        devices_.clear();
    }

  private:
    void poll() {
        const std::shared_ptr<HidBackend> backend = hidBackend();
        // With no backend the listing is empty, so every open device is treated as removed.
        const std::vector<HidDeviceInfo> listed =
            backend ? backend->enumerate(vendorId_, productId_) : std::vector<HidDeviceInfo>();
        std::set<std::string> paths;
        for (const HidDeviceInfo& info : listed) {
            paths.insert(info.path);
        }
        // Forgets failures for devices no longer listed, so one that is unplugged and plugged back
        // in is tried again.
        std::erase_if(failed_, [&](const std::string& path) { return paths.count(path) == 0; });
        for (auto entry = devices_.begin(); entry != devices_.end();) {
            if (paths.count(entry->first) == 0) {
                // Moved out and erased before stop and removed, so the target sees a stopped
                // context that is no longer in the map but is still alive for the call.
                const std::shared_ptr<HIDContext> context = std::move(entry->second);
                entry = devices_.erase(entry);
                context->stop();
                target_.removed(context);
            } else {
                ++entry;
            }
        }
        for (const HidDeviceInfo& info : listed) {
            if (devices_.count(info.path) == 0 && failed_.count(info.path) == 0 && alive_) {
                add(*backend, info);
            }
        }
    }

    // When the open fails, the path is recorded so later polls skip it until it disappears from
    // the listing.
    void add(HidBackend& backend, const HidDeviceInfo& info) {
        HidBackend::Opened opened = backend.open(info.path);
        if (!opened.device) {
            // Said once for as long as the device stays attached.
            logFormat("Failed to open HID device %s (%s)", info.path.c_str(),
                      usbStatusText(opened.status).data());
            failed_.insert(info.path);
            return;
        }
        auto context = std::make_shared<HIDContext>(info, std::move(opened.device));
        devices_.emplace(info.path, context);
        if (callback_) {
            // Reader threads hold only weak pointers, so a report queued after the discovery or
            // context is gone is dropped on the main queue.
            context->startReading(reportSize_, [weak = weak_from_this(),
                                                weakContext = std::weak_ptr<HIDContext>(context)](
                                                   std::vector<uint8_t> report) {
                runOnMainQueue([weak, weakContext, report = std::move(report)] {
                    const auto self = weak.lock();
                    const auto context = weakContext.lock();
                    // The gone check also drops reports that were already queued when the device
                    // was removed.
                    if (self && self->alive_ && context && !context->gone()) {
                        self->callback_(context, report);
                    }
                });
            });
        }
        target_.added(context);
    }

    HIDTarget& target_;
    const uint16_t vendorId_;
    const uint16_t productId_;
    const HIDReportCallback callback_;
    const size_t reportSize_;
    const Clock::Duration period_;
    bool alive_ = true;
    std::map<std::string, std::shared_ptr<HIDContext>> devices_;
    std::set<std::string> failed_;
};

class PolledDiscovery final : public HIDDiscovery {
  public:
    explicit PolledDiscovery(std::shared_ptr<HIDPolling> polling) : polling_(std::move(polling)) {}
    ~PolledDiscovery() override { polling_->stop(); }

  private:
    const std::shared_ptr<HIDPolling> polling_;
};

}  // namespace

// Without a backend no poll is ever scheduled, so devices are not found even if a backend appears
// later. With one, the first poll runs before this returns.
std::unique_ptr<HIDDiscovery> hidStartDiscovery(HIDTarget& target, uint16_t vendorId,
                                                uint16_t productId, HIDReportCallback callback,
                                                size_t reportSize, Clock::Duration pollPeriod) {
    auto polling = std::make_shared<HIDPolling>(target, vendorId, productId, std::move(callback),
                                                reportSize, pollPeriod);
    if (hidBackend()) {
        polling->pollAndReschedule();
    } else {
        logMessage("No HID backend: no HID devices will be found");
    }
    return std::make_unique<PolledDiscovery>(std::move(polling));
}
