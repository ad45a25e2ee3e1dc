#pragma once

#include <cstdint>
#include <span>

#include "usb/UsbTypes.h"
#include "zlk/CameraBase.h"
#include "zlk/Usb3Capture.h"

// How the 4656 x 3520 sensor's cameras capture: 2 MiB asynchronous pieces for
// video and snaps alike, a snap given up once exposure x failed reads reaches a
// second, and a long exposure's empty snap read counted as a dropped frame.
//
// The sensor sleeps whenever it does not stream, so a run does not stop the
// stream before it sizes the frame. The stream starts with the controller's start
// command and then the sensor (StartSensorStream: power-up, exposure, gain,
// offset and window start again, FPGA stream on), and stops the other way round
// (StopSensorStream, then the controller's stop command); a stall reset does both
// with 10 ms between them, and the run's end stops it and clears the endpoint.
namespace doz1600 {

void startStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
void stopStream(CCameraBase& camera, const Usb3CaptureTraits& traits);

// One frame of a long exposure, timed by the host: sensor register 96 readies
// it, FPGA register 11 opens it, the sensor is held while it lasts and woken
// before the frame is read. The wait is one pause of the exposure less 20 ms
// below 2 s, else (exposure ms + 100) / 200 steps of 200 ms that end early when
// the capture stops or the exposure changes. The read waits 2 s, or the frame
// time where that is longer, and a second more. Gain, window start and offset
// are applied again afterwards, under one hold of the control lock.
UsbTransfer longExposure(CCameraBase& camera, const Usb3CaptureTraits& traits,
                         std::span<uint8_t> frame, int64_t* timeoutMs);

inline constexpr Usb3CaptureHooks kHooks = [] {
    Usb3CaptureHooks hooks = kUsb3DefaultHooks;
    hooks.startStream = startStream;
    hooks.stopStream = stopStream;
    hooks.longExposure = longExposure;
    return hooks;
}();

inline constexpr Usb3CaptureTraits kColourCaptureTraits{
    .pieceBytes = Usb3CaptureTraits::kTwoMiB,
    .snapRead = Usb3SnapRead::async,
    .snapBudgetUs = 1000000,
    .longSnapEmptyReadIsDrop = true,
    .stopsStreamBeforeSizing = false,
};

// Mono cameras step no white balance.
inline constexpr Usb3CaptureTraits kMonoCaptureTraits = [] {
    Usb3CaptureTraits traits = kColourCaptureTraits;
    traits.autoWhiteBalance = false;
    return traits;
}();

inline constexpr Usb3CaptureRow kColourCapture{kColourCaptureTraits, kHooks};
inline constexpr Usb3CaptureRow kMonoCapture{kMonoCaptureTraits, kHooks};

}  // namespace doz1600
