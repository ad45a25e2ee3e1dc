#include "image/RunningStack.h"

#include <algorithm>

namespace {

// sums += added - removed, either of which may be absent.
void updateSums(uint32_t* sums, const uint16_t* added, const uint16_t* removed, size_t count) {
    if (added && removed) {
        for (size_t i = 0; i < count; ++i) {
            sums[i] = sums[i] + added[i] - removed[i];
        }
    } else if (added) {
        for (size_t i = 0; i < count; ++i) {
            sums[i] += added[i];
        }
    } else if (removed) {
        for (size_t i = 0; i < count; ++i) {
            sums[i] -= removed[i];
        }
    }
}

// The quotients of the sums by the number of frames, rounded down. With the sum
// biased by one half, the exact quotient lies at least 1 / (2 frames) away from
// a whole number, far more than the error of the double product (below 2^-20 for
// sums under 2^32), so truncating the product gives the exact result.
void averageSums(const uint32_t* sums, uint16_t* out, size_t count, size_t frames) {
    const double inverse = 1.0 / static_cast<double>(frames);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint16_t>((static_cast<double>(sums[i]) + 0.5) * inverse);
    }
}

void clipSums(const uint32_t* sums, uint16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint16_t>(std::min<uint32_t>(sums[i], 65535));
    }
}

}  // namespace

void RunningStack::clear() {
    frames_.clear();
    sums_.clear();
    width_ = 0;
    height_ = 0;
}

bool RunningStack::push(std::shared_ptr<const FITSImage> frame, size_t limit) {
    if (!frame || !frame->gray() || limit == 0 || limit > kMaxFrames) {
        return false;
    }
    if (!frames_.empty() && (frame->width() != width_ || frame->height() != height_)) {
        return false;
    }
    if (frames_.empty()) {
        width_ = frame->width();
        height_ = frame->height();
        sums_.assign(frame->pixelCount(), 0);
    }
    // The common case, a full window sliding by one frame, takes a single pass.
    while (frames_.size() > limit) {
        dropOldest();
    }
    const uint16_t* removed = nullptr;
    std::shared_ptr<const FITSImage> leaving;
    if (frames_.size() == limit) {
        leaving = std::move(frames_.front());
        frames_.pop_front();
        removed = leaving->gray();
    }
    updateSums(sums_.data(), frame->gray(), removed, sums_.size());
    frames_.push_back(std::move(frame));
    return true;
}

void RunningStack::dropOldest() {
    updateSums(sums_.data(), nullptr, frames_.front()->gray(), sums_.size());
    frames_.pop_front();
}

std::shared_ptr<FITSImage> RunningStack::result(bool average) const {
    if (frames_.empty()) {
        return nullptr;
    }
    FITSImage::Plane gray(sums_.size());
    if (average) {
        averageSums(sums_.data(), gray.data(), sums_.size(), frames_.size());
    } else {
        clipSums(sums_.data(), gray.data(), sums_.size());
    }
    return FITSImage::withPixels(width_, height_, std::move(gray));
}
