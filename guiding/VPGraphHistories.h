#pragma once

// The graphs window as the image controller sees it. Main queue.
class VPGraphHistories {
  public:
    virtual ~VPGraphHistories() = default;
    // Empties every history the graphs draw: the image controller's offsets and
    // the calibration and guide-output controllers' RA and Dec values.
    virtual void clearGraph() = 0;
};
