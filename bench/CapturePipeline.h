#pragma once

// The timed part of the video benchmarks: a camera streams from the fake camera
// through its capture routine and frame queue, and the caller takes each frame
// with GetImage.
//
// For every iteration the caller waits until a frame is ready, then times
// GetImage alone (the caller's whole cost: the capture thread copies nothing).
// The counters:
// - x_memcpy: the median GetImage as a multiple of a plain copy of the frame as
//   transferred (repeated copies of one buffer, measured before the frames);
//   x_memcpy_image the same against a copy of the image (equal to x_memcpy
//   unless the image is of another size, as in RGB24);
// - fps and fps_paced: the frames taken per second of wall time, and the rate
//   the fake camera was paced at;
// - refused: frames the queue turned away (0 when the caller keeps up);
// - lost: frames lost on the way (gaps in the numbers the fake wrote into each
//   frame; where the frame output reorders 12-bit samples in place, only each
//   sample's low 12 bits survive, and the numbers compare modulo 4096);
// - cores: the processors the program may run on (1 under `taskset -c N`).

#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "bench/FrameTiming.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "zlk/CameraBase.h"

namespace capture_pipeline {

// Where the fake writes each frame's number: the middle of the frame, away from
// the marker words and the first row, which the frame output overwrites.
inline size_t numberOffset(size_t frameBytes) {
    return frameBytes / 2 / 4 * 4;
}

// The fake camera's pattern: the frame's number, the rest left zero.
inline void numbered(uint32_t number, std::span<uint8_t> bytes) {
    if (bytes.size() >= numberOffset(bytes.size()) + sizeof number) {
        std::memcpy(bytes.data() + numberOffset(bytes.size()), &number, sizeof number);
    }
}

// The frame number that GetImage left at `at` in the camera's procBuf, with the
// bits of it that can be trusted. The frame output changes procBuf in place only
// where it reorders 16-bit samples sent top byte first: a sample v becomes
// (v & 0xFF) << 8 | (v >> 8 & 0xF) << 4, which keeps v's low 12 bits. Those of
// the number's low half are put back, and the mask says so.
struct FrameNumber {
    uint32_t value;
    uint32_t mask;
};
inline FrameNumber frameNumberIn(const CCameraBase& camera, size_t at) {
    if (camera.output16Bit &&
        camera.outputTraits.sixteenBit == Usb3OutputTraits::SixteenBitStep::reorderTwelveBits) {
        uint16_t sample = 0;
        std::memcpy(&sample, camera.procBuf.get() + at, sizeof sample);
        return {
            static_cast<uint32_t>(sample >> 8) | (static_cast<uint32_t>(sample >> 4 & 0xF) << 8),
            0xFFF};
    }
    uint32_t number = 0;
    std::memcpy(&number, camera.procBuf.get() + at, sizeof number);
    return {number, 0xFFFFFFFF};
}

// The frames missing between two numbers read by frameNumberIn, counted modulo
// the bits kept (numbers only go up).
inline int64_t framesBetween(uint32_t last, FrameNumber now) {
    const uint32_t step = (now.value - last) & now.mask;
    return step > 1 && step <= now.mask / 2 ? step - 1 : 0;
}

inline int allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// Takes a frame per iteration of `state` from `camera`, whose video runs,
// and sets the counters above. `frameBytes` is the frame as transferred,
// `imageBytes` the image GetImage writes, `pacedFps` the fake camera's rate.
inline void takeFrames(benchmark::State& state, CCameraBase& camera, size_t frameBytes,
                       size_t imageBytes, double pacedFps) {
    using frame_timing::Clock;
    std::vector<uint8_t> image(imageBytes);
    const double frameFloor = frame_timing::memcpySeconds(frameBytes);
    const double imageFloor = frame_timing::memcpySeconds(imageBytes);
    // GetImage leaves the frame as transferred in procBuf (its 16-bit samples
    // possibly reordered): its number is read there, whatever the image type.
    const size_t numberAt = numberOffset(frameBytes);
    uint32_t last = 0;
    bool seen = false;
    int64_t lost = 0;
    int64_t taken = 0;
    Clock::time_point first;
    Clock::time_point latest;
    const auto frame = [&] {
        while (camera.frameQueue->ReadyCount() == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const auto start = Clock::now();
        const bool got = camera.GetImage(image.data(), static_cast<int32_t>(imageBytes), -1);
        latest = Clock::now();
        const double took = std::chrono::duration<double>(latest - start).count();
        if (taken++ == 0) {
            first = start;
        }
        const FrameNumber number = frameNumberIn(camera, numberAt);
        if (seen) {
            lost += framesBetween(last, number);
        }
        last = number.value;
        seen = true;
        return got ? took : -1.0;
    };
    for (int round = 0; round < 4; ++round) {
        frame();
    }
    const int32_t refusedBefore = camera.droppedFrames;
    lost = 0;
    taken = 0;
    const double perFrame = frame_timing::timeFrames(state, frame);
    const int32_t refused = camera.droppedFrames - refusedBefore;
    // Every case reports the same counters (0 where one does not apply):
    // table outputs such as CSV take their columns from the first case.
    const double seconds = std::chrono::duration<double>(latest - first).count();
    const bool timed = perFrame > 0;
    state.counters["x_memcpy"] = timed ? perFrame / frameFloor : 0.0;
    state.counters["x_memcpy_image"] = timed ? perFrame / imageFloor : 0.0;
    state.counters["fps"] =
        timed && taken > 1 && seconds > 0 ? static_cast<double>(taken - 1) / seconds : 0.0;
    state.counters["fps_paced"] = pacedFps > 0 ? pacedFps : 0.0;
    state.counters["refused"] = refused;
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["cores"] = allowedCores();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(imageBytes));
}

// The bytes of one full frame as transferred (two a sample in RAW16) and of the
// image GetImage writes (three a pixel in RGB24).
inline size_t frameBytes(int32_t width, int32_t height, int32_t type) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) *
           (type == kOutputRaw16 ? 2 : 1);
}
inline size_t imageBytes(int32_t width, int32_t height, int32_t type) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    switch (type) {
        case kOutputRgb24:
            return pixels * 3;
        case kOutputRaw16:
            return pixels * 2;
        default:
            return pixels;
    }
}

