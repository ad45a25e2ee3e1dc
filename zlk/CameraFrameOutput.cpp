#include <algorithm>
#include <cstring>

#include "zlk/CameraBase.h"
#include "zlk/DebugPrint.h"

// Turning a queued USB 3 frame into the image the caller asked for, and the
// output passes that the USB 2 frame output shares.

namespace {

// Where the pixels under the marker words and the first row come from.
struct TransferredFrame {
    uint8_t* bytes;
    size_t size;
    size_t rowBytes;
    size_t sourceRow;  // rows between a pixel and the one that replaces it
};

// Row 0 takes the row `sourceRow` rows down, when the frame has it.
void copyFirstRow(const TransferredFrame& frame) {
    const size_t offset = frame.rowBytes * frame.sourceRow;
    if (frame.sourceRow > 0 && offset + frame.rowBytes <= frame.size) {
        std::memcpy(frame.bytes, frame.bytes + offset, frame.rowBytes);
    }
}

// The capture thread zeroed the first and last 32-bit words (the markers); each
// takes the word `sourceRow` rows further into the frame. A word whose source
// row lies outside the frame (frames of fewer rows) stays as it came.
void restoreMarkerPixels(const TransferredFrame& frame) {
    constexpr size_t kWord = 4;
    const size_t distance = frame.rowBytes * frame.sourceRow;
    if (distance == 0 || frame.size < 2 * kWord || distance > frame.size - kWord) {
        return;
    }
    std::memcpy(frame.bytes, frame.bytes + distance, kWord);
    const size_t last = frame.size - kWord;
    std::memcpy(frame.bytes + last, frame.bytes + last - distance, kWord);
}

// 12-bit samples sent as (top 8 bits, bottom 4 bits) put in order, left-aligned.
void reorderTwelveBits(uint16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = samples[i];
        samples[i] = static_cast<uint16_t>((v * 16 + ((v / 256) % 16)) * 16);
    }
}

// Each 16-bit sample repeated into bits 0-9, 10-19 and 20-29 of a word (larger
// samples spill into the next field; bits past 32 are cut).
void widenTo32(const uint16_t* samples, uint8_t* out, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        const uint32_t word = static_cast<uint32_t>(samples[i]) * 0x100401u;
        std::memcpy(out + 4 * i, &word, 4);
    }
}

}  // namespace

int64_t CCameraBase::OutputBytes(int32_t outputWidth, int32_t outputHeight, int32_t outputType) {
    int64_t pixelBytes = 1;
    switch (outputType) {
        case kOutputRgb24:
            pixelBytes = 3;
            break;
        case kOutputYuv:
        case kOutputRaw16:
            pixelBytes = 2;
            break;
        case kOutputWide32:
            pixelBytes = 4;
            break;
        default:
            break;
    }
    return int64_t{std::max(outputWidth, 0)} * std::max(outputHeight, 0) * pixelBytes;
}

CCameraBase::FrameFormat CCameraBase::TakeFrameFormat() {
    // The models change the format under the control lock, so the values go
    // together.
    auto controls = LockControls();
    return {width,           height,      bin,           hardwareBin,
            IsHardwareBin(), output16Bit, outputImgType, rawOutput};
}

bool CCameraBase::FitsOutput(const FrameFormat& format, int32_t length) {
    const int64_t needed = OutputBytes(format.width, format.height, format.outputType);
    if (length < needed) {
        DebugPrintf("GetImage", "buffer of %d bytes for a frame of %lld\n", length,
                    static_cast<long long>(needed));
        return false;
    }
    return true;
}

