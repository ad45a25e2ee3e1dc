#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/zlk/Usb3CaptureFixture.h"
#include "tests/zlk/fake/FakeZlkFrames.h"
#include "zlk/CaptureRun.h"

namespace {

using namespace std::chrono_literals;
using zlk_test::kTestCaptureRow;
using zlk_test::kTestMono;

// The common model's capture (pauses and all) with the test model's hooks.
constexpr Usb3CaptureRow withTraits(Usb3CaptureTraits traits) {
    return {traits, kTestCaptureRow.hooks};
}

int32_t fiftyMsFrames(const CCameraBase&) {
    return 50000;
}

constexpr Usb3CaptureRow perPassRow() {
    Usb3CaptureRow row = withTraits({.frameTime = Usb3FrameTimeSource::perPass});
    row.hooks.passFrameTimeUs = fiftyMsFrames;
    return row;
}

// Frames that say their number in the bytes 8-11.
void numbered(uint32_t number, std::span<uint8_t> bytes) {
    fakeZlkRamp(number, bytes);
    std::memcpy(bytes.data() + 8, &number, sizeof number);
}

// Frame `number` as the capture queues it: its control words zeroed.
std::vector<uint8_t> queued(const FakeZlkCamera& device, uint32_t number, size_t bytes) {
    std::vector<uint8_t> frame = device.frame(number, bytes);
    std::memset(frame.data(), 0, 4);
    std::memset(frame.data() + bytes - 4, 0, 4);
    return frame;
}

class Usb3CaptureTest : public Usb3CaptureFixture {};

struct RowCase {
    const char* name;
    Usb3CaptureRow row;
    int32_t width;
    int32_t height;
    int32_t imgType;
};

class Usb3CaptureRowTest : public Usb3CaptureFixture,
                           public testing::WithParamInterface<RowCase> {};

// Every trait's row streams the camera's frames unchanged but for the control
// words, drops nothing and ends a video with the failed status.
TEST_P(Usb3CaptureRowTest, IntactVideo) {
    const RowCase& c = GetParam();
    Camera& cam = openRow(c.row, zlk_test::resized(kTestMono, c.width, c.height));
    ASSERT_TRUE(cam.SetResolution(c.width, c.height, 1, c.imgType));
    device->setPattern(numbered);
    device->setFrameInterval(100ms);
    const size_t bytes = cam.FrameBytes();
    std::vector<uint8_t> frame(bytes);
    ASSERT_TRUE(cam.StartCapture(false));
    uint32_t first = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(readNextFrame(frame));
        uint32_t number = 0;
        std::memcpy(&number, frame.data() + 8, sizeof number);
        first = i == 0 ? number : first;
        EXPECT_EQ(number, first + i);
        ASSERT_EQ(frame, queued(*device, number, bytes)) << "frame " << number;
        EXPECT_EQ(cam.droppedFrames, 0);
    }
    EXPECT_TRUE(stop());
    EXPECT_EQ(cam.expStatus, kExpFailed);
    EXPECT_EQ(count("drop"), 0);
    EXPECT_EQ(count("reset"), 0);
    EXPECT_EQ(device->fpgaRegister(0), 49);
    EXPECT_FALSE(device->streaming());
    // Pieces that the system might never give back keep their buffer alive.
    EXPECT_EQ(device->device().unkeptPieceBuffers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Usb3CaptureRowTest,
    testing::Values(
        // 1024 x 768 bytes: two pieces of 512 KiB.
        RowCase{"halfMiBPieces", withTraits({}), 1024, 768, kOutput8Bit},
        RowCase{"oneMiBPieces", withTraits({.pieceBytes = Usb3CaptureTraits::kOneMiB}), 1024, 768,
                kOutputRaw16},
        RowCase{"twoMiBPieces", withTraits({.pieceBytes = Usb3CaptureTraits::kTwoMiB}), 64, 48,
                kOutput8Bit},
        RowCase{"oneSyncRead", withTraits({.pieceBytes = Usb3CaptureTraits::kOneSyncRead}), 64, 48,
                kOutputRaw16},
        RowCase{"pairMarkers", withTraits({.markers = Usb3MarkerKind::pair32}), 64, 48,
                kOutput8Bit},
        RowCase{"perPassFrameTime", perPassRow(), 64, 48, kOutput8Bit}),
    [](const testing::TestParamInfo<RowCase>& info) { return info.param.name; });

// A frame whose control words do not match is dropped and logged with them.
TEST_F(Usb3CaptureTest, BadControlWordsDropTheFrame) {
    struct Case {
        const char* name;
        Usb3MarkerKind markers;
        FakeZlkFrameScript script;
        const char* logged;
    };
    const Case cases[] = {
        {"counter copy", Usb3MarkerKind::counterWords,
         FakeZlkFrameScript::marked(false, false, true), "head:0x5a7e COUNT:1 tail:0x3cf0 count:2"},
        {"head", Usb3MarkerKind::counterWords, FakeZlkFrameScript::marked(true, false, false),
         "head:0xa581 COUNT:1 tail:0x3cf0 count:1"},
        {"pair tail", Usb3MarkerKind::pair32, FakeZlkFrameScript::marked(false, true, false),
         "head:0xbb00aa11 tail:0xee55ff44 DropCount:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openRow(withTraits({.markers = c.markers}));
        device->queueFrames({c.script});
        device->setFrameInterval(100ms);
        std::vector<uint8_t> frame(cam.FrameBytes());
        ASSERT_TRUE(cam.StartCapture(false));
        advanceUntil([&] {
            return cam.frameQueue->ReadBuff(frame.data(), static_cast<int32_t>(frame.size()), 0);
        });
        EXPECT_EQ(frame, queued(*device, 2, frame.size()));
        // Frames a full queue turns away while the test reads count as dropped too,
        // but only the bad frame goes through the drop handling.
        EXPECT_GE(cam.droppedFrames, 1);
        EXPECT_EQ(count(c.logged), 1);
        EXPECT_EQ(count("drop frames:"), 1);
        EXPECT_EQ(count("drop frames:1"), 1);
        EXPECT_TRUE(stop());
        // The count is the running capture's.
        EXPECT_EQ(cam.droppedFrames, 0);
    }
}

// Slow video frames step the white balance on the capture thread only in rows
// that say so (the mono models' rows do not).
TEST_F(Usb3CaptureTest, SlowFramesStepTheWhiteBalanceWhenTheRowSaysSo) {
    for (const bool stepsWb : {true, false}) {
        SCOPED_TRACE(stepsWb);
        openRow(withTraits({.autoWhiteBalance = stepsWb}), zlk_test::kTestColour);
        expectSlowFramesStepWhiteBalance(stepsWb);
    }
}

// AutoFPS: three drops within 20 s of the window's start lower the bandwidth by
// 4 points when the previous check (or the start) lies less than 5 s back.
TEST_F(Usb3CaptureTest, AutoFpsLowersOnlyForDropsCloseTogether) {
    struct Case {
        const char* name;
        bool autoFps;
        // Delays of the frames; true: a bad frame.
        std::vector<std::pair<int, bool>> frames;
        std::vector<int32_t> bandwidths;
        int hints;
    };
    const auto bad = [](int ms) { return std::pair(ms, true); };
    std::vector<std::pair<int, bool>> lateWindow(12, {1800, false});
    lateWindow.insert(lateWindow.end(), {bad(100), bad(100), bad(100)});
    const Case cases[] = {
        {"three quick drops", true, {bad(100), bad(100), bad(100)}, {76}, 0},
        {"three slow drops", true, {bad(1800), bad(1800), bad(1800)}, {}, 0},
        {"slow then quick",
         true,
         {bad(1800), bad(1800), bad(1800), bad(100), bad(100), bad(100)},
         {76},
         0},
        {"after the window", true, lateWindow, {}, 0},
        {"off", false, {bad(100), bad(100), bad(100), bad(100), bad(100), bad(100)}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openRow(withTraits({}));
        // Reads wait 1.9 s for frames of 0.9 s.
        ASSERT_TRUE(cam.SetExp(900000, false));
        cam.autoBandwidth = c.autoFps;
        std::vector<FakeZlkFrameScript> scripts;
        int drops = 0;
        for (const auto& [ms, isBad] : c.frames) {
            FakeZlkFrameScript script = FakeZlkFrameScript::marked(isBad, false, false);
            script.delay = std::chrono::milliseconds(ms);
            scripts.push_back(script);
            drops += isBad ? 1 : 0;
        }
        device->queueFrames(scripts);
        device->setFrameInterval(1h);
        ASSERT_NO_FATAL_FAILURE(videoUntilLogged("drop frames:", drops));
        EXPECT_EQ(cam.bandwidths(), c.bandwidths);
        EXPECT_EQ(count("try lowing pkg!!"), c.hints);
        camera.reset();
    }
}

// Rows that lower the bandwidth only for quick frames: slow frames' drops skip
// the lowering, and the fifth of them gives the hint, which also lengthens the
// line where the row names a register.
TEST_F(Usb3CaptureTest, AutoFpsForQuickFramesOnlyAndTheLineHint) {
    Camera& cam = openRow(withTraits({.autoFpsBelowTimeoutMs = 500, .hintLineRegister = 0x300C}));
    // Reads wait 1.9 s.
    ASSERT_TRUE(cam.SetExp(900000, false));
    cam.autoBandwidth = true;
    cam.lineLength = 1400;
    FakeZlkFrameScript bad = FakeZlkFrameScript::marked(true, false, false);
    bad.delay = 100ms;
    device->queueFrames(std::vector<FakeZlkFrameScript>(6, bad));
    device->setFrameInterval(1h);
    ASSERT_NO_FATAL_FAILURE(videoUntilLogged("drop frames:", 6));
    EXPECT_EQ(cam.bandwidths(), std::vector<int32_t>{});
    EXPECT_EQ(count("try lowing pkg!!"), 1);
    EXPECT_EQ(device->sensorRegister16(0x300C), 1500);
    EXPECT_EQ(cam.lineLength, 1400);
}

int32_t fifthOfASecondFrames(const CCameraBase&) {
    return 200000;
}

// A read of a frame longer than the exposure waits frame time / divisor + extra
// ms: 200 ms frames wait 450 ms in the common row, 300 ms in a row of 1000 and
// 100. The reads after the short frame find nothing and wait as long; how many
// of them end before the stop lands depends on how long the stop takes (it saves
// the settings first, and the clock moves while it is blocked), so only their
// time-out is checked, not their number.
TEST_F(Usb3CaptureTest, QuickReadTimeOutFollowsTheRow) {
    struct Case {
        int32_t divisor;
        int32_t extraMs;
        const char* logged;
    };
    for (const Case c : {Case{500, 50, "waittime:450ms"}, Case{1000, 100, "waittime:300ms"}}) {
        SCOPED_TRACE(c.logged);
        Usb3CaptureRow row = withTraits({.frameTime = Usb3FrameTimeSource::perPass,
                                         .shortReadDivisor = c.divisor,
                                         .shortReadExtraMs = c.extraMs});
        row.hooks.passFrameTimeUs = fifthOfASecondFrames;
        Camera& cam = openRow(row);
        ASSERT_TRUE(cam.SetExp(10000, false));
        FakeZlkFrameScript shortFrame = FakeZlkFrameScript::sized(100);
        shortFrame.delay = 100ms;
        device->queueFrames({shortFrame});
        device->setFrameInterval(1h);
        ASSERT_NO_FATAL_FAILURE(videoUntilLogged("get len:0x64 ", 1));
        EXPECT_EQ(count(std::string("get len:0x64 drop:1  frametime:200000us ") + c.logged), 1);
        EXPECT_EQ(count(c.logged), count("get len:"));
        camera.reset();
    }
}

// A long exposure that says its frame waited 321 ms and brings a part of it.
UsbTransfer partialLongFrame(CCameraBase& camera, const Usb3CaptureTraits&, std::span<uint8_t>,
                             int64_t* timeoutMs) {
    captureSleepMs(camera, 100);
    *timeoutMs = 321;
    return {UsbStatus::ok, 100};
}

// The time-out a long exposure reports is the one its drop shows and the one
// AutoFPS judges: below the row's limit the bandwidth is lowered.
TEST_F(Usb3CaptureTest, LongExposureReportsItsTimeOut) {
    Usb3CaptureRow row = withTraits({.autoFpsBelowTimeoutMs = 500});
    row.hooks.longExposure = partialLongFrame;
    Camera& cam = openRow(row);
    cam.longExposureFromUs = 1000000;
    ASSERT_TRUE(cam.SetExp(2000000, false));
    ASSERT_TRUE(cam.longExpMode);
    cam.autoBandwidth = true;
    ASSERT_NO_FATAL_FAILURE(videoUntilLogged("get len:", 3));
    // The stop may end one more wait early.
    EXPECT_GE(count("waittime:321ms"), 3);
    EXPECT_EQ(count("waittime:1000ms"), 0);
    EXPECT_EQ(cam.bandwidths(), std::vector<int32_t>{76});
}

void markedStop(CCameraBase& camera, const Usb3CaptureTraits&) {
    camera.fx3.WriteFPGAReg(0, 99);
}

// Rows that keep the markers in place and report success with every video
// frame, stopping the stream in a way of their own (the run's end too).
TEST_F(Usb3CaptureTest, KeptMarkersReportedFramesAndTheExitStop) {
    Usb3CaptureRow row = withTraits(
        {.markers = Usb3MarkerKind::pair32, .zeroesMarkers = false, .reportsVideoFrames = true});
    row.hooks.stopStream = markedStop;
    Camera& cam = openRow(row);
    device->setPattern(numbered);
    device->setFrameInterval(100ms);
    std::vector<uint8_t> frame(cam.FrameBytes());
    ASSERT_TRUE(cam.StartCapture(false));
    ASSERT_TRUE(readNextFrame(frame));
    uint32_t number = 0;
    std::memcpy(&number, frame.data() + 8, sizeof number);
    EXPECT_EQ(frame, device->frame(number, frame.size()));
    EXPECT_EQ(cam.expStatus, kExpSuccess);
    EXPECT_TRUE(stop());
    EXPECT_EQ(cam.expStatus, kExpSuccess);
    EXPECT_EQ(device->fpgaRegister(0), 99);
}

// A row whose stall reset restarts the stream by the controller's commands
// leaves the stream hooks out of it.
TEST_F(Usb3CaptureTest, StallResetByCommandsOnly) {
    for (const bool commandsOnly : {false, true}) {
        SCOPED_TRACE(commandsOnly);
        openRow(withTraits({.stallResetCommandsOnly = commandsOnly}));
        device->queueFrames({FakeZlkFrameScript::failing(FakeZlkFrameScript::Fault::stall)});
        const size_t from = device->requests().size();
        ASSERT_NO_FATAL_FAILURE(videoUntilLogged("no frame more than 5, reset!", 1));
        int streamWrites = 0;
        int starts = 0;
        const std::vector<FakeZlkRequest> log = device->requests();
        for (size_t i = from; i < log.size(); ++i) {
            streamWrites += log[i].request == 0xBD && log[i].value == 0 ? 1 : 0;
            starts += log[i].request == 0xA9 ? 1 : 0;
        }
        // Stop and start at the run's start, the exit's stop; the reset's two.
        EXPECT_EQ(streamWrites, commandsOnly ? 3 : 5);
        EXPECT_EQ(starts, 2);
        camera.reset();
    }
}

// Four reads in a row that bring nothing reset the device; a dropped frame
// between them restarts the count, a good one does not.
TEST_F(Usb3CaptureTest, EmptyReadsResetTheDevice) {
    // Reads of a video of 10 ms frames wait 1010 ms: 3.5 of them.
    const FakeZlkFrameScript late = FakeZlkFrameScript::late(3535ms);
    FakeZlkFrameScript lateBad = FakeZlkFrameScript::marked(true, false, false);
    lateBad.delay = 3535ms;
    struct Case {
        const char* name;
        std::vector<FakeZlkFrameScript> frames;
        bool reset;
    };
    const Case cases[] = {
        {"silent", {FakeZlkFrameScript::failing(FakeZlkFrameScript::Fault::stall)}, true},
        {"three, a bad frame, three", {lateBad, late}, false},
        {"three, a good frame, three", {late, late}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openRow(withTraits({}));
        device->queueFrames(c.frames);
        device->setFrameInterval(1h);
        ASSERT_TRUE(cam.StartCapture(false));
        // Until the reset, or the second frame after two runs of three empty reads
        // (the frame's own way into the queue runs on another thread, which the
        // clock does not wait for).
        advanceUntil([&] {
            return count("no frame more than 5, reset!") > 0 ||
                   (device->framesMade() == 2 && count("nothing get count:3") == 2);
        });
        EXPECT_TRUE(stop());
        EXPECT_EQ(count("no frame more than 5, reset!") > 0, c.reset);
    }
}

using SnapCase = CaptureSnapCase<Usb3CaptureTraits>;

class Usb3SnapTest : public Usb3CaptureFixture, public testing::WithParamInterface<SnapCase> {};

TEST_P(Usb3SnapTest, EndsWithItsStatus) {
    const SnapCase& c = GetParam();
    Camera& cam = openRow(withTraits(c.setup));
    cam.longExposureFromUs = 1000000;
    ASSERT_NO_FATAL_FAILURE(expectSnap(c, c.silent ? 50ms : 20ms));
    EXPECT_EQ(device->fpgaRegister(0), c.exposureUs >= 1000000 ? 241 : 49);
    // A successful snap's frame reaches the queue through its insertion thread,
    // which may still be copying it when the status comes: wait for it.
    if (c.status == kExpSuccess) {
        std::vector<uint8_t> frame(cam.FrameBytes());
        EXPECT_TRUE(cam.frameQueue->ReadBuff(frame.data(), static_cast<int32_t>(frame.size()), -1));
    }
    EXPECT_EQ(cam.frameQueue->ReadyCount(), 0);
}

const FakeZlkFrameScript kBad = FakeZlkFrameScript::marked(true, false, false);

INSTANTIATE_TEST_SUITE_P(
    Snaps, Usb3SnapTest,
    testing::Values(
        SnapCase{"success", {}, 10000, {}, false, kExpSuccess, {{"snap: EXP_SUCCESS", 1}}},
        // One failed read of 2 s is past the budget: no second exposure.
        SnapCase{"twoSecondsFailedRead",
                 {},
                 2000000,
                 {FakeZlkFrameScript::sized(100)},
                 false,
                 kExpFailed,
                 {{"Begin long exp", 1}, {"snap Exp: EXP_FAILED:1", 1}}},
        // A camera that sends nothing ends the snap at its second stall reset.
        SnapCase{"silent",
                 {},
                 10000,
                 {},
                 true,
                 kExpFailed,
                 {{"no frame more than 5, reset!", 2}, {"nothing get count:4", 2}}},
        // Two failed reads of 0.5 s: at the budget of 1000000 us, not below 1000001.
        SnapCase{"budgetReached",
                 {.snapBudgetUs = 1000000},
                 500000,
                 {kBad, kBad},
                 false,
                 kExpFailed,
                 {{"snap Exp: EXP_FAILED:2", 1}}},
        SnapCase{"budgetNotReached", {}, 500000, {kBad, kBad}, false, kExpSuccess, {}},
        // A long exposure's read that brings nothing: a drop where the row says
        // so, an empty read otherwise; either way one failure of 2 s ends it.
        SnapCase{"longSilentReadIsADrop",
                 {.snapBudgetUs = 1000000, .longSnapEmptyReadIsDrop = true},
                 2000000,
                 {},
                 true,
                 kExpFailed,
                 {{"drop frames:1", 1}, {"nothing get", 0}, {"snap Exp: EXP_FAILED:1", 1}}},
        SnapCase{"longSilentReadIsEmpty",
                 {},
                 2000000,
                 {},
                 true,
                 kExpFailed,
                 {{"drop frames", 0}, {"nothing get count:1", 1}, {"snap Exp: EXP_FAILED:1", 1}}},
        // AutoFPS restarts the drop count at every third drop; the snap still gives
        // up at its eleventh failed read of 0.1 s.
        SnapCase{"budgetThroughAutoFps",
                 {},
                 100000,
                 std::vector<FakeZlkFrameScript>(12, kBad),
                 false,
                 kExpFailed,
                 {{"BAD delta time", 3}, {"snap Exp: EXP_FAILED:11", 1}},
                 true},
        // A frame 1.5 s late: within the longer read of a 10 ms snap, not the plain
        // one.
        SnapCase{"syncLongerRead",
                 {},
                 10000,
                 {FakeZlkFrameScript::late(1500ms)},
                 false,
                 kExpSuccess,
                 {{"nothing get", 0}}},
        SnapCase{"syncPlainRead",
                 {.snapRead = Usb3SnapRead::syncPlain},
                 10000,
                 {FakeZlkFrameScript::late(1500ms)},
                 false,
                 kExpSuccess,
                 {{"nothing get count:1", 1}}},
        SnapCase{"asyncRead",
                 {.snapRead = Usb3SnapRead::async},
                 10000,
                 {FakeZlkFrameScript::late(1500ms)},
                 false,
                 kExpSuccess,
                 {{"nothing get count:1", 1}}}),
    [](const testing::TestParamInfo<SnapCase>& info) { return info.param.name; });

// What the capture's status said each time the stream was stopped.
struct StopSeen {
    int32_t status;
    bool running;
};
std::mutex stopsMutex;
std::vector<StopSeen> stops;

void recordingStopStream(CCameraBase& camera, const Usb3CaptureTraits& traits) {
    {
        std::lock_guard lock(stopsMutex);
        stops.push_back({camera.expStatus, camera.captureRunning});
    }
    usb3StopStream(camera, traits);
}

// A snap stops the stream while it still says it is working and running: once
// either says otherwise, the thread has nothing left to do.
TEST_F(Usb3CaptureTest, SnapEndsItsStepsBeforeItSaysSo) {
    const struct {
        const char* name;
        std::vector<FakeZlkFrameScript> frames;
        int32_t status;
    } cases[] = {{"success", {}, kExpSuccess}, {"failure", {kBad, kBad, kBad}, kExpFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Usb3CaptureRow row = withTraits({});
        row.hooks.stopStream = recordingStopStream;
        Camera& cam = openRow(row);
        ASSERT_TRUE(cam.SetExp(500000, false));
        device->queueFrames(c.frames);
        {
            std::lock_guard lock(stopsMutex);
            stops.clear();
        }
        EXPECT_EQ(snap(), c.status);
        std::lock_guard lock(stopsMutex);
        ASSERT_FALSE(stops.empty());
        EXPECT_EQ(stops.back().status, kExpWorking);
        EXPECT_TRUE(stops.back().running);
    }
}

std::mutex exitsMutex;
std::vector<const char*> streamSteps;

void noteStop(CCameraBase& camera, const Usb3CaptureTraits& traits) {
    {
        std::lock_guard lock(exitsMutex);
        streamSteps.push_back("stop");
    }
    usb3StopStream(camera, traits);
}

// A row whose stream stops are noted in streamSteps.
Usb3CaptureRow notingRow(Usb3CaptureTraits traits) {
    Usb3CaptureRow row = withTraits(traits);
    row.hooks.stopStream = noteStop;
    return row;
}

// The stream steps noted since the last call.
std::vector<const char*> takeStreamSteps() {
    std::lock_guard lock(exitsMutex);
    return std::exchange(streamSteps, {});
}

// Each stop of a run sends the controller's stop command where the row orders it
// for that stop: before the stream's stop writes (FPGA register 0 first) or
// after them (sensor standby last). A snap whose first frame never comes stops
// three times: as it starts, in the stall reset, as it ends.
TEST_F(Usb3CaptureTest, StopCommandPlacedAsTheRowOrdersEachStop) {
    using C = Usb3StopCommand;
    for (const Usb3StopOrder order :
         {Usb3StopOrder{}, Usb3StopOrder{C::afterWrites, C::beforeWrites, C::beforeWrites}}) {
        Camera& cam = openRow(withTraits({.stopOrder = order}));
        ASSERT_TRUE(cam.SetExp(10000, false));
        device->queueFrames({FakeZlkFrameScript::failing(FakeZlkFrameScript::Fault::stall)});
        const size_t from = device->requests().size();
        EXPECT_EQ(snap(), kExpSuccess);
        const std::vector<FakeZlkRequest> log = device->requests();
        std::vector<std::string> seen;
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].request != 0xAA) {
                continue;
            }
            const bool stopWriteNext = i + 1 < log.size() && log[i + 1].request == 0xBD &&
                                       log[i + 1].value == 0 && log[i + 1].index == 49;
            const bool standbyBefore = i > from && log[i - 1].request == 0xB6 &&
                                       log[i - 1].value == 0x3000 && log[i - 1].index == 7;
            seen.push_back(stopWriteNext && !standbyBefore   ? "before"
                           : standbyBefore && !stopWriteNext ? "after"
                                                             : "elsewhere");
        }
        const auto name = [](C c) { return c == C::beforeWrites ? "before" : "after"; };
        EXPECT_EQ(seen, (std::vector<std::string>{name(order.runStart), name(order.stallReset),
                                                  name(order.runEnd)}));
        camera.reset();
    }
}

// A row whose sensor sleeps while it does not stream starts a run without
// stopping the stream first; a stall reset and the run's end still stop it.
TEST_F(Usb3CaptureTest, StreamStoppedBeforeSizingOnlyWhenTheRowSaysSo) {
    for (const bool stopsFirst : {true, false}) {
        SCOPED_TRACE(stopsFirst);
        Camera& cam = openRow(notingRow({.stopsStreamBeforeSizing = stopsFirst}));
        ASSERT_TRUE(cam.SetExp(10000, false));
        const auto steps = takeStreamSteps;
        steps();
        EXPECT_EQ(snap(), kExpSuccess);
        const std::vector<const char*> start =
            stopsFirst ? std::vector<const char*>{"stop"} : std::vector<const char*>{};
        // The start's stop where the row has one, the end's.
        std::vector<const char*> run = start;
        run.push_back("stop");
        EXPECT_EQ(steps(), run);

        device->queueFrames({FakeZlkFrameScript::failing(FakeZlkFrameScript::Fault::stall)});
        ASSERT_NO_FATAL_FAILURE(videoUntilLogged("no frame more than 5, reset!", 1));
        // And the reset's.
        run = start;
        run.insert(run.end(), {"stop", "stop"});
        EXPECT_EQ(steps(), run);
        EXPECT_FALSE(device->streaming());
        camera.reset();
    }
}

std::mutex errorsMutex;
std::vector<UsbStatus> errors;

void recordingTransferError(CCameraBase&, UsbStatus status) {
    std::lock_guard lock(errorsMutex);
    errors.push_back(status);
}

bool errorSeen(UsbStatus status) {
    std::lock_guard lock(errorsMutex);
    return std::find(errors.begin(), errors.end(), status) != errors.end();
}

// A camera unplugged while the capture waits for its asynchronous pieces
// reaches the model's transfer-error hook (its reconnection point), as a
// synchronous read's does.
TEST_F(Usb3CaptureTest, UnplugUnderThePiecesReachesTheTransferErrorHook) {
    Usb3CaptureRow row = withTraits({});
    row.hooks.transferError = recordingTransferError;
    Camera& cam = openRow(row);
    {
        std::lock_guard lock(errorsMutex);
        errors.clear();
    }
    device->setFrameInterval(1h);
    ASSERT_TRUE(cam.StartCapture(false));
    // Through the stream's start until the pieces are out.
    advanceUntil([&] { return device->device().mostPendingPieceBytes() > 0; }, 1ms);
    device->device().unplug();
    const Clock::TimePoint unplugged = environment.clock().now();
    advanceUntil(
        [&] { return errorSeen(UsbStatus::gone) || environment.clock().now() - unplugged > 30s; });
    EXPECT_TRUE(errorSeen(UsbStatus::gone));
    EXPECT_TRUE(stop());
}

// Closing right after a snap succeeded, its frame unread.
TEST_F(Usb3CaptureTest, CloseRightAfterASnap) {
    Camera& cam = openRow(withTraits({}));
    ASSERT_EQ(snap(), kExpSuccess);
    cam.CloseCamera();
    camera.reset();
}

// Sleeps of the capture thread, recorded on their way to the fixture's clock;
// its other waits go there unrecorded.
class SleepRecorder final : public Clock {
  public:
    explicit SleepRecorder(Clock& inner) : inner_(inner) {}
    TimePoint now() const override { return inner_.now(); }
    bool sleepFor(Duration duration, std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(duration);
        }
        return inner_.sleepFor(duration, std::move(stop));
    }
    // Waits for a deadline (the queue's and the fake camera's) are no sleeps of
    // the capture's own.
    bool sleepUntil(TimePoint deadline, std::stop_token stop) override {
        return inner_.sleepUntil(deadline, std::move(stop));
    }
    void join(std::thread& thread) override { inner_.join(thread); }
    int count(Duration duration) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(sleeps_.begin(), sleeps_.end(), duration));
    }

  private:
    Clock& inner_;
    mutable std::mutex mutex_;
    std::vector<Duration> sleeps_;
};

