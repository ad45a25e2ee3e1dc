// Reading and writing full-size frames: INDI cameras deliver every frame as a
// FITS file, and master darks are written and read at full size.

#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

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

void BM_ReadFrame(benchmark::State& state) {
    const std::string path = (scratchFolder() / "read.fits").string();
    syntheticFrame()->saveTo(path, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FITSImage::withPath(path));
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 2);
}
BENCHMARK(BM_ReadFrame)->Unit(benchmark::kMillisecond);

void BM_ReadFloatFrame(benchmark::State& state) {
    // A float frame: written by hand, since the image model writes 16-bit only.
    const std::string path = (scratchFolder() / "float.fits").string();
    std::filesystem::remove(path);
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    long axes[2] = {kWidth, kHeight};
    fits_create_img(file, FLOAT_IMG, 2, axes, &status);
    std::vector<float> row(kWidth);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            row[static_cast<size_t>(x)] = static_cast<float>((x * 31 + y * 17) % 65536) * 0.5f;
        }
        fits_write_img(file, TFLOAT, 1 + static_cast<LONGLONG>(y) * kWidth, kWidth, row.data(),
                       &status);
    }
    fits_close_file(file, &status);
    if (status != 0) {
        state.SkipWithError("cannot write the float frame");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(FITSImage::withPath(path));
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_ReadFloatFrame)->Unit(benchmark::kMillisecond);

// A camera frame written tile-compressed, one row per tile, as CFITSIO's writers
// do by default; read back as the first extension. The tiles are checked before
// the library decodes them.
void readCompressedFrame(benchmark::State& state, int compression, const char* name) {
    const std::string path = (scratchFolder() / name).string();
    std::filesystem::remove(path);
    // Sky-like samples (a smooth background with noise) compress as real frames do;
    // the synthetic frame's uniform noise would not compress at all.
    std::vector<short> row(kWidth);
    uint32_t noise = 12345;
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    fits_set_compression_type(file, compression, &status);
    long tile[2] = {kWidth, 1};
    fits_set_tile_dim(file, 2, tile, &status);
    long axes[2] = {kWidth, kHeight};
    fits_create_img(file, SHORT_IMG, 2, axes, &status);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            row[static_cast<size_t>(x)] =
                static_cast<short>(1000 + (x + y) / 64 + static_cast<int>(noise >> 27));
        }
        fits_write_img(file, TSHORT, 1 + static_cast<LONGLONG>(y) * kWidth, kWidth, row.data(),
                       &status);
    }
    fits_close_file(file, &status);
    if (status != 0) {
        state.SkipWithError("cannot write the compressed frame");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(FITSImage::withPath(path + "[1]"));
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 2);
}

void BM_ReadRiceFrame(benchmark::State& state) {
    readCompressedFrame(state, RICE_1, "rice.fits");
}
BENCHMARK(BM_ReadRiceFrame)->Unit(benchmark::kMillisecond);

void BM_ReadGzipFrame(benchmark::State& state) {
    readCompressedFrame(state, GZIP_1, "gzip.fits");
}
BENCHMARK(BM_ReadGzipFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(scratchFolder());
    return 0;
}