bool CCameraBase::OutputFrame(uint8_t* out, int32_t length, int32_t waitMs) {
    const Usb3OutputTraits& traits = outputTraits;
    // One reader of procBuf at a time; taking a frame replaces procBuf, so it is
    // looked at only under the lock.
    std::lock_guard outputLock(outputMutex_);
    if (!frameQueue || !procBuf || !out) {
        return false;
    }
    const FrameFormat format = TakeFrameFormat();
    if (!FitsOutput(format, length)) {
        return false;
    }
    const int32_t w = format.width;
    const int32_t h = format.height;
    const bool is16 = format.output16Bit;
    const size_t sampleBytes = is16 ? 2 : 1;
    const int32_t factor = traits.transferFactor(format.bin, format.hardwareBin);
    const int32_t softBin = traits.softBinFactor(format.bin, format.hardwareBin, format.sensorBins);
    const auto transferWidth = static_cast<size_t>(w) * static_cast<size_t>(factor);
    const auto transferHeight = static_cast<size_t>(h) * static_cast<size_t>(factor);
    const size_t frameBytes = transferWidth * transferHeight * sampleBytes;
    const size_t binnedBytes = static_cast<size_t>(w) * static_cast<size_t>(softBin) *
                               static_cast<size_t>(h) * static_cast<size_t>(softBin) * sampleBytes;
    if (w <= 0 || h <= 0 || frameBytes == 0 || frameBytes > BufferBytes() ||
        binnedBytes > BufferBytes()) {
        return false;
    }
    // procBuf and the queue's slots are all BufferBytes() long: the frame's
    // buffer becomes procBuf, and procBuf's old buffer goes to the queue.
    if (!frameQueue->SwapBuff(procBuf, BufferBytes(), waitMs)) {
        return false;
    }
    uint8_t* frame = procBuf.get();
    const TransferredFrame transferred{frame, frameBytes, transferWidth * sampleBytes,
                                       static_cast<size_t>(traits.markerRowsAway())};
    if (traits.copyFirstRow) {
        copyFirstRow(transferred);
    }
    restoreMarkerPixels(transferred);
    FramePasses passes{
        .width = w,
        .height = h,
        .outputType = format.outputType,
        .rawOutput = format.rawOutput,
        .transferWidth = static_cast<int32_t>(transferWidth),
        .transferHeight = static_cast<int32_t>(transferHeight),
        .is16 = is16,
        .softBin = softBin,
        .bayerBin = traits.colour && !monoBin,
        .colour = traits.colour,
    };
    if (traits.sixteenBit == Usb3OutputTraits::SixteenBitStep::reorderTwelveBits) {
        passes.convert16 = reorderTwelveBits;
        passes.gamma16 = false;
    }
    RenderFrame(passes, out, length);
    return true;
}

void CCameraBase::RenderFrame(const FramePasses& passes, uint8_t* out, int32_t length) {
    uint8_t* frame = procBuf.get();
    auto* frame16 = reinterpret_cast<uint16_t*>(frame);
    const int32_t w = passes.width;
    const int32_t h = passes.height;
    const int32_t tw = passes.transferWidth;
    const int32_t th = passes.transferHeight;
    const bool is16 = passes.is16;
    if (!is16) {
        AccumulateDark(frame, tw, th);
        SubtractDark(frame, tw, th);
    }
    if (is16 && passes.convert16) {
        passes.convert16(frame16, static_cast<size_t>(tw) * static_cast<size_t>(th));
    }
    if (!is16 || passes.gamma16) {
        std::lock_guard lock(lutMutex);
        if (gamma != 50 && lut16) {
            if (is16) {
                CImageProc::ApplyLut16(frame16, lut16.get(), tw, th);
            } else {
                CImageProc::ApplyLut8(frame, lut8.data(), tw, th);
            }
        }
    }

    FixDeadPixels(frame, tw, th, is16);

    if (passes.softBin > 1) {
        if (passes.bayerBin) {
            CImageProc::SoftBinBayer(frame, frame16, w, h, passes.softBin, is16);
        } else {
            CImageProc::SoftBin(frame, frame16, w, h, passes.softBin, is16);
        }
    }
    const bool column = flipColumn;
    const bool row = flipRow;
    CImageProc::Flip(frame, w, h, is16, column, row);

    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t copyBytes = std::min(length > 0 ? static_cast<size_t>(length) : 0, BufferBytes());
    const int32_t type = passes.outputType;
    switch (type) {
        case kOutput8Bit:
            if (passes.colour && !passes.rawOutput) {
                imageProc.Debayer(frame, out, w, h, CImageProc::kLuminance, column, row);
            } else {
                std::memcpy(out, frame, copyBytes);
            }
            break;
        case kOutputRgb24:
            if (passes.colour) {
                imageProc.Debayer(frame, out, w, h, CImageProc::kRGB24, column, row);
            } else if (passes.greyRgb24) {
                for (size_t i = 0; i < pixels; ++i) {
                    std::memset(out + 3 * i, frame[i], 3);
                }
            }
            break;
        case kOutputYuv:
            if (passes.colour) {
                imageProc.Debayer(frame, out, w, h, CImageProc::kYUV, column, row);
            }
            break;
        case kOutputWide32:
            // A word per 16-bit sample of the buffer at most.
            if (passes.wide32) {
                widenTo32(
                    frame16, out,
                    std::min(length > 0 ? static_cast<size_t>(length) / 4 : 0, BufferBytes() / 2));
            }
            break;
        case kOutputRaw16:
            std::memcpy(out, frame, copyBytes);
            break;
        default:
            break;
    }
    if (timeMark && (type == kOutput8Bit || type == kOutputRgb24)) {
        AddTimeMark(out, w, h, type);
    }
}
