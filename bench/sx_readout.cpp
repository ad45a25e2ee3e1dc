// Full-frame readouts of a Starlight Xpress camera from the fake USB device, through
// the protocol's readout (command, pixels in pieces, the image built on them) at
// 1392 x 1040 and 4656 x 3520, from a progressive sensor and from an interlaced one
// at 1 x 1, whose two fields are woven into the frame. Each reports its median time
// per frame (ms_frame) and that time as a multiple of the median time of a plain
// copy of the frame's bytes measured in the same run (x_memcpy). The fake device
// hands out frames made beforehand, so what is timed is the driver's work, the one
// copy that stands for the device writing into the buffer, and the image taking the
// pixels over (its statistics wait for their first reader). Each frame is let go
// before the next readout, so its plane takes the next frame, as in the application. BM_FrameImage
// times what the first reader then pays, the image and its statistics, on the same frames: the
// pixels code their position and cover every 16-bit value, the costliest case for the image's
// histogram. BM_GPReadout reads the 1280 x 960 frame of an Atik GP camera the same way: one byte
// per pixel received into the plane, widened there to 16 bits, the image built on it.
// BM_QuickerDoubleSampledReadout reads the whole 1392 x 1040 sensor of an Atik Quicker camera
// that double-samples: the end of a counted exposure, the status poll, the sample pairs received
// through the camera's USB controller and turned into pixels. The fake controller serves the
// sample pairs straight from the frame it made once, so what is timed is the one copy that stands
// for the device writing the pairs (twice the bytes of the 16-bit frame), piece by piece, into the
// small buffer the readout keeps, and the conversion of each piece into a recycled plane while it
// is still in the cache; the conversion alone is timed by the atik_readout benchmark.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/FrameTiming.h"
#include "drivers/usb/AtikDeviceFiles.h"
#include "drivers/usb/GPProtocol.h"
#include "drivers/usb/QuickerProtocol.h"
#include "drivers/usb/SXProtocol.h"
#include "image/FITSImage.h"
#include "support/Clock.h"
#include "tests/usbfake/FakeAtikFX2.h"
#include "tests/usbfake/FakeGPCamera.h"
#include "tests/usbfake/FakeQuickerCamera.h"
#include "tests/usbfake/FakeSXCamera.h"

