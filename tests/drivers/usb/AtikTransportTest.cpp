/*
 * Checks the Atik bulk transport against fake FX2 controllers. It covers the 16-byte transfer
 * header and the two set-up patterns, transfers with and without replies, I2C and EEPROM access,
 * long receives split over several reads, the sequence counter, firmware download and guide-pulse
 * timing. The fixture builds two fake controllers on one fake USB environment, starts discovery
 * over a two-entry product table and opens both, so every fixture test starts with two ready
 * devices. OpenFX2 then filters the events a fake device recorded by kind and endpoint, so each
 * test compares what the fake saw with what the transport functions were asked to do.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "drivers/usb/AtikTransport.h"
#include "drivers/usb/USBOpenClose.h"
#include "drivers/usb/USBPipes.h"
#include "support/Log.h"
#include "tests/drivers/usb/AtikFixture.h"
#include "tests/drivers/usb/USBLayerFixture.h"

using namespace std::chrono_literals;

namespace {

using Kind = FakeUsbEvent::Kind;

// The one vendor id shared by both fake controllers and by both entries of kTable.
constexpr uint16_t kAtikVendor = 0x20e7;
constexpr uint16_t kFirstProduct = 0xdf2c;
constexpr uint16_t kSecondProduct = 0xdf2d;

// The controller, found, opened at alternate setting 1 and running firmware.
struct OpenFX2 {
    // Starts the firmware while the fixture's members are being built, before the fixture body
    // runs discovery.
    OpenFX2(FakeUsbEnvironment& fake, uint16_t product) : fx2(fake, kAtikVendor, product) {
        fx2.runFirmware();
    }

    // Keeps the handle discovery reported, then opens it and selects kAtikAlternateSetting; false
    // if either step fails, with the handle kept anyway.
    bool open(const USBDeviceHandle& found) {
        context = found;
        return usbOpenDevice(*context) &&
               usbSetAlternateInterface(*context, kAtikAlternateSetting) == UsbStatus::ok;
    }

    // Collects, in recorded order, the events of one kind on one endpoint; the tests count them
    // and check their requested and moved byte counts.
    std::vector<FakeUsbEvent> transfers(Kind kind, uint8_t endpoint) const {
        std::vector<FakeUsbEvent> matching;
        for (FakeUsbEvent& event : fx2.device().events(kind)) {
            if (event.endpoint == endpoint) {
                matching.push_back(std::move(event));
            }
        }
        return matching;
    }
    std::vector<FakeUsbEvent> reads(uint8_t endpoint) const {
        return transfers(Kind::bulkRead, endpoint);
    }
    std::vector<FakeUsbEvent> writes(uint8_t endpoint) const {
        return transfers(Kind::bulkWrite, endpoint);
    }

    FakeAtikFX2 fx2;
    USBDeviceHandle context;
};

class AtikTransportTest : public ::testing::Test {
  protected:
    // Two products under one vendor; the constructor takes discovery's contexts 0 and 1 as the
    // first and the second fake.
    static inline const USBDeviceEntry kTable[] = {{kAtikVendor, kFirstProduct, "First"},
                                                   {kAtikVendor, kSecondProduct, "Second"}};

    // Runs after every member below is built, so both fake controllers exist when discovery
    // starts; the advancing clock is installed first so anything timed from here on reads it.
    AtikTransportTest() {
        setCurrentClock(clock);
        discovery = usbStartDiscovery(driver, kTable);
        EXPECT_TRUE(first.open(driver.contexts.at(0)));
        EXPECT_TRUE(second.open(driver.contexts.at(1)));
        first.fx2.device().setRecordedDataLimit(64);
    }

    // Tests drive the first device unless they name the second.
    USBDeviceContext& context() { return *first.context; }

    TestEnvironment environment;
    std::shared_ptr<AdvancingClock> clock = std::make_shared<AdvancingClock>();
    // Declared before first and second, which take it in their constructors: members are built in
    // declaration order, so moving it below them would hand them an unbuilt environment.
    FakeUsbEnvironment fake;
    OpenFX2 first{fake, kFirstProduct};
    OpenFX2 second{fake, kSecondProduct};
    RecordingDriver driver;
    // Held for the whole test so discovery keeps running; as the last member it is destroyed
    // first, before the devices it reported.
    std::unique_ptr<USBDiscovery> discovery;
};

}  // namespace

TEST(AtikTransportBlocks, HeaderAndPatterns) {
    // Byte 0 is the request code (9 for receive, as the announce in the receive test also shows),
    // byte 1 the second argument, byte 2 0xFF or 0x00 from the flag, byte 3 the fourth argument;
    // the two 16-bit values follow low byte first (0x3456 as 0x56, 0x34), then the two 32-bit
    // values, also low byte first, so 5 fills bytes 8 to 11 and 0x01020304 bytes 12 to 15.
    const AtikHeader header =
        atikTransferHeader(AtikRequest::receive, 0x7F, true, 0x12, 0x3456, 0x789A, 5, 0x01020304);
    const AtikHeader expected = {9, 0x7F, 0xFF, 0x12, 0x56, 0x34, 0x9A, 0x78,
                                 5, 0,    0,    0,    0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(header, expected);
    EXPECT_EQ(atikTransferHeader(AtikRequest::step, 0, false, 0, 0, 0, 0, 0)[2], 0x00);

    // Pattern P is its two arguments followed by four 0xFF, 0 pairs, 10 bytes in all; pattern Q
    // starts the same way and adds six zeros, 16 bytes in all.
    const std::array<uint8_t, 10> p = {0x0F, 0xE0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};
    EXPECT_EQ(atikPatternP(0x0F, 0xE0), p);
    const std::array<uint8_t, 16> q = {0x1F, 0xC0, 0xFF, 0, 0xFF, 0, 0xFF, 0,
                                       0xFF, 0,    0,    0, 0,    0, 0,    0};
    EXPECT_EQ(atikPatternQ(0x1F, 0xC0), q);
}

TEST_F(AtikTransportTest, TransfersWriteTheHeaderAndReadReplyLengthPlusFour) {
    // The hook answers each transfer with replyLength bytes counting up from 1, so the bytes the
    // caller keeps show which part of the read reached it.
    first.fx2.setTransferHook([](const FakeAtikTransfer& transfer) {
        std::vector<uint8_t> reply(transfer.replyLength);
        std::iota(reply.begin(), reply.end(), 1);
        return reply;
    });
    // No data, no reply: the header alone, nothing read.
    ASSERT_TRUE(atikTransfer(context(), AtikRequest::step, false, 0, 0, 0, {}, {}));
    ASSERT_EQ(first.writes(FakeAtikFX2::kTransferEndpoint).size(), 1u);
    EXPECT_EQ(first.writes(FakeAtikFX2::kTransferEndpoint)[0].moved, 16u);
    EXPECT_TRUE(first.reads(FakeAtikFX2::kReplyEndpoint).empty());

    // A 5-byte reply: 9 bytes read, bytes 1 to 5 kept.
    uint8_t reply[5] = {};
    ASSERT_TRUE(atikTransfer(context(), AtikRequest::status, false, 0, 0, 0, {}, reply));
    ASSERT_EQ(first.reads(FakeAtikFX2::kReplyEndpoint).size(), 1u);
    EXPECT_EQ(first.reads(FakeAtikFX2::kReplyEndpoint)[0].requested, 9u);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    // An I2C write of 3 bytes to 0x40: the write address and the bytes, 4 bytes back.
    first.fx2.device().clearEvents();
    const uint8_t bytes[] = {7, 8, 9};
    ASSERT_TRUE(atikI2CWrite(context(), 0x40, bytes));
    const FakeAtikTransfer i2c = first.fx2.transfers().back();
    EXPECT_EQ(i2c.request, 4);
    EXPECT_TRUE(i2c.replyFlag);
    EXPECT_EQ(i2c.index16, 1);
    EXPECT_EQ(i2c.replyLength, 0u);
    // 0x80 is the address 0x40 shifted left by one, sent ahead of the three data bytes; with no
    // reply bytes wanted, the transfer still reads 0 plus four bytes, as the 5-byte reply above
    // read 5 plus four.
    EXPECT_EQ(i2c.data, (std::vector<uint8_t>{0x80, 7, 8, 9}));
    ASSERT_EQ(first.reads(FakeAtikFX2::kReplyEndpoint).size(), 1u);
    EXPECT_EQ(first.reads(FakeAtikFX2::kReplyEndpoint)[0].requested, 4u);

    // Configuration blocks go whole.
    for (const bool longBlock : {true, false}) {
        ASSERT_TRUE(atikSendBlock(context(), fakeAtikBlock(longBlock)));
        EXPECT_EQ(first.fx2.transfers().back().request, 8);
        EXPECT_EQ(first.fx2.transfers().back().dataLength, longBlock ? 172u : 152u);
    }
}

TEST_F(AtikTransportTest, ReceiveAnnouncesTheLengthAndKeepsTheExtraByteOutOfTheBuffer) {
    // 2,000,000 is 30 * 65536 + 33920, the value16 and index16 of the announce below: the length
    // goes out as its high and low 16-bit halves.
    constexpr size_t kLength = 2'000'000;
    std::vector<uint8_t> sent(kLength);
    for (size_t i = 0; i < sent.size(); ++i) {
        // Bytes depend on their position, so data placed at the wrong offset does not compare
        // equal.
        sent[i] = static_cast<uint8_t>(i * 13 + (i >> 16));
    }
    first.fx2.sendData(sent);
    // One byte more than the caller's buffer, which must stay as it was.
    std::vector<uint8_t> buffer(kLength + 1, 0x5C);
    ASSERT_TRUE(atikReceive(context(), std::span(buffer).first(kLength)));
    const FakeAtikTransfer announce = first.fx2.transfers().back();
    EXPECT_EQ(announce.request, 9);
    EXPECT_EQ(announce.value16, 30);
    EXPECT_EQ(announce.index16, 33920);
    EXPECT_FALSE(announce.replyFlag);
    const auto reads = first.reads(FakeAtikFX2::kDataEndpoint);
    // Two reads: the first asks for 1 << 20 (1,048,576) bytes, the second brings the rest, and
    // together they move the 2,000,000 data bytes plus the one extra byte the controller sends
    // behind them.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].requested, size_t{1} << 20);
    EXPECT_EQ(reads[0].moved + reads[1].moved, kLength + 1);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), buffer.begin()));
    EXPECT_EQ(buffer.back(), 0x5C);

    // A short receive small enough to come in one piece.
    const uint8_t two[] = {0x49, 0x00};
    // Two bytes arrive in a single read, with no splitting.
    first.fx2.sendData(two);
    uint8_t reply[2] = {};
    ASSERT_TRUE(atikReceive(context(), reply));
    EXPECT_EQ(reply[0], 0x49);
}

TEST_F(AtikTransportTest, ReceivesThatComeShortFail) {
    LogCapture log;
    // Each case leaves the receive short of its 8-byte buffer: only 3 bytes sent, or a zero-length
    // packet or a stall queued on the data endpoint ahead of 8 bytes.
    const struct {
        const char* what;
        std::vector<uint8_t> data;
        std::optional<FakeUsbFault> fault;
    } cases[] = {
        {"less data than announced", {1, 2, 3}, std::nullopt},
        {"empty packet", std::vector<uint8_t>(8, 1), FakeUsbFault::zeroLength()},
        {"stall", std::vector<uint8_t>(8, 1), FakeUsbFault::stall()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault) {
            first.fx2.device().queueFault(FakeAtikFX2::kDataEndpoint, *c.fault);
        }
        first.fx2.sendData(c.data);
        std::vector<uint8_t> buffer(8);
        EXPECT_FALSE(atikReceive(context(), buffer));
        // Drop what is left for the next case.
        uint8_t rest[16];
        usbReadPipe(context(), kAtikDataPipe, rest, 0);
    }
    EXPECT_TRUE(log.contains("Failed bulk read request"));
}

// The controller may hand a receive over in reads shorter than asked for; the
// receive goes on from where each stopped, until a read brings nothing. The byte
// the controller sends behind the data never reaches the buffer, whose exact size
// lets the address sanitizer see a write past it.
TEST_F(AtikTransportTest, ReceivesGoOnFromWhereAShortReadStopped) {
    const std::vector<uint8_t> sent = {11, 12, 13, 14, 15, 16, 17, 18};
    // Each readLimits entry caps one successive read of the data endpoint; an empty list leaves
    // every read uncapped.
    struct Case {
        const char* what;
        std::vector<size_t> readLimits;
        size_t dataSent;
        bool received;
        size_t reads;    // of pipe 6
        size_t arrived;  // bytes in place afterwards
    };
    // For {7, 1} the first read brings 7 of the 8 bytes, the second the last one and the third the
    // extra byte, 3 reads in all; for {4, 0} the second read brings nothing after 4 bytes, so the
    // receive fails with those 4 in place.
    const Case cases[] = {
        {"one read", {}, 8, true, 1, 8},
        {"stops after 3 bytes", {3}, 8, true, 2, 8},
        {"stops before the extra byte", {8}, 8, true, 2, 8},
        {"stops one byte short of the data", {7, 1}, 8, true, 3, 8},
        {"one byte a read", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 8, true, 9, 8},
        {"stops after 4 bytes, then brings nothing", {4, 0}, 8, false, 2, 4},
        {"brings nothing at first", {0}, 8, false, 1, 0},
        {"less data than announced", {}, 5, false, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        first.fx2.limitDataReads(c.readLimits);
        first.fx2.sendData(std::span(sent).first(c.dataSent));
        // Cleared after the case is set up, so the read count covers the receive alone.
        first.fx2.device().clearEvents();
        std::vector<uint8_t> buffer(8, 0);
        EXPECT_EQ(atikReceive(context(), buffer), c.received);
        EXPECT_EQ(first.reads(FakeAtikFX2::kDataEndpoint).size(), c.reads);
        // Whatever arrived is in place, also when the receive failed.
        EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(c.arrived),
                               buffer.begin()));
        // Drop what is left for the next case.
        first.fx2.limitDataReads({});
        uint8_t rest[16];
        // The caps are removed first, so a leftover cap of 0 cannot stop the draining early; reads
        // repeat until one brings nothing.
        while (usbReadPipe(context(), kAtikDataPipe, rest, 0).length > 0) {
        }
    }

    // Receiving in pieces of 3 bytes, the same.
    for (const std::vector<size_t>& limits : {std::vector<size_t>{}, std::vector<size_t>{2, 2}}) {
        // Uncapped reads, then two 2-byte caps; atikReceivePieces gets the total of 8 and a 3-byte
        // piece buffer, and the pieces handed to the callback, appended in order, must rebuild
        // exactly the bytes sent.
        first.fx2.limitDataReads(limits);
        first.fx2.sendData(sent);
        uint8_t piece[3];
        std::vector<uint8_t> consumed;
        EXPECT_TRUE(
            atikReceivePieces(context(), sent.size(), piece, [&](std::span<const uint8_t> bytes) {
                consumed.insert(consumed.end(), bytes.begin(), bytes.end());
            }));
        EXPECT_EQ(consumed, sent);
    }
}

TEST_F(AtikTransportTest, EverySequenceNumberFollowsTheLastAcrossDevices) {
    std::vector<int> numbers;
    for (int i = 0; i < 300; ++i) {
        // Every third transfer goes to the second device; 300 transfers pass 256, so the wrap from
        // 255 to 0 is checked too, and each number must follow the last whichever device sent it.
        OpenFX2& rig = i % 3 == 0 ? second : first;
        ASSERT_TRUE(atikTransfer(*rig.context, AtikRequest::step, false, 0, 0, 0, {}, {}));
        numbers.push_back(rig.fx2.transfers().back().sequence);
    }
    for (size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], (numbers[i - 1] + 1) % 256) << i;
    }
}

TEST_F(AtikTransportTest, EepromReadAddressesTheChipThenReadsIt) {
    std::vector<uint8_t> eeprom(0x200);
    std::iota(eeprom.begin(), eeprom.end(), 0);
    // A counting image with 0x108 and 0x109 overwritten, so the two bytes read can only come from
    // that address.
    eeprom[0x108] = 0xAB;
    eeprom[0x109] = 0xCD;
    first.fx2.setEeprom(eeprom);
    uint8_t read[2] = {};
    ASSERT_TRUE(atikReadEeprom(context(), 0x108, read));
    EXPECT_EQ(read[0], 0xAB);
    EXPECT_EQ(read[1], 0xCD);
    // Both are request 4 transfers like the I2C write: first 0xA2 with the address 0x0108 high
    // byte first, then 0xA3 (0xA2 with its low bit set) asking for 2 reply bytes.
    const auto transfers = first.fx2.transfers(4);
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].data, (std::vector<uint8_t>{0xA2, 0x01, 0x08}));
    EXPECT_EQ(transfers[1].data, (std::vector<uint8_t>{0xA3}));
    EXPECT_EQ(transfers[1].replyLength, 2u);
}

TEST_F(AtikTransportTest, InterfaceSetUpSendsTheTwoPatterns) {
    ASSERT_TRUE(atikInitInterface(context()));
    const auto transfers = first.fx2.transfers();
    // Pattern Q's 16 bytes, starting 0x1F, go out as request 1, then pattern P's 10 bytes, with
    // 0xE0 second, as request 2, the same patterns built in the header test.
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].request, 1);
    EXPECT_EQ(transfers[0].data.size(), 16u);
    EXPECT_EQ(transfers[0].data[0], 0x1F);
    EXPECT_EQ(transfers[1].request, 2);
    EXPECT_EQ(transfers[1].data.size(), 10u);
    EXPECT_EQ(transfers[1].data[1], 0xE0);
}

TEST_F(AtikTransportTest, FailuresOfTheBulkFunctionsAreLoggedAndReported) {
    LogCapture log;
    // A stall queued on the transfer endpoint fails the header write itself.
    first.fx2.device().queueFault(FakeAtikFX2::kTransferEndpoint, FakeUsbFault::stall());
    EXPECT_FALSE(atikTransfer(context(), AtikRequest::step, false, 0, 0, 0, {}, {}));
    EXPECT_TRUE(log.contains("Failed bulk write request (stall)"));
    // The reply that never comes.
    first.fx2.device().queueFault(FakeAtikFX2::kReplyEndpoint, FakeUsbFault::timeout());
    // A time-out on the reply endpoint fails a transfer whose flag asks for a reply.
    EXPECT_FALSE(atikTransfer(context(), AtikRequest::complete, true, 0, 0, 0, {}, {}));
    EXPECT_TRUE(log.contains("Failed bulk read request (time-out)"));

    usbCloseDevice(context());
    // Clearing the log leaves only the lines the closed device causes.
    log.clear();
    EXPECT_FALSE(atikTransfer(context(), AtikRequest::step, false, 0, 0, 0, {}, {}));
    uint8_t byte;
    EXPECT_FALSE(atikBulkRead(context(), kAtikReplyPipe, std::span(&byte, 1)));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"NULL interface", "NULL interface"}));
    // A read of no bytes returns true even on the closed device.
    EXPECT_TRUE(atikBulkRead(context(), kAtikReplyPipe, {}));
}

TEST_F(AtikTransportTest, FirmwareGoesInWhileTheProcessorIsHeld) {
    // Two records, at 0x0000 and 0x1A90; the writes expected are a 1 to 0xE600, each record at its
    // own address, then a 0 to 0xE600, four in all.
    const std::vector<AtikFirmwareRecord> firmware = {{0x0000, {1, 2, 3}}, {0x1A90, {4, 5}}};
    ASSERT_TRUE(atikLoadFirmware(context(), firmware));
    const auto writes = first.fx2.firmwareWrites();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].address, 0xE600);
    EXPECT_EQ(writes[0].data, std::vector<uint8_t>{1});
    EXPECT_EQ(writes[1].address, 0x0000);
    EXPECT_EQ(writes[1].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(writes[2].address, 0x1A90);
    EXPECT_EQ(writes[3].address, 0xE600);
    EXPECT_EQ(writes[3].data, std::vector<uint8_t>{0});
    // As many control writes as firmware writes; the second, carrying the first record, is a
    // vendor host-to-device request 0xA0 with index 0 and a 3000 ms time-out.
    const auto controls = first.fx2.device().events(Kind::controlWrite);
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(controls[1].setup.requestType, 0x40);
    EXPECT_EQ(controls[1].setup.request, 0xA0);
    EXPECT_EQ(controls[1].setup.index, 0);
    EXPECT_EQ(controls[1].timeoutMs, 3000u);
}

TEST_F(AtikTransportTest, EveryFailedFirmwareStepFailsTheDownload) {
    const std::vector<AtikFirmwareRecord> firmware = {{0x0000, {1, 2, 3}}, {0x0010, {4}}};
    // Each case fails one write: A the hold (data {1}), B the second record at 0x0010, C the
    // release (0 to 0xE600); every download then returns false and logs its own letter.
    const struct {
        const char* line;
        FakeAtikFX2::FirmwareFault fault;
    } cases[] = {
        {"Failed to send control request A (stall)",
         [](const FakeAtikFirmwareWrite& write) { return write.data == std::vector<uint8_t>{1}; }},
        {"Failed to send control request B (stall)",
         [](const FakeAtikFirmwareWrite& write) { return write.address == 0x0010; }},
        {"Failed to send control request C (stall)",
         [](const FakeAtikFirmwareWrite& write) {
             return write.address == 0xE600 && write.data == std::vector<uint8_t>{0};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        first.fx2.setFirmwareFault(c.fault);
        EXPECT_FALSE(atikLoadFirmware(context(), firmware));
        EXPECT_TRUE(log.contains(c.line));
    }
}

TEST(AtikGuideTiming, ShorterAxisEndsFirst) {
    auto clock = std::make_shared<AdvancingClock>();
    setCurrentClock(clock);
    struct Step {
        int relays;  // -1 for the release
        std::chrono::microseconds at;
        bool operator==(const Step&) const = default;
    };
    const auto now = [&] {
        // Times are compared in whole microseconds, truncated by duration_cast.
        return std::chrono::duration_cast<std::chrono::microseconds>(
            clock->now().time_since_epoch());
    };
    // From the cases: positive ra sets 8, negative ra 4, positive dec 1, negative dec 2. Both axes
    // start together, the shorter drops out when it ends and the release comes when the longer
    // ends; 0.3, 0.1 gives 9 (8 | 1) at 0, 8 at 100 ms and the release at 300 ms, while equal
    // times (0.2, -0.2) go straight from 10 to the release.
    const struct {
        double ra;
        double dec;
        std::vector<Step> steps;  // times from the first step
    } cases[] = {
        {0.3, 0.1, {{9, 0us}, {8, 100000us}, {-1, 300000us}}},
        {-0.1, -0.25, {{6, 0us}, {2, 100000us}, {-1, 250000us}}},
        {0.2, -0.2, {{10, 0us}, {-1, 200000us}}},
        {-0.05, 0, {{4, 0us}, {-1, 50000us}}},
        {0, 0.0000015, {{1, 0us}, {-1, 1us}}},
        {0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ra << " " << c.dec);
        std::vector<Step> steps;
        const auto start = now();
        atikTimeGuidePulse(
            c.ra, c.dec,
            [&](uint8_t relays) {
                steps.push_back({relays, now() - start});
                return true;
            },
            [&] {
                steps.push_back({-1, now() - start});
            });
        EXPECT_EQ(steps, c.steps);
    }
    // When the relays cannot be set they are released at once.
    std::vector<int> calls;
    // A setter returning false ends the pulse after the first code: 9, then the release, with no
    // wait for either axis.
    atikTimeGuidePulse(
        1.0, 0.5,
        [&](uint8_t relays) {
            calls.push_back(relays);
            return false;
        },
        [&] { calls.push_back(-1); });
    EXPECT_EQ(calls, (std::vector<int>{9, -1}));
    // Clears the clock installed at the start so it does not carry into later tests.
    setCurrentClock(nullptr);
}
