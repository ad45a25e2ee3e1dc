#pragma once

#include <memory>
#include <mutex>

#include "image/Geometry.h"

class FITSImage;

// The master dark frame in use and the switches that decide whether a delivered
// frame has it subtracted. The main thread changes them; the camera's thread
// applies them to each frame as it arrives.
class VPMasterDark {
  public:
    void setFrame(std::shared_ptr<const FITSImage> dark);
    std::shared_ptr<const FITSImage> frame() const;
    // The Use Darks switch.
    void setInUse(bool inUse);
    bool inUse() const;
    // While dark frames are being collected nothing is subtracted.
    void setCollecting(bool collecting);

    // Subtracts the master dark from the frame when darks are in use, none are
    // being collected and a master dark exists. `cameraFrame` is the camera's
    // subframe of the frame (unbinned sensor pixels, origin at the bottom): a frame
    // smaller than the master dark is reduced by that window of it.
    void applyTo(FITSImage& frame, const ImageRect& cameraFrame) const;
    // Whether applyTo would subtract anything now.
    bool applies() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const FITSImage> dark_;
    bool inUse_ = false;
    bool collecting_ = false;
};
