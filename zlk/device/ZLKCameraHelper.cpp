/*
 * Wraps the ZLK calls for one camera handle: discovery, opening and reading the sensor's
 * properties, starting an exposure or a one-frame video capture over a region, polling for and
 * reading the frame, and reading and setting controls. Most calls' result codes pass through
 * noted, which marks the handle gone when the code says the device is. prepareExposure stores the
 * region, bin and exposure time on the handle; readPixels sizes its frame and its deadline from
 * them, so a read must follow the start that set them. Results reach the camera through the
 * handle's delegate, which open sets and close clears.
 */
#include "zlk/device/ZLKCameraHelper.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "image/FITSImage.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "zlk/ZlkInterface.h"
#include "zlk/device/ZLKFrame.h"
#include "zlk/device/ZLKRegion.h"

void ZLKCameraHandle::setDelegate(ZLKCameraHelperDelegate* delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = delegate;
}

ZLKCameraHelperDelegate* ZLKCameraHandle::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_;
}

namespace {

// The exposure time in microseconds, truncated; what is not a time counts as 0.
long exposureMicroseconds(double seconds) {
    // Example: 1.5 s gives 1,500,000 µs; 0.0000005 s gives 0.5 µs and truncates to 0. NaN and
    // negative times fail the test below and give 0.
    const double us = seconds * 1000.0 * 1000.0;
    if (!(us > 0)) {
        return 0;
    }
    // Infinity and times beyond long's range are clamped rather than cast out of range.
    if (us >= static_cast<double>(std::numeric_limits<long>::max())) {
        return std::numeric_limits<long>::max();
    }
    return static_cast<long>(us);
}

// Copies the list up to its end marker.
template <size_t N>
std::vector<int> listUpTo(const int32_t (&values)[N], int32_t end) {
    std::vector<int> list;
    // Without an end marker, all N entries are copied.
    for (const int32_t value : values) {
        if (value == end) {
            break;
        }
        list.push_back(value);
    }
    return list;
}

// The call's code; a code that says the device is gone marks the handle.
int noted(ZLKCameraHandle& handle, int code) {
    if (code == kZlkCameraGone) {
        handle.markGone();
    }
    return code;
}

// Delivers the frame read into `frame` as an image.
void deliver(ZLKCameraHandle& handle, ZLKFrame& frame) {
    // A frame whose bytes make no image is still reported, as unreadable, so the read always ends
    // in one delegate report.
    std::shared_ptr<FITSImage> image = frame.image();
    handle.withDelegate([&](ZLKCameraHelperDelegate& delegate) {
        if (image) {
            delegate.image(std::move(image));
        } else {
            delegate.unreadable("its bytes did not make an image");
        }
    });
}

// Tells the camera that the frame ready for it cannot become an image; logged
// under `operation`.
void deliverUnfit(ZLKCameraHandle& handle, const ZLKFrame& frame, const char* operation) {
    // The reason is taken once, so the log and the report say the same.
    const std::string reason = frame.unfitReason();
    logFormat("ZLKCameraHelper.%s: %s", operation, reason.c_str());
    handle.withDelegate([&](ZLKCameraHelperDelegate& delegate) { delegate.unreadable(reason); });
}

// The steps an exposure request shares with a video capture of one frame: the
// region, the exposure time, the format and the start position. `operation`
// names the caller in the log.
bool prepareExposure(ZLKCameraHandle& handle, const char* operation, double seconds, int x, int y,
                     int width, int height, int bin, int mode) {
    const int id = handle.info.cameraId;
    // A bin below 1 is refused before any field of the handle or any camera call is touched.
    if (bin < 1) {
        logFormat("ZLKCameraHelper.%s: bin %d", operation, bin);
        return false;
    }
    // The handle's region fields are written before the calls, so they hold the region asked for
    // even when a later call fails.
    const ZLKRegion region = zlkRegion(x, y, width, height, bin);
    handle.startX = region.startX;
    handle.startY = region.startY;
    handle.width = region.width;
    handle.height = region.height;
    handle.bin = bin;
    handle.exposureSeconds = seconds;

    // Any exposure still running is stopped first. Its failure never fails the preparation; it is
    // logged, under abortExposure's name, only for startExposure.
    const int stopped = noted(handle, ZLKStopExposure(id));
    if (stopped != 0 && std::string_view(operation) == "startExposure") {
        logFormat("ZLKCameraHelper.abortExposure: ZLKStopExposure() -> %d", stopped);
    }
    const long us = exposureMicroseconds(seconds);
    // Exposure time, then format, then start position: the first call that fails returns false and
    // the later ones are not made.
    int code = noted(handle, ZLKSetControlValue(id, kCtrlExposure, us, 0));
    if (code != 0) {
        logFormat("ZLKCameraHelper.%s: ZLKSetControlValue(ZLK_EXPOSURE, %ld) -> %d", operation, us,
                  code);
        return false;
    }
    code = noted(handle, ZLKSetROIFormat(id, region.width, region.height, bin, mode));
    if (code != 0) {
        logFormat("ZLKCameraHelper.%s: ZLKSetROIFormat(%d, %d, %d) -> %d", operation, region.width,
                  region.height, bin, code);
        return false;
    }
    code = noted(handle, ZLKSetStartPos(id, region.startX, region.startY));
    if (code != 0) {
        logFormat("ZLKCameraHelper.%s: ZLKSetStartPos(%d,%d) -> %d", operation, region.startX,
                  region.startY, code);
        return false;
    }
    return true;
}

}  // namespace

