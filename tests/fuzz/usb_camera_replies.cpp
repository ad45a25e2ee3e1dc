// The USB camera protocols against a device that answers every transfer with
// bytes of the input: its replies, lengths, sensor sizes and frames, and, when
// the first byte asks for it, its configuration descriptor too. The first byte
// also picks the family (Starlight Xpress, Atik IC24, Sci, Quicker, GP or LF);
// the camera is opened, exposed, read with a subframe and binning taken from the
// input, pulsed, aborted and closed, each as far as the answers allow.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "drivers/usb/AtikDeviceFiles.h"
#include "drivers/usb/GPProtocol.h"
#include "drivers/usb/IC24Protocol.h"
#include "drivers/usb/LFProtocol.h"
#include "drivers/usb/QuickerProtocol.h"
#include "drivers/usb/SXProtocol.h"
#include "drivers/usb/SciProtocol.h"
#include "drivers/usb/USBDeviceTables.h"
#include "support/Clock.h"
#include "tests/fuzz/support/FuzzInput.h"
#include "tests/usbfake/FakeAtikFX2.h"
#include "tests/usbfake/FakeUsbEnvironment.h"

namespace {

// Sleeps return at once and move the time on: the protocols' pauses cost nothing.
class InstantClock final : public Clock {
  public:
    TimePoint now() const override { return TimePoint(Duration(now_.load())); }
    bool sleepFor(Duration duration, std::stop_token stop = {}) override {
        now_ += std::max(duration, Duration::zero()).count();
        return !stop.stop_requested();
    }

  private:
    std::atomic<Duration::rep> now_{0};
};

// The input, handed out byte by byte to the device's answers and to the choices
// of the run. Once it is used up, every transfer times out.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() {
        std::lock_guard lock(mutex_);
        return next();
    }

    // One transfer: a control byte chooses what happens, further bytes give the
    // length and the data of what the device sends.
    UsbTransfer answer(const FakeUsbRequest& request) {
        std::lock_guard lock(mutex_);
        if (used_ >= size_) {
            return {UsbStatus::timeout, 0};
        }
        const uint8_t control = next();
        const bool in = !request.in.empty() || (request.setup && request.setup->isIn());
        const size_t room = in ? request.in.size() : request.out.size();
        if (control >= 252) {
            return {UsbStatus::stall, 0};
        }
        if (control >= 248) {
            return {UsbStatus::timeout, 0};
        }
        if (control >= 244) {
            return {UsbStatus::error, 0};
        }
        if (!in) {
            // A write is taken whole, or only in part.
            return {UsbStatus::ok, control >= 240 ? std::min<size_t>(room, next()) : room};
        }
        if (control >= 232) {
            // The whole buffer, of one repeated byte: a frame that arrives whole.
            std::memset(request.in.data(), next(), room);
            return {UsbStatus::ok, room};
        }
        // As many bytes as the next one or two say, as far as the input goes.
        size_t length = next();
        if (control >= 200) {
            length = length << 8 | next();
        }
        length = std::min({length, room, size_ - used_});
        std::memcpy(request.in.data(), data_ + used_, length);
        used_ += length;
        return {UsbStatus::ok, length};
    }

  private:
    uint8_t next() { return used_ < size_ ? data_[used_++] : 0; }

    std::mutex mutex_;
    const uint8_t* const data_;
    const size_t size_;
    size_t used_ = 0;
};

class Driver final : public USBDriverTarget {
  public:
    void added(const USBDeviceHandle& context, const std::string&) override { found = context; }
    void removed(const USBDeviceHandle&) override {}
    USBDeviceHandle found;
};

class Camera final : public USBCameraTarget {
  public:
    void params(const USBCameraParams&) override {}
    void remaining(double) override {}
    void image(std::shared_ptr<FITSImage>) override {}
};

// What the run asks of an opened camera, from the input.
struct Request {
    int x, y, width, height, horizontalBinning, verticalBinning;
    bool dark;
    double duration;
};

Request request(Input& input) {
    return {
        input.byte(),         input.byte(),         input.byte() + 1,        input.byte() + 1,
        1 + input.byte() % 4, 1 + input.byte() % 4, (input.byte() & 1) != 0, input.byte() / 64.0};
}

struct Family {
    std::span<const USBDeviceEntry> table;
    std::unique_ptr<USBDiscovery> (*discover)(USBDriverTarget&);
    std::vector<std::vector<uint8_t>> endpoints;  // per alternate setting
    std::function<void(USBDeviceContext&, Camera&, Input&)> run;
};

const std::vector<std::vector<uint8_t>> kAtikEndpoints = {{}, {0x01, 0x81, 0x02, 0x04, 0x86, 0x88}};