// Long exposures are timed by the host: just over a second in one sleep, longer
// ones in steps of 200 ms, and a new exposure ends the wait at the next step.
TEST_F(Usb3CaptureTest, LongExposureWaits) {
    struct Case {
        const char* name;
        uint64_t exposureUs;
        std::optional<int> changeAfterSteps;
        int wholeSleeps;
        int steps;
    };
    const Case cases[] = {
        {"just over a second", 1000500, std::nullopt, 1, 0},
        {"a second and a half", 1500000, std::nullopt, 0, 7},
        {"changed during the wait", 5000000, 2, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openRow(withTraits({}));
        cam.longExposureFromUs = 1000000;
        ASSERT_TRUE(cam.SetExp(c.exposureUs, false));
        const auto recorder = std::make_shared<SleepRecorder>(*clock);
        const std::shared_ptr<Clock> previous = currentClock();
        setCurrentClock(recorder);
        ASSERT_TRUE(cam.StartCapture(true));
        bool changed = false;
        advanceUntil(
            [&] {
                if (c.changeAfterSteps && !changed &&
                    recorder->count(200ms) == *c.changeAfterSteps) {
                    cam.exposureUs = 3000000;
                    changed = true;
                }
                return cam.expStatus != kExpWorking;
            },
            10ms);
        setCurrentClock(previous);
        EXPECT_EQ(cam.expStatus, kExpSuccess);
        EXPECT_EQ(recorder->count(1000ms), c.wholeSleeps);
        EXPECT_EQ(recorder->count(200ms), c.steps);
        EXPECT_EQ(count("Long exp:Get one Frame"), 1);
        camera.reset();
    }
}

// Rows that read a frame in one synchronous transfer give video reads the snap's
// extra second when they say so, and only then.
TEST_F(Usb3CaptureTest, VideoReadsTakeTheLongerTimeOutOnlyWhenTheRowSaysSo) {
    unsigned timeouts[2] = {};
    for (const bool longer : {false, true}) {
        SCOPED_TRACE(longer);
        Camera& cam = openRow(
            withTraits({.pieceBytes = Usb3CaptureTraits::kOneSyncRead, .videoReadLonger = longer}));
        device->setFrameInterval(100ms);
        std::vector<uint8_t> frame(cam.FrameBytes());
        device->device().clearEvents();
        ASSERT_TRUE(cam.StartCapture(false));
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(readNextFrame(frame));
        }
        EXPECT_TRUE(stop());
        std::vector<unsigned> reads;
        for (const FakeUsbEvent& e : device->device().events(FakeUsbEvent::Kind::bulkRead)) {
            if (e.endpoint == device->imageEndpoint()) {
                EXPECT_EQ(e.requested, cam.FrameBytes());
                reads.push_back(e.timeoutMs);
            }
        }
        ASSERT_GE(reads.size(), 2u);
        EXPECT_EQ(std::count(reads.begin(), reads.end(), reads.front()),
                  static_cast<std::ptrdiff_t>(reads.size()));
        EXPECT_TRUE(device->device().events(FakeUsbEvent::Kind::piece).empty());
        timeouts[longer ? 1 : 0] = reads.front();
        camera.reset();
    }
    EXPECT_EQ(timeouts[1], timeouts[0] + 1000);
}

