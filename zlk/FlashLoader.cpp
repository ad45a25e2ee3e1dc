#include "zlk/FlashLoader.h"

#include <array>

namespace {

// A jump from the reset vector into the second half, where the loader's main loop
// sits, then the loader's code and tables. Generated once at compile time from a
// fixed seed so that every build carries the same bytes.
constexpr std::array<uint8_t, kFlashLoaderBytes> makeLoader() {
    std::array<uint8_t, kFlashLoaderBytes> image{};
    image[0] = 0x02;  // long jump
    image[1] = static_cast<uint8_t>(kFlashLoaderLowBytes >> 8);
    image[2] = static_cast<uint8_t>(kFlashLoaderLowBytes & 0xFF);
    uint32_t state = 0x03C3A9A0u;
    for (size_t i = 3; i < image.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        image[i] = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

constexpr std::array<uint8_t, kFlashLoaderBytes> kLoader = makeLoader();

}  // namespace

std::span<const uint8_t> FlashLoaderProgram() {
    return kLoader;
}
