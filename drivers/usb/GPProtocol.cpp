/*
 * Drives the GP cameras over USB: every register is set by one vendor control write, and a readout
 * is a fixed chain of such writes followed by one bulk read of the frame. gpOpen puts a fresh
 * GPCameraState and the camera target on the context, then writes INITIALIZE and the manual
 * register set. gpReadPixels later finds both under the context mutex. Frames are read into planes
 * taken from the state's PlaneRecycler, widened from 8 to 16 bits in place, and handed back to
 * that recycler through the image. Any failed step delivers a null image and returns the reason.
 */
#include "drivers/usb/GPProtocol.h"

#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <utility>

#include "drivers/usb/USBByteOrder.h"
#include "drivers/usb/USBDeviceTables.h"
#include "drivers/usb/USBOpenClose.h"
#include "drivers/usb/USBPipes.h"
#include "image/FITSImage.h"
#include "support/Clock.h"
#include "support/Log.h"

namespace {

// Applies to every control write and to the bulk read of the frame.
constexpr unsigned kTimeoutMs = 2000;
constexpr int kDataPipe = 1;

constexpr uint32_t kOn = 0x80000000;
constexpr uint32_t kManual = 0xC2000000;
constexpr uint32_t kAutoExposureOff = 0xC0000000;
constexpr uint32_t kFormatFull = 0x40000000;
constexpr uint32_t kModeFull = 0x40000000;
constexpr uint32_t kFormatBinned = 0x00000000;
constexpr uint32_t kModeBinned = 0xA0000000;

constexpr double kThresholds[] = {0.066657, 0.133282, 0.266282, 0.532782};
constexpr float kFirstGain = 15.0F;

// The registers the open writes after INITIALIZE, in order.
constexpr std::pair<GPRegister, uint32_t> kOpenRegisters[] = {
    {GPRegister::shutter, kManual},
    {GPRegister::frameRate, kManual},
    {GPRegister::autoExposure, kAutoExposureOff},
    {GPRegister::brightness, kManual},
    {GPRegister::brightnessValue, 0x40000000},  // 2.0
    {GPRegister::gamma, kManual},
    {GPRegister::gammaValue, 0x3F800000},  // 1.0
    {GPRegister::gain, kManual},
    {GPRegister::gainValue, 0x3F800000},  // 1.0
};

}  // namespace

GPExposure gpExposure(double duration) {
    float gain = kFirstGain;
    for (const double threshold : kThresholds) {
        if (threshold > duration) {
            return {gain, static_cast<float>(duration)};
        }
        gain /= 2;
    }
    // Past the last threshold the last step's gain holds.
    return {gain * 2, static_cast<float>(duration)};
}

uint32_t gpFloatBits(float value) {
    // Bit-for-bit reinterpretation with no numeric conversion: 1.0F gives 0x3F800000, the value
    // the open writes to gammaValue.
    return std::bit_cast<uint32_t>(value);
}

GPFrameSize gpFrameSize(int horizontalBinning, int verticalBinning) {
    // Only exact 2 x 2 halves the frame; any other pair, 3 x 3 or 2 x 1 included, reads the full
    // sensor.
    if (horizontalBinning == 2 && verticalBinning == 2) {
        return {kGPSensorWidth / 2, kGPSensorHeight / 2};
    }
    return {kGPSensorWidth, kGPSensorHeight};
}

void gpWidenInPlace(std::span<uint16_t> pixels) {
    // Pixel i takes bytes 2i and 2i + 1, at or past byte i: working from the end,
    // each write lands on bytes already read. A block's bytes are copied aside
    // before its pixels are written, so that the copy and the widening vectorise.
    constexpr size_t kBlock = 32;
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
    // Pixels above the last multiple of kBlock are widened one at a time, so the block loop always
    // starts on a block boundary. For 100 pixels, pixels 99 to 96 go singly, then the blocks are
    // 64–95, 32–63 and 0–31.
    size_t end = pixels.size();
    for (; end % kBlock != 0; --end) {
        pixels[end - 1] = static_cast<uint16_t>(bytes[end - 1] << 8);
    }
    for (; end > 0; end -= kBlock) {
        const size_t base = end - kBlock;
        std::array<uint8_t, kBlock> block;
        // In the block at base 0, pixels 0–31 are written to bytes 0–63, covering the same bytes
        // 0–31 they are read from, so the copy is needed for that block to come out right.
        std::memcpy(block.data(), bytes + base, kBlock);
        for (size_t i = 0; i < kBlock; ++i) {
            pixels[base + i] = static_cast<uint16_t>(block[i] << 8);
        }
    }
}

std::unique_ptr<USBDiscovery> gpStartDiscovery(USBDriverTarget& driver) {
    return usbStartDiscovery(driver, gpDeviceTable);
}

