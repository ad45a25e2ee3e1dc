/*
 * Keeps a full-sensor dark frame (darkFull) and a copy mapped onto the current region and binning
 * (darkRoi), and uses them to correct frames. A dark comes from a BMP file or from averaging
 * frames: ArmDarkCapture sets how many frames, AccumulateDark adds each frame's share, and both
 * paths end in AdjustDarkBuff. AdjustDarkBuff rebuilds darkRoi from darkFull, stores its mean and
 * lists the pixels far above that mean as dead; SubtractDark and FixDeadPixels act only on frames
 * whose size matches what it recorded. darkRoiMutex is taken before darkFullMutex wherever both
 * are held, and deadListMutex is taken last or alone. Time marks are drawn with a replaceable
 * local-time source.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "zlk/CameraBase.h"
#include "zlk/DarkBmp.h"
#include "zlk/DebugPrint.h"
#include "zlk/PixelRepair.h"
#include "zlk/VectorLoop.h"

// Dark frames: loading and saving them, building them from frames, mapping them
// onto the region, subtracting them, and repairing bad pixels.

namespace {

// A dark pixel this far above the mean is dead.
constexpr uint32_t kDeadAboveMean = 30;

// A table entry equal to kNoPhaseOffset means no shift, so it counts as 0.
int32_t phaseOffset(int8_t value) {
    return value == CCameraBase::kNoPhaseOffset ? 0 : value;
}

// dark += frame / frames, saturating at 255. The division is a multiplication:
// (v x (65536 / n + 1)) >> 16 equals v / n for every byte v and n below 256.
ZLK_VECTOR_LOOP void addShares(uint8_t* __restrict dark, const uint8_t* __restrict frame,
                               size_t count, int32_t frames) {
    // Example with 3 frames: multiplier = 21845 + 1 = 21846, and a byte of 255 gives (255 x 21846)
    // >> 16 = 85, which is 255 / 3. frames must lie in 1..255, which AccumulateDark ensures by
    // clamping.
    const uint32_t multiplier = 65536u / static_cast<uint32_t>(frames) + 1;
    for (size_t i = 0; i < count; ++i) {
        // Each frame adds its floor share, so the finished dark is the sum of the per-frame
        // quotients and can sit slightly below the true mean.
        const uint32_t sum = uint32_t{dark[i]} + ((uint32_t{frame[i]} * multiplier) >> 16);
        dark[i] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
    }
}

// Remembers the dark file's path. The settings load the file that bmpPath names,
// so `path` may be bmpPath itself: copy it aside first.
void rememberPath(std::array<char, 256>& bmpPath, const char* path) {
    // snprintf keeps at most 255 characters plus the terminator, so a longer path is stored cut
    // short.
    const std::string copy(path);
    std::snprintf(bmpPath.data(), bmpPath.size(), "%s", copy.c_str());
}

// Negative sizes count as 0, and the product is taken in size_t so that large sizes do not
// overflow int32.
size_t pixelCount(int32_t width, int32_t height) {
    return static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
}

}  // namespace

// Gives the size of the dark region that matches the current frame. With software binning the
// frame is scaled back by the bin (width 500 at bin 3 gives 1500). With hardware binning, bin 4
// doubles the size and any other bin keeps it.
void CCameraBase::MappedSize(int32_t* mappedWidth, int32_t* mappedHeight) {
    const int32_t b = bin;
    if (!IsHardwareBin()) {
        *mappedWidth = width * b;
        *mappedHeight = height * b;
        return;
    }
    const int32_t factor = b == 4 ? 2 : 1;
    *mappedWidth = width * factor;
    *mappedHeight = height * factor;
}

// Failing to open the file turns dark subtraction off, which frees both buffers and the dead list.
// Any other failure returns its code and leaves the current dark untouched.
int32_t CCameraBase::LoadBMPFromFile(const char* path) {
    std::vector<uint8_t> pixels;
    const DarkBmpResult result = ReadDarkBmp(path, maxWidth, maxHeight, pixels);
    if (result == kDarkBmpCannotOpen) {
        SetDarkSubtraction(false);
        DebugPrintf("LoadBMPFromFile", "Open file %s failed!\n", path ? path : "");
        return result;
    }
    if (result != kDarkBmpLoaded) {
        return result;
    }
    {
        std::lock_guard roiLock(darkRoiMutex);
        std::lock_guard fullLock(darkFullMutex);
        // Buffers are allocated only when absent, so buffers that already exist are reused.
        if (!darkFull) {
            darkFull = std::make_unique<uint8_t[]>(pixels.size());
        }
        if (!darkRoi) {
            darkRoi = std::make_unique<uint8_t[]>(pixels.size());
        }
        std::memcpy(darkFull.get(), pixels.data(), pixels.size());
    }
    // Called after the locks are released because AdjustDarkBuff takes the same two locks itself.
    AdjustDarkBuff();
    cutDark = true;
    rememberPath(bmpPath, path);
    DebugPrintf("LoadBMPFromFile", "Open file %s --> succeed!\n", path);
    return kDarkBmpLoaded;
}

bool CCameraBase::SaveBMPToFile(const char* path) {
    bool ok = false;
    {
        std::lock_guard lock(darkFullMutex);
        // Fails when no dark is held as well as when the write fails.
        ok = darkFull && WriteDarkBmp(path, darkFull.get(), maxWidth, maxHeight);
    }
    if (!ok) {
        DebugPrintf("SaveBMPToFile", "Save file %s failed!\n", path ? path : "");
        return false;
    }
    rememberPath(bmpPath, path);
    DebugPrintf("SaveBMPToFile", "Save file %s --> succeed!\n", path);
    return true;
}

// Turning subtraction on only sets the flag and keeps any dark already loaded. Turning it off
// frees both buffers, stops a capture in progress and empties the dead list.
void CCameraBase::SetDarkSubtraction(bool on) {
    cutDark = on;
    if (on) {
        return;
    }
    {
        std::lock_guard roiLock(darkRoiMutex);
        std::lock_guard fullLock(darkFullMutex);
        darkRoi.reset();
        darkFull.reset();
        darkCaptureArmed = false;
        darkFramesTaken = 0;
    }
    std::lock_guard lock(deadListMutex);
    deadList.clear();
}

// Picks the number of frames to average from the exposure time, with fewer frames for longer
// exposures: 200000 us falls into the second band and needs 4 frames, and anything above 775999 us
// needs 1. Passing false disarms the capture but still resets the count and returns the number.
int32_t CCameraBase::ArmDarkCapture(bool arm) {
    const uint64_t us = exposureUs;
    int32_t needed = 1;
    if (us <= 100999) {
        needed = 5;
    } else if (us <= 325999) {
        needed = 4;
    } else if (us <= 550999) {
        needed = 3;
    } else if (us <= 775999) {
        needed = 2;
    }
    std::lock_guard roiLock(darkRoiMutex);
    std::lock_guard fullLock(darkFullMutex);
    darkFramesNeeded = needed;
    darkFramesTaken = 0;
    darkCaptureArmed = arm;
    return needed;
}

void CCameraBase::AccumulateDark(const uint8_t* frame, int32_t frameWidth, int32_t frameHeight) {
    // A quick check without the lock lets most frames return early; the flag is checked again
    // under the locks.
    if (!darkCaptureArmed || frame == nullptr) {
        return;
    }
    // Only an unbinned frame of the whole sensor can go into darkFull.
    if (frameWidth != maxWidth || frameHeight != maxHeight || bin != 1) {
        DebugPrintf("AccumulateDark", "skipped a %dx%d frame: darks need the whole sensor\n",
                    frameWidth, frameHeight);
        return;
    }
    bool complete = false;
    {
        std::lock_guard roiLock(darkRoiMutex);
        std::lock_guard fullLock(darkFullMutex);
        if (!darkCaptureArmed) {
            return;
        }
        const size_t pixels = pixelCount(maxWidth, maxHeight);
        // The first frame of a capture clears darkFull, because addShares adds onto whatever is
        // there.
        if (darkFramesTaken == 0) {
            if (!darkFull) {
                darkFull = std::make_unique<uint8_t[]>(pixels);
            }
            if (!darkRoi) {
                darkRoi = std::make_unique<uint8_t[]>(pixels);
            }
            std::fill_n(darkFull.get(), pixels, uint8_t{0});
        }
        ++darkFramesTaken;
        // Clamped to 1..255 because the multiplier in addShares is exact only for frame counts
        // below 256.
        const int32_t needed = std::clamp(darkFramesNeeded, 1, 255);
        addShares(darkFull.get(), frame, pixels, needed);
        if (darkFramesTaken >= needed) {
            darkFramesTaken = 0;
            darkCaptureArmed = false;
            complete = true;
        }
    }
    // Outside the locks: AdjustDarkBuff takes them again.
    if (complete) {
        AdjustDarkBuff();
    }
}

// Maps darkFull onto the region at startX/startY, then computes the mean and the dead list from
// the result. The full buffer's lock is released once mapping is done, while the region's lock is
// held until the dead list has been replaced.
void CCameraBase::AdjustDarkBuff() {
    // The region is read under the locks: when the frame reader finishes a dark
    // while the caller moves the region, the later of the two mappings sees the
    // region the caller set last.
    std::unique_lock roiLock(darkRoiMutex);
    std::unique_lock fullLock(darkFullMutex);
    const bool hardware = IsHardwareBin();
    const int32_t b = bin;
    // With hardware bin 4 the region is read from 4 x width sensor pixels but merged only by 2,
    // matching MappedSize; other bins use the bin for both.
    const int32_t f = hardware && b == 4 ? 4 : b;
    const int32_t g = hardware && b == 4 ? 2 : b;
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    MappedSize(&targetWidth, &targetHeight);
    const int32_t x0 = startX;
    const int32_t y0 = startY;
    const int32_t sourceWidth = f * width;
    const int32_t sourceHeight = f * height;
    // Returns without touching the region when a buffer is missing or the target would not fit in
    // buffers sized for the whole sensor.
    if (!darkFull || !darkRoi ||
        pixelCount(targetWidth, targetHeight) > pixelCount(maxWidth, maxHeight)) {
        return;
    }
    darkRoiWidth = targetWidth;
    darkRoiHeight = targetHeight;
    const size_t targetPixels = pixelCount(targetWidth, targetHeight);
    uint8_t* roi = darkRoi.get();
    const uint8_t* full = darkFull.get();
    if (!hardware) {
        // Row by row; what lies off the sensor reads as 0.
        for (int32_t i = 0; i < targetHeight; ++i) {
            uint8_t* row = roi + static_cast<size_t>(i) * targetWidth;
            const int32_t sy = y0 + i;
            int32_t copied = 0;
            if (sy >= 0 && sy < maxHeight && x0 >= 0 && x0 < maxWidth) {
                // Columns beyond the sensor's right edge stay 0 through the fill below.
                copied = std::min(targetWidth, maxWidth - x0);
                std::memcpy(row, full + static_cast<size_t>(sy) * maxWidth + x0,
                            static_cast<size_t>(copied));
            }
            std::fill(row + copied, row + targetWidth, uint8_t{0});
        }
    } else {
        std::fill_n(roi, targetPixels, uint8_t{0});
        const PhaseRow* phases = b >= 0 && b < static_cast<int32_t>(binPhaseTable.size())
                                     ? &binPhaseTable[static_cast<size_t>(b)]
                                     : nullptr;
        // Each source pixel is added into the cell of its 2g-wide block while keeping its row and
        // column parity. Example with g = 2 and no phase offset: column j = 5 goes to 5 % 2 + 2 x
        // (5 / 4) = 3.
        for (int32_t i = 0; i < sourceHeight; ++i) {
            const int32_t sy = y0 + i;
            if (sy < 0 || sy >= maxHeight) {
                continue;
            }
            for (int32_t j = 0; j < sourceWidth; ++j) {
                const int32_t sx = x0 + j;
                if (sx < 0 || sx >= maxWidth) {
                    continue;
                }
                const uint8_t v = full[static_cast<size_t>(sy) * maxWidth + sx];
                const int32_t dx = phases ? phaseOffset((*phases)[j % 2][0]) : 0;
                const int32_t dy = phases ? phaseOffset((*phases)[i % 2][1]) : 0;
                const int32_t tx = j % 2 + 2 * ((j + dx) / (2 * g));
                const int32_t ty = i % 2 + 2 * ((i + dy) / (2 * g));
                if (tx < 0 || ty < 0 || tx >= targetWidth || ty >= targetHeight) {
                    continue;
                }
                // With binSums the values are summed; otherwise each adds v / g / g, so a full
                // block averages. Either way the cell saturates at 255.
                const int32_t add = binSums ? v : v / g / g;
                uint8_t& cell = roi[static_cast<size_t>(ty) * targetWidth + tx];
                cell = static_cast<uint8_t>(std::min(cell + add, 255));
            }
        }
    }
    fullLock.unlock();

    uint64_t sum = 0;
    for (size_t k = 0; k < targetPixels; ++k) {
        sum += roi[k];
    }
    const auto mean = static_cast<uint32_t>(targetPixels ? sum / targetPixels : 0);
    darkMean = mean;
    DebugPrintf("AdjustDarkBuff", "avarage:%u\n", mean);
    // More than kDeadAboveMean above the mean, in one comparison that is rarely
    // true (the branch predicts well on a noisy dark).
    const uint32_t deadAbove = mean + kDeadAboveMean;
    std::vector<uint32_t> dead;
    for (size_t k = 0; k < targetPixels; ++k) {
        if (roi[k] > deadAbove) {
            dead.push_back(static_cast<uint32_t>(k));
        }
    }
    std::lock_guard deadLock(deadListMutex);
    deadList = std::move(dead);
    deadListWidth = targetWidth;
    deadListHeight = targetHeight;
    roiLock.unlock();
    DebugPrintf("AdjustDarkBuff", "Dead pixel:%zu\n", deadList.size());
}

void CCameraBase::SubtractDark(uint8_t* frame, int32_t frameWidth, int32_t frameHeight) {
    if (!cutDark || frame == nullptr) {
        return;
    }
    // With auto exposure, frames shorter than kDarkAutoExposureUs are not corrected.
    if (autoExposure && exposureUs < kDarkAutoExposureUs) {
        return;
    }
    std::lock_guard lock(darkRoiMutex);
    // A dark mapped for another region or binning is not applied.
    if (!darkRoi || darkRoiWidth != frameWidth || darkRoiHeight != frameHeight) {
        return;
    }
    CImageProc::SubtractDarkFrame(frame, frameWidth, frameHeight,
                                  static_cast<int32_t>(darkMean.load()), darkRoi.get());
}

void CCameraBase::FixDeadPixels(uint8_t* frame, int32_t frameWidth, int32_t frameHeight,
                                bool is16) {
    if (frame == nullptr) {
        return;
    }
    const std::string_view name(longName);
    // Names that contain any of these substrings get 14 significant bits for hot-pixel repair; all
    // others get 12.
    int32_t significantBits = 12;
    for (const char* wide : {"178", "071", "094", "128"}) {
        if (name.find(wide) != std::string_view::npos) {
            significantBits = 14;
        }
    }
    // Colour cameras pass 2 to the repair, monochrome ones 1.
    const RepairFrame repair{frame, is16, frameWidth, frameHeight, capabilities.colour ? 2 : 1};
    if (hpcEnabled) {
        std::lock_guard lock(hpcListMutex);
        // Each list is applied only when it was built for a region of this frame's size. Hot
        // pixels are repaired before dead pixels.
        if (hotMapRoiWidth == frameWidth && hotMapRoiHeight == frameHeight) {
            RepairHotPixels(repair, hpcList, hotMapRoi, significantBits);
        }
    }
    if (cutDark) {
        std::lock_guard lock(deadListMutex);
        if (deadListWidth == frameWidth && deadListHeight == frameHeight) {
            RepairDeadPixels(repair, deadList);
        }
    }
}

void CCameraBase::AddTimeMark(uint8_t* image, int32_t imageWidth, int32_t imageHeight,
                              int32_t type) {
    LocalDateTime now;
    {
        // Only reading the time is done under the lock, so drawing does not block
        // SetLocalTimeSource.
        std::lock_guard lock(timeSourceMutex_);
        now = timeSource_();
    }
    DrawTimeMark(image, imageWidth, imageHeight, type, now);
}

void CCameraBase::SetLocalTimeSource(LocalTimeSource source) {
    std::lock_guard lock(timeSourceMutex_);
    // An empty source falls back to SystemLocalTime, so timeSource_ is never left empty.
    timeSource_ = source ? std::move(source) : LocalTimeSource(SystemLocalTime);
}
