#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "image/FITSImage.h"

// A sliding window of gray frames of one size, newest last, with the running sum
// of their samples. Adding a frame and dropping the oldest one cost one pass over
// the two frames, however many the window holds, and the result is sample for
// sample what FITSImage::withImages computes from all frames held. The frames are
// kept (shared, not copied) because each one's samples leave the sum when it drops
// out of the window, so a frame must not change while the window holds it. The
// stack keeps its last two results and writes a new one into the plane of an
// earlier one that no one else holds any more.
class RunningStack {
  public:
    // The most frames the window holds: the sum of that many 16-bit samples fits
    // 32 bits.
    static constexpr size_t kMaxFrames = 65536;

    size_t size() const { return frames_.size(); }
    bool empty() const { return frames_.empty(); }
    const std::deque<std::shared_ptr<const FITSImage>>& frames() const { return frames_; }

    void clear();
    // Drops the oldest frames until fewer than `limit` remain, then appends the
    // frame. False, with nothing changed, when the frame has no gray plane or
    // another size than the frames held, or `limit` is 0 or above kMaxFrames.
    bool push(std::shared_ptr<const FITSImage> frame, size_t limit);
    // The mean (rounded down) or the sum (clipped to 65535) of the frames held,
    // with its statistics and no header cards. Nothing while the window is empty.
    std::shared_ptr<FITSImage> result(bool average);
    // push() and result() in one pass over the frames and the sums; nothing, with
    // nothing changed, when push() would refuse the frame.
    std::shared_ptr<FITSImage> add(std::shared_ptr<const FITSImage> frame, size_t limit,
                                   bool average);

  private:
    bool accepts(const FITSImage* frame, size_t limit) const;
    // Drops the frames beyond the limit and hands back the one that leaves as the
    // next comes in, if any.
    std::shared_ptr<const FITSImage> makeRoom(const FITSImage& frame, size_t limit);
    // The plane of an earlier result that no one else holds any more, else a new one.
    FITSImage::Plane resultPlane();
    std::shared_ptr<FITSImage> keep(FITSImage::Plane gray);

    std::deque<std::shared_ptr<const FITSImage>> frames_;
    std::vector<uint32_t> sums_;
    std::array<std::shared_ptr<FITSImage>, 2> results_;
    int width_ = 0;
    int height_ = 0;
};