bool gpWriteRegister(USBDeviceContext& context, GPRegister reg, uint32_t value) {
    if (!context.openInterface()) {
        logMessage("NULL interface");
        return false;
    }
    // The value is serialised with usbPut32 into 4 bytes, which go as the data stage of the
    // request.
    std::array<uint8_t, 4> data{};
    usbPut32(data.data(), value);
    const UsbControlSetup setup{kGPWriteRequestType, kGPWriteRequest, static_cast<uint16_t>(reg),
                                kGPRegisterIndex};
    const UsbTransfer sent = usbControlWrite(context, setup, data, kTimeoutMs);
    // A short write counts as a failure even when the status is ok: all 4 bytes must be taken.
    if (!sent.ok() || sent.length != data.size()) {
        logFormat("Failed to send control request (%s)", usbStatusText(sent.status).data());
        return false;
    }
    return true;
}

bool gpOpen(USBDeviceContext& context, USBCameraTarget& camera) {
    if (!usbOpenDevice(context)) {
        return false;
    }
    {
        // Failed writes are logged; the camera is used all the same. The state
        // and the target are set under the mutex, like every other use of them.
        USBCommandLock lock(context);
        // A new state each open, so planes from an earlier session go to a different recycler.
        context.setFamilyState(std::make_unique<GPCameraState>());
        context.setTarget(&camera);
        gpWriteRegister(context, GPRegister::initialize, kOn);
        // The one-millisecond pause separates INITIALIZE from the register writes that follow it.
        currentClock()->sleepFor(std::chrono::milliseconds(1));
        for (const auto& [reg, value] : kOpenRegisters) {
            gpWriteRegister(context, reg, value);
        }
    }
    // Sent outside the lock and regardless of how the register writes went.
    USBCameraParams params;
    params.model = 1;
    params.width = kGPSensorWidth;
    params.height = kGPSensorHeight;
    params.bitsPerPixel = 8;
    params.pixelWidth = 3.75;
    params.pixelHeight = 3.75;
    params.colorMatrix = 0;
    camera.params(params);
    return true;
}

USBReadResult gpReadPixels(USBDeviceContext& context, int horizontalBinning, int verticalBinning,
                           double duration) {
    USBCommandLock lock(context);
    USBCameraTarget* const camera = context.target();
    // Every failure path goes through this, so the camera always receives exactly one delivery,
    // null on failure.
    const auto failed = [&](USBReadResult result) {
        usbDeliverImage(lock, camera, nullptr);
        return result;
    };
    if (!lock) {
        return failed(USBReadResult::failed("the camera is gone"));
    }
    const GPExposure exposure = gpExposure(duration);
    const GPFrameSize size = gpFrameSize(horizontalBinning, verticalBinning);
    // The mode follows the size that gpFrameSize chose, not the binning arguments directly.
    const bool binned = size.width != kGPSensorWidth;
    // The && chain stops at the first failed write, so ONESHOT, which is written last, is only
    // sent once gain, exposure time, format and mode have all been taken.
    const bool programmed =
        gpWriteRegister(context, GPRegister::absoluteGain, gpFloatBits(exposure.gain)) &&
        gpWriteRegister(context, GPRegister::absoluteExposure, gpFloatBits(exposure.seconds)) &&
        gpWriteRegister(context, GPRegister::videoFormat, binned ? kFormatBinned : kFormatFull) &&
        gpWriteRegister(context, GPRegister::videoMode, binned ? kModeBinned : kModeFull) &&
        gpWriteRegister(context, GPRegister::oneShot, kOn);
    if (!programmed) {
        return failed(USBReadResult::failed("the camera did not take the exposure settings"));
    }
    if (camera) {
        camera->remaining(0);
    }
    const auto* state = context.familyState<GPCameraState>();
    // A readout on a context without a GP state still works, but with a recycler that lives only
    // as long as this frame's image.
    const std::shared_ptr<PlaneRecycler> planes =
        state ? state->planes : std::make_shared<PlaneRecycler>();
    // At full size this is 1280 × 960 = 1228800 pixels, so the read must return exactly 1228800
    // bytes. The plane holds twice that many bytes as 16-bit pixels.
    const size_t count = static_cast<size_t>(size.width) * size.height;
    PlaneRecycler::Plane pixels = planes->take(count);
    // The bytes arrive in the front half of the plane and are widened where they lie.
    const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(pixels.data()), count);
    const UsbTransfer read = usbReadPipe(context, kDataPipe, bytes, kTimeoutMs);
    if (!read.ok() || read.length != count) {
        // The log names the most specific cause: a closed interface, then a failed status, then a
        // short read.
        if (!context.openInterface()) {
            logMessage("NULL interface");
        } else if (!read.ok()) {
            logFormat("Failed bulk read request (%s)", usbStatusText(read.status).data());
        } else {
            logFormat("Failed to read pipe (only %zu bytes)", read.length);
        }
        // The unused plane goes back to the recycler before the failure is delivered.
        planes->give(std::move(pixels));
        return failed(usbPixelsNotRead(read, count));
    }
    gpWidenInPlace(pixels);
    // The recycler is passed along with the pixels so the plane can be returned to it when the
    // image is released.
    auto image = FITSImage::withPixels(size.width, size.height, std::move(pixels), planes);
    if (!image) {
        return failed(USBReadResult::failed("the frame could not be built"));
    }
    usbDeliverImage(lock, camera, std::move(image));
    return {};
}

void gpClose(USBDeviceContext& context) {
    usbCloseDevice(context);
}
