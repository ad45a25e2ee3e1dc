/*
 * Tests the SX camera protocol functions against a fake camera that records every command it gets,
 * its timing and the USB events around it. Each test builds an SXRig from a FakeSXSensor, opens it
 * through sxOpen, then calls one sx function and compares what was sent, what the recording target
 * received (sensor parameters, remaining times, images) and which endpoint faults were cleared.
 * Faults are queued on the fake device before a call to steer it into time-outs, stalls or short
 * writes. Sleeps on the fixture's clock pass at once, so command times can be checked to the exact
 * millisecond.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/usb/SXBlocks.h"
#include "support/Log.h"
#include "tests/drivers/usb/SXProtocolFixture.h"

using namespace std::chrono_literals;

namespace {

using Command = FakeSXCamera::Command;
// A command as (request code, value).
using Sent = std::pair<uint8_t, uint16_t>;

// Keeps only the request code and value of each recorded command, so tests can compare the order
// and kind of commands without their payload bytes.
std::vector<Sent> sent(const std::vector<Command>& commands) {
    std::vector<Sent> result;
    for (const Command& command : commands) {
        result.emplace_back(command.request, command.value);
    }
    return result;
}

// Model 0x45 is one the table in SXBlocks.InterlacedModels marks as interlaced; the height is per
// field, so an open reports 120 rows and pixels half as tall.
FakeSXSensor interlacedSensor() {
    FakeSXSensor sensor;
    sensor.model = 0x45;
    sensor.interlaced = true;
    sensor.height = 60;  // 120 frame rows
    return sensor;
}

// Bit 0x20 turns on the shutter and bit 0x01 the guider port, as the open test checks; no other
// capability bit is set.
FakeSXSensor sensorWithShutter() {
    FakeSXSensor sensor;
    sensor.capabilities = 0x21;
    return sensor;
}

}  // namespace

// Each listed model is pinned to its answer, including pairs that differ in a single bit
// (0x44/0x04, 0x45/0x05, 0xC4/0x84), so any change in the mapping fails here with the model
// printed in hex.
TEST(SXBlocks, InterlacedModels) {
    const std::pair<uint16_t, bool> cases[] = {
        {0x84, true},  {0x04, false}, {0x44, true},  {0x45, true},  {0x05, false}, {0x40, true},
        {0x00, false}, {0x56, false}, {0x57, false}, {0x58, false}, {0x59, false}, {0x16, false},
        {0x55, true},  {0x5A, true},  {0xD6, false}, {0xC4, true},
    };
    for (const auto& [model, interlaced] : cases) {
        EXPECT_EQ(sxIsInterlaced(model), interlaced) << std::hex << model;
    }
}

// Every offset and size goes into 16 bits of a read command: 65535 is the last
// value a readout may ask for.
TEST(SXBlocks, ReadoutsUpToTheSixteenBitLimit) {
    // A readout of nullopt means sxReadout must refuse the request; otherwise the three numbers
    // are what it must compute.
    struct Case {
        int x, y, width, height, horizontal, vertical;
        bool interlaced;
        std::optional<std::array<int, 3>> readout;  // binned width, frame height, binned height
    };
    // Worked cases: width 65537 at binning 2 gives 32768 binned columns, asking for 65536, one
    // past the limit; 65535 at binning 2 gives 32767, asking for 65534. Interlaced height 65535
    // loses its odd row and reads 65534. 255 x 255 at 255 x 255 binning bins to one pixel over a
    // 255-row frame. 10000 x 10000 is exactly 10^8 pixels; one more row is refused.
    const Case cases[] = {
        {65535, 0, 1, 1, 1, 1, false, std::array{1, 1, 1}},
        {65536, 0, 1, 1, 1, 1, false, std::nullopt},
        {0, 65535, 1, 1, 1, 1, false, std::array{1, 1, 1}},
        {0, 65536, 1, 1, 1, 1, false, std::nullopt},
        {0, 0, 65535, 1, 1, 1, false, std::array{65535, 1, 1}},
        {0, 0, 65536, 1, 1, 1, false, std::nullopt},
        // The width asked for is the binned width times the binning.
        {0, 0, 65535, 1, 2, 1, false, std::array{32767, 1, 1}},
        {0, 0, 65537, 1, 2, 1, false, std::nullopt},
        {0, 0, 1, 65535, 1, 1, false, std::array{1, 65535, 65535}},
        {0, 0, 1, 65536, 1, 1, false, std::nullopt},
        {0, 0, 1, 65537, 1, 2, false, std::nullopt},
        {0, 0, 1, 65535, 1, 1, true, std::array{1, 65534, 65534}},
        {0, 0, 255, 255, 255, 255, false, std::array{1, 255, 1}},
        {0, 0, 256, 1, 256, 1, false, std::nullopt},
        {0, 0, 1, 256, 1, 256, false, std::nullopt},
        // The plane holds at most 10^8 pixels.
        {0, 0, 10000, 10000, 1, 1, false, std::array{10000, 10000, 10000}},
        {0, 0, 10000, 10001, 1, 1, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.x << " " << c.y << " " << c.width << " x " << c.height << " binned "
                     << c.horizontal << " x " << c.vertical << (c.interlaced ? " interlaced" : ""));
        const auto readout =
            sxReadout(c.x, c.y, c.width, c.height, c.horizontal, c.vertical, c.interlaced);
        // Both sides must agree on refusal first, which also makes dereferencing both optionals
        // below valid.
        ASSERT_EQ(readout.has_value(), c.readout.has_value());
        if (readout) {
            EXPECT_EQ(
                (std::array{readout->binnedWidth, readout->frameHeight, readout->binnedHeight}),
                *c.readout);
        }
    }
    // The largest values, little-endian in the command.
    const SXReadCommand command(kSXBothFields, {65535, 65535, 65535, 65535, 255, 255}, 0xFFFFFFFF);
    const auto bytes = command.bytes();
    ASSERT_EQ(bytes.size(), 22u);
    EXPECT_TRUE(std::all_of(bytes.begin() + 8, bytes.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Pixel sizes come in 1/256 micrometre: 2432 / 256 = 9.5. The default pixel height gives 10.0, and
// for the interlaced sensor the open halves it to 5.0 while doubling 60 field rows to 120.
TEST_F(SXProtocolTest, OpenReportsTheSensorWithTwiceTheRowsOfAnInterlacedOne) {
    struct Case {
        FakeSXSensor sensor;
        int64_t height;
        double pixelHeight;
    };
    FakeSXSensor progressive;
    progressive.pixelWidth = 2432;  // 9.5 micrometres
    progressive.colorMatrix = 0x0F0A;
    progressive.capabilities = 0x31;
    FakeSXSensor interlaced = interlacedSensor();
    interlaced.pixelWidth = 2432;
    interlaced.capabilities = 0x10;
    // The progressive sensor keeps the default 64 x 48; the interlaced one has 60 field rows.
    for (const Case& c : {Case{progressive, 48, 10.0}, Case{interlaced, 120, 5.0}}) {
        SXRig rig(c.sensor);
        ASSERT_TRUE(rig.open());
        ASSERT_EQ(rig.target.sensors.size(), 1u);
        const USBCameraParams& params = rig.target.sensors[0];
        EXPECT_EQ(params.model, c.sensor.model);
        EXPECT_EQ(params.width, 64);
        EXPECT_EQ(params.height, c.height);
        EXPECT_EQ(params.bitsPerPixel, 16);
        EXPECT_EQ(params.pixelWidth, 9.5);
        EXPECT_EQ(params.pixelHeight, c.pixelHeight);
        EXPECT_EQ(params.colorMatrix, c.sensor.colorMatrix);
        ASSERT_TRUE(params.capabilities);
        // The capability byte is decoded bit by bit: 0x31 turns on guider port, cooler and
        // shutter, 0x10 only the cooler; the filter wheel is off in both cases.
        EXPECT_EQ(params.capabilities->guiderPort, (c.sensor.capabilities & 0x01) != 0);
        EXPECT_EQ(params.capabilities->cooler, (c.sensor.capabilities & 0x10) != 0);
        EXPECT_EQ(params.capabilities->shutter, (c.sensor.capabilities & 0x20) != 0);
        EXPECT_FALSE(params.capabilities->filterWheel);
    }
}

// One time-out and then one stall are queued on the data endpoint, so the first two tries at the
// reply fail and the third succeeds.
TEST_F(SXProtocolTest, ParameterReadsAreTriedAgainAfterAReset) {
    SXRig rig;
    rig.camera.device().queueFault(FakeSXCamera::kDataEndpoint, FakeUsbFault::timeout());
    rig.camera.device().queueFault(FakeSXCamera::kDataEndpoint, FakeUsbFault::stall());
    // Only the commands of the open below are compared.
    rig.camera.clearCommands();
    ASSERT_TRUE(sxOpen(*rig.context, rig.target));
    // Each failed try of request 14 is followed by request 6 before request 14 is sent again; once
    // it succeeds the open goes on to request 8.
    EXPECT_EQ(sent(rig.camera.commands()),
              (std::vector<Sent>{{14, 0}, {6, 0}, {14, 0}, {6, 0}, {14, 0}, {8, 0}}));
    EXPECT_EQ(rig.target.sensors.size(), 1u);
}

// A reply that is cut short or describes no frame this program can hold fails the
// open after the retries, says why, and leaves the device closed.
TEST_F(SXProtocolTest, UnusableParametersFailTheOpenAndSayWhy) {
    // The why text is the exact phrase the open must log, so the wording of those log messages is
    // tied to these cases.
    struct Case {
        const char* why;
        std::function<void(FakeSXSensor&)> sensor;
    };
    // Worked limits: 65535 x 65535 is about 4.3 * 10^9 pixels and 40000 x 5000 is 2 * 10^8, both
    // over the 10^8-pixel plane; a 0 width, height or pixel size is refused too.
    const Case cases[] = {
        {"model reply of 1 bytes", [](FakeSXSensor& s) { s.modelReplySize = 1; }},
        {"parameter reply of 10 bytes", [](FakeSXSensor& s) { s.paramsReplySize = 10; }},
        {"sensor of 0 x 48 pixels", [](FakeSXSensor& s) { s.width = 0; }},
        {"sensor of 64 x 0 pixels", [](FakeSXSensor& s) { s.height = 0; }},
        {"sensor of 65535 x 65535 pixels", [](FakeSXSensor& s) { s.width = s.height = 65535; }},
        // Interlaced: the doubled height counts.
        {"sensor of 40000 x 5000 pixels",
         [](FakeSXSensor& s) {
             // The interlaced sensor is taken whole so its model marks it interlaced, and its 2500
             // field rows count as 5000.
             s = interlacedSensor();
             s.width = 40000;
             s.height = 2500;
         }},
        {"pixel size of 0 x 2560", [](FakeSXSensor& s) { s.pixelWidth = 0; }},
        {"pixel size of 2304 x 0", [](FakeSXSensor& s) { s.pixelHeight = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FakeSXSensor sensor;
        c.sensor(sensor);
        SXRig rig(sensor);
        // Catches what the open logs while this case runs, for the check below.
        LogCapture log;
        EXPECT_FALSE(sxOpen(*rig.context, rig.target));
        EXPECT_TRUE(log.contains(c.why));
        EXPECT_TRUE(rig.target.sensors.empty());
        // Whatever the reason, transport or content, the whole exchange is tried four times with a
        // reset between tries and none after the last, and the device handle is closed at the end.
        EXPECT_EQ(rig.camera.commands(14).size(), 4u);
        EXPECT_EQ(rig.camera.commands(6).size(), 3u);
        EXPECT_EQ(rig.camera.device().openHandles(), 0);
    }
}

// The pixels code their sensor position (FakeSXCamera), so each frame shows where
// every row and column came from: offsets, binning and the weave of the fields.
TEST_F(SXProtocolTest, ReadoutsAskForTheFrameAndDeliverItsPixelsInPlace) {
    // Request 2 carries a 4-byte delay and is 22 bytes long; request 3 has no delay and is 18
    // bytes.
    struct Read {
        uint8_t request;
        uint16_t value;
        size_t size;
        uint32_t delayMs;
    };
    struct Case {
        const char* name;
        FakeSXSensor sensor;
        int x, y, width, height, horizontal, vertical;
        double duration;
        std::vector<Read> reads;
        // The frame of the read commands.
        uint16_t blockY, blockWidth, blockHeight;
        uint8_t blockVertical;
        // The image, and the sensor pixel of its pixel (i, j): column firstColumn +
        // i * horizontal, row firstRow + j * rowStep.
        int imageWidth, imageHeight, firstColumn, firstRow, rowStep;
        std::vector<double> remainings;
    };
    const FakeSXSensor progressive;
    const FakeSXSensor interlaced = interlacedSensor();
    // Worked case, progressive 2 x 2 at (3, 5) of 21 x 15: 21 / 2 = 10 columns and 15 / 2 = 7
    // rows, so the block asked for is 20 x 14 and image pixel (i, j) comes from column 3 + 2i, row
    // 5 + 2j.
    const Case cases[] = {
        {"progressive now",
         progressive,
         0,
         0,
         64,
         48,
         1,
         1,
         0,
         {{3, 3, 18, 0}},
         0,
         64,
         48,
         1,
         64,
         48,
         0,
         0,
         1,
         {0, 0}},
        {"progressive delayed",
         progressive,
         0,
         0,
         64,
         48,
         1,
         1,
         0.5,
         {{2, 3, 22, 500}},
         0,
         64,
         48,
         1,
         64,
         48,
         0,
         0,
         1,
         {0.5, 0}},
        {"progressive subframe 2x2, odd size",
         progressive,
         3,
         5,
         21,
         15,
         2,
         2,
         0,
         {{3, 3, 18, 0}},
         5,
         20,
         14,
         2,
         10,
         7,
         3,
         5,
         2,
         {0, 0}},
        {"progressive 4x4",
         progressive,
         0,
         0,
         64,
         48,
         4,
         4,
         0,
         {{3, 3, 18, 0}},
         0,
         64,
         48,
         4,
         16,
         12,
         0,
         0,
         4,
         {0, 0}},
        {"interlaced 1x1, 101 rows read as 100",
         interlaced,
         0,
         10,
         64,
         101,
         1,
         1,
         0,
         {{3, 6, 18, 0}, {3, 5, 18, 0}},
         5,
         64,
         50,
         1,
         64,
         100,
         0,
         10,
         1,
         {0, 0}},
        {"interlaced 1x1 delayed: only the first field waits",
         interlaced,
         0,
         0,
         64,
         120,
         1,
         1,
         1.5,
         {{2, 6, 22, 1500}, {3, 5, 18, 0}},
         0,
         64,
         60,
         1,
         64,
         120,
         0,
         0,
         1,
         {1.5, 0}},
        {"interlaced 2x2 bins both fields",
         interlaced,
         0,
         8,
         64,
         42,
         2,
         2,
         0,
         {{3, 3, 18, 0}},
         4,
         64,
         20,
         1,
         32,
         20,
         0,
         8,
         2,
         {0}},
        {"interlaced 4x4",
         interlaced,
         0,
         0,
         64,
         120,
         4,
         4,
         0.25,
         {{2, 3, 22, 250}},
         0,
         64,
         60,
         2,
         16,
         30,
         0,
         0,
         4,
         {0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SXRig rig(c.sensor);
        ASSERT_TRUE(rig.open());
        // Note the argument order: horizontal binning, then duration, then vertical binning.
        ASSERT_TRUE(sxReadPixels(*rig.context, c.x, c.y, c.width, c.height, c.horizontal,
                                 c.duration, c.vertical));

        const std::vector<Command> commands = rig.camera.commands();
        ASSERT_EQ(commands.size(), c.reads.size());
        for (size_t index = 0; index < commands.size(); ++index) {
            const Command& command = commands[index];
            EXPECT_EQ(command.requestType, 0x40);
            EXPECT_EQ(command.request, c.reads[index].request);
            EXPECT_EQ(command.value, c.reads[index].value);
            EXPECT_EQ(command.bytes.size(), c.reads[index].size);
            EXPECT_EQ(command.delayMs(), c.reads[index].delayMs);
            EXPECT_EQ(command.length, 10);
            // The column offset goes unchanged into every command; only rows are split between
            // fields.
            EXPECT_EQ(command.x(), c.x);
            EXPECT_EQ(command.y(), c.blockY);
            EXPECT_EQ(command.width(), c.blockWidth);
            EXPECT_EQ(command.height(), c.blockHeight);
            EXPECT_EQ(command.horizontalBinning(), c.horizontal);
            EXPECT_EQ(command.verticalBinning(), c.blockVertical);
        }
        EXPECT_EQ(rig.target.remainings, c.remainings);
        ASSERT_EQ(rig.target.images.size(), 1u);
        const FITSImage& image = *rig.target.images[0];
        ASSERT_EQ(image.width(), c.imageWidth);
        ASSERT_EQ(image.height(), c.imageHeight);
        int wrong = 0;
        for (int j = 0; j < c.imageHeight; ++j) {
            for (int i = 0; i < c.imageWidth; ++i) {
                // pixelCode gives the value the fake camera puts at a sensor row and column, so
                // each image pixel is checked against the exact sensor position it must come from.
                const uint16_t expected = FakeSXCamera::pixelCode(c.firstRow + j * c.rowStep,
                                                                  c.firstColumn + i * c.horizontal);
                wrong += image.gray()[static_cast<size_t>(j) * c.imageWidth + i] != expected;
            }
        }
        EXPECT_EQ(wrong, 0);
        // No command asked for rows or columns beyond the sensor.
        EXPECT_EQ(rig.camera.outOfSensorReads(), 0);
    }
}

// Once an image is let go its plane takes the next frame of the camera, which must
// write every pixel of it: nothing of the frame before may show through.
TEST_F(SXProtocolTest, AFrameIsReadIntoThePlaneOfAnImageLetGoAndOverwritesAllOfIt) {
    // The first read fills a 32 x 24 plane; clearing the images lets it go, so the second read,
    // shifted by (8, 4), must land in the same plane and replace every pixel. Interlaced, both
    // fields together must cover every row.
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced (woven)" : "progressive");
        SXRig rig(interlaced ? interlacedSensor() : FakeSXSensor{});
        ASSERT_TRUE(rig.open());
        ASSERT_TRUE(sxReadPixels(*rig.context, 0, 0, 32, 24, 1, 0, 1));
        ASSERT_EQ(rig.target.images.size(), 1u);
        const uint16_t* firstPlane = rig.target.images[0]->gray();
        rig.target.images.clear();

        ASSERT_TRUE(sxReadPixels(*rig.context, 8, 4, 32, 24, 1, 0, 1));
        ASSERT_EQ(rig.target.images.size(), 1u);
        const FITSImage& image = *rig.target.images[0];
        // Same pointer: the plane is reused, not newly made.
        EXPECT_EQ(image.gray(), firstPlane);
        int wrong = 0;
        for (int row = 0; row < 24; ++row) {
            for (int column = 0; column < 32; ++column) {
                wrong += image.gray()[static_cast<size_t>(row) * 32 + column] !=
                         FakeSXCamera::pixelCode(4 + row, 8 + column);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(SXProtocolTest, ReadoutsThatCannotBeAskedForSendNothing) {
    SXRig rig;
    ASSERT_TRUE(rig.open());
    // Refused cases: binning 0, 0 or 256; a negative x; y or width over 16 bits; 3 columns at
    // binning 4 and 1 row at binning 2, each of which bins to nothing.
    const std::vector<int> cases[] = {
        // x, y, width, height, horizontal, vertical
        {0, 0, 64, 48, 0, 1},  {0, 0, 64, 48, 1, 0},     {0, 0, 64, 48, 256, 1},
        {-1, 0, 64, 48, 1, 1}, {0, 70000, 64, 48, 1, 1}, {0, 0, 3, 48, 4, 4},
        {0, 0, 64, 1, 1, 2},   {0, 0, 70000, 48, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(sxReadPixels(*rig.context, c[0], c[1], c[2], c[3], c[4], 0, c[5]));
    }
    // A refused readout is caught before any USB traffic, and the target hears nothing of it.
    EXPECT_TRUE(rig.camera.commands().empty());
    EXPECT_TRUE(rig.target.remainings.empty());
    EXPECT_TRUE(rig.target.images.empty());
}

// A time-out or stall while the pixels come leaves the data pipe cleared for the
// next command; no frame is delivered.
TEST_F(SXProtocolTest, AFailedPixelReadDeliversNothing) {
    // The flag says whether the fault must be followed by a clear-halt on the data endpoint:
    // stall, time-out and a zero-length reply are; a plain error is not.
    const std::pair<FakeUsbFault, bool> cases[] = {
        {FakeUsbFault::stall(), true},
        {FakeUsbFault::timeout(), true},
        {FakeUsbFault::zeroLength(), true},
        {FakeUsbFault::error(), false},
    };
    for (const auto& [fault, clears] : cases) {
        SXRig rig;
        ASSERT_TRUE(rig.open());
        // Only the events of the failing read below are counted.
        rig.camera.device().clearEvents();
        rig.camera.device().queueFault(FakeSXCamera::kDataEndpoint, fault);
        EXPECT_FALSE(sxReadPixels(*rig.context, 0, 0, 64, 48, 1, 0, 1));
        EXPECT_TRUE(rig.target.images.empty());
        const auto clearHalts = rig.camera.device().events(FakeUsbEvent::Kind::clearHalt);
        ASSERT_EQ(clearHalts.size(), clears ? 1u : 0u);
        if (clears) {
            EXPECT_EQ(clearHalts[0].endpoint, FakeSXCamera::kDataEndpoint);
        }
        // The next readout goes through.
        EXPECT_TRUE(sxReadPixels(*rig.context, 0, 0, 64, 48, 1, 0, 1));
        EXPECT_EQ(rig.target.images.size(), 1u);
    }
}

// A command the camera took only part of is a failed command, even when the part
// it took would make sense to it: a delayed read cut to 18 bytes reads at once.
TEST_F(SXProtocolTest, ACommandWrittenOnlyInPartFails) {
    struct Case {
        const char* what;
        FakeSXSensor sensor;
        double duration;
        size_t written;
    };
    // A delayed read cut to 18 bytes is the length of an immediate read, yet it must still fail;
    // so must a write one byte short of either command.
    const Case cases[] = {
        {"delayed read, without its delay", FakeSXSensor{}, 0.5, 18},
        {"delayed read, 21 of 22 bytes", FakeSXSensor{}, 0.5, 21},
        {"read, 17 of 18 bytes", FakeSXSensor{}, 0, 17},
        {"first field, without its delay", interlacedSensor(), 0.5, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SXRig rig(c.sensor);
        ASSERT_TRUE(rig.open());
        rig.camera.device().clearEvents();
        rig.camera.device().queueFault(FakeSXCamera::kCommandEndpoint,
                                       FakeUsbFault::shortTransfer(c.written));
        // The sensor's height is per field, so the full frame of an interlaced sensor is twice as
        // tall.
        const int height = c.sensor.interlaced ? 2 * c.sensor.height : c.sensor.height;
        EXPECT_FALSE(sxReadPixels(*rig.context, 0, 0, 64, height, 1, c.duration, 1));
        EXPECT_TRUE(rig.target.images.empty());
        // Nothing was read after the command.
        for (const FakeUsbEvent& read : rig.camera.device().events(FakeUsbEvent::Kind::bulkRead)) {
            EXPECT_NE(read.endpoint, FakeSXCamera::kDataEndpoint);
        }
    }
    // The other commands likewise.
    SXRig rig(sensorWithShutter());
    ASSERT_TRUE(rig.open());
    // A fresh 7-byte short write is queued for each operation, which must then report failure.
    const std::function<bool(USBDeviceContext&)> operations[] = {
        [](USBDeviceContext& context) { return sxStartExposure(context, false, 1); },
        [](USBDeviceContext& context) { return sxStartExposure(context, true, 1); },
        sxAbortExposure,
        sxClearPixels,
        [](USBDeviceContext& context) { return sxSetGuideRelays(context, kSXRelayWest); },
        sxReset,
    };
    for (const auto& operation : operations) {
        rig.camera.device().queueFault(FakeSXCamera::kCommandEndpoint,
                                       FakeUsbFault::shortTransfer(7));
        EXPECT_FALSE(operation(*rig.context));
    }
}

TEST_F(SXProtocolTest, TheShutterOpensForLightFramesAndClosesBeforeEachReadout) {
    struct Case {
        const char* name;
        FakeSXSensor sensor;
        std::function<bool(USBDeviceContext&)> operation;
        std::vector<Sent> commands;
    };
    const FakeSXSensor plain;
    const FakeSXSensor shutter = sensorWithShutter();
    const FakeSXSensor interlaced = interlacedSensor();
    // Builds an operation that starts an exposure as dark or light at the given vertical binning.
    const auto start = [](bool dark, int vertical) {
        return [=](USBDeviceContext& context) { return sxStartExposure(context, dark, vertical); };
    };
    const auto read = [](USBDeviceContext& context) {
        // The result of sxReadPixels is turned into a bool to fit the operation type of the cases.
        return static_cast<bool>(sxReadPixels(context, 0, 0, 64, 48, 1, 0, 1));
    };
    // With a shutter, a light start opens it first (32, 0x4000); a dark start and any start
    // without one send only the clear (1, 3). Interlaced at 1 x 1 the clear is two commands, 10
    // then 9; at 2 x 2 it is one. A read and an abort close the shutter (32, 0x8000) first;
    // without a shutter an abort and a pre-read clear send nothing.
    const Case cases[] = {
        {"start, light", shutter, start(false, 1), {{32, 0x4000}, {1, 3}}},
        {"start, dark", shutter, start(true, 1), {{1, 3}}},
        {"start, no shutter", plain, start(false, 1), {{1, 3}}},
        {"start, interlaced 1x1", interlaced, start(true, 1), {{1, 10}, {1, 9}}},
        {"start, interlaced 2x2", interlaced, start(true, 2), {{1, 3}}},
        {"read", shutter, read, {{32, 0x8000}, {3, 3}}},
        {"read, no shutter", plain, read, {{3, 3}}},
        {"abort", shutter, sxAbortExposure, {{32, 0x8000}}},
        {"abort, no shutter", plain, sxAbortExposure, {}},
        {"pre-read clear", shutter, sxClearPixels, {{1, 8}}},
        {"pre-read clear, no shutter", plain, sxClearPixels, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SXRig rig(c.sensor);
        ASSERT_TRUE(rig.open());
        rig.camera.device().clearEvents();
        EXPECT_TRUE(c.operation(*rig.context));
        EXPECT_EQ(sent(rig.camera.commands()), c.commands);
        // Sending nothing also means no USB traffic at all.
        if (c.commands.empty()) {
            EXPECT_TRUE(rig.camera.device().events().empty());
        }
    }
}

// The first field of a two-field readout measures how long the camera takes beyond
// the exposure it timed; the next exposure at 1 x 1 waits that long between the two
// steps of its clear, never less than nothing and never more than a second.
TEST_F(SXProtocolTest, TheFieldDelayIsMeasuredAndHeldWithinASecond) {
    struct Case {
        Clock::Duration fieldTime;
        double duration;
        Clock::Duration pause;
    };
    // Worked: a field taking 700 ms against a 0.5 s exposure leaves 200 ms between the two clears;
    // 100 ms against 0.5 s would be -400 ms and is held at 0; 5 s against none is held at one
    // second.
    const Case cases[] = {
        {0ms, 0, 0ms},
        {700ms, 0.5, 200ms},
        {100ms, 0.5, 0ms},
        {5s, 0, 1s},
    };
    for (const Case& c : cases) {
        SXRig rig(interlacedSensor());
        ASSERT_TRUE(rig.open());
        rig.camera.setFieldReadTime(c.fieldTime);
        // The full 120-row readout at 1 x 1 is read in two fields, which gives the measurement.
        ASSERT_TRUE(sxReadPixels(*rig.context, 0, 0, 64, 120, 1, c.duration, 1));
        rig.camera.clearCommands();
        ASSERT_TRUE(sxStartExposure(*rig.context, true, 1));
        const auto clears = rig.camera.commands(1);
        ASSERT_EQ(sent(clears), (std::vector<Sent>{{1, 10}, {1, 9}}));
        // The fake records when each command arrived, so the gap is the pause taken between the
        // two clears.
        EXPECT_EQ(clears[1].at - clears[0].at, c.pause);
    }
}

TEST_F(SXProtocolTest, GuidePulsesCloseBothAxesAndReleaseTheShorterFirst) {
    struct Case {
        double ra, dec;
        // Relay bits sent, with the time since the pulse began.
        std::vector<std::pair<uint16_t, Clock::Duration>> relays;
    };
    // Positive ra sets bit 1 and negative ra bit 8; negative dec sets bit 2 and positive dec bit
    // 4. Both axes close at once, the shorter is released first, equal pulses are released
    // together, and durations in seconds become exact times: 0.3 is 300 ms, 1.5 microseconds comes
    // out as 1. A zero pulse on both axes sends nothing.
    const Case cases[] = {
        {0.3, -0.1, {{1 | 2, 0ms}, {1, 100ms}, {0, 300ms}}},
        {-0.1, 0.4, {{8 | 4, 0ms}, {4, 100ms}, {0, 400ms}}},
        {0.25, 0.25, {{1 | 4, 0ms}, {0, 250ms}}},
        {0, -0.5, {{2, 0ms}, {0, 500ms}}},
        {-0.0000015, 0, {{8, 0ms}, {0, 1us}}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ra << ", " << c.dec);
        SXRig rig;
        ASSERT_TRUE(rig.open());
        rig.camera.device().clearEvents();
        // Command times are measured from here, so each recorded delay is relative to the pulse's
        // start.
        const Clock::TimePoint start = clock->now();
        sxGuide(*rig.context, c.ra, c.dec);
        std::vector<std::pair<uint16_t, Clock::Duration>> relays;
        for (const Command& command : rig.camera.commands()) {
            EXPECT_EQ(command.request, 9);
            relays.emplace_back(command.value, command.at - start);
        }
        EXPECT_EQ(relays, c.relays);
        if (c.relays.empty()) {
            EXPECT_TRUE(rig.camera.device().events().empty());
        }
    }
}

TEST_F(SXProtocolTest, ACameraClosedOrUnpluggedTakesNoCommands) {
    SXRig rig;
    ASSERT_TRUE(rig.open());
    // After a close, every operation fails or, for guiding, does nothing, without any USB traffic.
    sxClose(*rig.context);
    rig.camera.device().clearEvents();
    EXPECT_FALSE(sxStartExposure(*rig.context, false, 1));
    EXPECT_FALSE(sxReadPixels(*rig.context, 0, 0, 64, 48, 1, 0, 1));
    EXPECT_FALSE(sxAbortExposure(*rig.context));
    sxGuide(*rig.context, 0.1, 0.1);
    EXPECT_TRUE(rig.camera.device().events().empty());

    ASSERT_TRUE(rig.open());
    rig.camera.device().unplug();
    // Running the pending work lets the unplug reach the driver, which then drops its context.
    environment.loop().runPending();
    ASSERT_TRUE(rig.driver.contexts.empty());
    rig.camera.device().clearEvents();
    // The rig's own handle is still held, but commands through it fail without touching the
    // device.
    EXPECT_FALSE(sxReadPixels(*rig.context, 0, 0, 64, 48, 1, 0, 1));
    EXPECT_FALSE(sxClearPixels(*rig.context));
    EXPECT_TRUE(rig.camera.device().events().empty());
    EXPECT_TRUE(rig.target.images.empty());
}
