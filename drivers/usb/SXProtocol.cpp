/*
 * Drives Starlight Xpress cameras over the shared USB layer: commands go out on the command pipe,
 * and replies and pixels come back on the data pipe. sxOpen installs the SXCameraState and reads
 * the parameters, resetting the camera between failed tries; the interlace and shutter flags kept
 * in that state steer exposure starts and reads. A frame is begun by sxStartExposure and delivered
 * by sxReadPixels, which measures the delay between the two fields of an unbinned interlaced read
 * so that the next start can space its two clears by it. Calls take the command lock and fail
 * without traffic when it is not granted. sxReadParams and sxReadPixels release the lock before
 * handing their results to the camera target.
 */
#include "drivers/usb/SXProtocol.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include "drivers/usb/SXBlocks.h"
#include "drivers/usb/USBDeviceTables.h"
#include "drivers/usb/USBGuidePulse.h"
#include "drivers/usb/USBOpenClose.h"
#include "drivers/usb/USBPipes.h"
#include "image/FITSImage.h"
#include "support/Clock.h"
#include "support/Log.h"

namespace {

using Microseconds = std::chrono::microseconds;

// Linux limits the memory of the transfers in flight (16 MiB by default), so a
// frame comes in pieces well below that.
constexpr size_t kReadPieceBytes = size_t{4} << 20;
// Resets tried after the first failed parameter read, so sxOpen makes up to four reads in all.
constexpr int kResetAttempts = 3;
// Pause after a reset before the next command reaches the camera.
constexpr auto kResetPause = std::chrono::milliseconds(1);
// Upper bound of the measured field delay, so one slow first-field read cannot make a later start
// sleep longer than 1 s between its clears.
constexpr int32_t kLongestFieldDelayUs = 1'000'000;

// A write that is cut short counts as failed, as does a bad status.
bool send(USBDeviceContext& context, std::span<const uint8_t> bytes) {
    const UsbTransfer written = usbWritePipe(context, kSXCommandPipe, bytes, kSXTimeoutMs);
    return written.ok() && written.length == bytes.size();
}

bool sendCommand(USBDeviceContext& context, uint8_t requestType, SXRequest request, uint16_t value,
                 uint16_t length) {
    return send(context, sxCommandBlock(requestType, request, value, length));
}

// Sends a command that the camera answers with a reply of `reply.size()` bytes;
// true when it came whole.
bool ask(USBDeviceContext& context, SXRequest request, std::span<uint8_t> reply, const char* what) {
    // The camera-to-host request type, with the reply size in the length field, makes the camera
    // answer on the data pipe. A short reply is logged with its status and fails.
    if (!sendCommand(context, kSXCameraToHost, request, 0, static_cast<uint16_t>(reply.size()))) {
        logFormat("SX camera: cannot ask for the %s", what);
        return false;
    }
    const UsbTransfer read = usbReadPipe(context, kSXDataPipe, reply, kSXTimeoutMs);
    if (!read.ok() || read.length != reply.size()) {
        logFormat("SX camera: %s reply of %zu bytes (%s), %zu expected", what, read.length,
                  usbStatusText(read.status).data(), reply.size());
        return false;
    }
    return true;
}

// A command answered by two bytes whose content does not matter.
bool sendAcknowledged(USBDeviceContext& context, SXRequest request, uint16_t value) {
    // The camera answers these commands with two bytes. Only the status of that read decides the
    // result; its length and content are not checked.
    if (!sendCommand(context, kSXHostToCamera, request, value, 0)) {
        return false;
    }
    uint8_t reply[2];
    return usbReadPipe(context, kSXDataPipe, reply, kSXTimeoutMs).ok();
}

// Zero and negative durations return at once without calling the clock.
void sleep(Microseconds duration) {
    if (duration > Microseconds::zero()) {
        currentClock()->sleepFor(duration);
    }
}

// The exposure the camera times before a delayed read, in whole milliseconds.
uint32_t delayMilliseconds(double seconds) {
    // The negated test also sends NaN to 0, which means an immediate read (request 3). 1.2345 s
    // rounds to 1235 ms, 0.0004 s to 0, and anything beyond the range of uint32_t is held at its
    // maximum.
    if (!(seconds > 0)) {
        return 0;
    }
    const double milliseconds = std::round(seconds * 1000);
    constexpr auto longest = static_cast<double>(std::numeric_limits<uint32_t>::max());
    return static_cast<uint32_t>(std::min(milliseconds, longest));
}

}  // namespace