const Family kFamilies[] = {
    {sxDeviceTable,
     sxStartDiscovery,
     {{0x81, 0x02}},
     [](USBDeviceContext& context, Camera& camera, Input& input) {
         if (sxOpen(context, camera)) {
             const Request r = request(input);
             sxStartExposure(context, r.dark, r.verticalBinning);
             sxReadPixels(context, r.x, r.y, r.width, r.height, r.horizontalBinning, r.duration,
                          r.verticalBinning);
             sxGuide(context, 0.01, -0.02);
             sxAbortExposure(context);
         }
         sxClose(context);
     }},
    {ic24DeviceTable, ic24StartDiscovery, kAtikEndpoints,
     [](USBDeviceContext& context, Camera& camera, Input& input) {
         if (ic24Open(context, camera)) {
             const Request r = request(input);
             ic24StartExposure(context, r.dark);
             ic24ReadPixels(context, r.x, r.y, r.width, r.height, r.horizontalBinning, r.duration,
                            r.verticalBinning);
             ic24Guide(context, 0.01, -0.02);
             ic24AbortExposure(context);
         }
         ic24Close(context);
     }},
    {sciDeviceTable, sciStartDiscovery, kAtikEndpoints,
     [](USBDeviceContext& context, Camera& camera, Input& input) {
         if (sciOpen(context, camera)) {
             const Request r = request(input);
             sciStartExposure(context, r.dark);
             sciReadPixels(context, r.x, r.y, r.width, r.height, r.horizontalBinning, r.duration,
                           r.verticalBinning);
             sciGuide(context, 0.01, -0.02);
             sciAbortExposure(context);
         }
         sciClose(context);
     }},
    {quickerDeviceTable, quickerStartDiscovery, kAtikEndpoints,
     [](USBDeviceContext& context, Camera& camera, Input& input) {
         if (quickerOpen(context, camera)) {
             const Request r = request(input);
             quickerStartExposure(context);
             quickerReadPixels(context, r.horizontalBinning, r.verticalBinning, r.duration);
             quickerGuide(context, 0.01, -0.02);
             quickerAbortExposure(context);
         }
         quickerClose(context);
     }},
    {gpDeviceTable,
     gpStartDiscovery,
     {{0x81}},
     [](USBDeviceContext& context, Camera& camera, Input& input) {
         if (gpOpen(context, camera)) {
             const Request r = request(input);
             gpReadPixels(context, r.horizontalBinning, r.verticalBinning, r.duration);
         }
         gpClose(context);
     }},
    {lfDeviceTable, lfStartDiscovery, kAtikEndpoints,
     [](USBDeviceContext& context, Camera& camera, Input& input) {
         if (lfOpen(context, camera)) {
             const Request r = request(input);
             lfStartExposure(context, r.dark);
             lfReadPixels(context, r.x, r.y, r.width, r.height, r.horizontalBinning, r.duration,
                          r.verticalBinning);
             lfAbortExposure(context);
         }
         lfClose(context);
     }},
};

// A configuration descriptor made from the input: up to two interfaces of up to
// three alternate settings with up to six endpoints each.
UsbConfigDescriptor configFrom(Input& input) {
    UsbConfigDescriptor config;
    config.configurationValue = input.byte();
    const int interfaces = input.byte() % 3;
    for (int interface = 0; interface < interfaces; ++interface) {
        UsbInterfaceDescriptor& descriptor = config.interfaces.emplace_back();
        const int settings = input.byte() % 4;
        for (int setting = 0; setting < settings; ++setting) {
            UsbAltSettingDescriptor& alt = descriptor.altSettings.emplace_back();
            alt.interfaceNumber = input.byte() % 4;
            alt.alternateSetting = input.byte() % 4;
            const int endpoints = input.byte() % 7;
            for (int endpoint = 0; endpoint < endpoints; ++endpoint) {
                alt.endpoints.push_back({input.byte(), static_cast<uint8_t>(input.byte() % 4),
                                         static_cast<uint16_t>(input.byte() << 2), 0});
            }
        }
    }
    return config;
}

// The device data files the Atik opens read, made up once.
void provideAtikDeviceData() {
    static const bool provided = [] {
        const std::filesystem::path folder =
            fuzz::inputFile(nullptr, 0, "atik-placeholder").parent_path() / "atik";
        std::filesystem::create_directories(folder);
        const auto write = [&folder](const std::string& name, const std::vector<uint8_t>& bytes) {
            std::ofstream(folder / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        };
        write(atikFirmwareFileName(), fakeAtikFirmwareImage());
        for (const AtikBlock block : {AtikBlock::I, AtikBlock::B, AtikBlock::C}) {
            write(atikBlockFileName(block), fakeAtikBlock(false));
        }
        write(atikBlockFileName(AtikBlock::A), fakeAtikBlock(true));
        setAtikDeviceDataFolder(folder);
        return true;
    }();
    (void)provided;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    provideAtikDeviceData();
    static const bool clockInstalled = [] {
        setCurrentClock(std::make_shared<InstantClock>());
        return true;
    }();
    (void)clockInstalled;

    Input input(data, size);
    const uint8_t choice = input.byte();
    const Family& family = kFamilies[(choice & 0x7F) % std::size(kFamilies)];
    const UsbConfigDescriptor config =
        (choice & 0x80) != 0 ? configFrom(input) : FakeUsbDevice::bulkInterface(family.endpoints);
    FakeUsbEnvironment usb;
    const USBDeviceEntry& entry = family.table.front();
    const auto device = usb.plug(entry.vendorId, entry.productId, config);
    // Every endpoint the device might be asked about answers from the input.
    const auto answer = [&input](const FakeUsbRequest& request) { return input.answer(request); };
    for (int address = 0; address < 16; ++address) {
        device->setHandler(static_cast<uint8_t>(address), answer);
        device->setHandler(static_cast<uint8_t>(address | 0x80), answer);
    }
    Driver driver;
    const auto discovery = family.discover(driver);
    if (driver.found) {
        Camera camera;
        family.run(*driver.found, camera, input);
        driver.found->setTarget(nullptr);
    }
    return 0;
}
