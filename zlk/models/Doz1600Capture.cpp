#include "zlk/models/Doz1600Capture.h"

#include "zlk/models/Doz1600Sensor.h"

namespace doz1600_capture {

constexpr uint8_t kControllerStart = 0xA9;
constexpr uint8_t kControllerStop = 0xAA;

}  // namespace doz1600_capture

void doz1600::startStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    camera.fx3.SendCMD(doz1600_capture::kControllerStart);
    StartSensorStream(camera);
}

void doz1600::stopStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    StopSensorStream(camera);
    camera.fx3.SendCMD(doz1600_capture::kControllerStop);
}
