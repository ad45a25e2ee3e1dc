#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Keeps the gray planes of a producer's images once the images are let go, so
// that the next frame is read into memory already in place. A fresh plane costs a
// page fault for every few kilobytes on its first write: thousands for a large
// frame, which can take longer than reading the frame itself.
//
// The producer takes planes and builds its images with
// FITSImage::withPixels(width, height, plane, recycler); each such image hands
// its gray plane back when it is destroyed, on whatever thread lets it go last.
// take and give may run on any threads.
class PlaneRecycler {
  public:
    using Plane = std::vector<uint16_t>;

    // At most `capacity` planes are kept; more given back are freed.
    explicit PlaneRecycler(size_t capacity = 2);
    PlaneRecycler(const PlaneRecycler&) = delete;
    PlaneRecycler& operator=(const PlaneRecycler&) = delete;

    // A plane of exactly `count` samples whose values are unspecified: the caller
    // writes every sample before it reads one or lets anyone else see the plane.
    // A kept plane when there is one (preferably one of that size), else a new one.
    Plane take(size_t count);
    // Keeps the plane for a later take, unless `capacity` planes are kept already.
    void give(Plane plane);
    // The number of planes kept.
    size_t kept() const;

  private:
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<Plane> kept_;
};
