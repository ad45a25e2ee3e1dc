/*
 * Builds the Starlight Xpress command bytes and works out what a read asks for and brings back.
 * sxCommandBlock lays out the 8-byte header, which SXReadCommand copies to the front of its frame
 * bytes. sxIsInterlaced feeds both sxDecodeParams, which turns the camera's parameter reply into
 * camera parameters, and the callers of sxReadout, which checks a frame against the 16-bit command
 * fields before a read command is built from it. sxWeaveFields joins the two fields of an unbinned
 * interlaced read into one plane.
 */
#include "drivers/usb/SXBlocks.h"

#include <algorithm>
#include <limits>

#include "drivers/usb/USBByteOrder.h"
#include "image/FITSImage.h"
#include "support/StringFormat.h"

namespace {

// The largest value a 16-bit field of a command can carry; fits16 accepts 0 to this unchanged, so
// the casts to uint16_t made later cannot wrap.
constexpr int kMax16 = std::numeric_limits<uint16_t>::max();

bool fits16(int value) {
    return value >= 0 && value <= kMax16;
}

}  // namespace

// All three 16-bit fields go out little-endian through usbPut16, and the index is always 0:
// sxCommandBlock(kSXCameraToHost, SXRequest::getParams, 0, 17) gives C0 08 00 00 00 00 11 00.
SXCommandBlock sxCommandBlock(uint8_t requestType, SXRequest request, uint16_t value,
                              uint16_t length) {
    SXCommandBlock block{};
    block[0] = requestType;
    block[1] = static_cast<uint8_t>(request);
    usbPut16(&block[2], value);
    usbPut16(&block[4], 0);
    usbPut16(&block[6], length);
    return block;
}

// The length field stays kSXReadParamsLength even when the delay is appended; only the request
// code (2 instead of 3) and size_ (22 instead of 18) change. With delayMs 1500, bytes 18 to 21
// carry 1500.
SXReadCommand::SXReadCommand(uint16_t fieldFlags, const SXReadFrame& frame, uint32_t delayMs) {
    const SXRequest request = delayMs > 0 ? SXRequest::readDelayed : SXRequest::readNow;
    const SXCommandBlock block =
        sxCommandBlock(kSXHostToCamera, request, fieldFlags, kSXReadParamsLength);
    std::copy(block.begin(), block.end(), bytes_.begin());
    usbPut16(&bytes_[8], frame.x);
    usbPut16(&bytes_[10], frame.y);
    usbPut16(&bytes_[12], frame.width);
    usbPut16(&bytes_[14], frame.height);
    bytes_[16] = frame.horizontalBinning;
    bytes_[17] = frame.verticalBinning;
    if (delayMs > 0) {
        usbPut32(&bytes_[18], delayMs);
        size_ = 22;
    }
}

// Model 0x84 has bit 6 clear, so it needs its own test before the bit check. Model 0x56 has bit 6
// set but low bits 0x16, so it is not interlaced; 0x45 is.
bool sxIsInterlaced(uint16_t model) {
    if (model == 0x84) {
        return true;
    }
    const unsigned lowBits = model & 0x1F;
    if (lowBits >= 0x16 && lowBits <= 0x19) {
        return false;
    }
    return (model & 0x40) != 0;
}

std::variant<USBCameraParams, std::string> sxDecodeParams(
    uint16_t model, std::span<const uint8_t, kSXParamsReplySize> reply) {
    // Width and height are held as int64_t so their product cannot overflow before it is compared.
    // On an interlaced sensor a field of 290 rows gives a height of 580, and a raw pixel height of
    // 2048 (8 micrometres) becomes 4.
    const bool interlaced = sxIsInterlaced(model);
    const int64_t width = usbGet16(reply, 2);
    const int64_t height = usbGet16(reply, 6) * (interlaced ? 2 : 1);
    const uint16_t pixelWidth = usbGet16(reply, 8);
    const uint16_t pixelHeight = usbGet16(reply, 10);
    if (width < 1 || height < 1 || width * height > FITSImage::kMaxPixelsPerPlane) {
        return stringPrintf("sensor of %lld x %lld pixels", static_cast<long long>(width),
                            static_cast<long long>(height));
    }
    if (pixelWidth == 0 || pixelHeight == 0) {
        return stringPrintf("pixel size of %u x %u (1/256 micrometre)", pixelWidth, pixelHeight);
    }
    const uint8_t capabilities = reply[16];
    USBCameraParams params;
    params.model = model;
    params.width = width;
    params.height = height;
    params.bitsPerPixel = reply[14];
    params.pixelWidth = pixelWidth / 256.0;
    params.pixelHeight = pixelHeight / 256.0 / (interlaced ? 2 : 1);
    params.colorMatrix = usbGet16(reply, 12);
    params.capabilities = USBCameraParams::Capabilities{
        (capabilities & 0x01) != 0, (capabilities & 0x10) != 0, (capabilities & 0x20) != 0, {}};
    return params;
}

// The row step keeps both fields whole. Height 101, vertical binning 2, interlaced: step 4,
// frameHeight 100, binnedHeight 50. Width 101 at horizontal binning 2 gives binnedWidth 50, and
// the 16-bit check is made on the 100 columns the command will ask for, not on the 101 requested.
std::optional<SXReadout> sxReadout(int x, int y, int width, int height, int horizontalBinning,
                                   int verticalBinning, bool interlaced) {
    if (horizontalBinning < 1 || horizontalBinning > 255 || verticalBinning < 1 ||
        verticalBinning > 255 || !fits16(x) || !fits16(y) || width < 0 || height < 0) {
        return std::nullopt;
    }
    const int rowStep = verticalBinning * (interlaced ? 2 : 1);
    SXReadout readout;
    readout.binnedWidth = width / horizontalBinning;
    readout.frameHeight = height - height % rowStep;
    readout.binnedHeight = readout.frameHeight / verticalBinning;
    if (readout.binnedWidth < 1 || readout.binnedHeight < 1 ||
        !fits16(readout.binnedWidth * horizontalBinning) || !fits16(readout.frameHeight) ||
        static_cast<int64_t>(readout.pixelCount()) > FITSImage::kMaxPixelsPerPlane) {
        return std::nullopt;
    }
    return readout;
}

// No sizes are checked here: first and second must each hold rows x width pixels and frame twice
// that, or subspan goes out of range.
void sxWeaveFields(std::span<const uint16_t> first, std::span<const uint16_t> second, int width,
                   int rows, std::span<uint16_t> frame) {
    const auto rowLength = static_cast<size_t>(width);
    for (size_t row = 0; row < static_cast<size_t>(rows); ++row) {
        const auto even = first.subspan(row * rowLength, rowLength);
        const auto odd = second.subspan(row * rowLength, rowLength);
        auto out = frame.subspan(2 * row * rowLength, 2 * rowLength);
        std::copy(even.begin(), even.end(), out.begin());
        std::copy(odd.begin(), odd.end(), out.begin() + static_cast<std::ptrdiff_t>(rowLength));
    }
}
