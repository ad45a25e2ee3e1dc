#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "tests/zlk/fake/FakeZlkState.h"

// Frames already read, handed back to build later frames in: a frame of tens of
// megabytes then reuses memory in use instead of new pages, which the system
// would zero and map in for every frame. Any thread.
class FakeZlkFrameStore {
  public:
    // A spare buffer, or an empty one.
    std::vector<uint8_t> take();
    // Keeps one, dropping the rest.
    void give(std::vector<uint8_t> bytes);

  private:
    static constexpr size_t kKept = 1;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> spare_;
};

// The pattern a fake camera fills its pixels with unless a test sets another: a
// ramp that differs from frame to frame. Any four consecutive samples tell every
// frame number apart, so a test can name the frame an image came from however
// many frames the camera sent meanwhile.
void fakeZlkRamp(uint32_t number, std::span<uint8_t> bytes);

// Frame `number` as the camera sends it: `bytes` bytes of pattern with the
// format's markers (a counter of number & 0xFFFF), changed as the script says.
// Built in `storage` (cleared first) where given.
std::vector<uint8_t> buildFakeZlkFrame(FakeZlkFrameFormat format, const FakeZlkPattern& pattern,
                                       uint32_t number, size_t bytes,
                                       const FakeZlkFrameScript& script = {},
                                       std::vector<uint8_t> storage = {});

// The frame size now: the test's, the personality's, or from the FPGA registers.
size_t fakeZlkFrameBytes(const FakeZlkState& state, const FakeZlkPersonality& personality);

// Hands out the next frame to a read of the image endpoint, or says when to ask
// again: frames leave while the stream runs and is not stalled, one for each end
// of a long exposure while frames wait for one, each after its delay. Frames are
// built in buffers of `store`, and go back to it once read.
FakeUsbSupply supplyFakeZlkFrame(FakeZlkState& state, const FakeZlkPersonality& personality,
                                 Clock::TimePoint now,
                                 const std::shared_ptr<FakeZlkFrameStore>& store = nullptr);
