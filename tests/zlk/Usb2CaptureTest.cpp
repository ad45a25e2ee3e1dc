#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/zlk/Usb2CaptureFixture.h"
#include "tests/zlk/fake/FakeZlkFrames.h"

namespace usb2_capture_test {

using namespace std::chrono_literals;
using zlk_test::kTestUsb2Row;

int32_t fiftyMsFrames(const CCameraBase&) {
    return 50000;
}

// Frames of 50 ms whatever the exposure: reads of shorter exposures wait 52 ms.
constexpr Usb2CaptureRow fiftyMsRow() {
    Usb2CaptureRow row = kTestUsb2Row;
    row.hooks.frameTimeUs = fiftyMsFrames;
    return row;
}

const FakeZlkFrameScript kPartial = FakeZlkFrameScript::sized(100);
const FakeZlkFrameScript kBadHead = FakeZlkFrameScript::marked(true, false, false);

class Usb2CaptureTest : public Usb2CaptureFixture {};

// A video run holds the sensor's output while it starts the stream, drops its
// first good frame (counted) and queues the others as they came, head marker
// and all.
TEST_F(Usb2CaptureTest, VideoDropsOnlyItsFirstFrame) {
    for (const bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen);
        Camera& cam = openUsb2(kTestUsb2Row);
        ASSERT_TRUE(cam.SetResolution(64, 48, 1, sixteen ? kOutputRaw16 : kOutput8Bit));
        device->setFrameInterval(100ms);
        std::vector<uint8_t> frame(cam.FrameBytes());
        ASSERT_TRUE(cam.StartCapture(false));
        // The clock holds once the second frame is made, so no later frame can
        // crowd the queue while it is read.
        advanceUntil([&] { return device->framesMade() >= 2; });
        ASSERT_TRUE(cam.frameQueue->ReadBuff(frame.data(), static_cast<int32_t>(frame.size()), -1));
        EXPECT_EQ(frame, device->frame(2, frame.size()));
        EXPECT_EQ(cam.droppedFrames, 1);
        EXPECT_EQ(device->bitsPerPixel(), sixteen ? 16 : 0);
        EXPECT_EQ(device->sensorRegister16(0x301A), 0x10DC);
        EXPECT_TRUE(stop());
        EXPECT_FALSE(device->streaming());
        EXPECT_EQ(device->sensorRegister16(0x301A), 0x10D8);
        EXPECT_EQ(cam.expStatus, kExpSuccess);
        EXPECT_EQ(cam.droppedFrames, 0);
    }
}

using SnapCase = CaptureSnapCase<Usb2CaptureRow>;

class Usb2SnapTest : public Usb2CaptureFixture, public testing::WithParamInterface<SnapCase> {};

TEST_P(Usb2SnapTest, EndsWithItsStatus) {
    const SnapCase& c = GetParam();
    openUsb2(c.setup);
    // Frames come well within every read's wait.
    device->setFrameInterval(5ms);
    expectSnap(c, c.silent ? 200ms : 20ms);
}

