// The VIZ1600ER's full-frame video through the capture engine to the caller:
// the fake camera sends 4656 x 3520 frames at the rate the camera's own
// frame-rate report gives at 100 % on a USB 3 host (16 bits: about 11.9 frames a
// second, 391 MB/s; 8 bits in HighSpeed readout: about 22.9, 376 MB/s), the
// capture routine reads each in 2 MiB asynchronous pieces and offers it to the
// frame queue, and the caller takes each with GetImage, gamma 50. RGB24 (the
// 8-bit frame debayered) is reported apart, its image being three times the
// frame.
//
// Hardware bin 4 is the sensor's 2 x 2 mode and a 2 x 2 step in the frame
// output: the 1160 x 880 image comes from a 2320 x 1760 frame, at the rate the
// camera reports for it. Its x_memcpy is against a copy of that frame, its
// x_memcpy_image against a copy of the image.
//
// The counters are those of bench/CapturePipeline.h; run under `taskset -c N` to
// see whether the rate holds on one core.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/CapturePipeline.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/models/Camera1600.h"

namespace {

constexpr int32_t kBandwidth = 100;
// FPGA register 0 gates the stream; FPGA registers 4-5 and 8-9 size the frame.
constexpr FakeZlkModelRow kFakeRow{.streamRegisterGates = true};

// Paces the fake at the camera's reported rate; false when it reports none.
bool paceAtReportedRate(CCamera1600C& camera, capture_pipeline::FakeVideo& fake, double* fps) {
    *fps = camera.MaxFps();
    if (*fps <= 0) {
        return false;
    }
    fake.device.setFrameInterval(std::chrono::nanoseconds(static_cast<int64_t>(1e9 / *fps)));
    return true;
}

void BM_Doz1600Pipeline(benchmark::State& state, int32_t type, bool highSpeed) {
    const ZlkModelInfo& info = kViz1600ER.info;
    capture_pipeline::VideoCase c{info.maxWidth, info.maxHeight, type, 1.0};
    capture_pipeline::FakeVideo fake(info.productId, FakeZlkFrameFormat::usb3Counter, c.fps,
                                     fakeZlkRowPersonality(kFakeRow));
    fake.device.setReply(0xB4, {1});  // a USB 3 host

    const CameraPtr camera(MakeCamera<CCamera1600C>().release());
    // RAW8 of a colour camera is its Bayer data as it came.
    camera->rawOutput = type == kOutput8Bit;
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) -> size_t {
        auto& model = static_cast<CCamera1600C&>(cam);
        if (!cam.SetHighSpeedMode(highSpeed) || !cam.SetFPSPerc(kBandwidth, false) ||
            !paceAtReportedRate(model, fake, &c.fps)) {
            return 0;
        }
        return usb3FrameBytes(cam);
    });
}

void BM_Doz1600HardwareBin4(benchmark::State& state, int32_t type) {
    constexpr int32_t kWidth = 1160;
    constexpr int32_t kHeight = 880;
    const size_t frameBytes = capture_pipeline::frameBytes(2 * kWidth, 2 * kHeight, type);
    const size_t imageBytes = capture_pipeline::imageBytes(kWidth, kHeight, type);
    capture_pipeline::FakeVideo fake(kViz1600ER.info.productId, FakeZlkFrameFormat::usb3Counter,
                                     1.0, fakeZlkRowPersonality(kFakeRow));
    fake.device.setReply(0xB4, {1});

    const CameraPtr camera(MakeCamera<CCamera1600C>().release());
    auto& model = static_cast<CCamera1600C&>(*camera);
    camera->rawOutput = type == kOutput8Bit;
    double fps = 0;
    if (!camera->OpenCamera(1) || !camera->InitCamera() || !camera->SetHardwareBin(true) ||
        !camera->SetResolution(kWidth, kHeight, 4, type) ||
        !camera->SetFPSPerc(kBandwidth, false) || !paceAtReportedRate(model, fake, &fps)) {
        state.SkipWithError("the camera did not open");
        return;
    }
    if (usb3FrameBytes(*camera) != frameBytes || !camera->StartCapture(false)) {
        state.SkipWithError("the camera did not start");
        return;
    }
    capture_pipeline::takeFrames(state, *camera, frameBytes, imageBytes, fps);
    camera->StopCapture();
    camera->CloseCamera();
}

BENCHMARK_CAPTURE(BM_Doz1600Pipeline, raw16, kOutputRaw16, false)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Doz1600Pipeline, raw8_highspeed, kOutput8Bit, true)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Doz1600Pipeline, rgb24_highspeed, kOutputRgb24, true)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Doz1600HardwareBin4, raw8, kOutput8Bit)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Doz1600HardwareBin4, raw16, kOutputRaw16)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
