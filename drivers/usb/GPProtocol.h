#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "drivers/usb/USBDeviceContext.h"
#include "drivers/usb/USBDiscovery.h"
#include "drivers/usb/USBReadResult.h"
#include "drivers/usb/USBTargets.h"
#include "image/PlaneRecycler.h"

// The protocol of the Atik GP cameras (colour and mono): 1280 x 960 sensors of 8
// bits per pixel whose registers are written with vendor control requests. A
// register write is request type 0x40, request 0x7F, the register address' low 16
// bits as value and its high 16 bits as index (always 0xF0F0 here), and the 32-bit
// value as 4 little-endian data bytes. The frame arrives as one byte per pixel,
// rows in order, from pipe 1.
//
// Order of use: open once; every readout is one complete exposure (the gain and
// exposure time, the format, then a one-shot capture and the frame); close. There
// is no separate start, abort or guide port. A readout holds the context mutex for
// its whole length; a device that has been unplugged or closed fails every call.

// Register offsets from the base address 0xFFFFF0F00000.
enum class GPRegister : uint16_t {
    initialize = 0x000,
    brightness = 0x800,
    autoExposure = 0x804,
    gamma = 0x818,
    shutter = 0x81C,
    gain = 0x820,
    frameRate = 0x83C,
    videoMode = 0x604,
    videoFormat = 0x608,
    oneShot = 0x61C,
    // The absolute values of brightness, gamma and gain as the open sets them, and
    // the absolute gain and exposure time of each readout, as floats.
    brightnessValue = 0x938,
    gammaValue = 0x948,
    gainValue = 0x928,
    absoluteGain = 0x968,
    absoluteExposure = 0x918,
};

// The high half of every register address, sent as the request's index.
constexpr uint16_t kGPRegisterIndex = 0xF0F0;
constexpr uint8_t kGPWriteRequestType = 0x40;
constexpr uint8_t kGPWriteRequest = 0x7F;

constexpr int kGPSensorWidth = 1280;
constexpr int kGPSensorHeight = 960;

// Exposures of this many seconds or more are refused by the camera object.
constexpr double kGPLongestExposure = 0.55;

// The gain and exposure-time values for an exposure of `duration` seconds: the
// gain of the first step whose threshold (0.066657, 0.133282, 0.266282, 0.532782)
// lies above the duration, 15 halving at each step; durations past the last
// threshold take the last step's gain, 1.875.
struct GPExposure {
    float gain = 0;
    float seconds = 0;
};
GPExposure gpExposure(double duration);

// The 32-bit register value of a single-precision float: its bits.
uint32_t gpFloatBits(float value);

// The frame size a readout at this binning gets: 640 x 480 at 2 x 2, otherwise the
// whole 1280 x 960.
struct GPFrameSize {
    int width = 0;
    int height = 0;
};
GPFrameSize gpFrameSize(int horizontalBinning, int verticalBinning);

// Widens `count` 8-bit pixels, held in the first `count` bytes of `pixels`, to
// 16 bits (each byte shifted left by 8), in place, from the last to the first.
void gpWidenInPlace(std::span<uint16_t> pixels);

// What the protocol keeps of an open camera: the planes of its frames, back from
// the images no one holds any more.
class GPCameraState final : public USBFamilyState {
  public:
    std::shared_ptr<PlaneRecycler> planes = std::make_shared<PlaneRecycler>();
};

std::unique_ptr<USBDiscovery> gpStartDiscovery(USBDriverTarget& driver);

// Opens the device, stores the camera as its target and initialises the
// registers; the parameters (model 1, 1280 x 960, 8 bits, 3.75 x 3.75 micrometres,
// no colour matrix) go to the camera on this thread before it returns. Fails only
// when the device cannot be opened.
bool gpOpen(USBDeviceContext& context, USBCameraTarget& camera);

// One register write, without the context mutex; logs a failure.
bool gpWriteRegister(USBDeviceContext& context, GPRegister reg, uint32_t value);

// Exposes for `duration` seconds and reads the whole sensor at this binning (2 x 2
// or else 1 x 1): reports remaining 0 once the capture is triggered and delivers
// the frame through image once the context mutex is released. A register write
// or a receive that fails, or a frame that does not arrive whole, delivers null
// and gives the reason.
USBReadResult gpReadPixels(USBDeviceContext& context, int horizontalBinning, int verticalBinning,
                           double duration);

void gpClose(USBDeviceContext& context);
