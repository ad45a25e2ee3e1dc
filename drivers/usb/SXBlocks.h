#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "drivers/usb/USBTargets.h"

// The wire format of the Starlight Xpress cameras. Every command is an 8-byte block
// written to pipe 2: request type, request code, 16-bit value, 16-bit index (always
// 0) and 16-bit length, little-endian. The two read commands carry the frame behind
// the block in the same write. Replies and pixels come back on pipe 1.

constexpr int kSXCommandPipe = 2;
constexpr int kSXDataPipe = 1;
// Both the no-data and the completion time-out of every transfer.
constexpr unsigned kSXTimeoutMs = 10000;

constexpr uint8_t kSXHostToCamera = 0x40;
constexpr uint8_t kSXCameraToHost = 0xC0;

enum class SXRequest : uint8_t {
    clearPixels = 1,
    readDelayed = 2,  // the camera times the exposure, then sends the pixels
    readNow = 3,
    reset = 6,
    getParams = 8,
    setRelays = 9,
    getModel = 14,
    shutter = 32,
};

// Field flags of the clear and read commands.
constexpr uint16_t kSXBothFields = 3;
constexpr uint16_t kSXFirstField = 6;
constexpr uint16_t kSXSecondField = 5;
constexpr uint16_t kSXClearFirstStep = 10;
constexpr uint16_t kSXClearSecondStep = 9;
constexpr uint16_t kSXPreReadClear = 8;

constexpr uint16_t kSXShutterOpen = 0x4000;
constexpr uint16_t kSXShutterClose = 0x8000;

// Guide relay bits.
constexpr uint16_t kSXRelayWest = 1;   // positive RA
constexpr uint16_t kSXRelaySouth = 2;  // negative Dec
constexpr uint16_t kSXRelayNorth = 4;  // positive Dec
constexpr uint16_t kSXRelayEast = 8;   // negative RA

constexpr size_t kSXModelReplySize = 2;
constexpr size_t kSXParamsReplySize = 17;
// The length field of both read commands: the frame parameters without the delay.
constexpr uint16_t kSXReadParamsLength = 10;

using SXCommandBlock = std::array<uint8_t, 8>;

SXCommandBlock sxCommandBlock(uint8_t requestType, SXRequest request, uint16_t value,
                              uint16_t length);

// The frame of a read command, in unbinned pixels.
struct SXReadFrame {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t horizontalBinning = 1;
    uint8_t verticalBinning = 1;
};

// A read command: 18 bytes, or 22 with the exposure time in milliseconds that the
// camera waits before it sends the pixels (request 2 instead of 3).
class SXReadCommand {
  public:
    SXReadCommand(uint16_t fieldFlags, const SXReadFrame& frame, uint32_t delayMs = 0);

    std::span<const uint8_t> bytes() const { return std::span(bytes_).first(size_); }

  private:
    std::array<uint8_t, 22> bytes_{};
    size_t size_ = 18;
};

// Interlaced sensors deliver two fields: model 0x84; otherwise no model whose low
// five bits are 0x16 to 0x19; otherwise those with bit 6 set.
bool sxIsInterlaced(uint16_t model);

// The camera parameters from the model word and the 17-byte parameter reply, as the
// camera object takes them: an interlaced sensor has twice the rows of one field,
// each half as high. A reply that cannot describe a frame this program can hold
// (no pixels, too many, a pixel size of 0) gives the reason instead.
std::variant<USBCameraParams, std::string> sxDecodeParams(
    uint16_t model, std::span<const uint8_t, kSXParamsReplySize> reply);

// The rows and columns one read delivers. `frameHeight` is the requested height cut
// down to whole row steps (the vertical binning, twice that on interlaced sensors);
// the read brings binnedWidth x binnedHeight pixels of two bytes.
struct SXReadout {
    int binnedWidth = 0;
    int frameHeight = 0;
    int binnedHeight = 0;
    size_t pixelCount() const { return static_cast<size_t>(binnedWidth) * binnedHeight; }
};

// The readout of the frame, or nothing when it cannot be asked for: a binning
// outside 1..255, a negative offset, a size or offset beyond the 16 bits of the
// command, or no whole binned pixel.
std::optional<SXReadout> sxReadout(int x, int y, int width, int height, int horizontalBinning,
                                   int verticalBinning, bool interlaced);

// Interleaves the rows of the two fields: output row 2k is row k of the first
// field, row 2k+1 row k of the second. Both fields hold `rows` rows of `width`
// pixels; `frame` holds 2 x rows x width pixels, every one of which is written.
void sxWeaveFields(std::span<const uint16_t> first, std::span<const uint16_t> second, int width,
                   int rows, std::span<uint16_t> frame);
