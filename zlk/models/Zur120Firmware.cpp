#include "zlk/models/Zur120Firmware.h"

#include "zlk/models/Zur120Row.h"

namespace {

// Builds an image of N bytes: the header names the product, the program bytes come
// from a generator seeded per model, split into full records and a last shorter one.
template <size_t N>
constexpr std::array<uint8_t, N> buildImage(uint16_t productId, uint32_t seed) {
    static_assert(zur120ProgramBytes(N) <= kZur120ProgramRecords * kZur120RecordMaxBytes);
    std::array<uint8_t, N> image{};
    image[0] = 0xC2;
    image[1] = static_cast<uint8_t>(productId >> 8);
    image[2] = static_cast<uint8_t>(productId & 0xFF);
    size_t at = kZur120HeaderBytes;
    size_t left = zur120ProgramBytes(N);
    uint32_t address = 0;
    uint32_t state = seed;
    for (size_t record = 0; record < kZur120ProgramRecords; ++record) {
        const size_t length = record + 1 < kZur120ProgramRecords ? kZur120RecordMaxBytes : left;
        image[at++] = static_cast<uint8_t>(length >> 8);
        image[at++] = static_cast<uint8_t>(length & 0xFF);
        image[at++] = static_cast<uint8_t>(address >> 8);
        image[at++] = static_cast<uint8_t>(address & 0xFF);
        for (size_t i = 0; i < length; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            image[at++] = static_cast<uint8_t>(state >> 24);
        }
        address += static_cast<uint32_t>(length);
        left -= length;
    }
    for (const uint8_t byte : kZur120EndRecord) {
        image[at++] = byte;
    }
    image[at++] = 0;
    return image;
}

}  // namespace

constinit const std::array<uint8_t, 4238> kZur120ARFirmware =
    buildImage<4238>(zur120::kProductMono, 0x120A5EEDu);
constinit const std::array<uint8_t, 4242> kVir120IDFirmware =
    buildImage<4242>(zur120::kProductColour, 0x120B5EEDu);
