/*
 * Drives the IC24 camera protocol over a fake camera built on the fake FX2 controller. It covers
 * the open sequence and its pauses, sensor size, capabilities and status from the description and
 * status replies, failed opens, readiness and filter-wheel waits, exposure encoding, shutter use,
 * readouts, failures that must leave nothing behind, and guide pulses. Expected traffic is written
 * as one line per transfer and compared with what describedTransfers makes of the fake's record;
 * addCommand appends the lines one command and its replies produce. Each IC24Rig brings its own
 * fake camera, data files and context, and one clock times every pause.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "drivers/usb/AtikTransport.h"
#include "drivers/usb/IC24Protocol.h"
#include "support/Log.h"
#include "support/StringFormat.h"
#include "tests/drivers/usb/AtikFixture.h"

using namespace std::chrono_literals;

namespace {

// A command completion followed by `receives` receives of the sizes given.
void addCommand(std::vector<std::string>& lines, std::initializer_list<int> receives) {
    // Lines start with the request code; 9 is the receive, whose fourth field holds the length,
    // here a reply of size bytes.
    lines.push_back("10 0 0 0 0 0 r");
    for (const int size : receives) {
        lines.push_back(stringPrintf("9 0 0 %d 0 0", size));
    }
}

Clock::Duration since(const Clock::TimePoint& from, const Clock::TimePoint& to) {
    return to - from;
}

FakeIC24Sensor withCapabilities(uint16_t capabilities) {
    FakeIC24Sensor sensor;
    sensor.capabilities = capabilities;
    return sensor;
}

}  // namespace

TEST_F(AtikProtocolTest, OpenRunsTheSequenceStepByStep) {
    IC24Rig rig;
    ASSERT_TRUE(ic24Open(*rig.context, rig.target));

    // Firmware first: the processor held, the records, the processor let go.
    const auto writes = rig.camera.fx2().firmwareWrites();
    // The hold and the release enclose the 40 writes that carry the firmware.
    ASSERT_EQ(writes.size(), 42u);
    EXPECT_EQ(writes.front().address, 0xE600);
    EXPECT_EQ(writes.front().data, std::vector<uint8_t>{1});
    EXPECT_EQ(writes.back().address, 0xE600);
    EXPECT_EQ(writes.back().data, std::vector<uint8_t>{0});
    EXPECT_EQ(rig.camera.device().altSetting(0), 1);

    // Read against the transport test, the fifth field is the data length (10 and 16 for patterns
    // P and Q, 152 for the short configuration block), the sixth the reply length, and a trailing
    // r marks the reply flag.
    std::vector<std::string> expected = {
        "2 0 0 0 10 0", "1 0 0 0 16 0",   "12 1 50 0 0 0",   "12 0 50 0 0 0",
        "5 0 0 0 0 0",  "12 1 100 0 0 0", "12 0 1000 0 0 0", "8 0 0 0 152 0 r",
    };
    addCommand(expected, {2});  // echo
    // Two EEPROM reads as in the transport test: a 3-byte address write, then a 1-byte request
    // asking for 2 reply bytes; i2cWrites()[1] shows an address write for 0x0008.
    for (int read = 0; read < 2; ++read) {
        expected.push_back("4 0 0 1 3 0 r");
        expected.push_back("4 0 0 1 1 2 r");
    }
    // The description: a word, two strings ("Atik", "12345") in 2-byte units with
    // their ends, eight words.
    addCommand(expected, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
    addCommand(expected, {2, 2, 2});  // readiness: two busy, then ready
    addCommand(expected, {6});        // status
    expected.push_back("12 1 200 0 0 0");
    expected.push_back("12 0 2000 0 0 0");
    const auto transfers = rig.camera.fx2().transfers();
    EXPECT_EQ(describedTransfers(transfers), expected);
    // Command numbers in the order of the addCommand groups: 80 the echo, 1 the description, 44
    // the readiness poll, 52 the status; the echo's payload starts at 100.
    EXPECT_EQ(rig.camera.commandNumbers(), (std::vector<int>{80, 1, 44, 52}));
    EXPECT_EQ(rig.camera.commands(80)[0].payload, (std::vector<uint8_t>{100, 0}));
    EXPECT_EQ(rig.camera.malformedCommands(), 0);
    // Byte 1 of the data is the second pattern argument: 0x9F for the 10-byte transfer, 0x80 for
    // the 16-byte one.
    EXPECT_EQ(transfers[0].data[1], 0x9F);
    EXPECT_EQ(transfers[1].data[1], 0x80);
    EXPECT_EQ(rig.camera.fx2().i2cWrites()[1], (std::vector<uint8_t>{0xA2, 0, 8}));
    // Nothing the fake sent is left unread when the open ends.
    EXPECT_EQ(rig.camera.fx2().pendingData(), 0u);

    // The pauses: 200 ms after step 5, 20 ms before the echo is read, 30 ms before
    // each readiness poll.
    EXPECT_EQ(since(transfers[4].at, transfers[5].at), 200ms);
    EXPECT_EQ(since(transfers[8].at, transfers[9].at), 20ms);
    // 8 set-up transfers, 2 for the echo, 4 for the EEPROM reads, 21 for the description (its
    // completion and 20 replies: 1 word, "Atik" and its end in 5 units, "12345" and its end in 6,
    // then 8 words) and the readiness completion, so index 36 is the first readiness reply.
    const size_t firstPoll = 8 + 2 + 4 + 21 + 1;
    EXPECT_EQ(since(transfers[firstPoll - 1].at, transfers[firstPoll].at), 30ms);
    EXPECT_EQ(since(transfers[firstPoll].at, transfers[firstPoll + 1].at), 30ms);

    ASSERT_EQ(rig.target.sensors.size(), 1u);
    const USBCameraParams& params = rig.target.sensors[0];
    EXPECT_EQ(params.model, 0);
    EXPECT_EQ(params.width, 64);
    EXPECT_EQ(params.height, 48);
    EXPECT_EQ(params.bitsPerPixel, 16);
    EXPECT_DOUBLE_EQ(params.pixelWidth, 6.45);
    EXPECT_DOUBLE_EQ(params.pixelHeight, 5.4);
    EXPECT_EQ(params.colorMatrix, 0);
    ASSERT_TRUE(params.capabilities);
    EXPECT_TRUE(params.capabilities->guiderPort);
    EXPECT_TRUE(params.capabilities->cooler);
    EXPECT_FALSE(params.capabilities->shutter);
    EXPECT_EQ(params.capabilities->filterWheel, false);
}

TEST_F(AtikProtocolTest, SensorSizeAndCapabilitiesFromTheDescription) {
    // For 0xdf2c each dimension is its field minus one: 1392 x 1040 gives 1391 x 1039, a field of
    // 1 gives 0 and fails, and a field of 0 would give -1. 20000 wide and 10000 x 10000 fail too,
    // while 0xdf31 reports 3326 x 2504 whatever the fields.
    const struct {
        uint16_t product;
        uint16_t widthField;
        uint16_t heightField;
        int64_t width;  // 0: the open fails
        int64_t height;
    } cases[] = {
        {0xdf31, 1392, 1040, 3326, 2504},  // always the same size
        {0xdf31, 0, 0, 3326, 2504},       {0xdf2c, 1392, 1040, 1391, 1039},
        {0xdf2c, 0, 1040, 0, 0},  // 0 would give -1
        {0xdf2c, 1392, 1, 0, 0},          {0xdf2c, 20000, 100, 0, 0},
        {0xdf2c, 10001, 10001, 0, 0},  // 100 megapixels
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(stringPrintf("%04x %d x %d", c.product, c.widthField, c.heightField));
        FakeIC24Sensor sensor;
        sensor.widthField = c.widthField;
        sensor.heightField = c.heightField;
        IC24Rig rig(sensor, c.product);
        // The open must succeed exactly for the cases that have an expected width.
        EXPECT_EQ(ic24Open(*rig.context, rig.target), c.width != 0);
        if (c.width == 0) {
            EXPECT_TRUE(rig.target.sensors.empty());
            EXPECT_EQ(rig.camera.device().openHandles(), 0);
            continue;
        }
        ASSERT_EQ(rig.target.sensors.size(), 1u);
        EXPECT_EQ(rig.target.sensors[0].width, c.width);
        EXPECT_EQ(rig.target.sensors[0].height, c.height);
    }

    FakeIC24Sensor flags = withCapabilities(0x0180);  // shutter, no guide port
    flags.status[0] = 0;                              // no cooler
    IC24Rig rig(flags);
    ASSERT_TRUE(rig.open());
    const auto& capabilities = *rig.target.sensors.at(0).capabilities;
    EXPECT_TRUE(capabilities.shutter);
    EXPECT_FALSE(capabilities.guiderPort);
    EXPECT_FALSE(capabilities.cooler);
}

TEST_F(AtikProtocolTest, FailedOpensCloseTheDeviceAgain) {
    FakeIC24Sensor echoOfC;
    echoOfC.echoOffset = 0;
    FakeIC24Sensor shortDescription;
    shortDescription.descriptionBytes = 30;
    // A missing firmware file or a block of the wrong size is caught before the device is opened,
    // so no open event is recorded; every other case fails after opening and must close the device
    // again.
    struct Case {
        const char* what;
        FakeIC24Sensor sensor;
        std::function<void(IC24Rig&)> prepare;
        const char* logged;
        bool reachesDevice;
    };
    const Case cases[] = {
        {"missing firmware",
         {},
         [](IC24Rig& rig) { rig.data.remove(atikFirmwareFileName()); },
         "\"atik-firmware.bin\"",
         false},
        {"block of the wrong size",
         {},
         [](IC24Rig& rig) { rig.data.write(atikBlockFileName(AtikBlock::I), fakeAtikBlock(true)); },
         "\"atik-block-i.bin\"",
         false},
        {"alternate setting refused",
         {},
         [](IC24Rig& rig) {
             rig.camera.device().failNext(FakeUsbStep::setAltSetting, UsbStatus::error);
         },
         "Failed to set alternate interface (error)",
         true},
        {"processor not started",
         {},
         [](IC24Rig& rig) {
             rig.camera.fx2().setFirmwareFault([](const FakeAtikFirmwareWrite& write) {
                 return write.address == 0xE600 && write.data[0] == 0;
             });
         },
         "Failed to send control request C",
         true},
        {"configuration block not taken",
         {},
         [](IC24Rig& rig) {
             // Stalls the reply read that follows the configuration block, request 8; every other
             // transfer gets an empty reply.
             rig.camera.fx2().setTransferHook([&rig](const FakeAtikTransfer& transfer) {
                 if (transfer.request == 8) {
                     rig.camera.device().queueFault(FakeAtikFX2::kReplyEndpoint,
                                                    FakeUsbFault::stall());
                 }
                 return std::vector<uint8_t>{};
             });
         },
         "Failed bulk read request (stall)",
         true},
        {"echo of c", echoOfC, [](IC24Rig&) {}, "no valid echo", true},
        {"short description", shortDescription, [](IC24Rig&) {}, "description is incomplete", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        IC24Rig rig(c.sensor);
        c.prepare(rig);
        EXPECT_FALSE(ic24Open(*rig.context, rig.target));
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_TRUE(rig.target.sensors.empty());
        EXPECT_EQ(rig.camera.device().openHandles(), 0);
        // An open event is recorded exactly when the case reaches the device.
        EXPECT_EQ(rig.camera.device().events(FakeUsbEvent::Kind::open).empty(), !c.reachesDevice);
    }
    // The echo is tried with five values.
    IC24Rig rig(echoOfC);
    EXPECT_FALSE(ic24Open(*rig.context, rig.target));
    std::vector<uint8_t> tried;
    for (const auto& command : rig.camera.commands(80)) {
        tried.push_back(command.payload[0]);
    }
    EXPECT_EQ(tried, (std::vector<uint8_t>{100, 101, 102, 103, 104}));
}

// The 6-byte status: bit 4 of byte 0 is the cooler, bytes 4 and 2 the two status
// values; no other byte or bit counts.
TEST_F(AtikProtocolTest, IC24StatusBytes) {
    // 0xEF has every bit of byte 0 but bit 4, so no cooler; 0xFE and 0x80 read as 254 and 128, so
    // bytes are taken unsigned; the last case puts 0x10 only in bytes the status ignores, giving
    // zeros.
    const struct {
        std::array<uint8_t, 6> status;
        bool cooler;
        int32_t value1, value2;
    } cases[] = {
        {{0x10, 0, 7, 0, 9, 0}, true, 9, 7},
        {{0xEF, 1, 2, 3, 4, 5}, false, 4, 2},
        {{0x10, 0xFF, 0x80, 0xFF, 0xFE, 0xFF}, true, 254, 128},
        {{0x00, 0x10, 0x00, 0x10, 0x00, 0x10}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.status[0]} << " " << int{c.status[2]}
                                        << " " << int{c.status[4]});
        FakeIC24Sensor sensor;
        sensor.status = c.status;
        IC24Rig rig(sensor);
        ASSERT_TRUE(rig.open());
        EXPECT_EQ(rig.target.sensors.at(0).capabilities->cooler, c.cooler);
        // The two status values land in the context's Atik family state, not in the sensor
        // parameters.
        const auto* state = rig.context->familyState<AtikCameraState>();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->statusValue1, c.value1);
        EXPECT_EQ(state->statusValue2, c.value2);
    }
}

TEST_F(AtikProtocolTest, ReadinessAndFilterWheelDelaysDoNotFailTheOpen) {
    // Never ready: 100 busy polls exceed the 64 the open makes, which still succeeds but skips the
    // status and the last two request 12 transfers. With a wheel (capability 1 << 12) the first
    // poll comes 5 s after the status and later ones 500 ms apart: settling at the third gives 6
    // s, and never settling stops after 20 polls, at 5 s + 19 * 500 ms.
    const struct {
        const char* what;
        FakeIC24Sensor sensor;
        int wheelPolls;
        Clock::Duration wheelWait;  // from the status to the last wheel poll
        bool finalSteps;
    } cases[] = {
        {"never ready",
         [] {
             FakeIC24Sensor sensor;
             sensor.busyPolls = 100;
             return sensor;
         }(),
         0,
         {},
         false},
        {"wheel settles at the third poll",
         [] {
             FakeIC24Sensor sensor = withCapabilities(1 << 12);
             sensor.wheelBusyPolls = 2;
             return sensor;
         }(),
         3, 6s, true},
        {"wheel never settles",
         [] {
             FakeIC24Sensor sensor = withCapabilities(1 << 12);
             sensor.wheelBusyPolls = -1;
             return sensor;
         }(),
         20, 5s + 19 * 500ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IC24Rig rig(c.sensor);
        const Clock::TimePoint start = clock->now();
        ASSERT_TRUE(ic24Open(*rig.context, rig.target));
        ASSERT_EQ(rig.target.sensors.size(), 1u);
        EXPECT_EQ(rig.target.sensors[0].capabilities->filterWheel, c.wheelPolls > 0);
        const auto wheel = rig.camera.commands(135);
        ASSERT_EQ(wheel.size(), static_cast<size_t>(c.wheelPolls));
        if (c.wheelPolls > 0) {
            const auto status = rig.camera.commands(52).at(0);
            EXPECT_GE(since(status.at, wheel.front().at), 5s);
            EXPECT_LT(since(status.at, wheel.front().at), 5s + 10ms);
            EXPECT_GE(since(status.at, wheel.back().at), c.wheelWait);
            EXPECT_LT(since(status.at, wheel.back().at), c.wheelWait + 100ms);
        } else {
            EXPECT_TRUE(rig.camera.commands(52).empty());
            // 20 description replies, 1 echo reply and 64 readiness polls, taking at least 64 * 30
            // ms in all.
            EXPECT_EQ(rig.camera.fx2().transfers(9).size(), 20u + 1 + 64);
            EXPECT_GE(since(start, clock->now()), 64 * 30ms);
        }
        EXPECT_EQ(rig.camera.fx2().transfers(12).size(), c.finalSteps ? 6u : 4u);
    }
}

TEST_F(AtikProtocolTest, ExposureValueOfTheReadoutBlock) {
    // Below 0.05 s the value is in microseconds and the flags gain 0x0400 (0.02 gives 20000,
    // 0.04999999 gives 50000, 1e-7 gives 1); from 0.05 s it is in milliseconds (0.0504 gives 50).
    // 5 s goes out as 3000 and is reported as 3.0; 0 or a negative time sends 0 and reports only
    // the final 0.
    const struct {
        double duration;
        uint16_t value;
        uint16_t flags;
        std::vector<double> remaining;
    } cases[] = {
        {0.02, 20000, 0x0403, {0.02, 0}},
        {0.05, 50, 0x0003, {0.05, 0}},
        {5, 3000, 0x0003, {3.0, 0}},
        {0, 0, 0x0003, {0}},
        {0.0000001, 1, 0x0403, {1e-6, 0}},
        {0.0504, 50, 0x0003, {0.05, 0}},
        {0.04999999, 50000, 0x0403, {0.05, 0}},
        {-1, 0, 0x0003, {0}},
    };
    IC24Rig rig;
    ASSERT_TRUE(rig.open());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        rig.camera.clearCommands();
        rig.target.remainings.clear();
        const Clock::TimePoint start = clock->now();
        // Binning 1 by 1 over an 8 x 4 frame; only the duration differs between cases.
        ASSERT_TRUE(ic24ReadPixels(*rig.context, 0, 0, 8, 4, 1, c.duration, 1));
        const auto read = rig.camera.commands(6);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].word(0), c.value);
        EXPECT_EQ(read[0].word(14), c.flags);
        ASSERT_EQ(rig.target.remainings.size(), c.remaining.size());
        for (size_t i = 0; i < c.remaining.size(); ++i) {
            EXPECT_NEAR(rig.target.remainings[i], c.remaining[i], 1e-12);
        }
        // The readout does not return before the first reported remaining time has passed on the
        // clock.
        EXPECT_GE(since(start, clock->now()), secondsToDuration(c.remaining[0]));
    }
}

TEST_F(AtikProtocolTest, StartOpensTheShutterOnlyForLightFrames) {
    // With shutter capability 0x0080, a light frame adds command 9 with word 1 after command 5;
    // dark frames never send it and set 0x1000 in the flags. Command 2 goes first with word 0,
    // then again with word 1 before readout block 6.
    const struct {
        uint16_t capabilities;
        bool dark;
        std::vector<int> commands;
        uint16_t flags;
    } cases[] = {
        {0x0080, false, {2, 4, 5, 9, 2, 6}, 0x0003},
        {0x0080, true, {2, 4, 5, 2, 6}, 0x1003},
        {0x0000, false, {2, 4, 5, 2, 6}, 0x0003},
        {0x0000, true, {2, 4, 5, 2, 6}, 0x1003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.capabilities << " dark " << c.dark);
        IC24Rig rig(withCapabilities(c.capabilities));
        ASSERT_TRUE(rig.open());
        ASSERT_TRUE(ic24StartExposure(*rig.context, c.dark));
        ASSERT_TRUE(ic24ReadPixels(*rig.context, 0, 0, 8, 4, 1, 0, 1));
        EXPECT_EQ(rig.camera.commandNumbers(), c.commands);
        EXPECT_EQ(rig.camera.commands(2).at(0).word(), 0);
        EXPECT_EQ(rig.camera.commands(2).at(1).word(), 1);
        EXPECT_EQ(rig.camera.commands(6).at(0).word(14), c.flags);
        if (!rig.camera.commands(9).empty()) {
            EXPECT_EQ(rig.camera.commands(9)[0].word(), 1);
        }
    }
    IC24Rig rig(withCapabilities(0x0080));
    ASSERT_TRUE(rig.open());
    // Abort on a shutter camera sends command 9 alone, with word 0.
    ASSERT_TRUE(ic24AbortExposure(*rig.context));
    ASSERT_EQ(rig.camera.commandNumbers(), std::vector<int>{9});
    EXPECT_EQ(rig.camera.commands(9)[0].word(), 0);
}

TEST_F(AtikProtocolTest, ReadoutDeliversTheBinnedFrame) {
    IC24Rig rig;
    ASSERT_TRUE(rig.open());
    // Origin 2, 4, size 21 x 12, bins 2 and 3: the block carries the bins in words 2 and 4, the
    // origin in 6 and 8 and the size in 10 and 12. The image is 21 / 2 = 10 by 12 / 3 = 4, so the
    // receive asks for 2 * 10 * 4 = 80 bytes, two per pixel.
    ASSERT_TRUE(ic24ReadPixels(*rig.context, 2, 4, 21, 12, 2, 0, 3));
    const auto block = rig.camera.commands(6).at(0);
    EXPECT_EQ(block.word(2), 2);
    EXPECT_EQ(block.word(4), 3);
    EXPECT_EQ(block.word(6), 2);
    EXPECT_EQ(block.word(8), 4);
    EXPECT_EQ(block.word(10), 21);
    EXPECT_EQ(block.word(12), 12);
    EXPECT_EQ(rig.camera.fx2().transfers(9).back().index16, 2 * 10 * 4);
    ASSERT_EQ(rig.target.images.size(), 1u);
    const auto& image = rig.target.images[0];
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 10);
    ASSERT_EQ(image->height(), 4);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 10; ++column) {
            ASSERT_EQ(image->gray()[row * 10 + column], FakeIC24Camera::pixelCode(row, column));
        }
    }
}

TEST_F(AtikProtocolTest, FailedReadoutsDeliverNoImage) {
    // A stall on data comes after commands 2 and 6 went out; on the command endpoint no command is
    // recorded; on the reply endpoint only command 2, whose completion failed. Each case delivers
    // one null image.
    const struct {
        const char* what;
        uint8_t endpoint;
        std::vector<int> commands;
    } cases[] = {
        {"frame not received", FakeAtikFX2::kDataEndpoint, {2, 6}},
        {"command not sent", FakeAtikFX2::kCommandEndpoint, {}},
        {"command not completed", FakeAtikFX2::kReplyEndpoint, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IC24Rig rig;
        ASSERT_TRUE(rig.open());
        rig.camera.device().queueFault(c.endpoint, FakeUsbFault::stall());
        EXPECT_FALSE(ic24ReadPixels(*rig.context, 0, 0, 64, 48, 1, 0.01, 1));
        EXPECT_EQ(rig.target.images, std::vector<std::shared_ptr<FITSImage>>{nullptr});
        EXPECT_EQ(rig.camera.commandNumbers(), c.commands);
    }
    // Frames of no pixels and closed cameras never reach the device.
    IC24Rig rig;
    ASSERT_TRUE(rig.open());
    // Width 1 at binning 2 leaves no pixel column and binning 0 is refused; neither sends a
    // command, and nor do a readout or an exposure start on a closed camera.
    EXPECT_FALSE(ic24ReadPixels(*rig.context, 0, 0, 1, 4, 2, 0, 1));
    EXPECT_FALSE(ic24ReadPixels(*rig.context, 0, 0, 4, 4, 0, 0, 1));
    ic24Close(*rig.context);
    EXPECT_FALSE(ic24ReadPixels(*rig.context, 0, 0, 4, 4, 1, 0, 1));
    EXPECT_FALSE(ic24StartExposure(*rig.context, false));
    EXPECT_TRUE(rig.camera.commands().empty());
}

// A readout whose pixel data stalled leaves nothing behind: the stall ended that
// receive and its pipe is cleared, so the next readout reads its own frame. Pixel
// data that never came are gone once the camera is opened again, whose answers and
// frames are its own.
TEST_F(AtikProtocolTest, AFailedReadoutLeavesNothingForTheNextReadoutOrOpen) {
    const struct {
        const char* what;
        FakeUsbFault fault;
        bool opensAgain;
    } cases[] = {
        {"stalled, same connection", FakeUsbFault::stall(), false},
        {"timed out, opened again", FakeUsbFault::timeout(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IC24Rig rig;
        ASSERT_TRUE(rig.open());
        rig.camera.device().queueFault(FakeAtikFX2::kDataEndpoint, c.fault);
        // The 40 x 30 frame fails; the next readout is 16 x 12, so any data left from the first
        // would show up as wrong pixels.
        EXPECT_FALSE(ic24ReadPixels(*rig.context, 0, 0, 40, 30, 1, 0, 1));
        if (c.opensAgain) {
            ic24Close(*rig.context);
            ASSERT_TRUE(rig.open());
        }
        rig.target.images.clear();
        EXPECT_TRUE(ic24ReadPixels(*rig.context, 0, 0, 16, 12, 1, 0, 1));
        ASSERT_EQ(rig.target.images.size(), 1u);
        const auto& image = rig.target.images[0];
        ASSERT_TRUE(image);
        for (int row = 0; row < 12; ++row) {
            for (int column = 0; column < 16; ++column) {
                ASSERT_EQ(image->gray()[row * 16 + column], FakeIC24Camera::pixelCode(row, column))
                    << "row " << row << ", column " << column;
            }
        }
    }
}

TEST_F(AtikProtocolTest, GuidePulseClosesEachAxisRelayAndReleasesTheShorterFirst) {
    IC24Rig rig;
    ASSERT_TRUE(rig.open());
    const Clock::TimePoint start = clock->now();
    // ra 0.2 and dec -0.1: each relay command follows the last by 5 ms, the shorter axis is
    // released after 100 ms and the longer 100 ms later, all within 250 ms.
    ic24Guide(*rig.context, 0.2, -0.1);
    // All open, south, west; at 0.1 s all open and west alone; at the end all open.
    EXPECT_EQ(rig.camera.commandNumbers(), (std::vector<int>{24, 21, 23, 24, 23, 24}));
    const auto commands = rig.camera.commands();
    EXPECT_EQ(since(commands[0].at, commands[1].at), 5ms);
    EXPECT_EQ(since(commands[1].at, commands[2].at), 5ms);
    EXPECT_EQ(since(commands[2].at, commands[3].at), 100ms);
    EXPECT_EQ(since(commands[3].at, commands[4].at), 5ms);
    EXPECT_EQ(since(commands[4].at, commands[5].at), 100ms);
    EXPECT_LT(since(start, clock->now()), 250ms);

    rig.camera.clearCommands();
    ic24Guide(*rig.context, -0.1, 0.1);
    // Equal 0.1 s on both axes: all open, commands 20 and 22, then all open once, with no middle
    // step.
    EXPECT_EQ(rig.camera.commandNumbers(), (std::vector<int>{24, 20, 22, 24}));
    rig.camera.clearCommands();
    // A pulse of 0 on both axes sends nothing; the ping is command 0 alone.
    ic24Guide(*rig.context, 0, 0);
    EXPECT_TRUE(rig.camera.commands().empty());
    EXPECT_TRUE(ic24Ping(*rig.context));
    EXPECT_EQ(rig.camera.commandNumbers(), std::vector<int>{0});
}