std::unique_ptr<USBDiscovery> sxStartDiscovery(USBDriverTarget& driver) {
    return usbStartDiscovery(driver, sxDeviceTable);
}

// The target and the family state are installed under the mutex before the first sxReadParams,
// which fails without them. A camera that never gives usable parameters is closed again, so a
// false return leaves no open device behind.
bool sxOpen(USBDeviceContext& context, USBCameraTarget& camera) {
    if (!usbOpenDevice(context)) {
        return false;
    }
    {
        std::lock_guard lock(context.mutex());
        context.setTarget(&camera);
        context.setFamilyState(std::make_unique<SXCameraState>());
    }
    bool read = sxReadParams(context);
    for (int attempt = 0; !read && attempt < kResetAttempts; ++attempt) {
        sxReset(context);
        read = sxReadParams(context);
    }
    if (!read) {
        logMessage("SX camera: no usable parameters, the camera stays closed");
        usbCloseDevice(context);
    }
    return read;
}

// The state flags change only once both replies have arrived and decoded. camera->params is called
// after the lock scope ends, so the target never runs with the command lock held.
bool sxReadParams(USBDeviceContext& context) {
    USBCameraParams params;
    USBCameraTarget* camera = nullptr;
    {
        USBCommandLock lock(context);
        auto* state = context.familyState<SXCameraState>();
        camera = context.target();
        if (!lock || !state || !camera) {
            return false;
        }
        uint8_t modelReply[kSXModelReplySize];
        if (!ask(context, SXRequest::getModel, modelReply, "model")) {
            return false;
        }
        // The two-byte model reply is little-endian, like the command fields.
        const auto model = static_cast<uint16_t>(modelReply[0] | (modelReply[1] << 8));
        std::array<uint8_t, kSXParamsReplySize> reply;
        if (!ask(context, SXRequest::getParams, reply, "parameter")) {
            return false;
        }
        auto decoded = sxDecodeParams(model, reply);
        if (const auto* problem = std::get_if<std::string>(&decoded)) {
            logFormat("SX camera: unusable parameters, %s", problem->c_str());
            return false;
        }
        params = std::get<USBCameraParams>(std::move(decoded));
        state->interlaced = sxIsInterlaced(model);
        state->cooler = params.capabilities->cooler;
        state->shutter = params.capabilities->shutter;
    }
    camera->params(params);
    return true;
}

// The result reflects only whether the reset was written. The pause follows either way.
bool sxReset(USBDeviceContext& context) {
    USBCommandLock lock(context);
    if (!lock) {
        return false;
    }
    const bool sent = sendCommand(context, kSXHostToCamera, SXRequest::reset, 0, 0);
    sleep(kResetPause);
    return sent;
}

// The shutter opens only for a light frame on a camera that has one. An unbinned interlaced sensor
// gets two clears, spaced by the field delay measured on the last unbinned interlaced read; the
// first clear's result is ignored, so only the second decides the return value.
bool sxStartExposure(USBDeviceContext& context, bool dark, int verticalBinning) {
    USBCommandLock lock(context);
    const auto* state = context.familyState<SXCameraState>();
    if (!lock || !state) {
        return false;
    }
    if (!dark && state->shutter && !sendAcknowledged(context, SXRequest::shutter, kSXShutterOpen)) {
        return false;
    }
    if (verticalBinning == 1 && state->interlaced) {
        sendCommand(context, kSXHostToCamera, SXRequest::clearPixels, kSXClearFirstStep, 0);
        sleep(Microseconds(state->fieldDelayUs));
        return sendCommand(context, kSXHostToCamera, SXRequest::clearPixels, kSXClearSecondStep, 0);
    }
    return sendCommand(context, kSXHostToCamera, SXRequest::clearPixels, kSXBothFields, 0);
}

// Closing the shutter is all an abort does. A camera without a shutter succeeds with no traffic.
bool sxAbortExposure(USBDeviceContext& context) {
    USBCommandLock lock(context);
    const auto* state = context.familyState<SXCameraState>();
    if (!lock || !state) {
        return false;
    }
    return !state->shutter || sendAcknowledged(context, SXRequest::shutter, kSXShutterClose);
}