INSTANTIATE_TEST_SUITE_P(
    Snaps, Usb2SnapTest,
    testing::Values(
        SnapCase{
            "success", kTestUsb2Row, 10000, {}, false, kExpSuccess, {{"snap: EXP_SUCCESS", 1}}},
        // One short read of 2 s is past the budget: no second read.
        SnapCase{"twoSecondsShortRead",
                 kTestUsb2Row,
                 2000000,
                 {kPartial},
                 false,
                 kExpFailed,
                 {{"get len:0x64 drop:1", 1}, {"snap Exp: EXP_FAILED:1", 1}}},
        // 2 x 0.5 s stays below 1000001: the third failed read ends it.
        SnapCase{"halfSecondThirdRead",
                 kTestUsb2Row,
                 500000,
                 {kPartial, kBadHead, kPartial, kPartial},
                 false,
                 kExpFailed,
                 {{"bad frame head:0x44ff55ee", 1}, {"snap Exp: EXP_FAILED:3", 1}}},
        SnapCase{"halfSecondTwoFailures",
                 kTestUsb2Row,
                 500000,
                 {kPartial, kBadHead},
                 false,
                 kExpSuccess,
                 {{"snap: EXP_SUCCESS", 1}}},
        // Short snaps that the resets would keep alive for ever end at their
        // second device reset (before the budget of 1 ms snaps): empty reads
        // reset at the 52nd ...
        SnapCase{"silent",
                 kTestUsb2Row,
                 1000,
                 {},
                 true,
                 kExpFailed,
                 {{"DropCount more than 50, reset!", 2}, {"snap Exp: EXP_FAILED:104", 1}}},
        // ... partial ones at the 21st ...
        SnapCase{"partialReads",
                 kTestUsb2Row,
                 1000,
                 std::vector<FakeZlkFrameScript>(50, kPartial),
                 false,
                 kExpFailed,
                 {{"bad frame than 20, reset!", 2}, {"snap Exp: EXP_FAILED:42", 1}}},
        // ... and AutoFPS, which restarts the count at every third drop, still
        // leaves the budget: 101 failed reads of 10 ms.
        SnapCase{"partialReadsThroughAutoFps",
                 fiftyMsRow(),
                 10000,
                 std::vector<FakeZlkFrameScript>(120, kPartial),
                 false,
                 kExpFailed,
                 {{"bad frame than 20, reset!", 0}, {"snap Exp: EXP_FAILED:101", 1}},
                 true}),
    [](const testing::TestParamInfo<SnapCase>& info) { return info.param.name; });