// A row with a long-exposure sensor register arms it just before the trigger
// rises and releases it just before it falls; other rows write no such register.
TEST_F(Usb3CaptureTest, LongExposureWritesTheSensorAroundTheTriggerWhenTheRowSaysSo) {
    constexpr uint16_t kArmRegister = 0x305C;
    for (const uint16_t reg : {uint16_t{0}, kArmRegister}) {
        SCOPED_TRACE(reg);
        Camera& cam = openRow(withTraits({.longTriggerSensorRegister = reg,
                                          .longTriggerArm = 0x10,
                                          .longTriggerRelease = 0x20}));
        cam.longExposureFromUs = 1000000;
        ASSERT_TRUE(cam.SetExp(1000000, false));
        const size_t before = device->requests().size();
        ASSERT_EQ(snap(), kExpSuccess);
        const std::vector<FakeZlkRequest> all = device->requests();
        const std::vector<FakeZlkRequest> during(all.begin() + static_cast<std::ptrdiff_t>(before),
                                                 all.end());
        if (reg != 0) {
            EXPECT_TRUE(containsInOrder(
                during, {{0xB6, reg, 0x10}, {0xBD, 11, 1}, {0xB6, reg, 0x20}, {0xBD, 11, 0}}));
        } else {
            EXPECT_TRUE(containsInOrder(during, {{0xBD, 11, 1}, {0xBD, 11, 0}}));
            EXPECT_TRUE(std::none_of(during.begin(), during.end(), [](const FakeZlkRequest& r) {
                return r.request == 0xB6 && r.value == kArmRegister;
            }));
        }
        camera.reset();
    }
}

}  // namespace

