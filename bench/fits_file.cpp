// Reading and writing full-size frames: INDI cameras deliver every frame as a
// FITS file, and master darks are written and read at full size.
//
// BM_LoadFile/<kind> loads a file through FITSImage::withPath and, in the same
// iteration, reads it with CFITSIO alone: opened, its whole image read in one
// fits_read_img call into a buffer of the image's own sample type, closed. The
// time is the loader's by the wall clock, which is what a user waits for (the
// loader may check tiles on a thread of its own while the library decodes). The
// counters give the library's wall time per load (library_ms), the loader's over
// the library's (ratio), the same by the processor time of the whole process,
// all threads (cpu_ms, library_cpu_ms, cpu_ratio), the page faults each took
// (faults, library_faults) and the loader's peak resident memory above what the
// process held before it (peak_MiB). The loader reads 32-bit and floating-point
// samples as doubles before it rescales them (unless they convert to the same
// doubles from their own type), and the library's read of a quantised
// floating-point tile as doubles takes more than its read as floats: for these
// deep kinds the library also reads the image in one call as doubles
// (library_double_ms), and double_ratio is the loader's time over that.
//
// Fresh memory costs as much as decoding here: the first touch of each page of a
// new mapping is a page fault, which on a virtual machine that shadows the guest's
// page tables costs some 20 us a 4 KiB page, more than a Rice decoder takes for a
// thousand samples. What a load costs therefore depends on how much fresh memory
// it touches, and on whether the system grants the huge pages the loader asks
// for its planes and samples (one fault per 2 MiB). Two things would make the
// comparison depend on what ran before rather than on the two readers:
//   - glibc's malloc gives a large block from memory freed before (no faults)
//     or from a fresh mapping, by a threshold that it raises as large blocks are
//     freed: the library's buffer of a file below 32 MiB would be fresh in the
//     first iteration and reused in the others. Here every block of 128 KiB or
//     more is a fresh mapping, on both sides, as in a first load.
//   - Whether huge pages are granted depends on how fragmented the system's
//     memory is. Each kind is therefore loaded twice: as the system grants them
//     (BM_LoadFile/<kind>) and with huge pages refused to the process
//     (BM_LoadFile/<kind>/small-pages, prctl PR_SET_THP_DISABLE), as on a
//     system whose memory is fragmented or whose transparent huge pages are off.
//     A loader that got its huge pages shows far fewer faults than the library.
// A loaded machine disturbs the wall clock: run with --benchmark_repetitions (and
// taskset, for cores of its own) and read the medians.

#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
// wall clock, and the page faults of the whole process.
struct Stopwatch {
    using Clock = std::chrono::steady_clock;
    Clock::time_point wallStart = Clock::now();
    double processorStart = processorMilliseconds();
    double faultsStart = pageFaults();

    static double processorMilliseconds() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }
    static double pageFaults() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
    }
    double processor() const { return processorMilliseconds() - processorStart; }
    double wall() const {
        return std::chrono::duration<double, std::milli>(Clock::now() - wallStart).count();
    }
    double faults() const { return pageFaults() - faultsStart; }
};

struct Times {
    double wall = -1;  // negative when the read failed
    double processor = 0;
    double faults = 0;

    void add(const Times& more) {
        wall += more.wall;
        processor += more.processor;
        faults += more.faults;
    }
};

// The library's own read of the whole image into its own sample type, or as doubles. Kept out of
// line, so that a profiler (valgrind --tool=callgrind --toggle-collect=...) can count it apart.
[[gnu::noinline]] Times libraryRead(const std::string& path, bool asDoubles) {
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
    switch (asDoubles ? DOUBLE_IMG : type) {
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
    return {status == 0 ? stopwatch.wall() : -1, stopwatch.processor(), stopwatch.faults()};
}

// Refuses huge pages to the process while it lives, when asked: the refusal
// holds for every page touched from then on, mappings asked for huge pages too.
class SmallPagesOnly {
  public:
    explicit SmallPagesOnly(bool asked) : asked_(asked) {
        if (asked_) {
            prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        }
    }
    SmallPagesOnly(const SmallPagesOnly&) = delete;
    SmallPagesOnly& operator=(const SmallPagesOnly&) = delete;
    ~SmallPagesOnly() {
        if (asked_) {
            prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
        }
    }

  private:
    bool asked_;
};

void BM_LoadFile(benchmark::State& state, const FileKind& kind, bool smallPages) {
    const std::string path = fileOf(kind);
    if (path.empty()) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const SmallPagesOnly pages(smallPages);
    const bool deep = std::abs(kind.bitpix) > 16;
    Times loaderTotal{0, 0, 0};
    Times libraryTotal{0, 0, 0};
    Times doublesTotal{0, 0, 0};
    double peak = 0;
    for (auto _ : state) {
        const Times library = libraryRead(path, false);
        const Times doubles = deep ? libraryRead(path, true) : Times{0, 0, 0};
        if (library.wall < 0 || doubles.wall < 0) {
            state.SkipWithError("the library cannot read the file");
            return;
        }
        const double idle = statusMiB("VmRSS");
        resetPeak();
        const Stopwatch stopwatch;
        auto image = FITSImage::withPath(path);
        const Times loader{stopwatch.wall(), stopwatch.processor(), stopwatch.faults()};
        peak = std::max(peak, statusMiB("VmHWM") - idle);
        if (!image || image->width() != kind.width) {
            state.SkipWithError("the loader cannot read the file");
            return;
        }
        image.reset();
        state.SetIterationTime(loader.wall / 1000);
        loaderTotal.add(loader);
        libraryTotal.add(library);
        doublesTotal.add(doubles);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["library_ms"] = libraryTotal.wall / iterations;
    state.counters["ratio"] = loaderTotal.wall / libraryTotal.wall;
    state.counters["cpu_ms"] = loaderTotal.processor / iterations;
    state.counters["library_cpu_ms"] = libraryTotal.processor / iterations;
    state.counters["cpu_ratio"] = loaderTotal.processor / libraryTotal.processor;
    state.counters["faults"] = loaderTotal.faults / iterations;
    state.counters["library_faults"] = libraryTotal.faults / iterations;
    state.counters["peak_MiB"] = peak;
    if (deep) {
        state.counters["library_double_ms"] = doublesTotal.wall / iterations;
        state.counters["double_ratio"] = loaderTotal.wall / doublesTotal.wall;
    }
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
    // Every block of 128 KiB or more a fresh mapping, whatever was freed before
    // (malloc's default threshold, kept from changing).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    for (const FileKind& kind : kKinds) {
        for (const bool smallPages : {false, true}) {
            const std::string name =
                std::string("BM_LoadFile/") + kind.name + (smallPages ? "/small-pages" : "");
            benchmark::RegisterBenchmark(name.c_str(), BM_LoadFile, kind, smallPages)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(scratchFolder());
    return 0;
}