// Failed video reads: those that bring nothing skip the drop handling, raise
// the line length at the fourth and reset the device at the 52nd; partial ones
// go through it and reset at the 21st, unless AutoFPS took them.
TEST_F(Usb2CaptureTest, FailedReadsRecoverInSteps) {
    struct Case {
        const char* name;
        Usb2CaptureRow row;
        bool silent;
        bool autoFps;
        std::pair<const char*, int> until;
        uint16_t lineRegister;
        std::vector<std::pair<const char*, int>> lines;
    };
    const Case cases[] = {
        {"empty reads",
         kTestUsb2Row,
         true,
         false,
         {"DropCount more than 50, reset!", 1},
         1680,
         {{"try lowing pkg!!", 1}, {"get len", 0}, {"drop frames", 0}}},
        {"partial reads",
         kTestUsb2Row,
         false,
         false,
         {"bad frame than 20, reset!", 1},
         1680,
         {{"try lowing pkg!!", 1}, {"get len", 21}, {"drop frames:21", 1}}},
        {"partial reads under AutoFPS",
         fiftyMsRow(),
         false,
         true,
         {"time from start", 7},
         0,
         {{"bad frame than 20, reset!", 0}, {"get len", 21}, {"try lowing pkg!!", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openUsb2(c.row);
        cam.lineLength = 1650;
        cam.autoBandwidth = c.autoFps;
        if (c.silent) {
            device->setFrameBytes(0);
        } else {
            device->queueFrames(std::vector<FakeZlkFrameScript>(21, kPartial));
        }
        device->setFrameInterval(50ms);
        // Steps below the shortest read's wait, but for the minute of empty reads.
        ASSERT_NO_FATAL_FAILURE(
            videoUntilLogged(c.until.first, c.until.second, c.silent ? 100ms : 10ms));
        EXPECT_EQ(device->sensorRegister16(0x300C), c.lineRegister);
        expectLogged(c.lines);
        EXPECT_EQ(cam.bandwidths().size(), c.autoFps ? 7u : 0u);
    }
}

int32_t slowFrames(const CCameraBase&) {
    return 450000;
}

// AutoFPS lowers the bandwidth by 4 only for reads waiting under 500 ms, at the
// third failed read in a row, within 20 s of the start and less than 5 s after
// the last check. Good frames come every 400 ms.
TEST_F(Usb2CaptureTest, AutoFpsLowersOnlyWithinItsLimits) {
    struct Case {
        const char* name;
        uint64_t exposureUs;
        int goodFirst;
        int partial;
        std::vector<int32_t> bandwidths;
    };
    const Case cases[] = {
        {"three drops", 10000, 0, 3, {76}},
        {"two drops", 10000, 0, 2, {}},
        {"reads of 1.6 s", 600000, 0, 3, {}},
        {"6 s after the start, then again at once", 10000, 15, 6, {76}},
        {"after 20 s", 10000, 50, 3, {}},
    };
    Usb2CaptureRow row = kTestUsb2Row;
    row.hooks.frameTimeUs = slowFrames;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openUsb2(row);
        ASSERT_TRUE(cam.SetExp(c.exposureUs, false));
        cam.autoBandwidth = true;
        std::vector<FakeZlkFrameScript> scripts(static_cast<size_t>(c.goodFirst));
        scripts.insert(scripts.end(), static_cast<size_t>(c.partial), kPartial);
        device->queueFrames(scripts);
        device->setFrameInterval(400ms);
        ASSERT_NO_FATAL_FAILURE(videoUntilLogged("drop frames:", c.partial));
        EXPECT_EQ(cam.bandwidths(), c.bandwidths);
        camera.reset();
    }
}

// A frame with a wrong head marker is counted as dropped; it still reaches the
// queue in video at exposures up to 99999 us, for the frame output to judge.
TEST_F(Usb2CaptureTest, WrongHeadsQueuedOnlyInShortVideo) {
    struct Case {
        const char* name;
        uint64_t exposureUs;
        bool queued;
    };
    const Case cases[] = {{"50 ms", 50000, true}, {"100 ms", 100000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openUsb2(kTestUsb2Row);
        ASSERT_TRUE(cam.SetExp(c.exposureUs, false));
        device->queueFrames({FakeZlkFrameScript{}, kBadHead});
        device->setFrameInterval(200ms);
        std::vector<uint8_t> frame(cam.FrameBytes());
        ASSERT_TRUE(cam.StartCapture(false));
        // The clock holds once the frame to be read is made.
        advanceUntil([&] { return device->framesMade() >= (c.queued ? 2u : 3u); });
        ASSERT_TRUE(cam.frameQueue->ReadBuff(frame.data(), static_cast<int32_t>(frame.size()), -1));
        const std::vector<uint8_t> next = device->frame(c.queued ? 2 : 3, frame.size());
        EXPECT_TRUE(std::equal(frame.begin() + 4, frame.end(), next.begin() + 4));
        const uint32_t head = frame[0] | frame[1] << 8 | frame[2] << 16 | uint32_t{frame[3]} << 24;
        EXPECT_EQ(head, c.queued ? 0x44FF55EEu : 0xBB00AA11u);
        EXPECT_EQ(cam.droppedFrames, 2);
        EXPECT_EQ(count("bad frame head:0x44ff55ee"), 1);
        EXPECT_TRUE(stop());
    }
}

// Slow video frames run the automatic steps on the capture thread, the white
// balance only in rows that say so (the colour model's).
TEST_F(Usb2CaptureTest, SlowFramesStepTheWhiteBalanceWhenTheRowSaysSo) {
    for (const bool stepsWb : {true, false}) {
        SCOPED_TRACE(stepsWb);
        Usb2CaptureRow row = kTestUsb2Row;
        row.traits.autoWhiteBalance = stepsWb;
        openUsb2(row, zlk_test::kTestColour);
        expectSlowFramesStepWhiteBalance(stepsWb);
    }
}

// The end of a long exposure: below 4 s the mode ends, at the slowest clock
// above 100 ms (the exposure register at 24 MHz), else at the model's clock.
TEST_F(Usb2CaptureTest, LongExposureLeavesItsModeByTheNewExposure) {
    struct Case {
        const char* name;
        uint64_t newExposureUs;
        bool leaves;
        int clockChoices;
        uint16_t exposureRegister;
    };
    // (150000 x 24 - 26) / 1650
    const Case cases[] = {
        {"50 ms", 50000, true, 1, 0},
        {"150 ms", 150000, true, 0, 2181},
        {"5 s", 5000000, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openUsb2(kTestUsb2Row);
        cam.longExposureFromUs = 1000000;
        cam.lineLength = 1650;
        cam.cmosClock = 74;
        ASSERT_TRUE(cam.SetExp(1500000, false));
        cam.exposureUs = c.newExposureUs;
        EXPECT_EQ(snap(), kExpSuccess);
        EXPECT_EQ(count("Begin long exp"), 1);
        EXPECT_EQ(count("-----Exit long exp mode"), c.leaves ? 1 : 0);
        EXPECT_EQ(cam.longExpMode, !c.leaves);
        EXPECT_EQ(cam.clockChoices, c.clockChoices);
        EXPECT_EQ(count("exp > 100ms Set slowest speed"), c.exposureRegister != 0 ? 1 : 0);
        if (c.exposureRegister != 0) {
            EXPECT_EQ(device->sensorRegister16(0x3012), c.exposureRegister);
        }
        EXPECT_FALSE(device->longExposure());
    }
}

// The host's wait of a long exposure, with the sensor's part taken off in signed
// arithmetic.
TEST(Usb2LongWaitTest, StepsAndRest) {
    struct Case {
        uint64_t exposureUs;
        int64_t waitMs;
        int64_t steps;
        int64_t restMs;
    };
    const Case cases[] = {
        {1000999, 473, 0, 1000},  // below 1.001 s: the whole exposure
        {1500000, 473, 2, 327},   // X = 1027
        {1001000, 473, 1, 328},   // X = 528
        {1001000, 900, 0, 0},     // X = 101: below 200, no rest
        {1001000, 801, 0, 0},     // X = 200: rest 0
        {1001000, 600, 0, 201},   // X = 401
        {1001000, 2000, 0, 0},    // X below 0: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposureUs);
        SCOPED_TRACE(c.waitMs);
        const Usb2LongWait wait = usb2LongWait(c.exposureUs, c.waitMs);
        EXPECT_EQ(wait.steps, c.steps);
        EXPECT_EQ(wait.restMs, c.restMs);
    }
}

// The frame size: bin x bin unless the sensor bins, and a hardwareBin flag on a
// model that does not offer it (loaded from old settings) counts as off.
TEST(Usb2FrameBytesTest, SensorBinningOnlyWhereOffered) {
    struct Case {
        const char* name;
        bool offered;
        bool flag;
        bool rowBins;
        size_t bytes;
    };
    const Case cases[] = {
        {"no flag", true, false, true, 32 * 24 * 4},
        {"offered", true, true, true, 32 * 24},
        {"not offered", false, true, true, 32 * 24 * 4},
        {"row always bins in software", true, true, false, 32 * 24 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZlkModelInfo model = zlk_test::kTestMono;
        model.capabilities.hardwareBin = c.offered;
        zlk_test::TestModelCamera cam(model);
        ASSERT_TRUE(cam.SetResolution(32, 24, 2, kOutput8Bit));
        cam.hardwareBin = c.flag;
        EXPECT_EQ(usb2FrameBytes(cam, {.sensorBinning = c.rowBins}), c.bytes);
    }
}

// The frame time of the line clock, and none without a clock (a model not yet
// set up) rather than a division by zero.
TEST(Usb2FrameTimeTest, LineClockFrameTime) {
    struct Case {
        const char* name;
        int32_t clock;
        int32_t expectedUs;
    };
    // ((24 + 26) x 1650 - 358) / clock
    const Case cases[] = {{"50 MHz", 50, 1642}, {"24 MHz", 24, 3422}, {"no clock", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zlk_test::TestModelCamera cam(zlk_test::kTestMono);
        ASSERT_TRUE(cam.SetResolution(32, 24, 1, kOutput8Bit));
        cam.lineLength = 1650;
        cam.cmosClock = c.clock;
        EXPECT_EQ(usb2LineFrameTimeUs(cam), c.expectedUs);
    }
}

}  // namespace usb2_capture_test