// Sends the pre-read clear only to cameras with a shutter; the others succeed without traffic.
bool sxClearPixels(USBDeviceContext& context) {
    USBCommandLock lock(context);
    const auto* state = context.familyState<SXCameraState>();
    if (!lock || !state) {
        return false;
    }
    return !state->shutter || sendAcknowledged(context, SXRequest::clearPixels, kSXPreReadClear);
}

// The camera target sees the full duration as remaining before anything is sent, and 0 once the
// read command of the first or only field has been taken.
USBReadResult sxReadPixels(USBDeviceContext& context, int x, int y, int width, int height,
                           int horizontalBinning, double duration, int verticalBinning) {
    USBCommandLock lock(context);
    auto* state = context.familyState<SXCameraState>();
    USBCameraTarget* camera = context.target();
    if (!lock) {
        return USBReadResult::failed("the camera is gone");
    }
    if (!state || !camera) {
        return USBReadResult::failed("the camera is not open");
    }
    const std::optional<SXReadout> readout =
        sxReadout(x, y, width, height, horizontalBinning, verticalBinning, state->interlaced);
    if (!readout) {
        return USBReadResult::failed("the camera cannot read that frame");
    }
    const uint32_t delayMs = delayMilliseconds(duration);
    camera->remaining(duration);
    if (state->shutter && !sendAcknowledged(context, SXRequest::shutter, kSXShutterClose)) {
        return USBReadResult::failed("the shutter did not close");
    }
    const auto notSent = [] { return USBReadResult::failed("the read command was not taken"); };
    SXReadFrame frame{static_cast<uint16_t>(x),
                      static_cast<uint16_t>(y),
                      static_cast<uint16_t>(readout->binnedWidth * horizontalBinning),
                      static_cast<uint16_t>(readout->frameHeight),
                      static_cast<uint8_t>(horizontalBinning),
                      static_cast<uint8_t>(verticalBinning)};
    // Every pixel of the plane is written below before the image is built: the
    // bulk reads fill it whole or fail, and the weave writes every row.
    const std::shared_ptr<PlaneRecycler> planes = state->planes;
    FITSImage::Plane pixels;
    // A progressive sensor takes one read command for both fields and one bulk read straight into
    // the plane.
    if (!state->interlaced) {
        if (!send(context, SXReadCommand(kSXBothFields, frame, delayMs).bytes())) {
            return notSent();
        }
        camera->remaining(0);
        pixels = planes->take(readout->pixelCount());
        if (USBReadResult read = sxReadBulk(context, pixels); !read) {
            return read;
        }
    } else if (verticalBinning >= 2) {
        // The camera bins the two fields' rows together.
        frame.y = static_cast<uint16_t>(y / verticalBinning);
        // The camera adds one row of each field into every binned row, so its own vertical binning
        // is halved. With y 10, binning 4 and frameHeight 100, the command asks for start row 2,
        // 50 rows, binning 2.
        frame.height = static_cast<uint16_t>(readout->frameHeight / 2);
        frame.verticalBinning = static_cast<uint8_t>(verticalBinning / 2);
        if (!send(context, SXReadCommand(kSXBothFields, frame, delayMs).bytes())) {
            return notSent();
        }
        pixels = planes->take(readout->pixelCount());
        if (USBReadResult read = sxReadBulk(context, pixels); !read) {
            return read;
        }
    } else {
        // Each field holds every other row; the frame interleaves them.
        frame.y = static_cast<uint16_t>(y / 2);
        frame.height = static_cast<uint16_t>(readout->frameHeight / 2);
        frame.verticalBinning = 1;
        // The field buffers live in the state and only grow, so repeated reads of the same size
        // allocate nothing.
        const size_t fieldPixels = readout->pixelCount() / 2;
        if (state->fields.size() < 2 * fieldPixels) {
            state->fields.resize(2 * fieldPixels);
        }
        const std::span<uint16_t> first(state->fields.data(), fieldPixels);
        const std::span<uint16_t> second(state->fields.data() + fieldPixels, fieldPixels);
        const std::shared_ptr<Clock> clock = currentClock();
        const Clock::TimePoint start = clock->now();
        if (!send(context, SXReadCommand(kSXFirstField, frame, delayMs).bytes())) {
            return notSent();
        }
        camera->remaining(0);
        USBReadResult read = sxReadBulk(context, first);
        const auto took = std::chrono::duration_cast<Microseconds>(clock->now() - start).count();
        // The delay is measured even when the first read failed. It is the time the first field
        // took beyond the camera-timed exposure: a 2000 ms delay with 2,150,000 µs elapsed stores
        // 150,000 µs.
        state->fieldDelayUs = static_cast<int32_t>(
            std::clamp<int64_t>(took - int64_t{1000} * delayMs, 0, kLongestFieldDelayUs));
        if (!read) {
            return read;
        }
        // The second field needs no delay, because the exposure has already been timed for the
        // first.
        if (!send(context, SXReadCommand(kSXSecondField, frame).bytes())) {
            return notSent();
        }
        if (read = sxReadBulk(context, second); !read) {
            return read;
        }
        pixels = planes->take(readout->pixelCount());
        // Each field holds half the frame rows: a frameHeight of 600 weaves two fields of 300
        // rows.
        sxWeaveFields(first, second, readout->binnedWidth, readout->frameHeight / 2, pixels);
    }
    // The lock is released before the image is built and delivered, so the target's handler runs
    // without it. The image keeps the recycler so that its plane can go back to it.
    lock.unlock();
    auto image = FITSImage::withPixels(readout->binnedWidth, readout->binnedHeight,
                                       std::move(pixels), planes);
    if (!image) {
        return USBReadResult::failed("the frame could not be built");
    }
    camera->image(std::move(image));
    return {};
}

