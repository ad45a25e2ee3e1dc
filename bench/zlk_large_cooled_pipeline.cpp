// The large cooled colour cameras' full-frame video through the capture engine to
// the caller. The fake camera sends full frames at the rate the camera's own
// frame-rate report gives at the case's bandwidth on a USB 3 host (the VER071OR:
// 4944 x 3284 8-bit at 80 %, about 10.5 a second; the ZOD128IZ: 6032 x 4032
// 8-bit in HighSpeed readout at 80 %, about 9.7; the VAR094AD: 7376 x 4928
// 16-bit at 100 %, about 4.6 a second of 73 MB frames, 334 MB/s), each read by
// the capture routine in 1 MiB asynchronous pieces. The caller takes each with
// GetImage, gamma 50. RGB24 (the 8-bit frame debayered) is reported apart, its
// image being three times the frame. The counters are those of bench/CapturePipeline.h; run under
// `taskset -c N` to see whether the rate holds on one core.
//
// The memory cases open one camera, stream and take a few frames, and report
// the resident memory it added (camera_MiB: the camera's buffers, its frame
// queue and the capture's pieces, with the caller's image and the fake's frames
// in flight), before any dark frame is taken, and what the camera alone gave
// back once closed and destroyed (own_MiB).
//
// A model of the family adds its lines to the case list at the bottom.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "bench/CapturePipeline.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/models/Camera071.h"
#include "zlk/models/Camera094.h"
#include "zlk/models/Camera128.h"

namespace {

// FPGA register 0 gates the stream and flags long exposures.
constexpr FakeZlkModelRow kFakeRow{.streamRegisterGates = true, .longExposureByRegisterOnly = true};

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// Full-frame video of a family model at its own reported rate.
template <class Model, const Ver071Row& Row>
void BM_LargeCooledPipeline(benchmark::State& state, int32_t type, bool highSpeed,
                            int32_t bandwidth) {
    const ZlkModelInfo& info = Row.info;
    capture_pipeline::VideoCase c{info.maxWidth, info.maxHeight, type, 1.0};
    capture_pipeline::FakeVideo fake(info.productId, FakeZlkFrameFormat::usb3Counter, c.fps,
                                     fakeZlkRowPersonality(kFakeRow));
    fake.device.setReply(0xB4, {1});  // a USB 3 host

    const CameraPtr camera(MakeCamera<Model>().release());
    // RAW8 of a colour camera is its Bayer data as it came.
    camera->rawOutput = type == kOutput8Bit;
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) -> size_t {
        auto& model = static_cast<Model&>(cam);
        if (highSpeed && !cam.SetHighSpeedMode(true)) {
            return 0;
        }
        if (!cam.SetFPSPerc(bandwidth, false) || model.MaxFps() <= 0) {
            return 0;
        }
        c.fps = model.MaxFps();
        fake.device.setFrameInterval(std::chrono::nanoseconds(static_cast<int64_t>(1e9 / c.fps)));
        return usb3FrameBytes(cam);
    });
}

// The resident memory one streaming camera of a family model adds.
template <class Model, const Ver071Row& Row>
void BM_LargeCooledMemory(benchmark::State& state, int32_t type) {
    const ZlkModelInfo& info = Row.info;
    const capture_pipeline::VideoCase c{info.maxWidth, info.maxHeight, type, 10.0};
    for (auto _ : state) {
        capture_pipeline::FakeVideo fake(info.productId, FakeZlkFrameFormat::usb3Counter, c.fps,
                                         fakeZlkRowPersonality(kFakeRow));
        fake.device.setReply(0xB4, {1});
        const double before = residentMiB();
        CameraPtr camera(MakeCamera<Model>().release());
        if (!camera->OpenCamera(1) || !camera->InitCamera() ||
            !camera->SetResolution(c.width, c.height, 1, type) || !camera->StartCapture(false)) {
            state.SkipWithError("the camera did not start");
            return;
        }
        std::vector<uint8_t> image(c.imageBytes());
        for (int frame = 0; frame < 4; ++frame) {
            camera->GetImage(image.data(), static_cast<int32_t>(image.size()), -1);
        }
        state.counters["camera_MiB"] = residentMiB() - before;
        camera->StopCapture();
        // Both readings of the camera's own share are taken with what the
        // allocator holds free given back, so that only memory in use counts.
        malloc_trim(0);
        const double withCamera = residentMiB();
        camera->CloseCamera();
        camera.reset();
        malloc_trim(0);
        state.counters["own_MiB"] = withCamera - residentMiB();
    }
}

// A model's two benchmark functions, `name` and `name`Memory.
#define LARGE_COOLED_MODEL(name, Model, row)                                              \
    void name(benchmark::State& state, int32_t type, bool highSpeed, int32_t bandwidth) { \
        BM_LargeCooledPipeline<Model, row>(state, type, highSpeed, bandwidth);            \
    }                                                                                     \
    void name##Memory(benchmark::State& state, int32_t type) {                            \
        BM_LargeCooledMemory<Model, row>(state, type);                                    \
    }

// A case of a model: its video at `bandwidth` %, and the memory one camera adds.
#define LARGE_COOLED_CASE(model, name, type, highSpeed, bandwidth) \
    BENCHMARK_CAPTURE(model, name, type, highSpeed, bandwidth)     \
        ->Iterations(60)                                           \
        ->UseManualTime()                                          \
        ->Unit(benchmark::kMicrosecond);                           \
    BENCHMARK_CAPTURE(model##Memory, name, type)->Iterations(1)

LARGE_COOLED_MODEL(BM_Ver071OR, CCamera071C, kVer071OR)

LARGE_COOLED_CASE(BM_Ver071OR, raw8, kOutput8Bit, false, 80);
LARGE_COOLED_CASE(BM_Ver071OR, rgb24, kOutputRgb24, false, 80);

LARGE_COOLED_MODEL(BM_Zod128IZ, CCamera128C, kZod128IZ)

LARGE_COOLED_CASE(BM_Zod128IZ, raw8_highspeed, kOutput8Bit, true, 80);

LARGE_COOLED_MODEL(BM_Var094AD, CCamera094C, kVar094AD)

LARGE_COOLED_CASE(BM_Var094AD, raw16, kOutputRaw16, false, 100);

}  // namespace

BENCHMARK_MAIN();
