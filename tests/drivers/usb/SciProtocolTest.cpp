/*
 * Drives the SCI camera protocol against the fake Atik FX2 camera held by SciRig. The tests cover
 * opening: firmware load, alternate setting, port writes, the two-step handshake, the 128-byte
 * description, readiness polls and the cooler and status queries. They also cover the readout
 * block encoding, exposure start, abort and ping, failed readouts and guide pulses. Transfers are
 * compared as describedTransfers strings. Command packets are compared by the number and payload
 * the fake decodes from them. The handshake counter is shared between rigs, so expectations are
 * taken relative to its value before the test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "drivers/usb/AtikTransport.h"
#include "drivers/usb/SciProtocol.h"
#include "support/Log.h"
#include "support/StringFormat.h"
#include "tests/drivers/usb/AtikFixture.h"

using namespace std::chrono_literals;

namespace {

// A command packet of this payload and reply length, as a described transfer.
std::string command(size_t payload, size_t reply = 0) {
    // "CMD" plus the number take 4 bytes; a handshake with 2 payload and 2 reply bytes gives "6 2
    // 3 1 8 8".
    const size_t length = 4 + payload + reply;
    return stringPrintf("6 2 3 1 %zu %zu", length, length);
}

// Throws through at() if the field runs past the payload.
uint16_t bigEndian(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>((bytes.at(at) << 8) | bytes.at(at + 1));
}

// Only the strings and capabilities change; every other field keeps the fake's default.
FakeSciSensor withStrings(std::string name, std::string serial, uint16_t capabilities) {
    FakeSciSensor sensor;
    sensor.name = std::move(name);
    sensor.serial = std::move(serial);
    sensor.capabilities = capabilities;
    return sensor;
}

}  // namespace

TEST_F(AtikProtocolTest, SciOpenRunsTheSequenceStepByStep) {
    // Read before the rig opens, because opening moves the shared counter on.
    const uint8_t counter = sciHandshakeCounter();
    SciRig rig;
    ASSERT_TRUE(sciOpen(*rig.context, rig.target));
    const auto writes = rig.camera.fx2().firmwareWrites();
    // Opening writes firmware 42 times, ending with the write to 0xE600, and then selects
    // alternate setting 1.
    ASSERT_EQ(writes.size(), 42u);
    EXPECT_EQ(writes.back().address, 0xE600);
    EXPECT_EQ(rig.camera.device().altSetting(0), 1);

    // The first three transfers come before the port writes, which sit at indexes 3 to 14.
    std::vector<std::string> expected = {"12 1 5000 0 0 0", "8 0 0 0 172 0 r", "8 0 0 0 152 0 r"};
    for (int line = 0; line < 8; ++line) {
        expected.push_back("2 0 0 0 10 0");
    }
    for (const char* line : {"1 0 0 0 16 0", "2 0 0 0 10 0", "2 0 0 0 10 0", "1 0 0 0 16 0"}) {
        expected.push_back(line);
    }
    // The handshake packets are 8 bytes each: "CMD", the number, a 2-byte payload and 2 bytes of
    // reply room.
    const std::string handshake = command(2, 2);
    // In order there are two handshakes of commands 253 and 80 around a timed step. Then come the
    // 128-byte description (command 1) and the readiness command (44), three one-byte readiness
    // polls, and the 2-byte and 6-byte reply commands (54, 52). Two closing steps end the
    // sequence.
    for (const std::string& line :
         {handshake, handshake, std::string("12 0 2000 0 0 0"), handshake, handshake,
          command(0, 128), command(0), std::string("6 2 3 1 1 1"), std::string("6 2 3 1 1 1"),
          std::string("6 2 3 1 1 1"), command(0, 2), command(0, 6), std::string("12 1 200 0 0 0"),
          std::string("12 0 2000 0 0 0")}) {
        expected.push_back(line);
    }
    const auto transfers = rig.camera.fx2().transfers();
    EXPECT_EQ(describedTransfers(transfers), expected);
    EXPECT_EQ(rig.camera.commandNumbers(), (std::vector<int>{253, 80, 253, 80, 1, 44, 54, 52}));
    EXPECT_EQ(rig.camera.malformedCommands(), 0);

    // The port lines, the interface set-up, the last line and the low pattern.
    const uint8_t firstBytes[][2] = {{0xFE, 0x01}, {0xFD, 0x02}, {0xFB, 0x04}, {0xF7, 0x00},
                                     {0xEF, 0x00}, {0xDF, 0x20}, {0xBF, 0x40}, {0x7F, 0x80},
                                     {0x1F, 0xC0}, {0x0F, 0xE0}, {0xFE, 0x01}, {0xFE, 0x00}};
    // The index is streamed on failure, so a mismatch names its transfer.
    for (size_t i = 0; i < std::size(firstBytes); ++i) {
        EXPECT_EQ(transfers[3 + i].data[0], firstBytes[i][0]) << i;
        EXPECT_EQ(transfers[3 + i].data[1], firstBytes[i][1]) << i;
    }
    // Packets are "CMD", the number, the payload and room for the reply; the
    // handshakes carry 0 and the counter, one step on each time.
    EXPECT_EQ(transfers[15].data, (std::vector<uint8_t>{'C', 'M', 'D', 253, 0,
                                                        static_cast<uint8_t>(counter + 1), 0, 0}));
    // The first handshake sends counter+1 and the second counter+2, and command 80 repeats the
    // same payload. After open the shared counter has advanced by two.
    const auto echoes = rig.camera.commands(253);
    EXPECT_EQ(echoes[1].payload, (std::vector<uint8_t>{0, static_cast<uint8_t>(counter + 2)}));
    EXPECT_EQ(rig.camera.commands(80)[1].payload, echoes[1].payload);
    EXPECT_EQ(sciHandshakeCounter(), static_cast<uint8_t>(counter + 2));
    // Transfer 22 is the first readiness poll, a single zero byte.
    EXPECT_EQ(transfers[22].data, (std::vector<uint8_t>{0}));

    // The pauses: 200 ms after the low pattern and after the timed step; 10 ms
    // before each readiness poll.
    EXPECT_EQ(transfers[15].at - transfers[14].at, 200ms);
    EXPECT_EQ(transfers[18].at - transfers[17].at, 200ms);
    EXPECT_EQ(transfers[22].at - transfers[21].at, 10ms);
    EXPECT_EQ(transfers[23].at - transfers[22].at, 10ms);

    // These values come from the fake's default sensor; the description holds pixel sizes in
    // hundredths, so 540 there is 5.4 here.
    ASSERT_EQ(rig.target.sensors.size(), 1u);
    const USBCameraParams& params = rig.target.sensors[0];
    EXPECT_EQ(params.model, 0);
    EXPECT_EQ(params.width, 64);
    EXPECT_EQ(params.height, 48);
    EXPECT_EQ(params.bitsPerPixel, 16);
    EXPECT_DOUBLE_EQ(params.pixelWidth, 6.45);
    EXPECT_DOUBLE_EQ(params.pixelHeight, 5.4);
    ASSERT_TRUE(params.capabilities);
    EXPECT_TRUE(params.capabilities->guiderPort);
    EXPECT_TRUE(params.capabilities->cooler);  // bit 4 of the status's byte 1
    EXPECT_FALSE(params.capabilities->shutter);
    EXPECT_EQ(params.capabilities->filterWheel, false);
}

TEST_F(AtikProtocolTest, SciHandshakeChecksBothRepliesAndWraps) {
    SciRig rig;
    ASSERT_TRUE(rig.open());
    // Move the shared counter on until the next handshake sends 0xFF: the check
    // step's reply must then carry 0x00.
    while (sciHandshakeCounter() != 0xFE) {
        ASSERT_TRUE(sciHandshake(*rig.context));
    }
    // Clearing makes at(0) the handshake that sends the wrapped value.
    rig.camera.clearCommands();
    ASSERT_TRUE(sciHandshake(*rig.context));
    EXPECT_EQ(rig.camera.commands(253).at(0).payload, (std::vector<uint8_t>{0, 0xFF}));
    // The counter keeps the value sent, 0xFF, not the check reply 0x00.
    EXPECT_EQ(sciHandshakeCounter(), 0xFF);

    // A wrong echo from the first step, or a second step that does not answer the
    // counter + 1.
    const struct {
        int echoOffset;
        int checkOffset;
    } wrongReplies[] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}};
    for (const auto& c : wrongReplies) {
        SCOPED_TRACE(testing::Message() << c.echoOffset << " " << c.checkOffset);
        FakeSciSensor wrong;
        wrong.handshakeOffset = c.echoOffset;
        wrong.checkOffset = c.checkOffset;
        SciRig failing(wrong);
        failing.expectOpenFails("wrong handshake reply");
        // Open stops after the first handshake pair, so the description is never asked for.
        EXPECT_EQ(failing.camera.commandNumbers(), (std::vector<int>{253, 80}));
    }
}

// Names and serials of 0, 1 and 40 characters must not move the fields that follow them.
TEST_F(AtikProtocolTest, SciDescriptionStringsOfAnyLengthPlaceTheFields) {
    const struct {
        std::string name;
        std::string serial;
    } cases[] = {{"", ""}, {"A", ""}, {"", "7"}, {std::string(40, 'n'), "s"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        // The expectations below tie 0x1900 to filterWheel true, guiderPort false and
        // capabilityBit11 set in the family state.
        FakeSciSensor sensor = withStrings(c.name, c.serial, 0x1900);
        sensor.width = 1391;
        sensor.height = 1039;
        SciRig rig(sensor);
        ASSERT_TRUE(sciOpen(*rig.context, rig.target));
        const USBCameraParams& params = rig.target.sensors.at(0);
        EXPECT_EQ(params.width, 1391);
        EXPECT_EQ(params.height, 1039);
        EXPECT_DOUBLE_EQ(params.pixelWidth, 6.45);
        ASSERT_TRUE(params.capabilities);
        EXPECT_FALSE(params.capabilities->guiderPort);
        EXPECT_EQ(params.capabilities->filterWheel, true);
        EXPECT_TRUE(rig.context->familyState<AtikCameraState>()->capabilityBit11);
    }
}

TEST_F(AtikProtocolTest, SciDescriptionThatDoesNotHoldTogetherFailsTheOpen) {
    // Strings that never end, and strings that end too late for the ten bytes of
    // fields behind them.
    std::vector<uint8_t> unterminated = {0, 0, 0, 0};
    // After four zero bytes come 0/'x' pairs up to 128 bytes, so the buffer ends in 'x' with no
    // closing terminator.
    while (unterminated.size() < 128) {
        unterminated.push_back(0);
        unterminated.push_back('x');
    }
    const std::vector<uint8_t> fieldsCut =
        fakeSciDescription(withStrings(std::string(56, 'n'), "", 0));
    // A name of 56 characters leaves too few bytes for the ten field bytes behind it; 55 is the
    // longest that fits.
    const std::vector<uint8_t> fieldsFit =
        fakeSciDescription(withStrings(std::string(55, 'n'), "", 0));
    EXPECT_FALSE(sciParseDescription(unterminated));
    EXPECT_FALSE(sciParseDescription(fieldsCut));
    ASSERT_TRUE(sciParseDescription(fieldsFit));
    // The parser returns the raw field, 540, not the 5.4 that open reports.
    EXPECT_EQ(sciParseDescription(fieldsFit)->pixelHeight, 540);
    // The full 128 bytes are required; one short fails even when the strings fit.
    EXPECT_FALSE(sciParseDescription(std::span(fieldsFit).first(127)));

    const struct {
        const char* what;
        std::vector<uint8_t> description;
        uint16_t width;
        uint16_t height;
    } cases[] = {
        {"unterminated", unterminated, 64, 48},
        {"fields cut", fieldsCut, 64, 48},
        {"no width", {}, 0, 48},
        {"too wide", {}, 20000, 48},
        {"too many pixels", {}, 16000, 16000},
    };
    // Each case fails after the description command, so no readiness, cooler or status command
    // follows it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSciSensor sensor;
        sensor.width = c.width;
        sensor.height = c.height;
        // An empty vector leaves the fake building its own description from the width and height.
        if (!c.description.empty()) {
            sensor.description = c.description;
        }
        SciRig rig(sensor);
        rig.expectOpenFails();
        EXPECT_EQ(rig.camera.commandNumbers().back(), 1);
    }
}

TEST_F(AtikProtocolTest, SciReadinessAndStatusDelaysDoNotFailTheOpen) {
    FakeSciSensor neverReady;
    // A negative count keeps the fake busy forever. Open gives up after 64 polls, sends no cooler
    // or status command, still succeeds, and reports no cooler.
    neverReady.busyPolls = -1;
    SciRig rig(neverReady);
    ASSERT_TRUE(sciOpen(*rig.context, rig.target));
    EXPECT_EQ(rig.camera.readinessPolls(), 64);
    EXPECT_EQ(rig.camera.commandNumbers().back(), 44);
    ASSERT_EQ(rig.target.sensors.size(), 1u);
    EXPECT_FALSE(rig.target.sensors[0].capabilities->cooler);

    // Cooler presence alone says there is one; the status has the last word.
    FakeSciSensor cooled;
    cooled.coolerPresence = 1;
    // Byte 1 is zero, so there is no cooler. The big-endian bytes 4-5 give statusValue1 0x5678 and
    // bytes 2-3 give statusValue2 0x1234.
    cooled.status = {0, 0, 0x12, 0x34, 0x56, 0x78};
    SciRig other(cooled);
    ASSERT_TRUE(sciOpen(*other.context, other.target));
    EXPECT_FALSE(other.target.sensors[0].capabilities->cooler);
    const auto* state = other.context->familyState<AtikCameraState>();
    EXPECT_EQ(state->statusValue1, 0x5678);
    EXPECT_EQ(state->statusValue2, 0x1234);
}

TEST_F(AtikProtocolTest, SciReadoutBlockCarriesTheExposureAndTheFrame) {
    const struct {
        double duration;
        uint16_t value;
        uint8_t unit;
        uint8_t flags;
        std::vector<double> remaining;
    } cases[] = {
        {0, 0, 0x00, 0x43, {0}},
        {0.02, 20000, 0x04, 0x03, {0.02, 0}},
        {0.5, 500, 0x00, 0x03, {0.5, 0}},
        {5, 3000, 0x00, 0x03, {3.0, 0}},
        {0.0000001, 1, 0x04, 0x03, {1e-6, 0}},
    };
    SciRig rig;
    ASSERT_TRUE(rig.open());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        rig.camera.clearCommands();
        rig.target.remainings.clear();
        const Clock::TimePoint start = clock->now();
        ASSERT_TRUE(sciReadPixels(*rig.context, 0, 0, 8, 4, 1, c.duration, 1));
        const auto read = rig.camera.commands(6);
        ASSERT_EQ(read.size(), 1u);
        ASSERT_EQ(read[0].payload.size(), 16u);
        EXPECT_EQ(bigEndian(read[0].payload, 0), c.value);
        EXPECT_EQ(read[0].payload[14], c.unit);
        EXPECT_EQ(read[0].payload[15], c.flags);
        ASSERT_EQ(rig.target.remainings.size(), c.remaining.size());
        for (size_t i = 0; i < c.remaining.size(); ++i) {
            EXPECT_NEAR(rig.target.remainings[i], c.remaining[i], 1e-12);
        }
        // The readout waits at least the first reported remaining time on the test clock.
        EXPECT_GE(clock->now() - start, secondsToDuration(c.remaining[0]));
    }

    // Columns round up and rows down.
    rig.camera.clearCommands();
    // The frame is 1391 by 1039 at 2: 1391/2 = 695.5 rounds up to 696 columns, and 1039/2 = 519.5
    // rounds down to 519 rows.
    ASSERT_TRUE(sciReadPixels(*rig.context, 3, 5, 1391, 1039, 2, 0, 2));
    const auto block = rig.camera.commands(6).at(0).payload;
    const std::vector<uint16_t> fields = {bigEndian(block, 2),  bigEndian(block, 4),
                                          bigEndian(block, 6),  bigEndian(block, 8),
                                          bigEndian(block, 10), bigEndian(block, 12)};
    EXPECT_EQ(fields, (std::vector<uint16_t>{2, 2, 3, 5, 1391, 1039}));
    const FakeAtikTransfer receive = rig.camera.fx2().transfers(9).back();
    // The receive transfer carries the byte count split across value (high half) and index (low
    // half): 2 × 696 × 519 = 722448.
    EXPECT_EQ((uint32_t{receive.value16} << 16) | receive.index16, 2u * 696 * 519);
    const auto& image = rig.target.images.back();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 696);
    EXPECT_EQ(image->height(), 519);
    // Row 100, column 695 is the last column of the row, which checks that the row width is 696.
    EXPECT_EQ(image->gray()[100 * 696 + 695], FakeSciCamera::pixelCode(100, 695));
    // Every byte the fake sent must have been read.
    EXPECT_EQ(rig.camera.fx2().pendingData(), 0u);
}

TEST_F(AtikProtocolTest, SciStartSendsThreeCommandsAndAbortSendsNothing) {
    SciRig rig;
    ASSERT_TRUE(rig.open());
    ASSERT_TRUE(sciStartExposure(*rig.context, true));
    EXPECT_EQ(rig.camera.commandNumbers(), (std::vector<int>{2, 4, 5}));
    // The payload is {0, 0}, and the dark request is kept in the family state.
    EXPECT_EQ(rig.camera.commands(2)[0].payload, (std::vector<uint8_t>{0, 0}));
    EXPECT_TRUE(rig.context->familyState<AtikCameraState>()->dark);

    rig.camera.fx2().clearRecords();
    rig.camera.device().clearEvents();
    // Abort succeeds without a single transfer or device event.
    EXPECT_TRUE(sciAbortExposure(*rig.context));
    EXPECT_TRUE(rig.camera.fx2().transfers().empty());
    EXPECT_TRUE(rig.camera.device().events().empty());

    rig.camera.clearCommands();
    EXPECT_TRUE(sciPing(*rig.context));
    // A ping is command 0 alone.
    EXPECT_EQ(rig.camera.commandNumbers(), std::vector<int>{0});
}

TEST_F(AtikProtocolTest, SciFailedReadoutsDeliverNoImage) {
    const struct {
        const char* what;
        uint8_t endpoint;
    } cases[] = {
        {"frame not received", FakeAtikFX2::kDataEndpoint},
        {"command not sent", FakeAtikFX2::kTransferEndpoint},
        {"command not answered", FakeAtikFX2::kReplyEndpoint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SciRig rig;
        ASSERT_TRUE(rig.open());
        // Each case stalls one endpoint of the readout; the call fails and the target gets exactly
        // one null image.
        rig.camera.device().queueFault(c.endpoint, FakeUsbFault::stall());
        EXPECT_FALSE(sciReadPixels(*rig.context, 0, 0, 64, 48, 1, 0.01, 1));
        EXPECT_EQ(rig.target.images, std::vector<std::shared_ptr<FITSImage>>{nullptr});
    }
    // Frames of no pixels, blocks that cannot hold the request and closed cameras
    // never reach the device.
    SciRig rig;
    ASSERT_TRUE(rig.open());
    EXPECT_FALSE(sciReadPixels(*rig.context, 0, 0, 4, 1, 1, 0, 2));
    EXPECT_FALSE(sciReadPixels(*rig.context, 0, 0, 4, 4, 0, 0, 1));
    // 70000 does not fit the block's 16-bit fields, so the call is refused before any command.
    EXPECT_FALSE(sciReadPixels(*rig.context, 0, 70000, 4, 4, 1, 0, 1));
    EXPECT_TRUE(rig.camera.commands().empty());
    sciClose(*rig.context);
    EXPECT_FALSE(sciReadPixels(*rig.context, 0, 0, 4, 4, 1, 0, 1));
    EXPECT_FALSE(sciStartExposure(*rig.context, false));
    EXPECT_TRUE(rig.camera.commands().empty());
    // Each of the four refused calls still hands one image entry to the target.
    EXPECT_EQ(rig.target.images.size(), 4u);
}

TEST_F(AtikProtocolTest, SciGuidePulseClosesEachAxisRelayAndReleasesTheShorterFirst) {
    SciRig rig;
    ASSERT_TRUE(rig.open());
    sciGuide(*rig.context, 0.2, -0.1);
    // All open, south, west; at 0.1 s all open and west alone; at the end all open.
    EXPECT_EQ(rig.camera.commandNumbers(), (std::vector<int>{24, 21, 23, 24, 23, 24}));
    const auto commands = rig.camera.commands();
    // The relays close 5 ms after the all-open command. The 0.1 s axis is released 100 ms later
    // and the 0.2 s axis 100 ms after that.
    EXPECT_EQ(commands[1].at - commands[0].at, 5ms);
    EXPECT_EQ(commands[3].at - commands[2].at, 100ms);
    EXPECT_EQ(commands[5].at - commands[4].at, 100ms);
    rig.camera.clearCommands();
    sciGuide(*rig.context, -0.1, 0.1);
    // With equal durations both relays are released together, so no intermediate all-open command
    // is sent.
    EXPECT_EQ(rig.camera.commandNumbers(), (std::vector<int>{24, 20, 22, 24}));
}
