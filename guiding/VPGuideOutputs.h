#pragma once

#include <memory>

class PXCamera;

// The guide-output controller as the camera controller sees it: a camera with an
// ST4 guide port is offered as a guide output while it is connected. Main queue.
class VPGuideOutputs {
  public:
    virtual ~VPGuideOutputs() = default;
    virtual void addGuideOutput(const std::shared_ptr<PXCamera>& camera) = 0;
    virtual void removeGuideOutput(const std::shared_ptr<PXCamera>& camera) = 0;
};