void ZLKCameraHelper::initialize(ZLKCameraHelperDriverDelegate& delegate) {
    const int count = ZLKGetNumOfConnectedCameras();
    for (int index = 0; index < count; ++index) {
        auto handle = std::make_shared<ZLKCameraHandle>();
        const int code = ZLKGetCameraProperty(&handle->info, index);
        // A camera whose properties cannot be read is logged and skipped; the rest are still
        // added.
        if (code != 0) {
            logFormat("ZLKCameraHelper.initialize: ZLKGetCameraProperty(%d) -> %d", index, code);
            continue;
        }
        // strnlen bounds the name to the array, so a name without a terminator is cut at the
        // array's size.
        const std::string name(handle->info.name,
                               strnlen(handle->info.name, sizeof handle->info.name));
        delegate.added(std::move(handle), name);
    }
}

bool ZLKCameraHelper::open(ZLKCameraHandle& handle, ZLKCameraHelperDelegate* camera) {
    const int id = handle.info.cameraId;
    // The delegate is set before the open so that the params report at the end reaches the camera;
    // each failure clears it again. clearGone drops a gone mark left from an earlier connection.
    handle.setDelegate(camera);
    handle.clearGone();
    int code = ZLKOpenCamera(id);
    if (code != 0) {
        logFormat("ZLKCameraHelper.open: ZLKOpenCamera() -> %d", code);
        handle.setDelegate(nullptr);
        return false;
    }
    code = ZLKInitCamera(id);
    if (code != 0) {
        logFormat("ZLKCameraHelper.open: ZLKInitCamera() -> %d", code);
        handle.setDelegate(nullptr);
        return false;
    }
    ZLKClearDark(id);

    const ZLKCameraInfo& info = handle.info;
    ZLKCameraParams params;
    params.binnings = listUpTo(info.supportedBins, 0);
    params.modes = listUpTo(info.supportedFormats, -1);

    int count = 0;
    // A failed caps read ends the loop, keeping the ranges found so far; a control not found
    // leaves its range as params holds it.
    if (ZLKGetControlCount(id, &count) == 0) {
        for (int index = 0; index < count; ++index) {
            ZLKControlCaps caps{};
            if (ZLKGetControlCapsAt(id, index, &caps) != 0) {
                break;
            }
            logFormat("%-20s %ld %ld %ld", caps.name, static_cast<long>(caps.maxValue),
                      static_cast<long>(caps.minValue), static_cast<long>(caps.defaultValue));
            switch (caps.controlType) {
                case kCtrlGain:
                    params.minGain = static_cast<long>(caps.minValue);
                    params.maxGain = static_cast<long>(caps.maxValue);
                    break;
                case kCtrlGamma:
                    params.minGamma = static_cast<long>(caps.minValue);
                    params.maxGamma = static_cast<long>(caps.maxValue);
                    break;
                case kCtrlBandwidth: {
                    // A USB 3 camera behind a USB 2 host gets most of the slower bus.
                    const bool slowHost = info.usb3Camera != 0 && info.usb3Host == 0;
                    const long value = slowHost ? static_cast<long>(caps.maxValue * 80 / 100)
                                                : static_cast<long>(caps.minValue);
                    ZLKSetControlValue(id, kCtrlBandwidth, value, 0);
                    break;
                }
                default:
                    break;
            }
        }
    }

    params.width = static_cast<int>(info.maxWidth);
    params.height = static_cast<int>(info.maxHeight);
    params.pixelWidth = params.pixelHeight = info.pixelSizeUm;
    // A mono camera reports -1 in place of a Bayer pattern.
    params.colorMatrix = info.isColor != 0 ? info.bayerPattern : -1;
    params.guiderPort = info.st4Port != 0;
    params.cooler = info.isCooled != 0;
    params.shutter = info.mechanicalShutter != 0;
    // params is reported on the caller's thread before open returns true.
    handle.withDelegate([&](ZLKCameraHelperDelegate& delegate) { delegate.params(params); });
    return true;
}

bool ZLKCameraHelper::startExposure(ZLKCameraHandle& handle, double seconds, bool dark, int x,
                                    int y, int width, int height, int bin, int mode) {
    if (!prepareExposure(handle, "startExposure", seconds, x, y, width, height, bin, mode)) {
        return false;
    }
    const int code = noted(handle, ZLKStartExposure(handle.info.cameraId, dark ? 1 : 0));
    if (code != 0) {
        logFormat("ZLKCameraHelper.startExposure: ZLKStartExposure() -> %d", code);
        return false;
    }
    return true;
}

