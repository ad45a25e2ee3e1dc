// Reading and writing full-size frames: INDI cameras deliver every frame as a
// FITS file, and master darks are written and read at full size.
//
// BM_LoadFile/<kind> loads a file through FITSImage::withPath and, in the same
// iteration, reads it with CFITSIO alone: opened, its whole image read in one
// fits_read_img call into the image's own sample type, closed. The time is the
// loader's by the wall clock, which is what a user waits for (the loader may
// check tiles on a thread of its own while the library decodes). The counters
// give the library's wall time per load (library_ms), the loader's over the
// library's (ratio), the same by the processor time of the whole process, all
// threads (cpu_ms, library_cpu_ms, cpu_ratio), and the loader's peak resident
// memory above what the process held before it (peak_MiB). A loaded machine
// disturbs the wall clock: run with --benchmark_repetitions (and taskset, for
// cores of its own) and read the medians.

#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/PeakMemory.h"
#include "image/FITSImage.h"

namespace {

constexpr int kWidth = 7360;  // 36 megapixels, the largest frames the loop handles
constexpr int kHeight = 4912;

std::filesystem::path scratchFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fits-bench-XXXXXX").string();
        return std::filesystem::path(mkdtemp(pattern.data()));
    }();
    return folder;
}

std::shared_ptr<FITSImage> syntheticFrame() {
    FITSImage::Plane samples(static_cast<size_t>(kWidth) * kHeight);
    uint32_t state = 12345;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<uint16_t>(state >> 16);
    }
    return FITSImage::withPixels(kWidth, kHeight, std::move(samples));
}

void BM_SaveFrame(benchmark::State& state) {
    const auto frame = syntheticFrame();
    const std::string path = (scratchFolder() / "save.fits").string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame->saveTo(path, true));
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 2);
}
BENCHMARK(BM_SaveFrame)->Unit(benchmark::kMillisecond);

// A file to load: its size, sample type (BITPIX), compression (0: none, the
// image in the primary HDU) and tiles (one tile for the whole image, or one row
// a tile as CFITSIO's writers do by default).
struct FileKind {
    const char* name;
    int width;
    int height;
    int bitpix;
    int compression;
    bool oneTile;
};

const FileKind kKinds[] = {
    {"plain16/1.3MP", 1392, 1040, USHORT_IMG, 0, false},
    {"plain16/36MP", kWidth, kHeight, USHORT_IMG, 0, false},
    {"gzip16/rows/1.3MP", 1392, 1040, SHORT_IMG, GZIP_1, false},
    {"gzip16/rows/36MP", kWidth, kHeight, SHORT_IMG, GZIP_1, false},
    {"rice16/rows/1.3MP", 1392, 1040, SHORT_IMG, RICE_1, false},
    {"rice16/rows/36MP", kWidth, kHeight, SHORT_IMG, RICE_1, false},
    {"rice16/one-tile/6MP", 3000, 2000, SHORT_IMG, RICE_1, true},
    {"rice32/one-tile/6MP", 3000, 2000, LONG_IMG, RICE_1, true},
    {"plain-float/36MP", kWidth, kHeight, FLOAT_IMG, 0, false},
    {"rice-float/one-tile/6MP", 3000, 2000, FLOAT_IMG, RICE_1, true},
    {"gzip-float/one-tile/6MP", 3000, 2000, FLOAT_IMG, GZIP_1, true},
    {"rice-float/one-tile/12MP", 4000, 3000, FLOAT_IMG, RICE_1, true},
    {"rice-float/rows/6MP", 3000, 2000, FLOAT_IMG, RICE_1, false},
    {"rice-float/rows/36MP", kWidth, kHeight, FLOAT_IMG, RICE_1, false},
    {"gzip-double/one-tile/4MP", 2554, 1620, DOUBLE_IMG, GZIP_1, true},
    {"plain-double/4MP", 2554, 1620, DOUBLE_IMG, 0, false},
};

// Sky-like samples (a smooth background, noise and a few hundred stars), so that
// the files compress as real frames do.
double skySample(int x, int y, uint32_t& noise) {
    noise = noise * 1664525u + 1013904223u;
    double value = 1000 + (x + y) / 64.0 + static_cast<double>(noise >> 27);
    const int dx = x % 97 - 48;
    const int dy = y % 89 - 44;
    if (dx * dx + dy * dy < 9) {
        value += 20000.0 / (1 + dx * dx + dy * dy);
    }
    return value;
}

// Writes the file once per run and returns the path the loader opens.
std::string fileOf(const FileKind& kind) {
    static std::map<std::string, std::string> written;
    if (const auto found = written.find(kind.name); found != written.end()) {
        return found->second;
    }
    std::string name = kind.name;
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string path = (scratchFolder() / (name + ".fits")).string();
    std::filesystem::remove(path);
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    if (kind.compression != 0) {
        fits_set_compression_type(file, kind.compression, &status);
        long tile[2] = {kind.width, kind.oneTile ? kind.height : 1};
        fits_set_tile_dim(file, 2, tile, &status);
    }
    long axes[2] = {kind.width, kind.height};
    fits_create_img(file, kind.bitpix, 2, axes, &status);
    // A compressed image takes only samples of its own type, and is written in one
    // call: CFITSIO compresses a tile again for every write into it.
    const auto writeSamples = [&](auto sample, int dataType) {
        std::vector<decltype(sample)> samples(static_cast<size_t>(kind.width) * kind.height);
        uint32_t noise = 12345;
        for (int y = 0; y < kind.height; ++y) {
            for (int x = 0; x < kind.width; ++x) {
                const double value = skySample(x, y, noise);
                samples[static_cast<size_t>(y) * kind.width + x] =
                    static_cast<decltype(sample)>(kind.bitpix < 0 ? value * 0.37 - 100 : value);
            }
        }
        fits_write_img(file, dataType, 1, static_cast<LONGLONG>(samples.size()), samples.data(),
                       &status);
    };
    switch (kind.bitpix) {
        case USHORT_IMG:
            writeSamples(uint16_t{0}, TUSHORT);
            break;
        case SHORT_IMG:
            writeSamples(int16_t{0}, TSHORT);
            break;
        case LONG_IMG:
            writeSamples(int32_t{0}, TINT);
            break;
        case FLOAT_IMG:
            writeSamples(0.0f, TFLOAT);
            break;
        default:
            writeSamples(0.0, TDOUBLE);
            break;
    }
    fits_close_file(file, &status);
    if (status != 0) {
        return {};
    }
    return written[kind.name] = kind.compression != 0 ? path + "[1]" : path;
}

