#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class FITSImage;
class USBDeviceContext;

// The handle by which drivers and cameras hold a device of the USB layer. It is
// shared: the layer drops its own reference when the device goes, and the context
// lives on until its last holder lets go, so a worker that is still inside a
// protocol call never sees it freed (the call fails, because the device is gone).
using USBDeviceHandle = std::shared_ptr<USBDeviceContext>;

// The driver side of a family's discovery. Both calls run on the main thread.
class USBDriverTarget {
  public:
    virtual ~USBDriverTarget() = default;

    // A device of the family's table has been found. The name is the table row's
    // name, or the device's own name when the row has none. Devices attached when
    // discovery starts are reported before usbStartDiscovery returns.
    virtual void added(const USBDeviceHandle& context, const std::string& name) = 0;

    // The device has been unplugged; every protocol call on it fails from now on.
    // The receiver stops every worker that could still use the context, and drops
    // its references to it, before it returns.
    virtual void removed(const USBDeviceHandle& context) = 0;
};

// What a family open learns of its camera. Which capabilities come along depends
// on the family: none (Atik GP), guide port, cooler and shutter (Starlight
// Xpress), or those and the filter wheel (the other Atik families).
struct USBCameraParams {
    struct Capabilities {
        bool guiderPort = false;
        bool cooler = false;
        bool shutter = false;
        std::optional<bool> filterWheel;
    };

    int64_t model = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t bitsPerPixel = 0;
    double pixelWidth = 0;   // micrometres
    double pixelHeight = 0;  // micrometres
    int64_t colorMatrix = 0;
    std::optional<Capabilities> capabilities;
};

// The camera side of the protocol functions.
class USBCameraTarget {
  public:
    virtual ~USBCameraTarget() = default;

    // Sent by the family open, on the thread that opens, without the context mutex.
    virtual void params(const USBCameraParams& params) = 0;

    // Seconds of exposure left. Sent with the context mutex held, which is not
    // recursive: the receiver only passes the value on and calls no protocol
    // function of the same context.
    virtual void remaining(double seconds) = 0;

    // The finished frame, or null when the readout failed; sent on the reading
    // thread right after the context mutex was released.
    virtual void image(std::shared_ptr<FITSImage> image) = 0;
};
