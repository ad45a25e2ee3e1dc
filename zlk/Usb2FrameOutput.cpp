/*
 * Takes frames from the camera's frame queue into procBuf and keeps only those that carry the head
 * marker; short video exposures also need a marked frame after them. It then writes back the
 * pixels that the marker words covered and hands the frame, with its conversion choices, to
 * RenderFrame. The sample conversions rewrite 16-bit words in place, and sampleStep picks one of
 * them from the row's Samples16 and the output type. OutputUsb2Frame holds outputMutex_ for the
 * whole call, so two callers never work on procBuf at the same time.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "zlk/CameraBase.h"
#include "zlk/DebugPrint.h"
#include "zlk/Usb2Capture.h"

// Turning a queued USB 2 frame into the image the caller asked for.

namespace usb2output {

constexpr const char* kTag = "GetImage";
constexpr uint32_t kHeadMarker = 0xBB00AA11;
// This is added to twice the caller's wait to give the wait for the following frame. With waitMs
// 1000, the next frame's head is waited for up to 2500 ms.
constexpr int32_t kNextFrameGraceMs = 500;

// Reads word 0 in host byte order; memcpy keeps the read free of alignment and aliasing limits.
uint32_t headWord(const uint8_t* frame) {
    uint32_t word = 0;
    std::memcpy(&word, frame, sizeof word);
    return word;
}

// Samples are read as little-endian words v = b0 | b1 << 8 and rewritten in
// place, on 16-bit words only, so that the loops vectorise.

// 12 bits sent as (top 8, bottom 4 in the low nibble) put in order at the top.
void twelveBitsHigh(uint16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = samples[i];
        // Example: b0 = 0xAB and b1 = 0x0C give v = 0x0CAB, which becomes 0xAB00 | 0xC0 = 0xABC0.
        // The upper nibble of b1 is dropped.
        samples[i] = static_cast<uint16_t>((v & 0xFF) << 8 | (v >> 4 & 0xF0));
    }
}

void bigEndian(uint16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = samples[i];
        // Swaps the two bytes, so 0x0CAB becomes 0xAB0C.
        samples[i] = static_cast<uint16_t>((v & 0xFF) << 8 | v >> 8);
    }
}

void bigEndianTenBits(uint16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = samples[i];
        // After the swap the value is shifted right by 6: 0x0CAB becomes 0xAB0C, then 0x2AC.
        samples[i] = static_cast<uint16_t>(((v & 0xFF) << 8 | v >> 8) >> 6);
    }
}

void tenBitsLow(uint16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = samples[i];
        // Example: b0 = 0xAB and b1 = 0xC0 give 0xAB << 2 = 0x2AC plus b1 >> 6 = 3, so the result
        // is 0x2AF.
        samples[i] = static_cast<uint16_t>((v & 0xFF) << 2 | v >> 14);
    }
}

using Convert16 = void (*)(uint16_t*, size_t);

// Returns null for unchanged samples. The big-endian form is cut to ten bits only for the wide
// 32-bit output type.
Convert16 sampleStep(Usb2OutputTraits::Samples16 samples, int32_t type) {
    switch (samples) {
        case Usb2OutputTraits::Samples16::twelveBitsHigh:
            return twelveBitsHigh;
        case Usb2OutputTraits::Samples16::bigEndian:
            return type == kOutputWide32 ? bigEndianTenBits : bigEndian;
        case Usb2OutputTraits::Samples16::tenBitsLow:
            return tenBitsLow;
        case Usb2OutputTraits::Samples16::unchanged:
            break;
    }
    return nullptr;
}

// The marker words take the pixels `distance` bytes further on, when the frame
// has them.
void restoreMarkerPixels(uint8_t* frame, size_t bytes, size_t distance, int32_t words) {
    // A negative word count copies nothing, and the source must lie wholly inside the frame. For
    // an 8-bit frame 1280 samples wide, one row away, the default 2 words copy 8 bytes from offset
    // 1280.
    const size_t span = 4 * static_cast<size_t>(std::max(words, 0));
    if (distance > 0 && distance + span <= bytes) {
        std::memcpy(frame, frame + distance, span);
    }
}

}  // namespace usb2output

bool CCameraBase::OutputUsb2Frame(uint8_t* out, int32_t length, int32_t waitMs,
                                  const Usb2OutputTraits& traits) {
    std::lock_guard outputLock(outputMutex_);
    if (!frameQueue || !procBuf || !out) {
        return false;
    }
    // Every size below comes from this one format.
    const FrameFormat format = TakeFrameFormat();
    if (!FitsOutput(format, length)) {
        return false;
    }
    const int32_t w = format.width;
    const int32_t h = format.height;
    const bool is16 = format.output16Bit;
    const size_t sampleBytes = is16 ? 2 : 1;
    // While the sensor bins, the transfer already has the output size; otherwise it is bin times
    // larger each way. Example: 640 x 480 at bin 2 and 16 bits gives 1280 x 960 x 2 = 2457600
    // bytes.
    const int32_t factor = usb2SensorBins(*this, traits.sensorBinning) ? 1 : format.bin;
    const auto transferWidth = static_cast<size_t>(w) * static_cast<size_t>(factor);
    const auto transferHeight = static_cast<size_t>(h) * static_cast<size_t>(factor);
    const size_t frameBytes = transferWidth * transferHeight * sampleBytes;
    // The frame must hold at least the 4-byte head word and must fit the swap buffer.
    if (w <= 0 || h <= 0 || factor <= 0 || frameBytes < 4 || frameBytes > BufferBytes()) {
        return false;
    }
    // The wait for the frame after this one; an overlong wait is cut at the
    // largest the queue takes.
    const int64_t nextWait = std::min<int64_t>(int64_t{2} * waitMs + usb2output::kNextFrameGraceMs,
                                               std::numeric_limits<int32_t>::max());
    for (;;) {
        // A failed swap ends the call with false. A frame with a bad head is used up, and the loop
        // waits afresh with the same waitMs.
        if (!frameQueue->SwapBuff(procBuf, BufferBytes(), waitMs)) {
            return false;
        }
        if (!traits.headCheck) {
            break;
        }
        if (usb2output::headWord(procBuf.get()) != usb2output::kHeadMarker) {
            DebugPrintf(usb2output::kTag, "*buf head error*\n");
            continue;
        }
        // Snaps and exposures above shortExposureMaxUs pass on a good head alone. Short video
        // frames also need the queue to confirm the marker on the next frame within nextWait;
        // otherwise this frame is dropped.
        if (snapMode || exposureUs > traits.shortExposureMaxUs ||
            frameQueue->IsBuffHeadCorrect(usb2output::kHeadMarker,
                                          static_cast<int32_t>(nextWait))) {
            break;
        }
        DebugPrintf(usb2output::kTag, "*next buf head error*\n");
    }
    const size_t rowBytes = transferWidth * sampleBytes;
    // The distance is whole rows of the transferred width, taken from the 8-bit or 16-bit entry.
    usb2output::restoreMarkerPixels(procBuf.get(), frameBytes,
                                    rowBytes * static_cast<size_t>(traits.rowsAway(is16)),
                                    traits.markerWords);
    const int32_t type = format.outputType;
    // With bayerUnlessMonoBin, the monoBin setting switches a colour model back to the mono
    // software bin.
    const bool bayerBin = traits.bin == Usb2OutputTraits::BinRule::bayer ||
                          (traits.bin == Usb2OutputTraits::BinRule::bayerUnlessMonoBin && !monoBin);
    const FramePasses passes{
        .width = w,
        .height = h,
        .outputType = type,
        .rawOutput = format.rawOutput,
        .transferWidth = static_cast<int32_t>(transferWidth),
        .transferHeight = static_cast<int32_t>(transferHeight),
        .is16 = is16,
        .softBin = factor,
        .bayerBin = bayerBin,
        .colour = traits.colour,
        .convert16 = usb2output::sampleStep(traits.samples16, type),
        .gamma16 = traits.gamma16,
        .wide32 = traits.wide32,
        .greyRgb24 = traits.greyRgb24,
    };
    RenderFrame(passes, out, length);
    return true;
}