// One case of full-frame video: the frame size and output type, and the rate the
// fake camera sends at.
struct VideoCase {
    int32_t width;
    int32_t height;
    int32_t type;
    double fps;

    size_t frameBytes() const { return capture_pipeline::frameBytes(width, height, type); }
    size_t imageBytes() const { return capture_pipeline::imageBytes(width, height, type); }
};

// The fake side of a case: a settings folder of the camera's own (never the
// user's), the fake USB and one fake camera sending numbered frames at the case's
// rate. Declare it before the camera, which must go first.
struct FakeVideo {
    FakeVideo(uint16_t productId, FakeZlkFrameFormat format, double fps,
              std::unique_ptr<FakeZlkPersonality> personality = nullptr)
        : device(usb, productId, format, std::move(personality)) {
        device.setPattern(numbered);
        device.setFrameInterval(std::chrono::nanoseconds(static_cast<int64_t>(1e9 / fps)));
    }

    const ConfigFolder settings;
    FakeUsbEnvironment usb;
    FakeZlkCamera device;
};

// Opens and sets up `camera` for the case's full frame, lets `configure` set the
// rest and return the frame bytes its capture will read, starts video, takes the
// frames (takeFrames) and stops. The case is skipped with an error when the
// camera does not open, or would read frames of another size.
template <class Configure>
void runVideo(benchmark::State& state, CCameraBase& camera, const VideoCase& c,
              Configure configure) {
    if (!camera.OpenCamera(1) || !camera.InitCamera() ||
        !camera.SetResolution(c.width, c.height, 1, c.type)) {
        state.SkipWithError("the camera did not open");
        return;
    }
    if (configure(camera) != c.frameBytes() || !camera.StartCapture(false)) {
        state.SkipWithError("the camera did not start");
        return;
    }
    takeFrames(state, camera, c.frameBytes(), c.imageBytes(), c.fps);
    camera.StopCapture();
    camera.CloseCamera();
}

}  // namespace capture_pipeline
