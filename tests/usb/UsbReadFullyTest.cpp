/*
 * Drives usbReadFully against a FakeUsbDevice whose bulk IN endpoint answers from a script of byte
 * blocks and faults. Each case checks the status, the length read, the bytes in the buffer and the
 * size each bulk read asked for. Together the cases pin down how the call works: it splits the
 * wanted length into reads no larger than the piece limit, advances by what each read returned,
 * and stops at the first fault or empty read.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <optional>

#include "tests/usbfake/FakeUsbDevice.h"
#include "usb/UsbDevice.h"

namespace {

constexpr uint8_t kIn = 0x81;

// A queued answer: a block of n bytes, or a fault.
struct Step {
    // Implicit constructors let one brace list in a case's script mix plain sizes and faults.
    Step(size_t size) : size(size) {}
    Step(FakeUsbFault fault) : fault(fault) {}
    size_t size = 0;
    std::optional<FakeUsbFault> fault;
};

struct ReadCase {
    const char* name;
    std::vector<Step> script;
    // wanted is the buffer's size and so the total asked for; piece caps what any single read may
    // ask.
    size_t wanted;
    size_t piece;
    UsbStatus status;
    size_t length;
    std::vector<size_t> requests;  // what each read asked for
};

class UsbReadFully : public ::testing::TestWithParam<ReadCase> {};

TEST_P(UsbReadFully, AdvancesByWhatArrivedAndStopsAtTheFirstFailure) {
    const ReadCase& c = GetParam();
    auto device =
        std::make_shared<FakeUsbDevice>(0x1234, 0x5678, FakeUsbDevice::bulkInterface({{kIn}}));
    // The bytes count up across blocks, so the buffer shows where each block landed.
    uint8_t next = 0;
    for (const Step& step : c.script) {
        if (!step.fault) {
            std::vector<uint8_t> block(step.size);
            for (uint8_t& byte : block) {
                byte = next++;
            }
            device->queueIn(kIn, std::move(block));
        } else {
            device->queueFault(kIn, *step.fault);
        }
    }
    auto handle = device->open().handle;
    ASSERT_TRUE(handle);
    ASSERT_EQ(handle->claimInterface(0), UsbStatus::ok);

    // 0xEE marks bytes no block wrote; only the first length bytes are compared, so the tail may
    // keep it.
    std::vector<uint8_t> buffer(c.wanted, 0xEE);
    const UsbTransfer read = usbReadFully(*handle, kIn, buffer, c.piece, 1000);

    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.length, c.length);
    std::vector<uint8_t> expected(c.length);
    // Counting from 0 matches the fill above, so the compared prefix must hold exactly the
    // delivered bytes, in order.
    std::iota(expected.begin(), expected.end(), uint8_t{0});
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.length), expected);
    std::vector<size_t> requests;
    for (const FakeUsbEvent& event : device->events(FakeUsbEvent::Kind::bulkRead)) {
        requests.push_back(event.requested);
    }
    // Example, ShortTransfersAdvance: the first read asks 100 and gets 30, so the next asks the
    // remaining 70.
    EXPECT_EQ(requests, c.requests);
}

const FakeUsbFault kZeroLength = FakeUsbFault::zeroLength();

// In EmptyTransferIsATimeout the second read asks 70 and gets nothing. That reads as timeout, with
// the 30 bytes already counted kept in length. A fault after part of the data likewise keeps the
// part, and NothingWanted issues no read at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbReadFully,
    ::testing::Values(
        ReadCase{"OnePiece", {100}, 100, 1 << 20, UsbStatus::ok, 100, {100}},
        ReadCase{"PiecesOfTheLimit", {40, 40, 20}, 100, 40, UsbStatus::ok, 100, {40, 40, 20}},
        ReadCase{"ShortTransfersAdvance", {30, 70}, 100, 1 << 20, UsbStatus::ok, 100, {100, 70}},
        ReadCase{"EmptyTransferIsATimeout",
                 {30, kZeroLength},
                 100,
                 1 << 20,
                 UsbStatus::timeout,
                 30,
                 {100, 70}},
        ReadCase{"Stall", {FakeUsbFault::stall()}, 10, 1 << 20, UsbStatus::stall, 0, {10}},
        ReadCase{"TimeoutAfterPart",
                 {50, FakeUsbFault::timeout()},
                 100,
                 1 << 20,
                 UsbStatus::timeout,
                 50,
                 {100, 50}},
        ReadCase{"UnplugAfterPart",
                 {50, FakeUsbFault::unplug()},
                 100,
                 1 << 20,
                 UsbStatus::gone,
                 50,
                 {100, 50}},
        ReadCase{"NothingWanted", {}, 0, 1 << 20, UsbStatus::ok, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
