#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "zlk/OpenUsbDevice.h"

namespace {

constexpr uint16_t kMatchingVendor = 0x03C3;
constexpr uint16_t kMatchingProduct = 0x178A;

// Attached in this order: a match, another camera, a match, another camera whose
// descriptor cannot be read, a match.
class OpenUsbDeviceTest : public testing::Test {
  protected:
    OpenUsbDeviceTest() {
        const uint16_t products[] = {kMatchingProduct, 0x120A, kMatchingProduct, 0x290B,
                                     kMatchingProduct};
        for (const uint16_t product : products) {
            devices.push_back(
                usb.plug(kMatchingVendor, product, FakeUsbDevice::bulkInterface({{0x81}})));
        }
        devices[3]->failDescriptorReads(true);
    }

    // Which device the index opened, or -1.
    int opened(uint8_t index) {
        return openedBy([&] {
            return OpenUSBDeviceByIndex(usb.usb(), kMatchingVendor, kMatchingProduct, index);
        });
    }

    template <class Open>
    int openedBy(Open open) {
        std::vector<int> before;
        for (const auto& device : devices) {
            before.push_back(device->openHandles());
        }
        const auto handle = open();
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i]->openHandles() != before[i]) {
                return handle ? static_cast<int>(i) : -2;
            }
        }
        return handle ? -3 : -1;
    }

    TestEnvironment environment;
    FakeUsbEnvironment usb;
    std::vector<std::shared_ptr<FakeUsbDevice>> devices;
};

// Matches count from 1 in list order; an unreadable descriptor ends the search,
// so the last match is only found once it reads again.
TEST_F(OpenUsbDeviceTest, OpensTheIndexthMatchInListOrder) {
    const struct {
        bool readable;
        uint8_t index;
        int device;
    } cases[] = {{false, 1, 0}, {false, 2, 2}, {false, 3, -1}, {false, 0, -1},
                 {true, 3, 4},  {true, 4, -1}, {true, 0, -1}};
    for (const auto& c : cases) {
        devices[3]->failDescriptorReads(!c.readable);
        EXPECT_EQ(opened(c.index), c.device) << int(c.index) << (c.readable ? " readable" : "");
    }
}

// Device i sits on bus 1, port i + 1; only a device with the ids counts.
TEST_F(OpenUsbDeviceTest, OpensTheMatchOnAPath) {
    for (size_t i = 0; i < devices.size(); ++i) {
        devices[i]->setLocation({1, {static_cast<uint8_t>(i + 1)}});
    }
    const struct {
        const char* path;
        int device;
    } cases[] = {{"bus1.port:3,", 2},  {"bus1.port:1,", 0},  {"bus1.port:2,", -1},
                 {"bus1.port:4,", -1}, {"bus1.port:6,", -1}, {"bus2.port:3,", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(openedBy([&] {
                      return OpenUSBDeviceAtPath(usb.usb(), kMatchingVendor, kMatchingProduct,
                                                 c.path);
                  }),
                  c.device)
            << c.path;
    }
}

TEST_F(OpenUsbDeviceTest, AFailedOpenGivesNoHandle) {
    devices[2]->failNext(FakeUsbStep::open, UsbStatus::error);
    EXPECT_EQ(OpenUSBDeviceByIndex(usb.usb(), kMatchingVendor, kMatchingProduct, 2), nullptr);
    EXPECT_EQ(devices[2]->events(FakeUsbEvent::Kind::open).size(), 1u);
}

}  // namespace
