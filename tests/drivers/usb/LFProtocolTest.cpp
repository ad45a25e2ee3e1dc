/*
 * Runs the LF protocol functions against the fake Atik camera that AtikProtocolTest's rigs
 * provide. The tests cover opening, echo retries, rejected descriptions, string reception shared
 * with the IC24 protocol, exposure codes, readout and failed readouts. The fake's FX2 records
 * every transfer with its time, and describedTransfers turns the transfers into text lines, so the
 * tests check whole sequences and the gaps between steps, not only results. Times are compared
 * exactly against the fixture's clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "drivers/usb/AtikTransport.h"
#include "drivers/usb/LFProtocol.h"
#include "support/Log.h"
#include "tests/drivers/usb/AtikFixture.h"

using namespace std::chrono_literals;

namespace {

// A command: an I2C write of 0x80, "HSC", the number and the payload.
std::string commandTransfer(size_t payload) {
    // The length field counts five header bytes plus the payload, so commandTransfer(1) gives "4 0
    // 0 1 6 0 r" and commandTransfer(0) gives "4 0 0 1 5 0 r".
    return stringPrintf("4 0 0 1 %zu 0 r", 5 + payload);
}

// Builds the expected text of a bulk receive; the count includes the filler bytes, so receive(2)
// brings one character.
std::string receive(int bytes) {
    return stringPrintf("9 0 0 %d 0 0", bytes);
}

}  // namespace

// Checks that lfOpen sends the whole opening sequence in order, issues only the expected commands,
// leaves no unread data and publishes one 64 × 48 sensor.
TEST_F(AtikProtocolTest, LFOpenRunsTheSequenceStepByStep) {
    LFRig rig;
    ASSERT_TRUE(lfOpen(*rig.context, rig.target));
    const auto writes = rig.camera.fx2().firmwareWrites();
    ASSERT_EQ(writes.size(), 42u);
    EXPECT_EQ(writes.back().address, 0xE600);

    std::vector<std::string> expected = {
        "2 0 0 0 10 0",   "1 0 0 0 16 0",     "12 1 50 0 0 0",   "12 0 50 0 0 0",
        "5 0 0 0 0 0",    "8 0 0 0 172 0 r",  "8 0 0 0 152 0 r", "12 1 200 0 0 0",
        "12 0 200 0 0 0", commandTransfer(1), receive(2),        commandTransfer(0),
    };
    // The description: a word, "LF" and "77" a character at a time, eight words;
    // every byte comes with a filler byte.
    expected.push_back(receive(4));
    // Six 2-byte receives, one for each character of the description text.
    for (int character = 0; character < 6; ++character) {
        expected.push_back(receive(2));
    }
    for (int field = 0; field < 8; ++field) {
        expected.push_back(receive(4));
    }
    for (const auto& line :
         {commandTransfer(0), receive(2), receive(2), commandTransfer(0), receive(6)}) {
        expected.push_back(line);
    }
    expected.push_back("12 1 200 0 0 0");
    expected.push_back("12 0 2000 0 0 0");
    const auto transfers = rig.camera.fx2().transfers();
    EXPECT_EQ(describedTransfers(transfers), expected);
    // The open issues exactly these four command numbers, each once, and no malformed command
    // reaches the fake.
    EXPECT_EQ(rig.camera.commandNumbers(), (std::vector<int>{17, 10, 44, 52}));
    // The first echo value is 100; the retry test below counts up from it.
    EXPECT_EQ(rig.camera.commands(17)[0].payload, std::vector<uint8_t>{100});
    EXPECT_EQ(rig.camera.malformedCommands(), 0);
    EXPECT_EQ(rig.camera.fx2().pendingData(), 0u);
    EXPECT_EQ(transfers[5].data[0], 0x81);
    EXPECT_EQ(transfers[6].data[0], 0x01);
    // Checks the fixed delays: 200 ms between transfers 4 and 5, and 50 ms between the command at
    // index 9 and its 2-byte reply at index 10.
    EXPECT_EQ(transfers[4].at + 200ms, transfers[5].at);
    EXPECT_EQ(transfers[9].at + 50ms, transfers[10].at);

    ASSERT_EQ(rig.target.sensors.size(), 1u);
    const USBCameraParams& params = rig.target.sensors[0];
    EXPECT_EQ(params.width, 64);
    EXPECT_EQ(params.height, 48);
    EXPECT_EQ(params.bitsPerPixel, 16);
    EXPECT_DOUBLE_EQ(params.pixelWidth, 7.4);
    const USBCameraParams::Capabilities expectedCapabilities{false, true, false, false};
    ASSERT_TRUE(params.capabilities);
    EXPECT_EQ(params.capabilities->guiderPort, expectedCapabilities.guiderPort);
    EXPECT_EQ(params.capabilities->cooler, expectedCapabilities.cooler);
    EXPECT_EQ(params.capabilities->shutter, expectedCapabilities.shutter);
    EXPECT_EQ(params.capabilities->filterWheel, expectedCapabilities.filterWheel);
}

// One wrong echo must be logged, followed by five resets, before command 17 goes out again with
// the next value.
TEST_F(AtikProtocolTest, LFEchoMissesResetTheEchoBeforeTheNextValue) {
    FakeLFSensor oneMiss;
    oneMiss.wrongEchoes = 1;
    LogCapture log;
    LFRig rig(oneMiss);
    ASSERT_TRUE(lfOpen(*rig.context, rig.target));
    EXPECT_TRUE(log.contains("Invalid response from camera 100 101"));
    // Command 253 is the reset, sent five times after the miss; only then is 17 repeated.
    EXPECT_EQ(rig.camera.commandNumbers(),
              (std::vector<int>{17, 253, 253, 253, 253, 253, 17, 10, 44, 52}));
    EXPECT_EQ(rig.camera.commands(17)[1].payload, std::vector<uint8_t>{101});
    // Each reset is followed 20 ms later by a 1-byte read from the command device.
    const auto resets = rig.camera.commands(253);
    std::vector<FakeAtikTransfer> reads;
    // Keeps only the transfers whose data is the single byte 0x81, which are the reads after each
    // reset.
    for (const FakeAtikTransfer& transfer : rig.camera.fx2().transfers(4)) {
        if (transfer.data == std::vector<uint8_t>{0x81}) {
            reads.push_back(transfer);
        }
    }
    ASSERT_EQ(reads.size(), 5u);
    for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].replyLength, 1u);
        EXPECT_TRUE(reads[i].replyFlag);
        EXPECT_EQ(reads[i].at, resets[i].at + 20ms);
    }
    // The retried echo waits at least 100 ms after the last reset read.
    EXPECT_GE(rig.camera.commands(17)[1].at, reads.back().at + 100ms);

    FakeLFSensor neverRight;
    // A value of -1 makes every echo wrong.
    neverRight.wrongEchoes = -1;
    LFRig failing(neverRight);
    EXPECT_FALSE(lfOpen(*failing.context, failing.target));
    std::vector<uint8_t> tried;
    for (const auto& command : failing.camera.commands(17)) {
        tried.push_back(command.payload.at(0));
    }
    // The open tries twenty values, 100 through 119, then fails without publishing a sensor and
    // with no device handle left open.
    ASSERT_EQ(tried.size(), 20u);
    EXPECT_EQ(tried.front(), 100);
    EXPECT_EQ(tried.back(), 119);
    EXPECT_TRUE(failing.target.sensors.empty());
    EXPECT_EQ(failing.camera.device().openHandles(), 0);
}

TEST_F(AtikProtocolTest, LFDescriptionOfNoUsableSensorFailsTheOpen) {
    // Each pair gives a zero width, a one-row height or an oversized width; none of them may yield
    // a sensor.
    for (const auto& [widthField, heightField] :
         std::vector<std::pair<uint16_t, uint16_t>>{{0, 49}, {65, 1}, {30000, 49}}) {
        SCOPED_TRACE(testing::Message() << widthField << " x " << heightField);
        FakeLFSensor sensor;
        sensor.widthField = widthField;
        sensor.heightField = heightField;
        LFRig rig(sensor);
        EXPECT_FALSE(lfOpen(*rig.context, rig.target));
        EXPECT_TRUE(rig.target.sensors.empty());
    }
    LFRig rig;
    // Without block file C the open fails before any USB traffic, so the device records no event.
    rig.data.remove(atikBlockFileName(AtikBlock::C));
    EXPECT_FALSE(lfOpen(*rig.context, rig.target));
    EXPECT_TRUE(rig.camera.device().events().empty());
}

// Both LF and IC24 string reception stop after 29 characters when no zero byte comes, and leave
// the rest unread.
TEST_F(AtikProtocolTest, StringsEndAtAZeroOrAfter29Characters) {
    LFRig lf;
    ASSERT_TRUE(lf.open());
    IC24Rig ic24;
    ASSERT_TRUE(ic24.open());
    std::vector<uint8_t> unterminated;
    // Forty letters, each followed by a 0xA5 filler byte, give 80 bytes with no terminating zero.
    for (int i = 0; i < 40; ++i) {
        unterminated.push_back(static_cast<uint8_t>('a' + i % 26));
        unterminated.push_back(0xA5);
    }
    lf.camera.fx2().sendData(unterminated);
    ic24.camera.fx2().sendData(unterminated);
    std::string lfText;
    std::string ic24Text;
    ASSERT_TRUE(lfReceiveString(*lf.context, lfText));
    ASSERT_TRUE(ic24ReceiveString(*ic24.context, ic24Text));
    EXPECT_EQ(lfText, "abcdefghijklmnopqrstuvwxyzabc");
    EXPECT_EQ(ic24Text, lfText);
    // 29 characters at two bytes each use 58 bytes, so 80 − 58 = 22 stay pending.
    EXPECT_EQ(lf.camera.fx2().pendingData(), 22u);
    // The IC24 skips a field it has no use for; nothing to receive takes no traffic.
    const size_t before = ic24.camera.fx2().transfers().size();
    // Skipping zero bytes returns true without any transfer.
    EXPECT_TRUE(ic24ReceiveOrSkip(*ic24.context, nullptr, 0));
    EXPECT_EQ(ic24.camera.fx2().transfers().size(), before);
    ASSERT_TRUE(ic24ReceiveOrSkip(*ic24.context, nullptr, 20));
    // A skip of 20 takes raw bytes, so 2 of the 22 are left.
    EXPECT_EQ(ic24.camera.fx2().pendingData(), 2u);

    const std::vector<uint8_t> shortString = {'x', 0xA5, 'y', 0xA5, 0, 0xA5, 'z', 0xA5};
    lf.camera.fx2().sendData(shortString);
    // What was left of the unterminated one, then a string that ends early.
    uint8_t rest[11];
    // Eleven characters use the LF side's 22 remaining bytes: the first is letter 29 (29 % 26 = 3,
    // 'd') and the last is letter 39 (39 % 26 = 13, 'n').
    ASSERT_TRUE(lfReceiveBytes(*lf.context, rest));
    EXPECT_EQ(rest[0], 'd');
    EXPECT_EQ(rest[10], 'n');
    ASSERT_TRUE(lfReceiveString(*lf.context, lfText));
    // The zero ends the string early, and the 'z' with its filler stays pending.
    EXPECT_EQ(lfText, "xy");
    EXPECT_EQ(lf.camera.fx2().pendingData(), 2u);
}

// Each case gives a requested duration, the code expected and the seconds the code actually stands
// for. Zero, negative and NaN durations give code 0, 0.0001 s rises to code 1 at 0.001 s, and 3 s
// is capped at code 255.
TEST(LFBlocks, ExposureCodes) {
    const struct {
        double duration;
        uint8_t code;
        double seconds;
    } cases[] = {
        {0.005, 5, 0.005}, {0.25, 34, 0.25},   {3, 255, 2.46},    {0, 0, 0},  {0.01, 10, 0.01},
        {0.009, 9, 0.009}, {0.0001, 1, 0.001}, {0.0994, 19, 0.1}, {-2, 0, 0}, {NAN, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        const LFExposure exposure = lfExposureCode(c.duration);
        EXPECT_EQ(exposure.code, c.code);
        EXPECT_NEAR(exposure.seconds, c.seconds, 1e-12);
    }
}

// A readout sends commands 2, 4, 5, 2 and 6, waits out the exposure, reports the remaining time
// and delivers the binned frame.
TEST_F(AtikProtocolTest, LFReadoutCarriesTheFrameCornersAndDeliversTheFrame) {
    LFRig rig;
    ASSERT_TRUE(rig.open());
    ASSERT_TRUE(lfStartExposure(*rig.context, true));
    const Clock::TimePoint start = clock->now();
    ASSERT_TRUE(lfReadPixels(*rig.context, 3, 5, 20, 10, 2, 0.25, 1));
    // The readout returns only after the 0.25 s exposure has passed on the fixture clock.
    EXPECT_GE(clock->now() - start, 250ms);
    EXPECT_EQ(rig.camera.commandNumbers(), (std::vector<int>{2, 4, 5, 2, 6}));
    EXPECT_EQ(rig.camera.commands(2)[0].payload, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(rig.camera.commands(2)[1].payload, (std::vector<uint8_t>{1, 0}));
    // The first payload byte, 34, is the code lfExposureCode gives for 0.25 s.
    EXPECT_EQ(rig.camera.commands(6)[0].payload,
              (std::vector<uint8_t>{34, 2, 1, 4, 0, 6, 0, 24, 0, 16, 0, 0, 3}));
    // The remaining time is reported twice: the full 0.25 s, then 0 once the exposure is over.
    EXPECT_EQ(rig.target.remainings, (std::vector<double>{0.25, 0}));
    ASSERT_EQ(rig.target.images.size(), 1u);
    const auto& image = rig.target.images[0];
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 10);
    ASSERT_EQ(image->height(), 10);
    EXPECT_EQ(image->gray()[3 * 10 + 7], FakeLFCamera::pixelCode(3, 7));

    rig.target.remainings.clear();
    ASSERT_TRUE(lfReadPixels(*rig.context, 0, 0, 8, 8, 1, 0, 1));
    EXPECT_EQ(rig.target.remainings, std::vector<double>{0});
    // A 0 s exposure puts code 0 first in the payload.
    EXPECT_EQ(rig.camera.commands(6)[1].payload[0], 0);

    rig.camera.clearCommands();
    EXPECT_TRUE(lfAbortExposure(*rig.context));
    EXPECT_TRUE(lfPing(*rig.context));
    // Abort sends nothing; ping sends command 0.
    EXPECT_EQ(rig.camera.commandNumbers(), std::vector<int>{0});
}

TEST_F(AtikProtocolTest, LFFailedReadoutsDeliverNoImage) {
    for (const uint8_t endpoint : {FakeAtikFX2::kDataEndpoint, FakeAtikFX2::kTransferEndpoint}) {
        SCOPED_TRACE(static_cast<int>(endpoint));
        LFRig rig;
        ASSERT_TRUE(rig.open());
        rig.camera.device().queueFault(endpoint, FakeUsbFault::stall());
        EXPECT_FALSE(lfReadPixels(*rig.context, 0, 0, 64, 48, 1, 0.01, 1));
        // A stall on either endpoint still delivers exactly one entry, a null image.
        EXPECT_EQ(rig.target.images, std::vector<std::shared_ptr<FITSImage>>{nullptr});
    }
    LFRig rig;
    ASSERT_TRUE(rig.open());
    // A binning of 256 is refused.
    EXPECT_FALSE(lfReadPixels(*rig.context, 0, 0, 8, 8, 256, 0, 1));
    lfClose(*rig.context);
    EXPECT_FALSE(lfReadPixels(*rig.context, 0, 0, 8, 8, 1, 0, 1));
    EXPECT_FALSE(lfStartExposure(*rig.context, false));
    EXPECT_TRUE(rig.camera.commands().empty());
    // Each failed lfReadPixels adds a null entry, even when no command went out; lfStartExposure
    // adds none, so two entries remain.
    EXPECT_EQ(rig.target.images.size(), 2u);
}
