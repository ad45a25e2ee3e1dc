#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class FITSImage;

// The dark frames of one collection and how many are still to come. The frames
// must all have one size: a frame of another size (the subframe changed on the
// way) starts the collection again with that frame as its first. The frames are
// let go as soon as the master dark is made or the collection ends (ten full
// frames of a large sensor are most of a gigabyte). Main thread only.
class VPDarkCollection {
  public:
    static constexpr int kFrames = 10;

    // Starts a collection of kFrames dark frames, dropping any collected before.
    void start();
    // Ends a collection under way; nothing more is collected.
    void stop();

    // The dark frames still to come; 0 when no collection is under way.
    int remaining() const { return remaining_; }
    bool collecting() const { return remaining_ > 0; }
    // Which collection this is: every start and stop makes a new one, so that a
    // frame taken for a collection that ended is told apart.
    uint64_t run() const { return run_; }

    // Collects one dark frame. After the last one, the master dark: the mean of the
    // collected frames (nothing when they cannot be averaged). Nothing before the
    // last one, and nothing when no collection is under way.
    std::shared_ptr<FITSImage> add(std::shared_ptr<const FITSImage> frame);

  private:
    // Starts the count again, within the same collection.
    void restart();

    uint64_t run_ = 0;
    int remaining_ = 0;
    std::vector<std::shared_ptr<const FITSImage>> frames_;
};
