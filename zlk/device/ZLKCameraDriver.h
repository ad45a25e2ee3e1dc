#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "DriverAPI/PXDriver.h"
#include "zlk/device/ZLKCamera.h"
#include "zlk/device/ZLKCameraHelper.h"

// The driver of the Zelkor ZLK cameras. Created, it looks for the cameras attached
// on the background queue (the look opens each camera for a moment); it makes a
// camera for each one found, keeps it under the camera's handle and announces it
// to its delegate, from that queue. A camera removed is unloaded and announced as
// removed; so is a camera whose device is gone (a ZLK call of the camera said so),
// from the background queue.
//
// Threads: announcements come from the thread that finds or loses the camera; one
// mutex guards the table of cameras.
class ZLKCameraDriver final : public PXCameraDriver, public ZLKCameraHelperDriverDelegate {
  public:
    using PXCameraDriver::PXCameraDriver;

    std::string name() const override { return "ZLK Camera Driver"; }

    // The camera kept for the handle, or null.
    std::shared_ptr<ZLKCamera> camera(const ZLKCameraHandle& handle) const;

    // ZLKCameraHelperDriverDelegate
    void added(std::shared_ptr<ZLKCameraHandle> handle, const std::string& name) override;
    void removed(const std::shared_ptr<ZLKCameraHandle>& handle) override;

  protected:
    void start() override;

  private:
    mutable std::mutex mutex_;
    std::map<const ZLKCameraHandle*, std::shared_ptr<ZLKCamera>> devices_;
};
