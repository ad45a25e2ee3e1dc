// The Atik GP protocol over the fake GP camera.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "drivers/usb/GPProtocol.h"
#include "image/FITSImage.h"
#include "support/Log.h"
#include "tests/drivers/usb/AtikFixture.h"
#include "tests/usbfake/FakeGPCamera.h"

namespace {

// Member order is the set-up order: the camera is plugged into fake before discovery starts, and
// context reads the first context discovery reported, so the rig itself opens nothing.
struct GPRig {
    FakeUsbEnvironment fake;
    FakeGPCamera camera{fake};
    RecordingDriver driver;
    std::unique_ptr<USBDiscovery> discovery = gpStartDiscovery(driver);
    USBDeviceHandle context = driver.contexts.at(0);
    RecordingCameraTarget target;
};

}  // namespace

TEST_F(AtikProtocolTest, GPOpenInitialisesTheRegistersInOrder) {
    GPRig rig;
    EXPECT_EQ(rig.driver.names, std::vector<std::string>{"Atik GP Color"});
    ASSERT_TRUE(gpOpen(*rig.context, rig.target));
    const std::vector<std::pair<uint16_t, uint32_t>> expected = {
        {0x000, 0x80000000}, {0x81C, 0xC2000000}, {0x83C, 0xC2000000}, {0x804, 0xC0000000},
        {0x800, 0xC2000000}, {0x938, 0x40000000}, {0x818, 0xC2000000}, {0x948, 0x3F800000},
        {0x820, 0xC2000000}, {0x928, 0x3F800000}};
    std::vector<std::pair<uint16_t, uint32_t>> written;
    // All ten writes must go to addresses whose high 16 bits are 0xF0F0; only the offset, the low
    // half, and the value are compared, in write order.
    for (const auto& write : rig.camera.writes()) {
        EXPECT_EQ(write.address >> 16, 0xF0F0u);
        written.emplace_back(write.offset(), write.value);
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(rig.camera.malformedRequests(), 0);
    ASSERT_EQ(rig.target.sensors.size(), 1u);
    const USBCameraParams& params = rig.target.sensors[0];
    EXPECT_EQ(params.model, 1);
    EXPECT_EQ(params.width, 1280);
    EXPECT_EQ(params.height, 960);
    EXPECT_EQ(params.bitsPerPixel, 8);
    EXPECT_EQ(params.pixelWidth, 3.75);
    EXPECT_EQ(params.pixelHeight, 3.75);
    EXPECT_FALSE(params.capabilities);
}

// Each readout sets the gain and exposure time, the format of its binning and
// then the one-shot capture, and reports 0 remaining before the frame.
TEST_F(AtikProtocolTest, GPReadoutProgramsTheCaptureAndDeliversTheBinnedFrame) {
    GPRig rig;
    ASSERT_TRUE(gpOpen(*rig.context, rig.target));
    // Clearing the writes leaves only the readout's five.
    rig.camera.clearWrites();
    // Binning 2 by 2 and 0.1 s; the frame comes back as 1280 / 2 by 960 / 2, that is 640 x 480.
    ASSERT_TRUE(gpReadPixels(*rig.context, 2, 2, 0.1));
    EXPECT_EQ(rig.camera.offsets(), (std::vector<uint16_t>{0x968, 0x918, 0x608, 0x604, 0x61C}));
    const auto writes = rig.camera.writes();
    EXPECT_EQ(writes[2].value, 0x00000000u);
    EXPECT_EQ(writes[3].value, 0xA0000000u);
    EXPECT_EQ(writes[4].value, 0x80000000u);
    EXPECT_EQ(rig.target.remainings, std::vector<double>{0});
    ASSERT_EQ(rig.target.images.size(), 1u);
    const auto& image = rig.target.images[0];
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 640);
    EXPECT_EQ(image->height(), 480);
    // The last pixel, row 479 and column 639, holds the fake's 8-bit value shifted into the high
    // byte.
    EXPECT_EQ(image->gray()[479 * 640 + 639], FakeGPCamera::defaultPixel(479, 639) << 8);
}

TEST_F(AtikProtocolTest, GPFailedReadoutsDeliverNoImage) {
    struct Case {
        const char* name;
        uint8_t endpoint;
        FakeUsbFault fault;
        const char* logged;
    };
    // One fault per case: a stall on control endpoint 0 refuses a register write, while a time-out
    // or a 1000-byte short transfer on the data endpoint loses the frame.
    const Case cases[] = {
        {"register write refused", 0, FakeUsbFault::stall(), "Failed to send control request"},
        {"frame not received", FakeGPCamera::kDataEndpoint, FakeUsbFault::timeout(),
         "Failed bulk read request (time-out)"},
        {"frame short", FakeGPCamera::kDataEndpoint, FakeUsbFault::shortTransfer(1000),
         "Failed to read pipe (only 1000 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GPRig rig;
        ASSERT_TRUE(gpOpen(*rig.context, rig.target));
        rig.camera.device().queueFault(c.endpoint, c.fault);
        LogCapture log;
        EXPECT_FALSE(gpReadPixels(*rig.context, 1, 1, 0.1));
        // A failed readout still delivers exactly one image entry, and it is null.
        ASSERT_EQ(rig.target.images.size(), 1u);
        EXPECT_FALSE(rig.target.images[0]);
        EXPECT_TRUE(log.contains(c.logged));
    }
}

// Each byte in the front half of the plane becomes the high byte of its pixel, for
// sizes around the widening's blocks.
TEST(GPProtocol, WideningInPlaceShiftsEachByteIntoTheHighHalf) {
    for (const size_t count :
         {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{64}, size_t{1000}}) {
        SCOPED_TRACE(count);
        // Prefilled with 0xFFFF so an uncleared low byte shows; only the first count bytes of the
        // 2 * count-byte plane are then set.
        std::vector<uint16_t> pixels(count, 0xFFFF);
        auto* bytes = reinterpret_cast<uint8_t*>(pixels.data());
        for (size_t i = 0; i < count; ++i) {
            bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        gpWidenInPlace(pixels);
        for (size_t i = 0; i < count; ++i) {
            // Pixel i must be byte i times 256: for i = 1 the byte is 8 and the pixel 0x0800.
            ASSERT_EQ(pixels[i], static_cast<uint16_t>(static_cast<uint8_t>(i * 7 + 1) << 8)) << i;
        }
    }
}