// Reads the bytes straight into the pixel storage, in pieces of kReadPieceBytes. A time-out also
// clears the data pipe's stall here. The camera sends little-endian pixels, so only big-endian
// hosts swap them.
USBReadResult sxReadBulk(USBDeviceContext& context, std::span<uint16_t> pixels) {
    const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(pixels.data()), pixels.size_bytes());
    const UsbTransfer read =
        usbReadPipeFully(context, kSXDataPipe, bytes, kReadPieceBytes, kSXTimeoutMs);
    if (!read.ok()) {
        // The pipe layer has cleared a stall already.
        if (read.status == UsbStatus::timeout) {
            usbClearPipeStall(context, kSXDataPipe);
        }
        return usbPixelsNotRead(read, bytes.size());
    }
    if constexpr (std::endian::native == std::endian::big) {
        for (uint16_t& pixel : pixels) {
            pixel = static_cast<uint16_t>((pixel >> 8) | (pixel << 8));
        }
    }
    return {};
}

// RA 0.3 s with Dec -0.1 s sets both relays together. After 0.1 s only the RA relay stays on, and
// after another 0.2 s all are released. The lock is held throughout, sleeps included.
void sxGuide(USBDeviceContext& context, double ra, double dec) {
    const uint16_t raRelay = usbPulseRelay(ra, kSXRelayWest, kSXRelayEast);
    const uint16_t decRelay = usbPulseRelay(dec, kSXRelayNorth, kSXRelaySouth);
    if ((raRelay | decRelay) == 0) {
        return;
    }
    const Microseconds raLength = raRelay ? usbPulseLength(ra) : Microseconds::zero();
    const Microseconds decLength = decRelay ? usbPulseLength(dec) : Microseconds::zero();
    USBCommandLock lock(context);
    if (!lock || !sxSetGuideRelays(context, raRelay | decRelay)) {
        return;
    }
    // Both axes start together; the shorter one is released first. A device found
    // gone on the way ends the pulse there.
    const Microseconds shorter = std::min(raLength, decLength);
    const Microseconds longer = std::max(raLength, decLength);
    if (shorter > Microseconds::zero() && shorter < longer) {
        sleep(shorter);
        // When this intermediate write fails but the device is still present, the pulse goes on
        // and the final release is still sent.
        if (!sxSetGuideRelays(context, raLength > decLength ? raRelay : decRelay) &&
            context.gone()) {
            return;
        }
        sleep(longer - shorter);
    } else {
        sleep(longer);
    }
    sxSetGuideRelays(context, 0);
}

// Takes no lock: the callers hold the command lock while they drive the relays.
bool sxSetGuideRelays(USBDeviceContext& context, uint16_t relays) {
    return sendCommand(context, kSXHostToCamera, SXRequest::setRelays, relays, 0);
}

void sxClose(USBDeviceContext& context) {
    usbCloseDevice(context);
}