bool ZLKCameraHelper::abortExposure(ZLKCameraHandle& handle) {
    const int code = noted(handle, ZLKStopExposure(handle.info.cameraId));
    if (code != 0) {
        logFormat("ZLKCameraHelper.abortExposure: ZLKStopExposure() -> %d", code);
        return false;
    }
    return true;
}

bool ZLKCameraHelper::readPixels(ZLKCameraHandle& handle, int mode, std::stop_token stop) {
    const int id = handle.info.cameraId;
    Clock& clock = *currentClock();
    const Clock::TimePoint deadline =
        dueTime(clock.now(), secondsToDuration(handle.exposureSeconds) +
                                 std::chrono::milliseconds(kReadMarginMs));
    for (;;) {
        int status = kExpIdle;
        const int code = noted(handle, ZLKGetExpStatus(id, &status));
        if (code != 0 || status == kExpFailed) {
            logFormat("ZLKCameraHelper.readPixels: ZLKGetExpStatus() -> %d", code);
            return false;
        }
        if (status == kExpSuccess) {
            break;
        }
        // Idle or any status other than working or success means no frame will come, so the poll
        // gives up instead of waiting for the deadline.
        if (status != kExpWorking) {
            // Nothing runs: the exposure was stopped or its frame taken already.
            logFormat("ZLKCameraHelper.readPixels: no exposure running (status %d)", status);
            return false;
        }
        if (clock.now() >= deadline) {
            logFormat("ZLKCameraHelper.readPixels: no frame %.1f s after the exposure",
                      kReadMarginMs / 1000.0);
            // The exposure is stopped so that it is not left running after the read gives up.
            ZLKStopExposure(id);
            return false;
        }
        // sleepFor returning false ends the read at once without a frame, as when the stop token
        // fires.
        if (!clock.sleepFor(std::chrono::milliseconds(kStatusPollMs), stop)) {
            return false;
        }
    }

    // The frame is sized from the region that prepareExposure stored. An unfit frame returns true
    // because it has already been reported as unreadable; false means nothing was delivered.
    ZLKFrame frame(handle.width, handle.height, mode, handle.frameBytes);
    if (!frame.fits()) {
        deliverUnfit(handle, frame, "readPixels");
        return true;
    }
    const int code = noted(handle, ZLKGetDataAfterExp(id, frame.bytes(), frame.size()));
    if (code != 0) {
        logFormat("ZLKCameraHelper.readPixels: ZLKGetDataAfterExp(%ld) -> %d", frame.size(), code);
        return false;
    }
    deliver(handle, frame);
    return true;
}

bool ZLKCameraHelper::captureSingleFrame(ZLKCameraHandle& handle, double seconds, int x, int y,
                                         int width, int height, int bin, int mode) {
    if (!prepareExposure(handle, "captureSingleFrame", seconds, x, y, width, height, bin, mode)) {
        return false;
    }
    const int id = handle.info.cameraId;
    ZLKFrame frame(handle.width, handle.height, mode, handle.frameBytes);
    // The fit is checked before the capture starts, so an unfit frame never starts video.
    if (!frame.fits()) {
        deliverUnfit(handle, frame, "captureSingleFrame");
        return true;
    }
    int code = noted(handle, ZLKStartVideoCapture(id));
    if (code != 0) {
        logFormat("ZLKCameraHelper.captureSingleFrame: ZLKStartVideoCapture() -> %d", code);
        return false;
    }
    // The first frame comes one exposure after the start.
    const double waitMs = std::min(kVideoWaitMs + std::max(handle.exposureSeconds, 0.0) * 1000.0,
                                   static_cast<double>(std::numeric_limits<int>::max()));
    code =
        noted(handle, ZLKGetVideoData(id, frame.bytes(), frame.size(), static_cast<int>(waitMs)));
    // A capture left running would refuse every later exposure.
    ZLKStopVideoCapture(id);
    if (code != 0) {
        logFormat("ZLKCameraHelper.captureSingleFrame: ZLKGetVideoData() -> %d", code);
        return false;
    }
    deliver(handle, frame);
    return true;
}

void ZLKCameraHelper::close(ZLKCameraHandle& handle) {
    // The delegate is cleared before the close, so nothing is reported to the camera afterwards.
    handle.setDelegate(nullptr);
    ZLKCloseCamera(handle.info.cameraId);
}

long ZLKCameraHelper::get(ZLKCameraHandle& handle, int control) {
    long value = 0;
    int isAuto = 0;
    const int code =
        noted(handle, ZLKGetControlValue(handle.info.cameraId, control, &value, &isAuto));
    // A failed read returns 0, the same as a control whose value is 0.
    if (code != 0) {
        logFormat("set: ZLKGetControlValue(%d) -> %d", control, code);
        return 0;
    }
    return value;
}

bool ZLKCameraHelper::set(ZLKCameraHandle& handle, int control, long value) {
    // The value is always set with the auto flag off.
    const int code = noted(handle, ZLKSetControlValue(handle.info.cameraId, control, value, 0));
    if (code != 0) {
        logFormat("set: ZLKSetControlValue(%d, %ld) -> %d", control, value, code);
        return false;
    }
    return true;
}