namespace {

// A long exposure whose read finds the camera failing (I/O) or gone: rows that
// reconnect open it again and go on, or end the run at once when it is gone;
// other rows end the run when it is gone, and keep the stall handling for other
// failures, as do failures outside long exposures.
TEST_F(Usb3CaptureTest, LongExposureLossReconnectsWhenTheRowSaysSo) {
    struct Case {
        const char* name;
        bool reconnects;
        uint64_t exposureUs;
        FakeUsbFault fault;
        bool running;
        int reconnections, failedReconnections;
        size_t opens;
    };
    const Case cases[] = {
        {"I/O error, reconnected", true, 5000000, FakeUsbFault::error(), true, 1, 0, 2},
        {"gone, reconnection fails", true, 5000000, FakeUsbFault::unplug(), false, 1, 1, 1},
        {"gone, row without reconnection", false, 5000000, FakeUsbFault::unplug(), false, 0, 0, 1},
        {"I/O error outside a long exposure", true, 20000, FakeUsbFault::error(), true, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the engine reconnects: the transfer-error hook logs.
        Usb3CaptureRow row = withTraits({.reconnectsAfterLongExposureLoss = c.reconnects});
        row.hooks.transferError = usb3LogTransferError;
        Camera& cam = openRow(row);
        cam.longExposureFromUs = 1000000;
        ASSERT_TRUE(cam.SetExp(c.exposureUs, false));
        device->device().queueFault(0x81, c.fault);
        ASSERT_TRUE(cam.StartCapture(false));
        const Clock::TimePoint deadline = environment.clock().now() + 12s;
        advanceUntil([&] {
            // A run that ends publishes its outcome last, after its exit line.
            return cam.expStatus != kExpWorking || count("Long exp:Get one Frame") >= 3 ||
                   device->framesMade() >= 3 || environment.clock().now() >= deadline;
        });
        EXPECT_EQ(cam.captureRunning, c.running);
        EXPECT_EQ(count("reconnect camera"), c.reconnections);
        EXPECT_EQ(count("reconnect failed"), c.failedReconnections);
        EXPECT_EQ(device->device().events(FakeUsbEvent::Kind::open).size(), c.opens);
        if (!c.running) {
            EXPECT_EQ(cam.expStatus, kExpFailed);
            EXPECT_FALSE(cam.autoThreadRunning);
        }
        stop();
        camera.reset();
    }
}

// Stream hooks that count the calls made to a camera without a device (a lost
// one), then do what the engine's own hooks do.
std::atomic<int> gStreamCallsWhileLost{0};

void countLost(const CCameraBase& camera) {
    if (!camera.fx3.handle) {
        ++gStreamCallsWhileLost;
    }
}
void countingStop(CCameraBase& camera, const Usb3CaptureTraits& traits) {
    countLost(camera);
    usb3StopStream(camera, traits);
}
void countingStart(CCameraBase& camera, const Usb3CaptureTraits& traits) {
    countLost(camera);
    usb3StartStream(camera, traits);
}

// A camera lost in a long exposure that cannot be opened again gets no stream
// command afterwards, neither the run's stop nor its exit, in video or snap.
TEST_F(Usb3CaptureTest, ALostCameraGetsNoFurtherStreamCommands) {
    for (const bool snapping : {false, true}) {
        SCOPED_TRACE(snapping ? "snap" : "video");
        Usb3CaptureRow row = withTraits({.reconnectsAfterLongExposureLoss = true});
        row.hooks.transferError = usb3LogTransferError;
        row.hooks.stopStream = countingStop;
        row.hooks.startStream = countingStart;
        gStreamCallsWhileLost = 0;
        Camera& cam = openRow(row);
        cam.longExposureFromUs = 1000000;
        ASSERT_TRUE(cam.SetExp(5000000, false));
        device->device().queueFault(0x81, FakeUsbFault::unplug());
        if (snapping) {
            EXPECT_EQ(snap(), kExpFailed);
        } else {
            ASSERT_TRUE(cam.StartCapture(false));
            advanceUntil([&] { return cam.expStatus != kExpWorking; });
            EXPECT_EQ(cam.expStatus, kExpFailed);
        }
        EXPECT_FALSE(cam.captureRunning);
        EXPECT_EQ(count("reconnect failed"), 1);
        EXPECT_EQ(gStreamCallsWhileLost, 0);
        stop();
        camera.reset();
    }
}

// A run that ends because a read found the camera unplugged speaks to it no
// more: neither the stream's stop command and writes nor the endpoint's halt
// clearing follow that read, in video or snap, read whole or in pieces.
TEST_F(Usb3CaptureTest, AGoneCameraGetsNoStopCommand) {
    struct Case {
        const char* name;
        bool snapping;
        Usb3CaptureTraits traits;
    };
    const Case cases[] = {
        {"video in pieces", false, {}},
        {"video read whole", false, {.pieceBytes = 0}},
        {"snap read whole", true, {}},
        {"snap in pieces", true, {.snapRead = Usb3SnapRead::async}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine's own handling: the transfer-error hook only logs.
        Usb3CaptureRow row = withTraits(c.traits);
        row.hooks.transferError = usb3LogTransferError;
        Camera& cam = openRow(row);
        device->device().queueFault(0x81, FakeUsbFault::unplug());
        if (c.snapping) {
            EXPECT_EQ(snap(), kExpFailed);
        } else {
            ASSERT_TRUE(cam.StartCapture(false));
            advanceUntil([&] { return cam.expStatus != kExpWorking; });
            EXPECT_EQ(cam.expStatus, kExpFailed);
        }
        EXPECT_FALSE(cam.captureRunning);
        EXPECT_EQ(count("camera gone, capture ends"), 1);
        const std::vector<FakeUsbEvent> events = device->device().events();
        const auto gone = std::find_if(events.begin(), events.end(), [](const FakeUsbEvent& e) {
            return e.endpoint == 0x81 && e.status == UsbStatus::gone;
        });
        ASSERT_NE(gone, events.end()) << "no read found the camera gone";
        for (auto later = gone; later != events.end(); ++later) {
            const std::string spoken =
                later->kind == FakeUsbEvent::Kind::controlWrite  ? "control write"
                : later->kind == FakeUsbEvent::Kind::controlRead ? "control read"
                : later->kind == FakeUsbEvent::Kind::clearHalt   ? "halt clearing"
                : later->kind == FakeUsbEvent::Kind::reset       ? "reset"
                                                                 : "";
            EXPECT_EQ(spoken, "") << "request 0x" << std::hex << int(later->setup.request)
                                  << " after the read that found the camera gone";
        }
        stop();
        camera.reset();
    }
}

// A snap whose camera cannot be opened again fails at once.
TEST_F(Usb3CaptureTest, FailedReconnectionFailsASnap) {
    Usb3CaptureRow row = withTraits({.reconnectsAfterLongExposureLoss = true});
    row.hooks.transferError = usb3LogTransferError;
    Camera& cam = openRow(row);
    cam.longExposureFromUs = 1000000;
    ASSERT_TRUE(cam.SetExp(5000000, false));
    device->device().queueFault(0x81, FakeUsbFault::unplug());
    EXPECT_EQ(snap(), kExpFailed);
    EXPECT_FALSE(cam.captureRunning);
    EXPECT_EQ(count("reconnect failed"), 1);
    camera.reset();
}

}  // namespace