// Milliseconds of processor time of the whole process (every thread) and of the
// wall clock.
struct Stopwatch {
    using Clock = std::chrono::steady_clock;
    Clock::time_point wallStart = Clock::now();
    double processorStart = processorMilliseconds();

    static double processorMilliseconds() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }
    double processor() const { return processorMilliseconds() - processorStart; }
    double wall() const {
        return std::chrono::duration<double, std::milli>(Clock::now() - wallStart).count();
    }
};

struct Times {
    double wall = -1;  // negative when the read failed
    double processor = 0;
};

// The library's own read of the whole image into its own sample type. Kept out of line, so that a
// profiler (valgrind --tool=callgrind --toggle-collect=...) can count it apart.
[[gnu::noinline]] Times libraryRead(const std::string& path) {
    const Stopwatch stopwatch;
    int status = 0;
    fitsfile* file = nullptr;
    fits_open_diskfile(&file, path.substr(0, path.find('[')).c_str(), READONLY, &status);
    if (path.ends_with("[1]")) {
        int hduType = 0;
        fits_movabs_hdu(file, 2, &hduType, &status);
    }
    int type = 0;
    int naxis = 0;
    long axes[2] = {0, 0};
    fits_get_img_equivtype(file, &type, &status);
    fits_get_img_dim(file, &naxis, &status);
    fits_get_img_size(file, 2, axes, &status);
    const LONGLONG count = static_cast<LONGLONG>(axes[0]) * axes[1];
    const auto read = [&](auto sample, int dataType) {
        // Not initialised: the library fills it.
        const auto samples =
            std::make_unique_for_overwrite<decltype(sample)[]>(static_cast<size_t>(count));
        int anyNull = 0;
        fits_read_img(file, dataType, 1, count, nullptr, samples.get(), &anyNull, &status);
        benchmark::DoNotOptimize(samples.get());
    };
    switch (type) {
        case USHORT_IMG:
            read(uint16_t{0}, TUSHORT);
            break;
        case SHORT_IMG:
            read(int16_t{0}, TSHORT);
            break;
        case LONG_IMG:
            read(int32_t{0}, TINT);
            break;
        case FLOAT_IMG:
            read(0.0f, TFLOAT);
            break;
        default:
            read(0.0, TDOUBLE);
            break;
    }
    int closeStatus = 0;
    fits_close_file(file, &closeStatus);
    return {status == 0 ? stopwatch.wall() : -1, stopwatch.processor()};
}

void BM_LoadFile(benchmark::State& state, const FileKind& kind) {
    const std::string path = fileOf(kind);
    if (path.empty()) {
        state.SkipWithError("cannot write the file");
        return;
    }
    Times loaderTotal{0, 0};
    Times libraryTotal{0, 0};
    double peak = 0;
    for (auto _ : state) {
        const Times library = libraryRead(path);
        if (library.wall < 0) {
            state.SkipWithError("the library cannot read the file");
            return;
        }
        const double idle = statusMiB("VmRSS");
        resetPeak();
        const Stopwatch stopwatch;
        auto image = FITSImage::withPath(path);
        const Times loader{stopwatch.wall(), stopwatch.processor()};
        peak = std::max(peak, statusMiB("VmHWM") - idle);
        if (!image || image->width() != kind.width) {
            state.SkipWithError("the loader cannot read the file");
            return;
        }
        image.reset();
        state.SetIterationTime(loader.wall / 1000);
        loaderTotal.wall += loader.wall;
        loaderTotal.processor += loader.processor;
        libraryTotal.wall += library.wall;
        libraryTotal.processor += library.processor;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["library_ms"] = libraryTotal.wall / iterations;
    state.counters["ratio"] = loaderTotal.wall / libraryTotal.wall;
    state.counters["cpu_ms"] = loaderTotal.processor / iterations;
    state.counters["library_cpu_ms"] = libraryTotal.processor / iterations;
    state.counters["cpu_ratio"] = loaderTotal.processor / libraryTotal.processor;
    state.counters["peak_MiB"] = peak;
}

void BM_ReadFrame(benchmark::State& state) {
    const std::string path = (scratchFolder() / "read.fits").string();
    syntheticFrame()->saveTo(path, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FITSImage::withPath(path));
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 2);
}
BENCHMARK(BM_ReadFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (const FileKind& kind : kKinds) {
        benchmark::RegisterBenchmark((std::string("BM_LoadFile/") + kind.name).c_str(), BM_LoadFile,
                                     kind)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(scratchFolder());
    return 0;
}
