/*
 * Runs the Quicker protocol functions against the fake Atik camera: opening, product-id filtering,
 * description checks, the pure packet helpers, readouts, double sampling, failed readouts and
 * guide pulses. Sensor setup goes out as two-byte output patterns, one transfer per pattern, and
 * the open test compares them against quickerSetupPatterns. The controls helper prints each
 * recorded command as number:argument in hex. With it the tests check exposure codes, binning
 * arguments and relay bits in the order they were sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "drivers/usb/AtikTransport.h"
#include "drivers/usb/QuickerProtocol.h"
#include "support/Log.h"
#include "support/StringFormat.h"
#include "tests/drivers/usb/AtikFixture.h"

using namespace std::chrono_literals;

namespace {

// The commands as "number:argument" in hex.
std::vector<std::string> controls(const FakeAtikCamera& camera) {
    std::vector<std::string> lines;
    for (const auto& command : camera.commands()) {
        // Prints the argument in hex, so a binning of 2 × 2 appears as "8:110".
        lines.push_back(stringPrintf("%d:%x", command.number, command.word()));
    }
    return lines;
}

std::vector<uint8_t> patternBytes(const FakeAtikTransfer& transfer) {
    // Only the first two bytes of a transfer form a pattern.
    return {transfer.data.at(0), transfer.data.at(1)};
}

// A sensor with flags 0x05 and pedestal 4 whose first two pixels go off the ends of the range:
// 1000/900 falls below 0 and 0/65000 rises above 65535. Every other pixel is 900 and 900 + row +
// column.
FakeQuickerSensor doubleSampled() {
    FakeQuickerSensor sensor;
    sensor.flags = 0x05;
    sensor.pedestal = 4;
    sensor.samples = [](int row, int column) {
        if (row == 0 && column == 0) {
            return std::pair<uint16_t, uint16_t>(1000, 900);
        }
        if (row == 0 && column == 1) {
            return std::pair<uint16_t, uint16_t>(0, 65000);
        }
        return std::pair<uint16_t, uint16_t>(900, static_cast<uint16_t>(900 + row + column));
    };
    return sensor;
}

}  // namespace

// Opening reads the sensor from the EEPROM, programs it with 408 setup patterns, issues no
// numbered command and publishes one 40 × 30 sensor with pedestal 128 and no double sampling.
TEST_F(AtikProtocolTest, QuickerOpenProgramsTheSensorFromTheEeprom) {
    LogCapture log;
    QuickerRig rig;
    ASSERT_TRUE(quickerOpen(*rig.context, rig.target));
    EXPECT_TRUE(log.contains("Pipe 6 address"));
    EXPECT_EQ(rig.camera.fx2().firmwareWrites().size(), 42u);

    std::vector<std::string> expected = {"2 0 0 0 10 0",   "1 0 0 0 16 0", "12 1 50 0 0 0",
                                         "12 0 50 0 0 0",  "5 0 0 0 0 0",  "8 0 0 0 172 0 r",
                                         "8 0 0 0 152 0 r"};
    for (int line = 0; line < 9; ++line) {
        expected.push_back(line < 8 ? "2 0 0 0 10 0" : "1 0 0 0 16 0");
    }
    for (const char* line : {"2 0 0 0 10 0", "1 0 0 0 16 0", "1 0 0 0 16 0", "1 0 0 0 16 0",
                             "4 0 0 1 3 0 r", "4 0 0 1 1 2 r", "12 0 2000 0 0 0", "4 0 0 1 3 0 r",
                             "4 0 0 1 1 64 r", "4 0 0 1 3 0 r", "4 0 0 1 1 16 r"}) {
        expected.push_back(line);
    }
    // firstSetup is 7 + 9 + 11 = 27, the index of the first setup pattern.
    const size_t firstSetup = expected.size();
    for (int step = 0; step < 408; ++step) {
        expected.push_back("1 0 0 0 16 0");
    }
    expected.push_back("12 1 200 0 0 0");
    expected.push_back("12 0 2000 0 0 0");
    const auto transfers = rig.camera.fx2().transfers();
    ASSERT_EQ(describedTransfers(transfers), expected);
    EXPECT_EQ(rig.camera.fx2().i2cWrites(),
              (std::vector<std::vector<uint8_t>>{{0xA2, 0, 3}, {0xA2, 0, 42}, {0xA2, 0, 10}}));
    EXPECT_TRUE(rig.camera.commands().empty());
    EXPECT_EQ(patternBytes(transfers[16]), (std::vector<uint8_t>{0x0F, 0xE0}));
    EXPECT_EQ(patternBytes(transfers[17]), (std::vector<uint8_t>{0xFD, 0x02}));
    EXPECT_EQ(patternBytes(transfers[18]), (std::vector<uint8_t>{0xFD, 0x00}));
    EXPECT_EQ(patternBytes(transfers[19]), (std::vector<uint8_t>{0xFB, 0x04}));
    // Two fixed 200 ms gaps: one in the opening sequence and one shortly before the setup
    // patterns.
    EXPECT_EQ(transfers[5].at - transfers[4].at, 200ms);
    EXPECT_EQ(transfers[firstSetup - 4].at - transfers[firstSetup - 5].at, 200ms);

    // The first word, 0x8001: clock low, select low, then per bit data, clock high,
    // clock low; select high after the sixteenth bit.
    std::vector<std::vector<uint8_t>> firstWord = {{0xBF, 0x00}, {0xFB, 0x00}};
    // Each word takes 2 leading patterns, 3 per bit and 1 trailing pattern, so 2 + 16 × 3 + 1 =
    // 51; the 408 patterns are 8 words.
    for (int bit = 15; bit >= 0; --bit) {
        firstWord.push_back({0xDF, static_cast<uint8_t>(bit == 15 || bit == 0 ? 0x20 : 0x00)});
        firstWord.push_back({0xBF, 0x40});
        firstWord.push_back({0xBF, 0x00});
    }
    firstWord.push_back({0xFB, 0x04});
    for (size_t i = 0; i < firstWord.size(); ++i) {
        ASSERT_EQ(patternBytes(transfers[firstSetup + i]), firstWord[i]) << i;
    }
    // All 408 are those generated from the EEPROM's words, in order.
    const auto patterns = quickerSetupPatterns(FakeQuickerSensor{}.setupWords);
    // The generated list must match the transfers one for one, so a change in the generator or the
    // EEPROM words shows up here.
    ASSERT_EQ(patterns.size(), 408u);
    for (size_t i = 0; i < patterns.size(); ++i) {
        ASSERT_EQ(transfers[firstSetup + i].data,
                  std::vector<uint8_t>(patterns[i].begin(), patterns[i].end()))
            << i;
    }

    ASSERT_EQ(rig.target.sensors.size(), 1u);
    const USBCameraParams& params = rig.target.sensors[0];
    EXPECT_EQ(params.model, 1);
    EXPECT_EQ(params.width, 40);
    EXPECT_EQ(params.height, 30);
    EXPECT_EQ(params.bitsPerPixel, 16);
    EXPECT_DOUBLE_EQ(params.pixelWidth, 7.4);
    EXPECT_DOUBLE_EQ(params.pixelHeight, 7.5);
    ASSERT_TRUE(params.capabilities);
    EXPECT_TRUE(params.capabilities->guiderPort);
    EXPECT_FALSE(params.capabilities->cooler);
    EXPECT_FALSE(params.capabilities->shutter);
    EXPECT_EQ(params.capabilities->filterWheel, false);
    // The open leaves the pedestal and the double-sampling flag in the family state, where
    // readouts use them.
    const auto* state = rig.context->familyState<AtikCameraState>();
    EXPECT_EQ(state->pedestal, 128);
    EXPECT_FALSE(state->doubleSampling);
}

// The open accepts product ids 0xdf2e and 0xdf2f from the EEPROM, even when the device row names
// the other one. It refuses every other id and logs it.
TEST_F(AtikProtocolTest, QuickerOpensOnlyTheProductsTheEepromNames) {
    const struct {
        uint16_t row;
        uint16_t eeprom;
        bool opens;
    } cases[] = {
        {0xdf2e, 0xdf2e, true},  {0xdf2f, 0xdf2f, true},  {0xdf2e, 0xdf2f, true},
        {0xdfab, 0xdfab, false}, {0xdfad, 0xdfad, false}, {0xdfae, 0xdfae, false},
        {0xdf2e, 0x1234, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.row << " " << c.eeprom);
        FakeQuickerSensor sensor;
        sensor.productId = c.eeprom;
        LogCapture log;
        QuickerRig rig(sensor, c.row);
        EXPECT_EQ(quickerOpen(*rig.context, rig.target), c.opens);
        EXPECT_EQ(rig.target.sensors.size(), c.opens ? 1u : 0u);
        EXPECT_EQ(log.contains(stringPrintf("refused product id 0x%04x", c.eeprom)), !c.opens);
    }
}

TEST_F(AtikProtocolTest, QuickerDescriptionThatDoesNotHoldTogetherFailsTheOpen) {
    std::vector<uint8_t> noEnd(64, 'x');
    std::vector<uint8_t> secondNoEnd(64, 'x');
    // A zero at byte 5 ends the first string, so only the second string runs to the end.
    secondNoEnd[5] = 0;
    // A second string that ends at byte 53 leaves room for the ten bytes of fields;
    // one that ends a byte later does not.
    std::vector<uint8_t> fits(64, 'x');
    fits[10] = 0;
    fits[53] = 0;
    std::vector<uint8_t> cut = fits;
    cut[53] = 'x';
    cut[54] = 0;
    EXPECT_TRUE(quickerParseDescription(fits));
    const struct {
        const char* what;
        std::vector<uint8_t> description;
        int16_t width;
        int16_t height;
    } cases[] = {
        {"first string without end", noEnd, 40, 30},
        {"second string without end", secondNoEnd, 40, 30},
        {"fields cut", cut, 40, 30},
        {"width 0", {}, 0, 30},
        {"negative height", {}, 40, -5},
        {"too wide", {}, 20000, 30},
    };
    // Each case breaks the description or the size fields; the open must fail with only two of its
    // three I2C writes sent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeQuickerSensor sensor;
        sensor.width = c.width;
        sensor.height = c.height;
        if (!c.description.empty()) {
            sensor.description = c.description;
        }
        QuickerRig rig(sensor);
        rig.expectOpenFails();
        // Nothing of the sensor programming went out.
        EXPECT_EQ(rig.camera.fx2().i2cWrites().size(), 2u);
    }
}

// The pure helpers: exposure codes, binning arguments, control packets and double sampling.
TEST(QuickerPackets, ExposureCodesBinningAndDoubleSampling) {
    const struct {
        double duration;
        uint16_t code;
        double seconds;
    } exposures[] = {
        {0.5, 1464, 0.499712},
        {10, 4095, 1.39776},
        {0.0001, 1, 1024 / 3e6},
        {0, 0, 0},
        {-1, 0, 0},
        {NAN, 0, 0},
        {INFINITY, 4095, 1.39776},
    };
    // The seconds are code × 1024 / 3e6, so 1464 gives 0.499712. The code is capped at 4095
    // (1.39776 s), a positive duration below one step still gets code 1, and zero, negative and
    // NaN give 0.
    for (const auto& c : exposures) {
        SCOPED_TRACE(c.duration);
        const QuickerExposure exposure = quickerExposureCode(c.duration);
        EXPECT_EQ(exposure.code, c.code);
        EXPECT_NEAR(exposure.seconds, c.seconds, 1e-9);
    }

    // Horizontal binning minus one goes in bits 4 to 7 and vertical minus one in bits 8 to 11, so
    // 2 × 2 gives 0x110. Values over 16 or under 1 give no argument.
    EXPECT_EQ(quickerBinningArgument(2, 2), 0x110);
    // The packet puts the command number in the top nibble of the first byte, above the 12-bit
    // argument: binning 0x110 becomes 0x81 0x10, and exposure 4095 becomes 0x5F 0xFF.
    EXPECT_EQ(quickerControlPacket(QuickerCommand::binning, 0x110),
              (std::array<uint8_t, 2>{0x81, 0x10}));
    EXPECT_EQ(quickerControlPacket(QuickerCommand::exposure, 4095),
              (std::array<uint8_t, 2>{0x5F, 0xFF}));
    EXPECT_EQ(quickerBinningArgument(1, 1), 0);
    EXPECT_EQ(quickerBinningArgument(16, 1), 0xF0);
    EXPECT_FALSE(quickerBinningArgument(17, 1));
    EXPECT_FALSE(quickerBinningArgument(1, 0));

    const struct {
        uint16_t a;
        uint16_t b;
        int32_t pedestal;
        uint16_t pixel;
    } samples[] = {
        {1000, 900, 128, 0},     {900, 1000, 128, 328}, {0, 40000, 0, 65535},
        {0, 65535, 4064, 65535}, {500, 500, -4096, 0},  {10, 10, 0, 0},
    };
    // A pixel is the pedestal plus 2 × (b − a), limited to 0…65535. For example, 128 + 2 × (1000 −
    // 900) = 328, while 128 + 2 × (900 − 1000) = −72 becomes 0.
    for (const auto& c : samples) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.pedestal);
        EXPECT_EQ(quickerDoubleSample(c.a, c.b, c.pedestal), c.pixel);
    }
}

TEST(QuickerPackets, DoubleSampledFramesConvertEveryPixelAlike) {
    // Every pair of values around the ends of the range and the middle of the
    // 16-bit words, mixed, in a count that leaves a block of 8 and a few single
    // pixels behind the blocks of 16.
    const uint16_t values[] = {0, 1, 2, 0x7FFF, 0x8000, 0x8001, 1000, 40000, 0xFFFE, 0xFFFF};
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    for (size_t i = 0; i < 100; ++i) {
        // Because 37 and 100 share no factor, mixed takes each value 0…99 once, so the pairs come
        // in mixed order.
        const size_t mixed = i * 37 % 100;
        pairs.emplace_back(values[mixed / 10], values[mixed % 10]);
    }
    // Keeps 91 pairs: five blocks of 16, one of 8 and 3 single pixels.
    pairs.resize(16 * 5 + 8 + 3);
    std::vector<uint8_t> samples;
    for (const auto& [a, b] : pairs) {
        // Each pair is stored as four little-endian bytes, a first and then b.
        samples.insert(samples.end(),
                       {static_cast<uint8_t>(a & 0xFF), static_cast<uint8_t>(a >> 8),
                        static_cast<uint8_t>(b & 0xFF), static_cast<uint8_t>(b >> 8)});
    }
    for (const int32_t pedestal : {-4096, 0, 128, 4064}) {
        SCOPED_TRACE(pedestal);
        // One extra sentinel pixel lies past the span handed over; it must stay 0x5C5C, which
        // proves the conversion writes nothing beyond it.
        std::vector<uint16_t> pixels(pairs.size() + 1, 0x5C5C);
        quickerConvertDoubleSamples(samples, pedestal, std::span(pixels).first(pairs.size()));
        for (size_t i = 0; i < pairs.size(); ++i) {
            ASSERT_EQ(pixels[i], quickerDoubleSample(pairs[i].first, pairs[i].second, pedestal))
                << "pixel " << i;
        }
        EXPECT_EQ(pixels.back(), 0x5C5C);
    }
}

// A 2 × 2 binned readout of 0.5 s waits out the exposure that code 1464 gives, polls the status
// three times and delivers a 20 × 15 image.
TEST_F(AtikProtocolTest, QuickerShortReadoutTimesTheExposureAndDeliversTheSensor) {
    QuickerRig rig;
    ASSERT_TRUE(rig.open());
    const Clock::TimePoint start = clock->now();
    ASSERT_TRUE(quickerReadPixels(*rig.context, 2, 2, 0.5));
    EXPECT_GE(clock->now() - start, secondsToDuration(0.499712));
    // Binning 0x110 is sent twice, and the exposure code 0x5b8 is 1464.
    EXPECT_EQ(controls(rig.camera), (std::vector<std::string>{"8:110", "8:110", "2:7a0", "5:5b8"}));
    ASSERT_EQ(rig.target.remainings.size(), 2u);
    EXPECT_NEAR(rig.target.remainings[0], 0.499712, 1e-12);
    EXPECT_EQ(rig.target.remainings[1], 0);
    EXPECT_EQ(rig.camera.statusReads(), 3);
    const auto transfers = describedTransfers(rig.camera.fx2().transfers());
    EXPECT_EQ(transfers.front(), "12 0 30000 0 0 0");
    EXPECT_EQ(transfers.back(), "12 0 1000 0 0 0");
    const auto statusReads = rig.camera.fx2().transfers(3);
    // The status polls are 5 ms apart.
    EXPECT_EQ(statusReads[1].at - statusReads[0].at, 5ms);
    ASSERT_EQ(rig.target.images.size(), 1u);
    const auto& image = rig.target.images[0];
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 20);
    ASSERT_EQ(image->height(), 15);
    EXPECT_EQ(image->gray()[14 * 20 + 19], FakeQuickerCamera::pixelCode(14, 19));
    EXPECT_EQ(rig.camera.fx2().pendingData(), 0u);
}

// A counted exposure started while guide relays are set keeps those relay bits in the relay
// commands it sends, and the frame arrives double-sampled.
TEST_F(AtikProtocolTest, QuickerCountedExposureCarriesTheStoredRelays) {
    QuickerRig rig(doubleSampled());
    ASSERT_TRUE(rig.open());
    // As inside a guide pulse: relays west and north set.
    auto* state = rig.context->familyState<AtikCameraState>();
    ASSERT_TRUE(quickerSetGuideRelays(*rig.context, *state, 0xF9));
    // Setting 0xF9 stores only its low nibble, 0x9.
    EXPECT_EQ(state->relays, 0x9);
    rig.camera.clearCommands();
    ASSERT_TRUE(quickerStartExposure(*rig.context));
    ASSERT_TRUE(quickerReadPixels(*rig.context, 1, 1, 0));
    // The stored relays 0x9 appear as the low nibble of "2:609" and "2:4a9".
    EXPECT_EQ(controls(rig.camera),
              (std::vector<std::string>{"2:609", "5:0", "2:400", "5:0", "2:200", "5:0", "8:0",
                                        "8:0", "2:4a9", "5:3e8"}));
    const auto commands = rig.camera.commands();
    EXPECT_EQ(commands[4].at - commands[3].at, 200ms);
    EXPECT_EQ(commands[9].at - commands[8].at, 100ms);
    EXPECT_EQ(rig.target.remainings, std::vector<double>{0});

    // Double-sampled pixels: pedestal 128 + 2 (b - a), limited.
    ASSERT_EQ(rig.target.images.size(), 1u);
    const auto& image = rig.target.images[0];
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 40);
    ASSERT_EQ(image->height(), 30);
    EXPECT_EQ(image->gray()[0], 0);
    EXPECT_EQ(image->gray()[1], 65535);
    // The pixel at row 29, column 39 has a = 900 and b = 968, giving 128 + 2 × 68 = 264.
    EXPECT_EQ(image->gray()[29 * 40 + 39], 128 + 2 * (29 + 39));
    EXPECT_EQ(rig.camera.fx2().pendingData(), 0u);
    // A double-sampled frame takes four bytes per pixel: 4 × 40 × 30 = 4800.
    EXPECT_EQ(rig.camera.fx2().transfers(9).back().index16, 4 * 40 * 30);

    EXPECT_TRUE(quickerAbortExposure(*rig.context));
    // Abort sends no further command.
    EXPECT_EQ(rig.camera.commands().size(), commands.size());
}

// Splitting the frame's reads at odd places, even inside a sample pair, must not change any
// converted pixel.
TEST_F(AtikProtocolTest, QuickerDoubleSampledFrameArrivesWholeHoweverItsReadsEnd) {
    const FakeQuickerSensor sensor = doubleSampled();
    constexpr size_t kFrameBytes = 4 * 40 * 30;
    // How many bytes each read of the frame brings before the rest comes whole:
    // reads that end inside a pair, a pair that arrives over three reads, one that
    // leaves only the last pair's last byte for the read with the trailer.
    const std::vector<size_t> cases[] = {
        {1, 2, 3, 5, 6, 7},
        {kFrameBytes - 1},
        {4, 4, 2},
    };
    for (const auto& reads : cases) {
        SCOPED_TRACE(reads.size());
        QuickerRig rig(sensor);
        ASSERT_TRUE(rig.open());
        // The two bytes ahead of the frame, and the trailer behind them, in one read.
        std::vector<size_t> limits{3};
        limits.insert(limits.end(), reads.begin(), reads.end());
        rig.camera.fx2().limitDataReads(limits);
        ASSERT_TRUE(quickerReadPixels(*rig.context, 1, 1, 0.01));
        // The reads ended where the faults said: the leading bytes, the pieces, then
        // the rest of the frame with its trailer.
        std::vector<size_t> moved;
        for (const FakeUsbEvent& event : rig.camera.device().events(FakeUsbEvent::Kind::bulkRead)) {
            if (event.endpoint == FakeAtikFX2::kDataEndpoint) {
                moved.push_back(event.moved);
            }
        }
        // The last read brings the rest of the frame plus one trailer byte; for reads {4, 4, 2}
        // that is 4800 + 1 − 10 = 4791.
        limits.push_back(kFrameBytes + 1 - std::reduce(reads.begin(), reads.end()));
        EXPECT_EQ(moved, limits);
        ASSERT_EQ(rig.target.images.size(), 1u);
        const auto& image = rig.target.images[0];
        ASSERT_TRUE(image);
        for (int row = 0; row < 30; ++row) {
            for (int column = 0; column < 40; ++column) {
                const auto [a, b] = sensor.samples(row, column);
                // Every pixel is checked against the pedestal of 128 set at open.
                ASSERT_EQ(image->gray()[row * 40 + column], quickerDoubleSample(a, b, 128))
                    << row << " " << column;
            }
        }
    }
}

// A camera that is never ready makes the readout give up 10 s after the exposure. It still reports
// 0 remaining, delivers a null image and receives no frame data.
TEST_F(AtikProtocolTest, QuickerBusyForeverEndsTheReadoutAfterTheBound) {
    FakeQuickerSensor busy;
    busy.busyPolls = -1;
    QuickerRig rig(busy);
    ASSERT_TRUE(rig.open());
    const Clock::TimePoint start = clock->now();
    EXPECT_FALSE(quickerReadPixels(*rig.context, 1, 1, 0.5));
    const Clock::Duration waited = clock->now() - start;
    EXPECT_GE(waited, secondsToDuration(0.499712) + 10s);
    // The bound is checked to within 10 ms on both sides.
    EXPECT_LT(waited, secondsToDuration(0.499712) + 10s + 10ms);
    EXPECT_EQ(rig.target.images, std::vector<std::shared_ptr<FITSImage>>{nullptr});
    EXPECT_EQ(rig.target.remainings.back(), 0);
    EXPECT_EQ(describedTransfers(rig.camera.fx2().transfers()).back(), "12 0 1000 0 0 0");
    EXPECT_EQ(rig.camera.fx2().transfers(9).size(), 0u);
    // The mutex is free again.
    EXPECT_TRUE(quickerStartExposure(*rig.context));
}

TEST_F(AtikProtocolTest, QuickerFailedReadoutsDeliverNoImage) {
    for (const bool doubleSampling : {false, true}) {
        SCOPED_TRACE(doubleSampling);
        FakeQuickerSensor sensor = doubleSampling ? doubleSampled() : FakeQuickerSensor{};
        // The frame arrives 3 bytes short, in both plain and double-sampled mode.
        sensor.frameShortBy = 3;
        QuickerRig rig(sensor);
        ASSERT_TRUE(rig.open());
        EXPECT_FALSE(quickerReadPixels(*rig.context, 1, 1, 0.01));
        EXPECT_EQ(rig.target.images, std::vector<std::shared_ptr<FITSImage>>{nullptr});
        // Two receives on endpoint 9 happen before the short frame is detected.
        EXPECT_EQ(rig.camera.fx2().transfers(9).size(), 2u);
        // The plane the frame was to go into is kept for the next one.
        EXPECT_EQ(rig.context->familyState<AtikCameraState>()->planes->kept(), 1u);
    }
    const struct {
        const char* what;
        uint8_t endpoint;
        size_t receives;
    } cases[] = {
        {"first step not sent", FakeAtikFX2::kTransferEndpoint, 0},
        {"control packet not answered", FakeAtikFX2::kReplyEndpoint, 0},
        {"leading bytes not received", FakeAtikFX2::kDataEndpoint, 1},
    };
    // A stall at each stage stops the readout before the frame. The receive count shows how far
    // the readout got.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QuickerRig rig;
        ASSERT_TRUE(rig.open());
        rig.camera.device().queueFault(c.endpoint, FakeUsbFault::stall());
        EXPECT_FALSE(quickerReadPixels(*rig.context, 1, 1, 0.01));
        EXPECT_EQ(rig.target.images, std::vector<std::shared_ptr<FITSImage>>{nullptr});
        EXPECT_EQ(rig.camera.fx2().transfers(9).size(), c.receives);
    }
    QuickerRig rig;
    ASSERT_TRUE(rig.open());
    // Binning 17 and binning 0 are refused before any transfer; after close, both readout and
    // exposure start are refused, and each failed readout still adds a null image, giving 3.
    EXPECT_FALSE(quickerReadPixels(*rig.context, 17, 1, 0));
    EXPECT_FALSE(quickerReadPixels(*rig.context, 1, 0, 0));
    EXPECT_TRUE(rig.camera.fx2().transfers().empty());
    quickerClose(*rig.context);
    EXPECT_FALSE(quickerReadPixels(*rig.context, 1, 1, 0));
    EXPECT_FALSE(quickerStartExposure(*rig.context));
    EXPECT_TRUE(rig.camera.fx2().transfers().empty());
    EXPECT_EQ(rig.target.images.size(), 3u);
}

// A guide pulse sets the relay lines for the longer of the two durations. Each direction drops out
// when its own time is over, and all relays end at 0.
TEST_F(AtikProtocolTest, QuickerGuidePulseSetsTheOutputLines) {
    QuickerRig rig;
    ASSERT_TRUE(rig.open());
    quickerGuide(*rig.context, 0.3, -0.1);
    // West and south, west alone at 0.1 s, none at 0.3 s.
    EXPECT_EQ(controls(rig.camera), (std::vector<std::string>{"2:a", "2:8", "2:0"}));
    const auto commands = rig.camera.commands();
    EXPECT_EQ(commands[1].at - commands[0].at, 100ms);
    EXPECT_EQ(commands[2].at - commands[1].at, 200ms);
    EXPECT_EQ(rig.context->familyState<AtikCameraState>()->relays, 0);

    rig.camera.clearCommands();
    // Swapping the signs picks the other two directions: 5, then 1 at 0.1 s, then 0 at 0.2 s.
    quickerGuide(*rig.context, -0.1, 0.2);
    EXPECT_EQ(controls(rig.camera), (std::vector<std::string>{"2:5", "2:1", "2:0"}));
    rig.camera.clearCommands();
    // Zero in both directions sends no command.
    quickerGuide(*rig.context, 0, 0);
    EXPECT_TRUE(rig.camera.commands().empty());
}
