// The RAR120UR-I's and the ZIZ120ID-O's full-frame video through the capture
// engine to the caller: the fake camera sends 1280 x 960 frames with 32-bit
// markers at the rate the sensor gives at 107 MHz (30 % over-clock with
// HighSpeed: 78 frames a second), the capture routine reads them on its thread
// in 1 MiB asynchronous pieces and offers them to the frame queue, and the caller
// takes each with GetImage, gamma 50: RAW8, and RAW16 with its sample reordering.
// The counters are those of bench/CapturePipeline.h (x_memcpy: the median
// GetImage against a copy of the frame; fps against fps_paced: the rate held;
// refused: frames the queue turned away); run under `taskset -c N` to see
// whether the rate holds on one core.
#include <benchmark/benchmark.h>

#include "bench/CapturePipeline.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/models/Camera120U3.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 960;
constexpr int32_t kOverClock = 30;
// 107 MHz x 10^6 / (960 x 1390 + 35782) ticks a frame.
constexpr double kFps = 78.0;

template <class Model>
CameraPtr makeCamera() {
    return CameraPtr(MakeCamera<Model>().release());
}

void BM_Duz120Pipeline(benchmark::State& state, uint16_t productId, CameraPtr (*make)(),
                       int32_t type) {
    const capture_pipeline::VideoCase c{kWidth, kHeight, type, kFps};
    capture_pipeline::FakeVideo fake(
        productId, FakeZlkFrameFormat::usb3Pair, kFps,
        fakeZlkRowPersonality({.format = FakeZlkFrameFormat::usb3Pair}));
    fake.device.setReply(0xB4, {1});  // a USB 3 host
    // The controller sends what the frame-size request announced.
    fake.device.setFrameBytes(capture_pipeline::frameBytes(kWidth, kHeight, type));

    const CameraPtr camera = make();
    camera->rawOutput = type == kOutput8Bit;
    capture_pipeline::runVideo(state, *camera, c, [](CCameraBase& cam) {
        cam.SetHighSpeedMode(true);
        cam.SetOverClock(kOverClock);
        cam.SetFPSPerc(100, false);
        return usb3FrameBytes(cam);
    });
}

#define DUZ120_CASE(name, productId, Model, type)                                  \
    BENCHMARK_CAPTURE(BM_Duz120Pipeline, name, productId, makeCamera<Model>, type) \
        ->Iterations(200)                                                          \
        ->UseManualTime()                                                          \
        ->Unit(benchmark::kMicrosecond)

DUZ120_CASE(rar120_raw8, duz120::kProductColour, CCamera120C_U3, kOutput8Bit);
DUZ120_CASE(rar120_raw16, duz120::kProductColour, CCamera120C_U3, kOutputRaw16);
DUZ120_CASE(ziz120_raw8, duz120::kProductMono, CCamera120M_U3, kOutput8Bit);
DUZ120_CASE(ziz120_raw16, duz120::kProductMono, CCamera120M_U3, kOutputRaw16);

}  // namespace

BENCHMARK_MAIN();
