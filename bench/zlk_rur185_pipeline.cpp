// The RUR185AD's and the VEZ136UZ's full-frame video through the capture engine
// to the caller: the fake camera sends 1944 x 1224 frames at the rate the
// camera's bandwidth gives at 100 % on a USB 3 host (257 MB/s: about 108 frames
// a second of 8 bits, 54 of 16 bits), the capture routine reads them on its
// thread in 1 MiB asynchronous pieces and offers them to the frame queue, and the
// caller takes each with GetImage, gamma 50. Cases for each sensor: RAW8 in
// HighSpeed readout, RAW16, and RGB24 (the 8-bit frame debayered, reported apart
// since its image is three times the frame). The counters are those of
// bench/CapturePipeline.h; run under `taskset -c N` to see whether the rate holds
// on one core.
#include <benchmark/benchmark.h>

#include "bench/CapturePipeline.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/models/Camera136.h"
#include "zlk/models/Camera185.h"

namespace {

constexpr int32_t kWidth = 1944;
constexpr int32_t kHeight = 1224;

// One camera under test: its product id, how its fake camera sizes and gates
// frames, and the model class.
struct Sensor {
    uint16_t productId;
    FakeZlkModelRow fake;
    CameraPtr (*make)();
};

template <class Model>
CameraPtr makeCamera() {
    return CameraPtr(MakeCamera<Model>().release());
}

constexpr Sensor kRur185{kRur185AD.info.productId,
                         {.format = FakeZlkFrameFormat::usb3Counter, .streamRegisterGates = true},
                         makeCamera<CCamera185C>};
constexpr Sensor kVez136{
    kVez136UZ.info.productId,
    {.format = FakeZlkFrameFormat::usb3Counter, .outputMode = 1, .sixteenBitMask = 0x04},
    makeCamera<CCamera136C>};

// Frames a second that the bandwidth allows: 257 MB/s at 100 % on a USB 3 host.
double pacedFps(int32_t percent, size_t frameBytes) {
    return 256981.0 * percent * 10.0 / static_cast<double>(frameBytes);
}

void BM_Rur185Pipeline(benchmark::State& state, const Sensor& sensor, int32_t type,
                       bool highSpeed) {
    constexpr int32_t kBandwidth = 100;
    const double fps = pacedFps(kBandwidth, capture_pipeline::frameBytes(kWidth, kHeight, type));
    const capture_pipeline::VideoCase c{kWidth, kHeight, type, fps};
    capture_pipeline::FakeVideo fake(sensor.productId, FakeZlkFrameFormat::usb3Counter, fps,
                                     fakeZlkRowPersonality(sensor.fake));
    fake.device.setReply(0xB4, {1});  // a USB 3 host

    const CameraPtr camera = sensor.make();
    // RAW8 of a colour camera is its Bayer data as it came.
    camera->rawOutput = type == kOutput8Bit;
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) {
        // HighSpeed readout changes the sensor's clock and line, not the frame's bytes.
        cam.SetHighSpeedMode(highSpeed);
        cam.SetFPSPerc(kBandwidth, false);
        return usb3FrameBytes(cam);
    });
}

#define RUR185_CASE(name, sensor, type, highSpeed)                      \
    BENCHMARK_CAPTURE(BM_Rur185Pipeline, name, sensor, type, highSpeed) \
        ->Iterations(200)                                               \
        ->UseManualTime()                                               \
        ->Unit(benchmark::kMicrosecond)

RUR185_CASE(rur185_raw8_highspeed, kRur185, kOutput8Bit, true);
RUR185_CASE(rur185_raw16, kRur185, kOutputRaw16, false);
RUR185_CASE(rur185_rgb24, kRur185, kOutputRgb24, true);
RUR185_CASE(vez136_raw8_highspeed, kVez136, kOutput8Bit, true);
RUR185_CASE(vez136_raw16, kVez136, kOutputRaw16, false);
RUR185_CASE(vez136_rgb24, kVez136, kOutputRgb24, true);

}  // namespace

BENCHMARK_MAIN();
