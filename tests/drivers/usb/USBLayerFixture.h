#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/usb/USBDeviceContext.h"
#include "drivers/usb/USBDiscovery.h"
#include "drivers/usb/USBTargets.h"
#include "image/FITSImage.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeUsbEnvironment.h"

// A driver that keeps the contexts it is given until they are removed.
class RecordingDriver : public USBDriverTarget {
  public:
    void added(const USBDeviceHandle& context, const std::string& name) override {
        contexts.push_back(context);
        names.push_back(name);
    }

    void removed(const USBDeviceHandle& context) override {
        EXPECT_TRUE(context->gone());
        removals.push_back(context.get());
        if (onRemoved) {
            onRemoved(context);
        }
        std::erase(contexts, context);
    }

    std::vector<USBDeviceHandle> contexts;
    std::vector<std::string> names;
    std::vector<const USBDeviceContext*> removals;
    std::function<void(const USBDeviceHandle&)> onRemoved;
};

// Keeps what the protocol reports to its camera.
class RecordingCameraTarget : public USBCameraTarget {
  public:
    void params(const USBCameraParams& reported) override { sensors.push_back(reported); }
    void remaining(double seconds) override { remainings.push_back(seconds); }
    void image(std::shared_ptr<FITSImage> frame) override { images.push_back(std::move(frame)); }

    std::vector<USBCameraParams> sensors;
    std::vector<double> remainings;
    std::vector<std::shared_ptr<FITSImage>> images;
};

// Family state that counts how often it is freed.
class CountedState : public USBFamilyState {
  public:
    explicit CountedState(int& frees) : frees_(frees) {}
    ~CountedState() override { ++frees_; }

  private:
    int& frees_;
};

constexpr uint16_t kVendor = 0x1278;
constexpr uint16_t kProduct = 0x0507;
constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x02;

// A test with a run loop as main queue, fake USB and HID backends, and one fake
// device discovered by a recording driver.
class USBLayerTest : public ::testing::Test {
  protected:
    static inline const USBDeviceEntry kTable[] = {{kVendor, kProduct, "Camera"}};

    // Plugs a device with the configuration and discovers it; the context is
    // the driver's first.
    void discover(UsbConfigDescriptor config = FakeUsbDevice::bulkInterface({{kIn, kOut}})) {
        device = fake.plug(kVendor, kProduct, std::move(config));
        discovery = usbStartDiscovery(driver, kTable);
        ASSERT_EQ(driver.contexts.size(), 1u);
        context = driver.contexts.front();
    }

    // Lets go of the test's own reference; true when that freed the context.
    bool releaseContext() {
        std::weak_ptr<USBDeviceContext> watched = context;
        context.reset();
        return watched.expired();
    }

    TestEnvironment environment;
    FakeUsbEnvironment fake;
    RecordingDriver driver;
    std::shared_ptr<FakeUsbDevice> device;
    std::unique_ptr<USBDiscovery> discovery;
    USBDeviceHandle context;
};
