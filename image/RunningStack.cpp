#include "image/RunningStack.h"

#include <algorithm>

#include "image/VectorClones.h"

namespace {

// Means of fewer frames than this are taken with a multiplier: for sums below
// 65536 frames, (sum * m) >> 32 with m = 2^32 / frames rounded up is the sum
// divided by the frames, rounded down, as long as frames^2 < 65536.
constexpr size_t kMultiplierFrames = 256;

uint32_t meanMultiplier(size_t frames) {
    return static_cast<uint32_t>(((uint64_t{1} << 32) + frames - 1) / frames);
}

enum class Combine { None, Mean, Sum };

// sums += added - removed (either may be absent), then, unless Mode is None,
// out = the mean (with the multiplier) or the sum clipped to 65535.
template <Combine Mode>
VP_AVX2_CLONES void slide(uint32_t* __restrict sums, const uint16_t* __restrict added,
                          const uint16_t* __restrict removed, uint16_t* __restrict out,
                          size_t count, uint32_t multiplier) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t sum = sums[i];
        if (added) {
            sum += added[i];
        }
        if (removed) {
            sum -= removed[i];
        }
        sums[i] = sum;
        if constexpr (Mode == Combine::Mean) {
            out[i] = static_cast<uint16_t>((static_cast<uint64_t>(sum) * multiplier) >> 32);
        } else if constexpr (Mode == Combine::Sum) {
            out[i] = static_cast<uint16_t>(std::min<uint32_t>(sum, 65535));
        }
    }
}

// The means of many frames. With the sum biased by one half, the exact quotient
// lies at least 1 / (2 frames) away from a whole number, far more than the error
// of the double product (below 2^-20 for sums under 2^32), so truncating the
// product gives the exact result.
void averageSums(const uint32_t* sums, uint16_t* out, size_t count, size_t frames) {
    const double inverse = 1.0 / static_cast<double>(frames);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint16_t>((static_cast<double>(sums[i]) + 0.5) * inverse);
    }
}

}  // namespace

void RunningStack::clear() {
    frames_.clear();
    sums_.clear();
    results_ = {};
    width_ = 0;
    height_ = 0;
}

bool RunningStack::accepts(const FITSImage* frame, size_t limit) const {
    if (!frame || !frame->gray() || limit == 0 || limit > kMaxFrames) {
        return false;
    }
    return frames_.empty() || (frame->width() == width_ && frame->height() == height_);
}

std::shared_ptr<const FITSImage> RunningStack::makeRoom(const FITSImage& frame, size_t limit) {
    if (frames_.empty()) {
        width_ = frame.width();
        height_ = frame.height();
        sums_.assign(frame.pixelCount(), 0);
    }
    while (frames_.size() > limit) {
        slide<Combine::None>(sums_.data(), nullptr, frames_.front()->gray(), nullptr, sums_.size(),
                             0);
        frames_.pop_front();
    }
    // The frame that leaves as the new one comes in: its samples leave the sum in
    // the same pass.
    std::shared_ptr<const FITSImage> leaving;
    if (frames_.size() == limit) {
        leaving = std::move(frames_.front());
        frames_.pop_front();
    }
    return leaving;
}

bool RunningStack::push(std::shared_ptr<const FITSImage> frame, size_t limit) {
    if (!accepts(frame.get(), limit)) {
        return false;
    }
    const auto leaving = makeRoom(*frame, limit);
    slide<Combine::None>(sums_.data(), frame->gray(), leaving ? leaving->gray() : nullptr, nullptr,
                         sums_.size(), 0);
    frames_.push_back(std::move(frame));
    return true;
}

std::shared_ptr<FITSImage> RunningStack::add(std::shared_ptr<const FITSImage> frame, size_t limit,
                                             bool average) {
    if (!accepts(frame.get(), limit)) {
        return nullptr;
    }
    const auto leaving = makeRoom(*frame, limit);
    const uint16_t* removed = leaving ? leaving->gray() : nullptr;
    const size_t frames = frames_.size() + 1;
    if (average && frames >= kMultiplierFrames) {
        slide<Combine::None>(sums_.data(), frame->gray(), removed, nullptr, sums_.size(), 0);
        frames_.push_back(std::move(frame));
        return result(true);
    }
    FITSImage::Plane gray = resultPlane();
    // The mean of one frame is its sum.
    if (average && frames > 1) {
        slide<Combine::Mean>(sums_.data(), frame->gray(), removed, gray.data(), sums_.size(),
                             meanMultiplier(frames));
    } else {
        slide<Combine::Sum>(sums_.data(), frame->gray(), removed, gray.data(), sums_.size(), 0);
    }
    frames_.push_back(std::move(frame));
    return keep(std::move(gray));
}

std::shared_ptr<FITSImage> RunningStack::result(bool average) {
    if (frames_.empty()) {
        return nullptr;
    }
    FITSImage::Plane gray = resultPlane();
    if (average) {
        averageSums(sums_.data(), gray.data(), sums_.size(), frames_.size());
    } else {
        std::transform(sums_.begin(), sums_.end(), gray.begin(), [](uint32_t sum) {
            return static_cast<uint16_t>(std::min<uint32_t>(sum, 65535));
        });
    }
    return keep(std::move(gray));
}

FITSImage::Plane RunningStack::resultPlane() {
    for (auto& kept : results_) {
        if (kept && kept.use_count() == 1 && kept->pixelCount() == sums_.size() && kept->gray()) {
            FITSImage::Plane plane = kept->releaseGray();
            kept.reset();
            return plane;
        }
    }
    return FITSImage::Plane(sums_.size());
}

std::shared_ptr<FITSImage> RunningStack::keep(FITSImage::Plane gray) {
    auto image = FITSImage::withPixels(width_, height_, std::move(gray));
    // In a free place, else in place of the older result.
    auto place = std::find(results_.begin(), results_.end(), nullptr);
    if (place == results_.end()) {
        results_[0] = std::move(results_[1]);
        place = results_.end() - 1;
    }
    *place = image;
    return image;
}
