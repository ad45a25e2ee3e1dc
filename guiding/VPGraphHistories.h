#pragma once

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
};
