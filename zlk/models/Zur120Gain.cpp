#include "zlk/models/Zur120Gain.h"

#include <algorithm>

#include "zlk/CameraBase.h"

namespace {

using namespace zur120::reg;

// Passes whether the camera runs at the slow pixel clock, so the same gain can map to different
// values at different clocks.
int32_t gainOf(const CCameraBase& camera, std::span<const Zur120GainBand> bands, int32_t gain,
               uint16_t* columnBits) {
    return zur120::gainValue(bands, gain, camera.cmosClock == zur120::kSlowClock, columnBits);
}

// Red and blue are d scaled by the white balance over 55, in integer arithmetic. For example, d =
// 40 and wbRed = 45 give 40 * 45 / 55 = 32, truncated from 32.7. Only the blue write's result is
// returned.
bool writeColourGains(CCameraBase& camera, int32_t d) {
    camera.fx3.WriteCameraRegister(kRedGain, static_cast<uint16_t>(d * camera.wbRed / 55));
    return camera.fx3.WriteCameraRegister(kBlueGain, static_cast<uint16_t>(d * camera.wbBlue / 55));
}

}  // namespace

bool zur120::writeGain(CCameraBase& camera, const ZlkControlLimits& limits, Zur120GainTarget target,
                       std::span<const Zur120GainBand> bands, int32_t gain, bool autoGain) {
    camera.autoGain = autoGain;
    // The gain is clamped before it is stored, so camera.gain stays within the model limits.
    gain = std::clamp(gain, limits.gainMin, limits.gainMax);
    camera.gain = gain;
    uint16_t range = 0;
    const int32_t d = gainOf(camera, bands, gain, &range);
    // The range code from gainOf goes out before any gain value.
    camera.fx3.WriteCameraRegister(kGainRange, range);
    if (target == Zur120GainTarget::globalGain) {
        return camera.fx3.WriteCameraRegister(kGlobalGain, static_cast<uint16_t>(d));
    }
    camera.fx3.WriteCameraRegister(kGreen1Gain, static_cast<uint16_t>(d));
    camera.fx3.WriteCameraRegister(kGreen2Gain, static_cast<uint16_t>(d));
    return writeColourGains(camera, d);
}

void zur120::writeWhiteBalance(CCameraBase& camera, const ZlkControlLimits& limits,
                               std::span<const Zur120GainBand> bands, int32_t red, int32_t blue,
                               bool autoWb) {
    camera.autoWhiteBalance = autoWb;
    camera.wbRed = std::clamp(red, limits.wbMin, limits.wbMax);
    camera.wbBlue = std::clamp(blue, limits.wbMin, limits.wbMax);
    uint16_t range = 0;
    // Recomputes d from the stored camera.gain, so red and blue follow the present gain. The range
    // code gainOf gives back is not written here, and the green and global registers are left as
    // they are.
    writeColourGains(camera, gainOf(camera, bands, camera.gain, &range));
}
