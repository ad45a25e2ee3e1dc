#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "zlk/ZlkTypes.h"

class FITSImage;
class ZLKCameraHelperDelegate;

// What `ZLKCameraHelper::open` reports to the camera before it returns.
struct ZLKCameraParams {
    int params = 0, width = 0, height = 0, bitsPerPixel = 16;
    double pixelWidth = 0, pixelHeight = 0;
    int colorMatrix = -1;  // Bayer pattern, -1 for mono
    bool guiderPort = false, cooler = false, shutter = false;
    std::vector<int> binnings, modes;
    long minGain = 0, maxGain = 0, minGamma = 0, maxGamma = 0;
};

// One camera found by `ZLKCameraHelper::initialize`: its description (whose
// cameraId names it in every ZLK call), the camera object that receives its
// frames and the region of the last exposure request, in binned pixels.
// Handles are shared: the driver and the camera object keep them.
struct ZLKCameraHandle {
    ZLKCameraInfo info{};
    int32_t startX = 0, startY = 0, width = 0, height = 0, bin = 1;
    // The exposure time of the last request, in seconds; bounds how long
    // readPixels waits for the camera.
    double exposureSeconds = 0;
    // The bytes of the last 8-bit or RGB24 frame, kept for the next one.
    std::vector<uint8_t> frameBytes;

    // The camera object that receives params and images (null: none). Setting it
    // waits for a delivery in flight on another thread, so once it is cleared the
    // old delegate is never called again. A delegate may set it (close the camera)
    // from inside its own callback: the delivering thread re-enters the lock.
    void setDelegate(ZLKCameraHelperDelegate* delegate);
    ZLKCameraHelperDelegate* delegate() const;

    // Whether a ZLK call for this camera answered that its device is gone
    // (kZlkCameraGone) since it was last opened.
    bool gone() const { return gone_; }
    void markGone() { gone_ = true; }
    void clearGone() { gone_ = false; }

    // Runs `deliver` with the delegate while no one can change it; nothing when
    // there is none. False when there was no delegate.
    template <typename Deliver>
    bool withDelegate(Deliver&& deliver) {
        std::lock_guard lock(delegateMutex_);
        ZLKCameraHelperDelegate* const delegate = delegate_;
        if (delegate == nullptr) {
            return false;
        }
        deliver(*delegate);
        return true;
    }

  private:
    // Recursive: a delivery may close the camera it is made to.
    mutable std::recursive_mutex delegateMutex_;
    ZLKCameraHelperDelegate* delegate_ = nullptr;
    std::atomic<bool> gone_{false};
};

// The camera object (ZLKCamera implements it).
class ZLKCameraHelperDelegate {
  public:
    virtual ~ZLKCameraHelperDelegate() = default;
    virtual void params(const ZLKCameraParams& params) = 0;
    // A frame read and turned into an image (never null).
    virtual void image(std::shared_ptr<FITSImage> image) = 0;
    // A frame that was read but cannot become an image, and why.
    virtual void unreadable(const std::string& reason) = 0;
};

// The driver (ZLKCameraDriver implements it).
class ZLKCameraHelperDriverDelegate {
  public:
    virtual ~ZLKCameraHelperDriverDelegate() = default;
    virtual void added(std::shared_ptr<ZLKCameraHandle> handle, const std::string& name) = 0;
    virtual void removed(const std::shared_ptr<ZLKCameraHandle>& handle) = 0;
};

// The application's way to the ZLK cameras: turns its requests into calls of the
// camera library's C interface (zlk/ZlkInterface.h), frames into FITS images,
// and reports through the delegates. Failures are logged ("ZLKCameraHelper.<op>:
// <ZLK call> -> <code>") and returned as false (or 0). A call that answers that
// the camera's device is gone marks the handle (ZLKCameraHandle::gone).
//
// Methods run on the caller's thread; calls for one camera must not overlap,
// except that guide may run while a frame is read. Waits and polls go through
// currentClock(). x, y, width and height are unbinned sensor pixels, bin the bin
// factor, mode a ZLKImageType, seconds the exposure time.
class ZLKCameraHelper {
  public:
    // How often readPixels asks for the exposure's status.
    static constexpr int kStatusPollMs = 50;
    // How long readPixels waits beyond the exposure time before it gives up: the
    // camera's own time-out for a frame plus a margin.
    static constexpr int kReadMarginMs = 7000;
    // How long captureSingleFrame waits for a video frame beyond the exposure.
    static constexpr int kVideoWaitMs = 5000;
    // Attempts at switching a guide line off before giving up, and the pause
    // between them.
    static constexpr int kGuideOffAttempts = 3;
    static constexpr int kGuideOffRetryMs = 10;

    // Lists the cameras attached and announces each described one to the delegate.
    static void initialize(ZLKCameraHelperDriverDelegate& delegate);
    // Opens and initialises the camera, turns dark subtraction off, sets the USB
    // bandwidth and reports its parameters to `camera` (which becomes the handle's
    // delegate). False when the camera cannot be opened or initialised.
    static bool open(ZLKCameraHandle& handle, ZLKCameraHelperDelegate* camera);
    static bool startExposure(ZLKCameraHandle& handle, double seconds, bool dark, int x, int y,
                              int width, int height, int bin, int mode);
    static bool abortExposure(ZLKCameraHandle& handle);
    // Waits for the exposure started last (at most its time plus kReadMarginMs),
    // reads the frame and delivers it through image(), or through unreadable()
    // when its bytes cannot make an image (then nothing is read: the frame stays
    // with the camera until the next start). Blocks; true once either was
    // delivered; false at once when `stop` is requested while it waits.
    static bool readPixels(ZLKCameraHandle& handle, int mode, std::stop_token stop = {});
    // Takes one frame through video capture and delivers it as readPixels does;
    // video is stopped again on every way out. Blocks.
    static bool captureSingleFrame(ZLKCameraHandle& handle, double seconds, int x, int y, int width,
                                   int height, int bin, int mode);
    // Closes the camera and forgets the delegate.
    static void close(ZLKCameraHandle& handle);
    static long get(ZLKCameraHandle& handle, int control);
    static bool set(ZLKCameraHandle& handle, int control, long value);
    // ST4 pulses on both axes at once (signed seconds; positive RA is west,
    // positive Dec north); blocks for the longer pulse. A stop cuts both pulses
    // short: each line goes off at once.
    static bool guide(ZLKCameraHandle& handle, double ra, double dec, std::stop_token stop = {});
};
