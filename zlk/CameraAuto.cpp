/*
 * Automatic exposure, gain and white balance work on one raw frame at a time. AutoExpGain samples
 * the frame's central area and moves gain and exposure toward destBrightness, and AutoWB_RAW
 * weighs per-block colour means and rescales the red and blue balance. Frames reach them through
 * auxBuf: OfferAutoFrame copies one in only while autoFrameState_ is kAutoFrameWanted and marks it
 * ready. SetGainExpFunc, on the thread that startAutoControlThr launches, runs the steps on a
 * ready frame and then asks for another. autoStepMutex_ keeps the two steps from overlapping, and
 * autoMutex_ guards starting and stopping the thread.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "support/Clock.h"
#include "zlk/CameraBase.h"
#include "zlk/DebugPrint.h"

// Automatic exposure, gain and white balance: one step of each on a raw frame,
// and the thread that runs them for fast frames.

namespace {

// Sleeps are cut into slices of this length, so a cleared capture or thread flag is noticed within
// about one slice.
constexpr int32_t kSliceMs = 10;
// Exposures up to this (100 ms) count as short, and AutoExpGain treats them more cautiously.
constexpr uint64_t kShortExposureUs = 100000;
// The automatic exposure rises to at least this many seconds.
constexpr int32_t kAutoRiseLimitMinSec = 1;

}  // namespace

// Gives the size of the raw frame as it arrives. When IsHardwareBin() is false, width and height
// are multiplied back by the bin. With hardwareBin at bin 4 the factor is 2, so a 500-pixel width
// gives a raw width of 1000.
void CCameraBase::RawGeometry(int32_t* w, int32_t* h) {
    int32_t factor = IsHardwareBin() ? 1 : bin.load();
    if (hardwareBin && bin == 4) {
        // Hardware bin 4 delivers a frame binned 2 x 2 only.
        factor = 2;
    }
    *w = width * factor;
    *h = height * factor;
}

// An injected randomSource_ takes precedence. Without one, the member engine random_ supplies the
// value.
uint32_t CCameraBase::NextRandom() {
    return randomSource_ ? randomSource_() : static_cast<uint32_t>(random_());
}

void CCameraBase::AutoExpGain(const uint16_t* frame16) {
    if (!frame16) {
        return;
    }
    std::lock_guard lock(autoStepMutex_);
    // Bytes are read one at a time. A 16-bit frame contributes one byte of each pixel, picked by
    // autoSamplesLowByte, so the mean stays on a 0 to 255 scale.
    const auto* frame = reinterpret_cast<const uint8_t*>(frame16);
    int32_t w = 0;
    int32_t h = 0;
    RawGeometry(&w, &h);
    const bool is16 = output16Bit;
    // Only samples inside the middle three fifths of each axis count. For example, w = 1000 keeps
    // x from 200 to 800 inclusive.
    const int32_t xLow = w / 5;
    const int32_t xHigh = 4 * w / 5;
    const int32_t yLow = h / 5;
    const int32_t yHigh = 4 * h / 5;
    // Without an injected source, the engine is reseeded from the clock on every call.
    if (!randomSource_) {
        random_.seed(static_cast<uint32_t>(currentClock()->now().time_since_epoch().count()));
    }

    int64_t sum = 0;
    int64_t count = 0;
    // Sample points form a 64 x 48 grid, each point shifted by 0 or 1 pixel. That gives at most
    // 3072 samples before the edge cut.
    for (int32_t i = 0; i < 64; ++i) {
        const int32_t x = static_cast<int32_t>(static_cast<int64_t>(i) * w / 64) +
                          static_cast<int32_t>(NextRandom() % 2);
        if (x < xLow || x > xHigh) {
            continue;
        }
        for (int32_t j = 0; j < 48; ++j) {
            const int32_t y =
                static_cast<int32_t>(j * h / 48.0) + static_cast<int32_t>(NextRandom() % 2);
            if (y < yLow || y > yHigh) {
                continue;
            }
            const size_t index = static_cast<size_t>(x) + static_cast<size_t>(w) * y;
            ++count;
            if (is16) {
                sum += frame[2 * index + (autoSamplesLowByte ? 0 : 1)];
            } else {
                sum += frame[index];
            }
        }
    }
    // A frame so small that no grid point lands inside the window leaves every control unchanged.
    if (count == 0) {
        return;
    }
    // The +1 keeps a black frame from reading 0. For an 8-bit frame binned in software, the mean
    // is scaled by bin squared, so 20 at bin 2 becomes 21 x 4 = 84. At hardware bin 4 it is scaled
    // by 4, and the result is capped at 255.
    int64_t mean = sum / count + 1;
    if (!IsHardwareBin() && !is16) {
        mean *= static_cast<int64_t>(bin) * bin;
    }
    if (hardwareBin && bin == 4) {
        mean *= 4;
    }
    const int32_t m = static_cast<int32_t>(std::min<int64_t>(mean, 255));

    const int32_t target = destBrightness;
    // Example with target 100: means from 85 to 115 are left alone, far30 is 30 and far45 is 45.
    // The gain steps are 1% and 2% of the gain range.
    const int32_t tolerance = 15 * target / 100;
    const int32_t step1 = (limits.gainMax - limits.gainMin) / 100;
    const int32_t step2 = (limits.gainMax - limits.gainMin) / 50;
    const int32_t far30 = 30 * target / 100;
    const int32_t far45 = 45 * target / 100;
    // reg and exposure are snapshots taken before any change, and the gating lambdas read these
    // snapshots.
    const auto reg = static_cast<uint32_t>(exposureReg.load());
    const uint64_t exposure = exposureUs;
    const bool autoExp = autoExposure;
    const bool autoGn = autoGain;

    // Raises or lowers the exposure in proportion to the miss, in 64 bits so that
    // long exposures and high limits cannot wrap. The rise's limit is at least
    // 1 s: a model whose exposures end below a second (and whose own limit is
    // then 0 s) still rises to its maximum, never falls on a dark frame.
    const auto rise = [&] {
        const uint64_t e = exposureUs;
        const uint64_t limit =
            static_cast<uint64_t>(std::max(autoExpMaxSec.load(), kAutoRiseLimitMinSec)) * 1000000u;
        // Example: e = 10000, target 100, m 60 gives 10000 + 40 x 10000 / 200 = 12000. This lambda
        // is called only when m is below the target, so the difference is positive.
        const uint64_t raised = e + static_cast<uint64_t>(target - m) * e / 200;
        SetExp(std::min(raised, limit), true);
    };
    const auto fall = [&] {
        const uint64_t e = exposureUs;
        // This moves at half the rate of rise. For example, e = 10000, m 160, target 100 gives
        // 10000 - 60 x 10000 / 400 = 8500.
        SetExp(e - static_cast<uint64_t>(m - target) * e / 400, true);
    };
    // Very short exposures change only when the frame is far off.
    const auto darkEnough = [&] {
        // Any reg above 2 passes. reg 2 needs m at least 30% under the target, and reg 0 or 1
        // needs 45% under. With target 100 and reg 1, the exposure rises only at m of 55 or less.
        if (reg > 2) {
            return true;
        }
        return m <= target - far30 && (reg > 1 || m <= target - far45);
    };
    const auto brightEnough = [&] {
        if (reg > 2) {
            return true;
        }
        return m >= target + far30 && (reg > 1 || m >= target + far45);
    };
    const auto gainUp = [&](int32_t step) {
        // gainUp is capped at autoGainMax. gainDown below never takes the gain under 1.
        SetGain(std::min<int32_t>(autoGainMax, gain + step), autoGain);
    };
    const auto gainDown = [&] { SetGain(std::max<int32_t>(1, gain - step1), autoGain); };

    // Too dark. With manual exposure, only the gain rises, by 2%. With manual gain, only the
    // exposure rises, and only if darkEnough. With both automatic, the gain first rises 1%. A
    // short exposure may then rise, followed by another 1% of gain. A long exposure rises only
    // once the gain has reached autoGainMax, and otherwise the gain takes 2% more.
    if (m < target - tolerance) {
        if (!autoExp) {
            gainUp(step2);
        } else if (!autoGn) {
            if (darkEnough()) {
                rise();
            }
        } else {
            gainUp(step1);
            if (exposure <= kShortExposureUs) {
                if (darkEnough()) {
                    rise();
                }
                gainUp(step1);
            } else if (gain >= autoGainMax) {
                rise();
            } else {
                gainUp(step2);
            }
        }
    } else if (m > target + tolerance) {
        if (!autoExp) {
            SetGain(gain - step1, autoGain);
        } else if (exposure > kShortExposureUs) {
            fall();
        } else if (!autoGn) {
            if (brightEnough()) {
                fall();
            }
        } else {
            if (brightEnough()) {
                fall();
            }
            gainDown();
            // This reads exposureReg fresh, after any fall, not the snapshot, so a second gain
            // step follows only when the register is now 2 or less.
            if (exposureReg <= 2) {
                gainDown();
            }
        }
    }
    DebugPrintf("AutoExpGain", "Dest:%d Mean:%d  gain:%d exp:%llu reg:0x%x\n", target, m,
                gain.load(), static_cast<unsigned long long>(exposureUs.load()), reg);
}

// White balance runs only on colour cameras.
void CCameraBase::AutoWB(const void* frame) {
    if (capabilities.colour) {
        AutoWB_RAW(frame);
    }
}

void CCameraBase::AutoWB_RAW(const void* frame) {
    if (!frame) {
        return;
    }
    std::lock_guard lock(autoStepMutex_);
    int32_t w = 0;
    int32_t h = 0;
    RawGeometry(&w, &h);
    const bool is16 = output16Bit;
    // The frame is cut into 16 x 16 blocks. CellStats gives each block two values per colour, and
    // each colour's level is the mean of the block means weighted by the first value.
    constexpr int32_t kBlocks = 16;
    std::array<int32_t, 3> weightSum{};
    std::array<float, 3> weighted{};
    std::array<int32_t, 3> firstMean{};
    // The weighted mean divides by the weight sum, so the sums come first.
    std::array<std::array<int32_t, 3>, kBlocks * kBlocks> spreads{};
    std::array<std::array<int32_t, 3>, kBlocks * kBlocks> means{};
    for (int32_t i = 0; i < kBlocks; ++i) {
        for (int32_t j = 0; j < kBlocks; ++j) {
            const size_t block = static_cast<size_t>(i * kBlocks + j);
            imageProc.CellStats(frame, j * w / kBlocks, i * h / kBlocks, w / kBlocks, h / kBlocks,
                                w, spreads[block].data(), means[block].data(), is16);
            for (int32_t c = 0; c < 3; ++c) {
                if (spreads[block][c] < 0) {
                    DebugPrintf("AutoWB_RAW", "err0\n");
                }
                weightSum[c] += spreads[block][c];
            }
        }
    }
    // This is the fallback for a colour whose weights are all zero: block 0's mean stands in.
    firstMean = means[0];
    std::array<int32_t, 3> channel{};
    for (int32_t c = 0; c < 3; ++c) {
        if (weightSum[c] == 0) {
            weighted[c] = static_cast<float>(firstMean[c]);
        } else {
            for (size_t block = 0; block < means.size(); ++block) {
                // Dividing by weightSum + 1 keeps the result just under the true weighted mean.
                weighted[c] += static_cast<float>(spreads[block][c]) *
                               static_cast<float>(means[block][c]) /
                               static_cast<float>(weightSum[c] + 1);
            }
        }
        if (weighted[c] <= 0.0f) {
            DebugPrintf("AutoWB_RAW", "err1\n");
        }
        channel[c] = static_cast<int32_t>(weighted[c]);
    }
    const int32_t r = channel[kBayerRed];
    const int32_t g = channel[kBayerGreen];
    const int32_t b = channel[kBayerBlue];
    // The balance counts as close enough within 10 levels while exposure or gain is automatic, and
    // within 4 otherwise. For example, g 120, r 112, b 125 stops here only under auto exposure or
    // gain.
    if ((autoExposure || autoGain) && std::abs(g - r) <= 10 && std::abs(g - b) <= 10) {
        return;
    }
    if (std::abs(g - r) <= 4 && std::abs(g - b) <= 4) {
        return;
    }
    const int32_t oldRed = wbRed;
    const int32_t oldBlue = wbBlue;
    // The balance is scaled by g over r + 1. For example, g 120, r 99, oldRed 50 gives 6000 / 100
    // = 60. A balance below 5 cannot rise through integer rounding, so it is nudged up by one
    // while green still exceeds red: g 110, r 100, oldRed 4 gives 4, which becomes 5.
    int32_t red = g * oldRed / (r + 1);
    if (g > r && red <= oldRed && oldRed < 5) {
        ++red;
    }
    int32_t blue = g * oldBlue / (b + 1);
    if (g > b && blue <= oldBlue && oldBlue < 5) {
        ++blue;
    }
    DebugPrintf("AutoWB_RAW", " IR:%d IB:%d\n", red, blue);
    SetWB(red, blue, autoWhiteBalance);
}

// The copy happens only while the thread wants a frame. It is capped at BufferBytes(), and the
// release store publishes the finished copy to the acquire load in SetGainExpFunc.
void CCameraBase::OfferAutoFrame(const uint8_t* frame, size_t bytes) {
    if (!frame || !auxBuf || autoFrameState_.load(std::memory_order_acquire) != kAutoFrameWanted) {
        return;
    }
    std::memcpy(auxBuf.get(), frame, std::min(bytes, BufferBytes()));
    autoFrameState_.store(kAutoFrameReady, std::memory_order_release);
}

// Sleeps ms, rounded up to whole 10 ms slices, so 25 ms is three slices. It returns false as soon
// as capture or the auto thread is found stopped, and otherwise reports whether both are still
// running.
bool CCameraBase::SleepWhileCapturing(int32_t ms, std::stop_token stop) {
    for (int32_t slept = 0; slept < ms; slept += kSliceMs) {
        if (!captureRunning || !autoThreadRunning) {
            return false;
        }
        currentClock()->sleepFor(std::chrono::milliseconds(kSliceMs), stop);
    }
    return captureRunning && autoThreadRunning;
}

// frameTime, autoOwnBelowUs and autoOwnWbAlways are read once per thread start. The first 200 ms
// pass before any step runs.
void CCameraBase::SetGainExpFunc(std::stop_token stop) {
    const int32_t frameTime = frameTimeUs;
    int32_t wbPass = 0;
    autoFrameState_.store(kAutoFrameWanted, std::memory_order_release);
    SleepWhileCapturing(200, stop);
    const uint64_t ownBelowUs = autoOwnBelowUs;
    const bool ownWbAlways = autoOwnWbAlways;
    while (captureRunning && autoThreadRunning) {
        bool exposureStep = false;
        bool whiteBalanceStep = false;
        // With autoOwnBelowUs set, exposure steps run below that exposure outside long-exposure
        // mode, and white balance follows them or, with autoOwnWbAlways, runs regardless.
        // Otherwise both need the start-time frame time and the current exposure under
        // autoThresholdUs, with a negative threshold taken as 0.
        if (ownBelowUs > 0) {
            const bool outsideLong = !longExpMode;
            exposureStep = outsideLong && exposureUs < ownBelowUs;
            whiteBalanceStep = outsideLong && (ownWbAlways || exposureStep);
        } else {
            exposureStep = frameTime < autoThresholdUs &&
                           exposureUs < static_cast<uint64_t>(std::max(autoThresholdUs.load(), 0));
            whiteBalanceStep = exposureStep;
        }
        if (exposureStep || whiteBalanceStep) {
            // A frame is used only once it is ready. Marking it wanted afterwards lets
            // OfferAutoFrame write the next one only after this one is finished.
            if (autoFrameState_.load(std::memory_order_acquire) == kAutoFrameReady) {
                const auto* frame = reinterpret_cast<const uint16_t*>(auxBuf.get());
                if (exposureStep && (autoExposure || autoGain)) {
                    AutoExpGain(frame);
                }
                if (whiteBalanceStep && capabilities.colour && autoWhiteBalance) {
                    // White balance runs on every autoWbEveryPasses-th ready frame. A value of 3
                    // skips two frames and runs on the third, and values of 1 or less run it every
                    // time.
                    if (wbPass + 1 < autoWbEveryPasses) {
                        ++wbPass;
                    } else {
                        AutoWB_RAW(frame);
                        wbPass = 0;
                    }
                }
                autoFrameState_.store(kAutoFrameWanted, std::memory_order_release);
            }
        }
        // AutoThreadPass runs on every loop, whether or not a step ran.
        AutoThreadPass();
        SleepWhileCapturing(autoPassMs, stop);
    }
    // Going idle stops OfferAutoFrame from copying once the thread ends.
    autoFrameState_.store(kAutoFrameIdle, std::memory_order_release);
    DebugPrintf("SetGainExpFunc", "Thread SetGainExpFunc Exit!\n");
}

// A thread that ended on its own is joined first, since assigning over a joinable std::thread
// calls std::terminate. A failed launch clears the flag again, so a later call can retry.
void CCameraBase::startAutoControlThr() {
    std::lock_guard lock(autoMutex_);
    if (autoThreadRunning) {
        return;
    }
    if (autoThread_.joinable()) {
        currentClock()->join(autoThread_);
    }
    autoThreadRunning = true;
    autoStop_ = std::stop_source();
    try {
        autoThread_ = launcher_([this, stop = autoStop_.get_token()] { SetGainExpFunc(stop); });
    } catch (const std::system_error&) {
        autoThreadRunning = false;
    }
}

// The flag is cleared and the stop requested before joining, all under autoMutex_, so a concurrent
// start waits for the join to finish.
void CCameraBase::stopAutoControlThr() {
    std::lock_guard lock(autoMutex_);
    if (!autoThreadRunning) {
        return;
    }
    autoThreadRunning = false;
    autoStop_.request_stop();
    DebugPrintf("stopAutoControlThr", "AutoControlThr wait >>\n");
    if (autoThread_.joinable()) {
        currentClock()->join(autoThread_);
    }
    DebugPrintf("stopAutoControlThr", "AutoControlThr wait <<\n");
}
