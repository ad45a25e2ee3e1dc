#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "drivers/usb/USBTargets.h"
#include "usb/UsbDevice.h"

// Data a camera family keeps with an open device. Freed by usbCloseDevice, or with
// the context when it was never closed.
class USBFamilyState {
  public:
    virtual ~USBFamilyState() = default;
};

// The per-device record of the USB layer, one per device that matched a family
// table. Drivers and cameras hold it through a USBDeviceHandle.
//
// Locking: every command sequence of a family protocol holds the context mutex
// (USBCommandLock) for its whole length, sleeps included; a family open runs its
// steps before any other thread uses the device and may do without it. The
// mutex is made with the context and lives exactly as long.
class USBDeviceContext {
  public:
    // The interface usbOpenDevice opened: the device handle, the interface's
    // descriptor and the alternate setting now selected.
    struct OpenInterface {
        std::unique_ptr<UsbDeviceHandle> handle;
        UsbInterfaceDescriptor descriptor;
        uint8_t number = 0;
        uint8_t alternateSetting = 0;
    };

    explicit USBDeviceContext(std::shared_ptr<UsbDevice> device);
    ~USBDeviceContext();
    USBDeviceContext(const USBDeviceContext&) = delete;
    USBDeviceContext& operator=(const USBDeviceContext&) = delete;

    uint32_t locationId() const { return locationId_; }
    uint16_t vendorId() const { return vendorId_; }
    uint16_t productId() const { return productId_; }
    // The device's own name, as the system gives it.
    const std::string& registryName() const { return registryName_; }
    UsbDevice& device() const { return *device_; }

    std::mutex& mutex() { return mutex_; }

    // Set, once and for good, when the device has been unplugged.
    bool gone() const { return gone_.load(); }
    void markGone() { gone_.store(true); }

    // The camera that receives params, remaining and image; null until a family
    // open stores it.
    USBCameraTarget* target() const { return target_.load(); }
    void setTarget(USBCameraTarget* camera) { target_.store(camera); }

    // The family's state, as the family open stored it (null before). State must
    // be the type that was stored.
    template <class State>
    State* familyState() const {
        return static_cast<State*>(familyState_.get());
    }
    void setFamilyState(std::unique_ptr<USBFamilyState> state) { familyState_ = std::move(state); }
    void freeFamilyState() { familyState_.reset(); }

    // The opened interface, null while the device is closed. Called by the layer
    // with the mutex held, or by a family open.
    OpenInterface* openInterface() { return open_ ? &*open_ : nullptr; }
    const OpenInterface* openInterface() const { return open_ ? &*open_ : nullptr; }
    void setOpenInterface(OpenInterface open) { open_ = std::move(open); }
    // Releases the interface and closes the device, if open.
    void closeInterface();

  private:
    const std::shared_ptr<UsbDevice> device_;
    const uint32_t locationId_;
    const uint16_t vendorId_;
    const uint16_t productId_;
    const std::string registryName_;
    std::mutex mutex_;
    std::atomic<bool> gone_{false};
    std::atomic<USBCameraTarget*> target_{nullptr};
    std::unique_ptr<USBFamilyState> familyState_;
    std::optional<OpenInterface> open_;
};

// Holds the context mutex for one command sequence. It tests false when the
// device has gone: the sequence then fails at once without touching the device.
class USBCommandLock {
  public:
    explicit USBCommandLock(USBDeviceContext& context)
        : lock_(context.mutex()), present_(!context.gone()) {}

    explicit operator bool() const { return present_; }
    // Releases the mutex early (a frame is delivered right after the release).
    void unlock() { lock_.unlock(); }

  private:
    std::unique_lock<std::mutex> lock_;
    const bool present_;
};

// The end of a readout: releases the context mutex, then hands the frame (null
// for none) to the camera, if there is one.
void usbDeliverImage(USBCommandLock& lock, USBCameraTarget* camera,
                     std::shared_ptr<FITSImage> image);
