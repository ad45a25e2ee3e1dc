#pragma once

#include <cstdint>
#include <span>

#include "zlk/models/Zur120Row.h"

class CCameraBase;

// Gain and white balance of the ZUR120 sensor, the same behind either
// controller. The caller holds the camera's control lock.
namespace zur120 {

// Stores `gain` clamped to `limits` and `autoGain`, then writes 0x30B0 (the
// gain's band over the clock's base) and the gain value: the global gain, or
// the two greens with red and blue scaled by the white balance / 55. Returns
// the last write's result.
bool writeGain(CCameraBase& camera, const ZlkControlLimits& limits, Zur120GainTarget target,
               std::span<const Zur120GainBand> bands, int32_t gain, bool autoGain);

// Stores the white balance clamped to `limits` and `autoWb`, and writes red and
// blue for the stored gain.
void writeWhiteBalance(CCameraBase& camera, const ZlkControlLimits& limits,
                       std::span<const Zur120GainBand> bands, int32_t red, int32_t blue,
                       bool autoWb);

}  // namespace zur120
