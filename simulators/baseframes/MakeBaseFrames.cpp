// Writes the camera simulator's base frames into the folder given as the only
// argument: Mono.fits (1280 x 960) and its 2 x 2 binned counterpart Mono_2x2.fits
// (640 x 480, each sample the mean of its four). The frames are a dim sky
// background without stars: a gentle vignetting and a fixed faint pattern. The
// simulator paints the stars itself, at positions that follow the guide pulses.
#include <fitsio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

constexpr long kWidth = 1280;
constexpr long kHeight = 960;

std::vector<uint16_t> background() {
    std::vector<uint16_t> plane(static_cast<size_t>(kWidth * kHeight));
    uint32_t state = 20240601;  // a fixed pattern: the files are the same on every build
    const double cx = (kWidth - 1) / 2.0;
    const double cy = (kHeight - 1) / 2.0;
    const double corner = cx * cx + cy * cy;
    for (long row = 0; row < kHeight; ++row) {
        for (long column = 0; column < kWidth; ++column) {
            state = state * 1664525u + 1013904223u;
            const double pattern = static_cast<double>(state >> 24) / 255.0 * 16.0;
            const double r2 = ((column - cx) * (column - cx) + (row - cy) * (row - cy)) / corner;
            plane[static_cast<size_t>(row * kWidth + column)] =
                static_cast<uint16_t>(std::lround(300 - 60 * r2 + pattern));
        }
    }
    return plane;
}

std::vector<uint16_t> binned(const std::vector<uint16_t>& plane) {
    const long width = kWidth / 2;
    const long height = kHeight / 2;
    std::vector<uint16_t> result(static_cast<size_t>(width * height));
    for (long row = 0; row < height; ++row) {
        for (long column = 0; column < width; ++column) {
            const size_t top = static_cast<size_t>(2 * row * kWidth + 2 * column);
            const size_t bottom = top + static_cast<size_t>(kWidth);
            const unsigned sum = plane[top] + plane[top + 1] + plane[bottom] + plane[bottom + 1];
            result[static_cast<size_t>(row * width + column)] = static_cast<uint16_t>(sum / 4);
        }
    }
    return result;
}

bool write(const std::filesystem::path& path, long width, long height,
           std::vector<uint16_t> plane) {
    int status = 0;
    fitsfile* file = nullptr;
    std::error_code removeError;
    std::filesystem::remove(path, removeError);  // a frame of an earlier build
    long axes[2] = {width, height};
    fits_create_file(&file, path.c_str(), &status);
    fits_create_img(file, USHORT_IMG, 2, axes, &status);
    fits_write_key_str(file, "OBJECT", "Simulator base frame", "star-free sky background", &status);
    fits_write_img(file, TUSHORT, 1, width * height, plane.data(), &status);
    if (file) {
        int closeStatus = 0;
        fits_close_file(file, &closeStatus);
        status = status ? status : closeStatus;
    }
    if (status) {
        char text[FLEN_STATUS];
        fits_get_errstatus(status, text);
        std::fprintf(stderr, "Cannot write %s: %s\n", path.c_str(), text);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::vector<uint16_t> full = background();
    const bool written = write(folder / "Mono.fits", kWidth, kHeight, full) &&
                         write(folder / "Mono_2x2.fits", kWidth / 2, kHeight / 2, binned(full));
    return written ? 0 : 1;
}
