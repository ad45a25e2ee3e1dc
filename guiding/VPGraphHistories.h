#pragma once

#include <cstddef>
#include <vector>

// The graphs window as the image controller and the capture loop see it. Main
// queue.
class VPGraphHistories {
  public:
    virtual ~VPGraphHistories() = default;
    // Empties every history the graphs draw: the image controller's offsets and
    // the calibration and guide-output controllers' RA and Dec values.
    virtual void clearGraph() = 0;
    // Draws the histories again; after every frame of the capture loop.
    virtual void paintGraph() = 0;
    // The image scale was set or removed: the titles name the errors' unit again
    // (VPErrorScale).
    virtual void errorScaleChanged() = 0;
};

// Drops the oldest values until at most `limit` remain; the graphs keep each
// history they draw to its newest values this way.
inline void keepNewestValues(std::vector<double>& values, std::size_t limit) {
    if (values.size() > limit) {
        values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(limit));
    }
}
