/*
 * Makes and announces the camera, or reports why none exists.
 */
#include "simulators/SICameraDriver.h"

void SICameraDriver::start() {
    camera_ = SICamera::create();
    if (camera_) {
        announceAdded(camera_);
    } else {
        announceMessage("Camera simulator: base frame Mono.fits not found");
    }
}
