#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/testsupport/WatchedClock.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/ZlkCameraFixture.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"

// One snap of an engine's table of cases: how its capture is set up (`Setup`,
// the engine's row or traits), what the camera sends and how the snap ends.
template <class Setup>
struct CaptureSnapCase {
    const char* name;
    Setup setup;
    uint64_t exposureUs;
    std::vector<FakeZlkFrameScript> frames;
    // The camera sends nothing at all.
    bool silent;
    int32_t status;
    // Log lines that contain the text, and how many.
    std::vector<std::pair<const char*, int>> lines;
    bool autoFps = false;
};

// The test model capturing with a given row on a fake camera of the row's frame
// format whose FPGA register 0 gates the stream, with the library's log collected.
// The clock is watched: advanceUntil moves it only while the capture thread waits.
class Usb3CaptureFixture : public ZlkCameraFixture {
  protected:
    Camera& openRow(const Usb3CaptureRow& row, const ZlkModelInfo& model = zlk_test::kTestMono) {
        unplug();
        log.reset();
        log.emplace();
        const FakeZlkFrameFormat format = row.traits.markers == Usb3MarkerKind::pair32
                                              ? FakeZlkFrameFormat::usb3Pair
                                              : FakeZlkFrameFormat::usb3Counter;
        device.emplace(usb, zlk_test::kTestProduct, format,
                       fakeZlkRowPersonality({.format = format, .streamRegisterGates = true}));
        device->setReply(0xB4, {1});
        camera = MakeCamera<Camera>(model);
        camera->SetThreadLauncher(capture.launcher());
        EXPECT_TRUE(camera->OpenCamera(1));
        EXPECT_TRUE(camera->InitCamera());
        camera->captureRow = row;
        return *camera;
    }

    // Moves the clock on in `step`s while `more` holds, each step once every
    // camera thread waits: the clock stops at most one step after `more` fails.
    template <class More>
    void advanceWhile(More more, std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
        advanceUntil([&] { return !more(); }, step);
    }

    // Moves the clock until the camera has sent its next frame, then reads that
    // frame from the queue into `frame` while the clock moves only as the
    // capture's own waits need (the frame on its way holds it). Steps well below
    // the frame interval keep a later frame from coming meanwhile, so however
    // slowly this thread reads, the queue never has to turn a frame away. False
    // when no frame comes within a minute on the clock.
    bool readNextFrame(std::vector<uint8_t>& frame) {
        using namespace std::chrono_literals;
        const uint32_t made = device->framesMade();
        const Clock::TimePoint giveUp = environment.clock().now() + 1min;
        advanceWhile(
            [&] { return device->framesMade() == made && environment.clock().now() < giveUp; });
        return advancing([&] {
            return camera->frameQueue->ReadBuff(frame.data(), static_cast<int32_t>(frame.size()),
                                                60000);
        });
    }

    // Runs a snap to its end.
    int32_t snap(std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
        EXPECT_TRUE(camera->StartCapture(true));
        advanceUntil([&] { return camera->expStatus != kExpWorking; }, step);
        return camera->expStatus;
    }

    // Stops the capture while the clock moves: a read under way ends at its next
    // slice.
    bool stop() {
        return advancing([&] { return camera->StopCapture(); });
    }

    // Runs a video until `text` has been logged `times` times, moving the clock
    // in `step`s, then stops it.
    void videoUntilLogged(const char* text, int times,
                          std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
        ASSERT_TRUE(camera->StartCapture(false));
        advanceUntil([&] { return count(text) == times; }, step);
        EXPECT_TRUE(stop());
    }

    // Runs a video of slow frames (200 ms exposures) whose red cells far
    // outshine the others, with automatic white balance on, until two frames
    // wait in the queue; expects the capture to have stepped the white balance
    // or not.
    void expectSlowFramesStepWhiteBalance(bool steps) {
        ASSERT_TRUE(camera->SetExp(200000, false));
        camera->autoWhiteBalance = true;
        device->setPattern([](uint32_t, std::span<uint8_t> bytes) {
            for (size_t i = 0; i < bytes.size(); ++i) {
                const bool red = (i / zlk_test::kTestWidth) % 2 == 0 && i % 2 == 0;
                bytes[i] = red ? 200 : 60;
            }
        });
        device->setFrameInterval(std::chrono::milliseconds(300));
        const size_t before = camera->whiteBalances().size();
        ASSERT_TRUE(camera->StartCapture(false));
        advanceUntil([&] { return camera->frameQueue->ReadyCount() == 2; });
        EXPECT_TRUE(stop());
        EXPECT_EQ(camera->whiteBalances().size() > before, steps);
    }

    // Expects each text in the log as often as it says.
    void expectLogged(const std::vector<std::pair<const char*, int>>& lines) const {
        for (const auto& [text, times] : lines) {
            EXPECT_EQ(count(text), times) << text;
        }
    }

    // Runs a case's snap on the open camera (its exposure, AutoFPS and frames)
    // and expects its status and log lines, the capture and the stream stopped
    // before the status came.
    template <class Setup>
    void expectSnap(const CaptureSnapCase<Setup>& c, std::chrono::milliseconds step) {
        ASSERT_TRUE(camera->SetExp(c.exposureUs, false));
        camera->autoBandwidth = c.autoFps;
        device->queueFrames(c.frames);
        if (c.silent) {
            device->setFrameBytes(0);
        }
        EXPECT_EQ(snap(step), c.status);
        EXPECT_FALSE(camera->captureRunning);
        EXPECT_FALSE(device->streaming());
        expectLogged(c.lines);
    }

    // Lines of the capture's log since openRow that contain `text`.
    int count(const std::string& text) const {
        const std::vector<std::string> lines = log->lines();
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    std::optional<DebugCapture> log;
    const std::shared_ptr<WatchedClock>& clock = capture.clock();
};