namespace {

using frame_timing::Clock;
using frame_timing::median;
using frame_timing::memcpySeconds;
using frame_timing::secondsSince;

struct Size {
    int width;
    int height;
    size_t bytes() const { return static_cast<size_t>(width) * height * 2; }
};
constexpr Size kSizes[] = {{1392, 1040}, {4656, 3520}};

class Driver final : public USBDriverTarget {
  public:
    void added(const USBDeviceHandle& found, const std::string&) override { context = found; }
    void removed(const USBDeviceHandle&) override { context.reset(); }
    USBDeviceHandle context;
};

// Keeps the last frame, which is let go outside the timed part.
class Camera final : public USBCameraTarget {
  public:
    void params(const USBCameraParams&) override {}
    void remaining(double) override {}
    void image(std::shared_ptr<FITSImage> frame) override { last = std::move(frame); }
    std::shared_ptr<FITSImage> last;
};

// Times one readout per iteration against a copy of `bytes` bytes. An untimed read
// first makes the fake's frames; letting each image go gives its plane back for the
// next readout, as when the application is done with a frame, and `forget` clears
// the fake's logs; both happen outside the timed part.
template <class Read, class Forget>
void timeReadouts(benchmark::State& state, Camera& camera, size_t bytes, int height,
                  const Read& read, const Forget& forget) {
    if (!read()) {
        state.SkipWithError("the readout failed");
        return;
    }
    camera.last.reset();
    const double floor = memcpySeconds(bytes);
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool done = static_cast<bool>(read());
        benchmark::ClobberMemory();
        seconds.push_back(secondsSince(start));
        state.SetIterationTime(seconds.back());
        if (!done || !camera.last || camera.last->height() != height) {
            state.SkipWithError("the readout failed");
            return;
        }
        camera.last.reset();
        forget();
    }
    const double perFrame = median(std::move(seconds));
    state.counters["ms_frame"] = perFrame * 1e3;
    state.counters["x_memcpy"] = perFrame / floor;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// range(0): the size; range(1): 1 for the interlaced sensor.
void BM_FullFrameReadout(benchmark::State& state) {
    const Size size = kSizes[state.range(0)];
    const bool interlaced = state.range(1) != 0;
    FakeUsbEnvironment fake;
    FakeSXSensor sensor;
    sensor.model = interlaced ? 0x45 : 0x05;
    sensor.interlaced = interlaced;
    sensor.width = static_cast<uint16_t>(size.width);
    sensor.height = static_cast<uint16_t>(interlaced ? size.height / 2 : size.height);
    FakeSXCamera device(fake, sensor);
    device.device().setRecordedDataLimit(0);
    Driver driver;
    const auto discovery = sxStartDiscovery(driver);
    Camera camera;
    if (!driver.context || !sxOpen(*driver.context, camera)) {
        state.SkipWithError("the fake camera did not open");
        return;
    }
    const auto read = [&] {
        return sxReadPixels(*driver.context, 0, 0, size.width, size.height, 1, 0, 1);
    };
    timeReadouts(state, camera, size.bytes(), size.height, read, [&] {
        device.clearCommands();
        device.device().clearEvents();
    });
}

// The whole frame of a GP camera, 1280 x 960 bytes widened to 16-bit pixels; the
// figure is set against a copy of the 16-bit frame.
void BM_GPReadout(benchmark::State& state) {
    FakeUsbEnvironment fake;
    FakeGPCamera device(fake);
    device.device().setRecordedDataLimit(0);
    Driver driver;
    const auto discovery = gpStartDiscovery(driver);
    Camera camera;
    if (!driver.context || !gpOpen(*driver.context, camera)) {
        state.SkipWithError("the fake camera did not open");
        return;
    }
    const auto read = [&] { return gpReadPixels(*driver.context, 1, 1, 0.01); };
    timeReadouts(state, camera, size_t{kGPSensorWidth} * kGPSensorHeight * 2, kGPSensorHeight, read,
                 [&] {
                     device.clearWrites();
                     device.device().clearEvents();
                 });
}

// Device data files of the shape the Atik opens take, in a folder of their own where
// the opens look for them while the object lives.
class AtikDataFiles {
  public:
    AtikDataFiles()
        : folder_(std::filesystem::temp_directory_path() /
                  ("vp-bench-atik-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(folder_);
        write(atikFirmwareFileName(), fakeAtikFirmwareImage());
        for (const AtikBlock block : {AtikBlock::I, AtikBlock::B, AtikBlock::C}) {
            write(atikBlockFileName(block), fakeAtikBlock(false));
        }
        write(atikBlockFileName(AtikBlock::A), fakeAtikBlock(true));
        setAtikDeviceDataFolder(folder_);
    }
    ~AtikDataFiles() {
        setAtikDeviceDataFolder(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    AtikDataFiles(const AtikDataFiles&) = delete;
    AtikDataFiles& operator=(const AtikDataFiles&) = delete;

  private:
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(folder_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    const std::filesystem::path folder_;
};

// While it lives, the pauses that the protocols make for the camera pass at once,
// so that what is timed is the work of the readout.
class PausesPassing {
  public:
    PausesPassing() : previous_(currentClock()) { setCurrentClock(std::make_shared<Passing>()); }
    ~PausesPassing() { setCurrentClock(previous_); }
    PausesPassing(const PausesPassing&) = delete;
    PausesPassing& operator=(const PausesPassing&) = delete;

  private:
    class Passing final : public ::Clock {
      public:
        TimePoint now() const override { return system_.now(); }
        bool sleepFor(Duration, std::stop_token) override { return true; }

      private:
        SystemClock system_;
    };

    const std::shared_ptr<::Clock> previous_;
};

// The whole sensor of a double-sampling Quicker camera at 1 x 1, read at the end of
// a counted exposure (each started outside the timed part; the pauses the protocol
// makes for the camera pass at once); the figure is set against a copy of the
// 16-bit frame.
void BM_QuickerDoubleSampledReadout(benchmark::State& state) {
    const Size size = kSizes[0];
    const AtikDataFiles files;
    const PausesPassing pauses;
    FakeUsbEnvironment fake;
    FakeQuickerSensor sensor;
    sensor.width = static_cast<int16_t>(size.width);
    sensor.height = static_cast<int16_t>(size.height);
    sensor.flags = 0x05;
    sensor.busyPolls = 0;
    FakeQuickerCamera device(fake, sensor);
    device.device().setRecordedDataLimit(0);
    Driver driver;
    const auto discovery = quickerStartDiscovery(driver);
    Camera camera;
    if (!driver.context || !quickerOpen(*driver.context, camera) ||
        !quickerStartExposure(*driver.context)) {
        state.SkipWithError("the fake camera did not open");
        return;
    }
    const auto read = [&] { return quickerReadPixels(*driver.context, 1, 1, 0); };
    timeReadouts(state, camera, size.bytes(), size.height, read, [&] {
        device.clearCommands();
        device.fx2().clearRecords();
        device.device().clearEvents();
        quickerStartExposure(*driver.context);
    });
}

// The image taking over a frame of the same pixels and computing its statistics
// (range(0): the size).
void BM_FrameImage(benchmark::State& state) {
    const Size size = kSizes[state.range(0)];
    FITSImage::Plane frame(static_cast<size_t>(size.width) * size.height);
    for (int row = 0; row < size.height; ++row) {
        for (int column = 0; column < size.width; ++column) {
            frame[static_cast<size_t>(row) * size.width + column] =
                FakeSXCamera::pixelCode(row, column);
        }
    }
    const double floor = memcpySeconds(size.bytes());
    std::vector<double> seconds;
    for (auto _ : state) {
        FITSImage::Plane pixels = frame;
        const auto start = Clock::now();
        auto image = FITSImage::withPixels(size.width, size.height, std::move(pixels));
        benchmark::DoNotOptimize(image->autoBlack());
        seconds.push_back(secondsSince(start));
        state.SetIterationTime(seconds.back());
    }
    const double perFrame = median(std::move(seconds));
    state.counters["ms_frame"] = perFrame * 1e3;
    state.counters["x_memcpy"] = perFrame / floor;
}

}  // namespace

BENCHMARK(BM_FrameImage)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("size")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrameReadout)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"size", "interlaced"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_GPReadout)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickerDoubleSampledReadout)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
