/*
 * Finds the attached cameras on the background queue and keeps one ZLKCamera for each handle in a
 * table keyed by the handle's address, guarded by mutex_. added builds the camera, wires its
 * device-gone handler back into removed, stores it and announces it. removed takes the camera out
 * of the table under the lock, then unloads and announces it with the lock released.
 */
#include "zlk/device/ZLKCameraDriver.h"

#include "support/Dispatch.h"

void ZLKCameraDriver::start() {
    // A weak pointer, so the queued look does not keep the driver alive.
    const std::weak_ptr<ZLKCameraDriver> weak =
        std::static_pointer_cast<ZLKCameraDriver>(shared_from_this());
    runInBackground([weak] {
        // A driver released before the look begins looks for nothing.
        if (const auto driver = weak.lock()) {
            ZLKCameraHelper::initialize(*driver);
        }
    });
}

std::shared_ptr<ZLKCamera> ZLKCameraDriver::camera(const ZLKCameraHandle& handle) const {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(&handle);
    return found == devices_.end() ? nullptr : found->second;
}

void ZLKCameraDriver::added(std::shared_ptr<ZLKCameraHandle> handle, const std::string& name) {
    if (!handle) {
        return;
    }
    // The key is taken before the handle is moved into the camera.
    const auto key = handle.get();
    const std::weak_ptr<ZLKCameraHandle> weakHandle = handle;
    auto camera = std::make_shared<ZLKCamera>(name, std::move(handle));
    // A camera whose device is gone is taken out as any removed camera is.
    camera->setDeviceGoneHandler(
        [weak = std::weak_ptr<ZLKCameraDriver>(
             std::static_pointer_cast<ZLKCameraDriver>(shared_from_this())),
         weakHandle] {
            // Both weak pointers must still resolve: a driver or handle already released makes the
            // handler do nothing.
            const auto driver = weak.lock();
            const auto gone = weakHandle.lock();
            if (driver && gone) {
                driver->removed(gone);
            }
        });
    {
        std::lock_guard lock(mutex_);
        // A second add of the same handle replaces the camera kept before it.
        devices_[key] = camera;
    }
    announceAdded(camera);
}

void ZLKCameraDriver::removed(const std::shared_ptr<ZLKCameraHandle>& handle) {
    std::shared_ptr<ZLKCamera> camera;
    {
        std::lock_guard lock(mutex_);
        const auto found = devices_.find(handle.get());
        // A handle removed twice, or never added, returns here, so a camera is unloaded at most
        // once.
        if (found == devices_.end()) {
            return;
        }
        camera = std::move(found->second);
        devices_.erase(found);
    }
    camera->unload();
    announceRemoved(camera);
}
