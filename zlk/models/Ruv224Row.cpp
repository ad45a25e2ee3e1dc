/*
 * Computes the RUV226UV's frame time in microseconds from line length, read rows and sensor clock.
 */
#include "zlk/models/Ruv224Row.h"

#include "zlk/CameraBase.h"

int32_t ruv224::passFrameTimeUs226(const CCameraBase& camera) {
    // The rows read are the binned window rows plus 18, e.g. bin 2 and height 488 give 994.
    const double rows = static_cast<double>(camera.bin) * camera.height + 18;
    return static_cast<int32_t>(static_cast<double>(camera.lineLength.load()) * rows * 1000.0 /
                                camera.cmosClock);
}
