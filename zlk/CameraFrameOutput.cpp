#include <algorithm>
#include <cstring>

#include "zlk/CameraBase.h"

// Turning a queued USB 3 frame into the image the caller asked for.

namespace {

// The capture thread zeroed the first and last 32-bit words (the markers); each
// takes the word `rowsAway` rows further in.
void restoreMarkerPixels(uint8_t* frame, size_t frameBytes, size_t rowBytes, int32_t rowsAway) {
    const size_t distance = rowBytes * static_cast<size_t>(rowsAway);
    if (frameBytes < distance + 4 || frameBytes < 8) {
        return;
    }
    std::memcpy(frame, frame + distance, 4);
    std::memcpy(frame + frameBytes - 4, frame + frameBytes - 4 - distance, 4);
}

// Each 16-bit sample repeated into bits 0-9, 10-19 and 20-29 of a word (larger
// samples spill into the next field; bits past 32 are cut).
void widenTo32(const uint16_t* samples, uint8_t* out, int32_t length) {
    const size_t words = length > 0 ? static_cast<size_t>(length) / 4 : 0;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t word = static_cast<uint32_t>(samples[i]) * 0x100401u;
        std::memcpy(out + 4 * i, &word, 4);
    }
}

}  // namespace

CCameraBase::FrameOutputPlan CCameraBase::StandardOutputPlan(bool colour) {
    FrameOutputPlan plan;
    plan.colour = colour;
    plan.markerRowsAway = colour ? 2 : 1;
    plan.transferFactor = hardwareBin ? 1 : bin.load();
    plan.softBin = hardwareBin ? 1 : bin.load();
    return plan;
}

bool CCameraBase::OutputFrame(uint8_t* out, int32_t length, int32_t waitMs,
                              const FrameOutputPlan& plan) {
    if (!frameQueue || !procBuf || !out) {
        return false;
    }
    const int32_t w = width;
    const int32_t h = height;
    const bool is16 = output16Bit;
    const size_t sampleBytes = is16 ? 2 : 1;
    const auto transferWidth = static_cast<size_t>(w) * plan.transferFactor;
    const auto transferHeight = static_cast<size_t>(h) * plan.transferFactor;
    const size_t frameBytes = transferWidth * transferHeight * sampleBytes;
    if (frameBytes == 0 || frameBytes > BufferBytes()) {
        return false;
    }
    if (!frameQueue->ReadBuff(procBuf.get(), static_cast<int32_t>(frameBytes), waitMs)) {
        return false;
    }
    uint8_t* frame = procBuf.get();
    auto* frame16 = reinterpret_cast<uint16_t*>(frame);
    restoreMarkerPixels(frame, frameBytes, transferWidth * sampleBytes, plan.markerRowsAway);
    const auto tw = static_cast<int32_t>(transferWidth);
    const auto th = static_cast<int32_t>(transferHeight);
    if (!is16) {
        AccumulateDark(frame, tw, th);
        SubtractDark(frame, tw, th);
    }

    {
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

    if (plan.softBin > 1) {
        if (plan.colour && !monoBin) {
            CImageProc::SoftBinBayer(frame, frame16, w, h, plan.softBin, is16);
        } else {
            CImageProc::SoftBin(frame, frame16, w, h, plan.softBin, is16);
        }
    }
    const bool column = flipColumn;
    const bool row = flipRow;
    CImageProc::Flip(frame, w, h, is16, column, row);

    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t copyBytes = length > 0 ? static_cast<size_t>(length) : 0;
    switch (outputImgType) {
        case kOutput8Bit:
            if (plan.colour && !rawOutput) {
                imageProc.Debayer(frame, out, w, h, CImageProc::kLuminance, column, row);
            } else {
                std::memcpy(out, frame, std::min(copyBytes, BufferBytes()));
            }
            break;
        case kOutputRgb24:
            if (plan.colour) {
                imageProc.Debayer(frame, out, w, h, CImageProc::kRGB24, column, row);
            } else {
                for (size_t i = 0; i < pixels; ++i) {
                    std::memset(out + 3 * i, frame[i], 3);
                }
            }
            break;
        case kOutputYuv:
            if (plan.colour) {
                imageProc.Debayer(frame, out, w, h, CImageProc::kYUV, column, row);
            }
            break;
        case kOutputWide32:
            widenTo32(frame16, out, std::min(length, static_cast<int32_t>(BufferBytes() * 2)));
            break;
        case kOutputRaw16:
            std::memcpy(out, frame, std::min(copyBytes, BufferBytes()));
            break;
        default:
            break;
    }
    if (timeMark && (outputImgType == kOutput8Bit || outputImgType == kOutputRgb24)) {
        AddTimeMark(out, w, h, outputImgType);
    }
    return true;
}
