#pragma once

#include "zlk/CameraBase.h"
#include "zlk/Usb3Capture.h"

// How the 4656 x 3520 sensor's cameras capture: 2 MiB asynchronous pieces for
// video and snaps alike, a snap given up once exposure x failed reads reaches a
// second, and a long exposure's empty snap read counted as a dropped frame. The
// stream starts with the controller's start command and then the sensor
// (StartSensorStream), and stops the other way round.
namespace doz1600 {

void startStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
void stopStream(CCameraBase& camera, const Usb3CaptureTraits& traits);

inline constexpr Usb3CaptureHooks kHooks = [] {
    Usb3CaptureHooks hooks = kUsb3DefaultHooks;
    hooks.startStream = startStream;
    hooks.stopStream = stopStream;
    return hooks;
}();

inline constexpr Usb3CaptureTraits kColourCaptureTraits{
    .pieceBytes = Usb3CaptureTraits::kTwoMiB,
    .snapRead = Usb3SnapRead::async,
    .snapBudgetUs = 1000000,
    .longSnapEmptyReadIsDrop = true,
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
