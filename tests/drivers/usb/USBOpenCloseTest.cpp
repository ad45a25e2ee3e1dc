/*
 * Tests opening, closing and pipe access on a fake device discovered through USBLayerTest. Opening
 * sets configuration 1 and claims interface 0. A failed step undoes itself, and closing frees the
 * family state. An unplugged open device is torn down only when its last holder lets go. Pipes
 * follow the endpoints of the selected alternate setting, stalled transfers clear their halt, and
 * control requests use the default pipe.
 */
#include <gtest/gtest.h>

#include <functional>

#include "drivers/usb/USBOpenClose.h"
#include "drivers/usb/USBPipes.h"
#include "support/Log.h"
#include "tests/drivers/usb/USBLayerFixture.h"

namespace {

using Kind = FakeUsbEvent::Kind;
using Lines = std::vector<std::string>;

class USBOpenCloseTest : public USBLayerTest {};

TEST_F(USBOpenCloseTest, OpensTheFirstInterfaceOfTheFirstConfiguration) {
    discover();
    ASSERT_TRUE(usbOpenDevice(*context));
    EXPECT_TRUE(device->claimed(0));
    const auto configured = device->events(Kind::setConfiguration);
    ASSERT_EQ(configured.size(), 1u);
    // Configuration 1 is set once during open.
    EXPECT_EQ(configured[0].value, 1);

    usbCloseDevice(*context);
    EXPECT_FALSE(device->claimed(0));
    EXPECT_EQ(device->openHandles(), 0);
}

TEST_F(USBOpenCloseTest, DeviceWithoutInterfaceFailsSilently) {
    // An empty configuration has no interface, so open fails without logging and leaves no handle
    // open.
    discover(UsbConfigDescriptor{});
    LogCapture log;
    EXPECT_FALSE(usbOpenDevice(*context));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(device->openHandles(), 0);
}

// The name becomes the test suffix; the step fails once with the status, and the line is the
// single log line expected.
struct FailedStep {
    const char* name;
    FakeUsbStep step;
    UsbStatus status;
    const char* line;
};

class USBFailedOpenTest : public USBLayerTest, public ::testing::WithParamInterface<FailedStep> {};

// A failed attempt leaves nothing open or claimed, and the next attempt works with
// the same context and the same mutex.
TEST_P(USBFailedOpenTest, UndoesItselfAndTheNextOpenWorks) {
    discover();
    // The mutex address is kept to show a failed open does not replace the context's mutex.
    std::mutex* const mutex = &context->mutex();
    device->failNext(GetParam().step, GetParam().status);
    {
        LogCapture log;
        EXPECT_FALSE(usbOpenDevice(*context));
        EXPECT_EQ(log.lines(), Lines{GetParam().line});
    }
    EXPECT_EQ(device->openHandles(), 0);
    EXPECT_FALSE(device->claimed(0));

    EXPECT_TRUE(usbOpenDevice(*context));
    EXPECT_TRUE(device->claimed(0));
    EXPECT_EQ(&context->mutex(), mutex);
    usbCloseDevice(*context);
}

// The name generator gives the two instances the suffixes Open and Claim.
INSTANTIATE_TEST_SUITE_P(Steps, USBFailedOpenTest,
                         ::testing::Values(FailedStep{"Open", FakeUsbStep::open, UsbStatus::error,
                                                      "Failed to open USB device (error)"},
                                           FailedStep{"Claim", FakeUsbStep::claimInterface,
                                                      UsbStatus::stall,
                                                      "Failed to open interface (stall)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A family open that fails after the device opened calls usbCloseDevice.
TEST_F(USBOpenCloseTest, CloseUndoesAFailedFamilyOpen) {
    discover();
    int frees = 0;
    ASSERT_TRUE(usbOpenDevice(*context));
    // The state is set after open, as a family open would do; usbCloseDevice must free it exactly
    // once and clear it.
    context->setFamilyState(std::make_unique<CountedState>(frees));
    usbCloseDevice(*context);
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(context->familyState<CountedState>(), nullptr);
    EXPECT_EQ(device->openHandles(), 0);

    EXPECT_TRUE(usbOpenDevice(*context));
    usbCloseDevice(*context);
}

TEST_F(USBOpenCloseTest, OpeningAnOpenDeviceClosesTheFirstHandle) {
    discover();
    ASSERT_TRUE(usbOpenDevice(*context));
    // The second open closes the first handle, so one handle stays open and interface 0 stays
    // claimed.
    ASSERT_TRUE(usbOpenDevice(*context));
    EXPECT_EQ(device->openHandles(), 1);
    EXPECT_TRUE(device->claimed(0));
}

TEST_F(USBOpenCloseTest, RemovalAfterCloseFreesTheFamilyStateOnce) {
    discover();
    int frees = 0;
    ASSERT_TRUE(usbOpenDevice(*context));
    context->setFamilyState(std::make_unique<CountedState>(frees));
    // Close already freed the state, so the removal and the last release must not free it again.
    usbCloseDevice(*context);
    device->unplug();
    environment.loop().runPending();
    EXPECT_TRUE(releaseContext());
    EXPECT_EQ(frees, 1);
}

// An open device that is unplugged is closed, and its state freed, when its last
// holder lets go.
TEST_F(USBOpenCloseTest, RemovalWhileOpenFreesEverythingWithTheLastHolder) {
    discover();
    int frees = 0;
    ASSERT_TRUE(usbOpenDevice(*context));
    context->setFamilyState(std::make_unique<CountedState>(frees));
    device->unplug();
    // After removal the driver has dropped its handle, but the test still holds one, so nothing is
    // freed yet and a new open fails.
    environment.loop().runPending();
    EXPECT_EQ(frees, 0);
    EXPECT_FALSE(usbOpenDevice(*context));

    // Dropping the last reference frees the state and closes the open handle.
    EXPECT_TRUE(releaseContext());
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(device->openHandles(), 0);
}

// Pipe n is the n-th endpoint of the alternate setting selected now.
TEST_F(USBOpenCloseTest, PipesFollowTheAlternateSetting) {
    // Setting 0 has endpoints 0x81 and 0x02 and setting 1 has 0x86, 0x04, 0x85 and 0x03, so pipes
    // 1..n follow that order.
    discover(FakeUsbDevice::bulkInterface({{0x81, 0x02}, {0x86, 0x04, 0x85, 0x03}}));
    ASSERT_TRUE(usbOpenDevice(*context));
    EXPECT_EQ(usbPipeCount(*context), 2);
    EXPECT_EQ(usbPipeEndpoint(*context, 1)->address, 0x81);

    EXPECT_EQ(usbSetAlternateInterface(*context, 1), UsbStatus::ok);
    EXPECT_EQ(device->altSetting(0), 1);
    EXPECT_EQ(usbPipeCount(*context), 4);
    const uint8_t command[] = {1, 2, 3};
    // In setting 1, pipe 2 is 0x04 and pipe 3 is 0x85.
    EXPECT_TRUE(usbWritePipe(*context, 2, command, 1000).ok());
    device->queueIn(0x85, {9, 9});
    uint8_t reply[2] = {};
    EXPECT_EQ(usbReadPipe(*context, 3, reply, 1000).length, 2u);
    const auto writes = device->events(Kind::bulkWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].endpoint, 0x04);
    EXPECT_EQ(writes[0].data, (std::vector<uint8_t>{1, 2, 3}));

    // Pipes that do not exist or go the other way, and settings the interface lacks.
    EXPECT_EQ(usbReadPipe(*context, 2, reply, 1000).status, UsbStatus::error);
    EXPECT_EQ(usbReadPipe(*context, 5, reply, 1000).status, UsbStatus::error);
    EXPECT_EQ(usbWritePipe(*context, 0, command, 1000).status, UsbStatus::error);
    EXPECT_EQ(usbSetAlternateInterface(*context, 7), UsbStatus::error);
    // The refused setting 7 leaves setting 1 and its four pipes in place.
    EXPECT_EQ(usbPipeCount(*context), 4);

    LogCapture log;
    usbLogPipes(*context);
    // Pipe 0 is the default pipe at address 0000 with packet size 64, followed by the setting's
    // endpoints in four hex digits.
    EXPECT_EQ(log.lines(),
              (Lines{"Pipe 0 address 0000 packet size 64", "Pipe 1 address 0086 packet size 512",
                     "Pipe 2 address 0004 packet size 512", "Pipe 3 address 0085 packet size 512",
                     "Pipe 4 address 0003 packet size 512"}));
    usbCloseDevice(*context);
    // Closing drops every pipe, so writes fail afterwards.
    EXPECT_EQ(usbPipeCount(*context), 0);
    EXPECT_EQ(usbWritePipe(*context, 2, command, 1000).status, UsbStatus::error);
}

// A stall leaves the endpoint halted until the host clears the halt: every
// transfer on a pipe clears it on the stalled endpoint, once, before it reports the
// stall, so that the next transfer goes through. Other failures leave the pipe as
// it is; a caller may still clear it itself.
TEST_F(USBOpenCloseTest, AStalledTransferClearsTheHaltOfItsPipe) {
    discover();
    ASSERT_TRUE(usbOpenDevice(*context));
    uint8_t reply[4];
    const uint8_t command[] = {1, 2};
    const struct {
        const char* what;
        uint8_t endpoint;
        std::function<UsbTransfer()> transfer;
    } cases[] = {
        {"read", kIn, [&] { return usbReadPipe(*context, 1, reply, 1000); }},
        {"read in pieces", kIn, [&] { return usbReadPipeFully(*context, 1, reply, 2, 1000); }},
        {"write", kOut, [&] { return usbWritePipe(*context, 2, command, 1000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device->clearEvents();
        // One stall is queued, and exactly one clearHalt must follow on that same endpoint.
        device->queueFault(c.endpoint, FakeUsbFault::stall());
        EXPECT_EQ(c.transfer().status, UsbStatus::stall);
        const auto cleared = device->events(Kind::clearHalt);
        ASSERT_EQ(cleared.size(), 1u);
        EXPECT_EQ(cleared[0].endpoint, c.endpoint);
        // The IN retry needs queued data; the write retry needs none.
        if (c.endpoint == kIn) {
            device->queueIn(kIn, {1, 2, 3, 4});
        }
        const UsbTransfer next = c.transfer();
        EXPECT_TRUE(next.ok()) << usbStatusText(next.status);
        // A read returns the 4 queued bytes and a write sends the 2 command bytes.
        EXPECT_EQ(next.length, c.endpoint == kIn ? 4u : 2u);
    }

    device->clearEvents();
    // A timeout leaves the halt alone; the explicit usbClearPipeStall on pipe 1 clears kIn.
    device->queueFault(kIn, FakeUsbFault::timeout());
    EXPECT_EQ(usbReadPipe(*context, 1, reply, 1000).status, UsbStatus::timeout);
    EXPECT_TRUE(device->events(Kind::clearHalt).empty());
    EXPECT_EQ(usbClearPipeStall(*context, 1), UsbStatus::ok);
    const auto cleared = device->events(Kind::clearHalt);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].endpoint, kIn);
}

TEST_F(USBOpenCloseTest, ControlRequestsGoToTheDefaultPipe) {
    discover();
    ASSERT_TRUE(usbOpenDevice(*context));
    const uint8_t payload[] = {0x01};
    // The fields are request type, request, value and index; 0x40 has bit 7 clear, which means
    // host to device.
    EXPECT_TRUE(usbControlWrite(*context, {0x40, 0xA0, 0xE600, 0}, payload, 3000).ok());
    // Endpoint 0 is the default pipe, so the queued bytes answer the control read.
    device->queueIn(0, {0x12, 0x34});
    uint8_t reply[2] = {};
    EXPECT_EQ(usbControlRead(*context, {0xC0, 14, 0, 0}, reply, 3000).length, 2u);
    EXPECT_EQ(reply[1], 0x34);
    // The direction of the request type must match the call.
    EXPECT_EQ(usbControlRead(*context, {0x40, 14, 0, 0}, reply, 3000).status, UsbStatus::error);
    // Only the accepted write is recorded; the refused read sent nothing.
    const auto writes = device->events(Kind::controlWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].setup.value, 0xE600);
    EXPECT_EQ(writes[0].data, std::vector<uint8_t>{0x01});
}

}  // namespace
