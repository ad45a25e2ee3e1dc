#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/testsupport/WatchedClock.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/ZlkCameraFixture.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"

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

    // Moves the manual clock on in `step`s, on this thread, while `more` holds:
    // the clock stops at most one step after `more` fails.
    template <class More>
    void advanceWhile(More more, std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
        while (more()) {
            environment.clock().advance(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Moves the clock until the camera has sent its next frame, then holds it
    // while that frame goes through the capture and the queue into `frame`. With
    // the clock held no later frame comes, so however slowly this thread reads,
    // the queue never has to turn a frame away (steps well below the frame
    // interval).
    bool readNextFrame(std::vector<uint8_t>& frame) {
        const uint32_t made = device->framesMade();
        advanceWhile([&] { return device->framesMade() == made; });
        return camera->frameQueue->ReadBuff(frame.data(), static_cast<int32_t>(frame.size()), -1);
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
