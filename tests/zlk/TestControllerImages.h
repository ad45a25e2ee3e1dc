#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zlk/FlashLoader.h"
#include "zlk/models/ControllerImage.h"
#include "zlk/models/Zur120Firmware.h"

// Stand-in controller images for the fake cameras, which take any program: an
// image of the file's length in the controller image layout (five records at
// consecutive addresses from 0, the end record and its 0), the program bytes from
// a generator seeded by the file's name, so each model gets its own.
inline std::vector<uint8_t> testControllerImage(const ControllerImageFile& file) {
    uint32_t state = 2166136261u;
    for (const char c : std::string_view(file.fileName)) {
        state = (state ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    std::vector<uint8_t> image(kZur120HeaderBytes, 0);
    image[0] = 0xC2;
    size_t left =
        file.bytes - kZur120HeaderBytes - 4 * kZur120ProgramRecords - kZur120EndRecord.size() - 1;
    uint32_t address = 0;
    for (size_t record = 0; record < kZur120ProgramRecords; ++record) {
        const size_t length = record + 1 < kZur120ProgramRecords ? kZur120RecordMaxBytes : left;
        image.push_back(static_cast<uint8_t>(length >> 8));
        image.push_back(static_cast<uint8_t>(length & 0xFF));
        image.push_back(static_cast<uint8_t>(address >> 8));
        image.push_back(static_cast<uint8_t>(address & 0xFF));
        for (size_t i = 0; i < length; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            image.push_back(static_cast<uint8_t>(state >> 24));
        }
        address += static_cast<uint32_t>(length);
        left -= length;
    }
    image.insert(image.end(), kZur120EndRecord.begin(), kZur120EndRecord.end());
    image.push_back(0);
    return image;
}

// A stand-in flash loader: a jump from the reset vector into the second half,
// then bytes from a fixed generator.
inline std::vector<uint8_t> testFlashLoader() {
    std::vector<uint8_t> image(kFlashLoaderBytes);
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

// Gives every camera its stand-in image, and the stand-in flash loader.
class TestControllerImages : public ControllerImageSource {
  public:
    std::variant<std::vector<uint8_t>, std::string> Read(const ControllerImageFile& file,
                                                         size_t) const override {
        if (std::string_view(file.fileName) == kFlashLoaderFile.fileName) {
            return testFlashLoader();
        }
        return testControllerImage(file);
    }
    std::string Where() const override { return "the test images"; }
};

// Puts a source in while it lives, then the one before back.
class ScopedControllerImageSource {
  public:
    explicit ScopedControllerImageSource(std::shared_ptr<const ControllerImageSource> source)
        : previous_(setControllerImageSource(std::move(source))) {}
    ~ScopedControllerImageSource() { setControllerImageSource(std::move(previous_)); }
    ScopedControllerImageSource(const ScopedControllerImageSource&) = delete;
    ScopedControllerImageSource& operator=(const ScopedControllerImageSource&) = delete;

  private:
    std::shared_ptr<const ControllerImageSource> previous_;
};
