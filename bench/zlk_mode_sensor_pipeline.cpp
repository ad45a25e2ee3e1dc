// The VAV290's and the RUV224EV's full-frame video through the capture engine to
// the caller. The fake camera sends frames at the rate the camera's own timing
// gives at 100 % bandwidth on a USB 3 host (1 / its frame time): the ZOR290IR's
// 1936 x 1096 frames at about 170 a second of 8 bits in HighSpeed readout
// (361 MB/s) and 82 of 16 bits, each read by the capture routine in one
// synchronous read of the whole frame; the RUV224EV's 1304 x 976 frames at about
// 150 a second of 8 bits, in 1 MiB asynchronous pieces. The caller takes each
// with GetImage, gamma 50. RGB24 (the 8-bit frame debayered) is reported apart,
// its image being three times the frame. The counters are those of
// bench/CapturePipeline.h; run under `taskset -c N` to see whether the rate holds
// on one core.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/CapturePipeline.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/models/Camera224.h"
#include "zlk/models/Camera290.h"

namespace {

// One camera under test: its product id, full frame and model class.
struct Sensor {
    uint16_t productId;
    int32_t width;
    int32_t height;
    CameraPtr (*make)();
};

template <class Model>
CameraPtr makeCamera() {
    return CameraPtr(MakeCamera<Model>().release());
}

constexpr Sensor kVav290{kZor290IR.info.productId, kZor290IR.info.maxWidth,
                         kZor290IR.info.maxHeight, makeCamera<CCamera290C>};
constexpr Sensor kRuv224{kRuv224EV.info.productId, kRuv224EV.info.maxWidth,
                         kRuv224EV.info.maxHeight, makeCamera<CCamera224C>};

void BM_ModeSensorPipeline(benchmark::State& state, const Sensor& sensor, int32_t type,
                           bool highSpeed) {
    constexpr int32_t kBandwidth = 100;
    // The rate is the camera's own, known once it is set up (below).
    capture_pipeline::VideoCase c{sensor.width, sensor.height, type, 1.0};
    capture_pipeline::FakeVideo fake(sensor.productId, FakeZlkFrameFormat::usb3Counter, c.fps,
                                     fakeZlkRowPersonality({.streamRegisterGates = true}));
    fake.device.setReply(0xB4, {1});  // a USB 3 host

    const CameraPtr camera = sensor.make();
    // RAW8 of a colour camera is its Bayer data as it came.
    camera->rawOutput = type == kOutput8Bit;
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) -> size_t {
        if (!cam.SetHighSpeedMode(highSpeed) || !cam.SetFPSPerc(kBandwidth, false) ||
            cam.frameTimeUs <= 0) {
            return 0;
        }
        // The fake sends at 1 / the camera's frame time, and the case expects it.
        c.fps = 1e6 / cam.frameTimeUs;
        fake.device.setFrameInterval(std::chrono::nanoseconds(static_cast<int64_t>(1e9 / c.fps)));
        return usb3FrameBytes(cam);
    });
}

#define MODE_SENSOR_CASE(name, sensor, type, highSpeed)                     \
    BENCHMARK_CAPTURE(BM_ModeSensorPipeline, name, sensor, type, highSpeed) \
        ->Iterations(200)                                                   \
        ->UseManualTime()                                                   \
        ->Unit(benchmark::kMicrosecond)

MODE_SENSOR_CASE(vav290_raw8_highspeed, kVav290, kOutput8Bit, true);
MODE_SENSOR_CASE(vav290_raw16, kVav290, kOutputRaw16, false);
MODE_SENSOR_CASE(vav290_rgb24, kVav290, kOutputRgb24, true);
MODE_SENSOR_CASE(ruv224_raw8_highspeed, kRuv224, kOutput8Bit, true);
MODE_SENSOR_CASE(ruv224_rgb24, kRuv224, kOutputRgb24, true);

}  // namespace

BENCHMARK_MAIN();
