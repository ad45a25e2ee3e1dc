// ST4 guide pulses through the camera's guide port.

#include <chrono>
#include <cmath>
#include <stop_token>
#include <utility>

#include "support/Clock.h"
#include "support/Log.h"
#include "zlk/ZlkInterface.h"
#include "zlk/device/ZLKCameraHelper.h"

namespace {

// The guide port's lines.
constexpr int kNorth = 0;
constexpr int kSouth = 1;
constexpr int kEast = 2;
constexpr int kWest = 3;

// Switches a line off, trying again a few times: a line left on keeps the mount
// moving. The last code.
int switchOff(int id, int direction, Clock& clock) {
    int code = ZLKPulseGuideOff(id, direction);
    for (int attempt = 1; code != 0 && attempt < ZLKCameraHelper::kGuideOffAttempts; ++attempt) {
        clock.sleepFor(std::chrono::milliseconds(ZLKCameraHelper::kGuideOffRetryMs));
        code = ZLKPulseGuideOff(id, direction);
    }
    if (code != 0) {
        logFormat("ZLKCameraHelper.readPixels: ZLKPulseGuideOff() -> %d", code);
    }
    return code;
}

}  // namespace

bool ZLKCameraHelper::guide(ZLKCameraHandle& handle, double ra, double dec, std::stop_token stop) {
    const int id = handle.info.cameraId;
    const Clock::Duration raTime = secondsToDuration(std::fabs(ra));
    const Clock::Duration decTime = secondsToDuration(std::fabs(dec));
    const bool raOn = raTime > Clock::Duration::zero();
    const bool decOn = decTime > Clock::Duration::zero();
    if (!raOn && !decOn) {
        return true;
    }
    const int raLine = ra > 0 ? kWest : kEast;
    const int decLine = dec > 0 ? kNorth : kSouth;
    for (const auto& [on, line] : {std::pair{raOn, raLine}, std::pair{decOn, decLine}}) {
        if (!on) {
            continue;
        }
        const int code = ZLKPulseGuideOn(id, line);
        if (code == kZlkCameraGone) {
            handle.markGone();
        }
        if (code != 0) {
            logFormat("ZLKCameraHelper.readPixels: ZLKPulseGuideOn() -> %d", code);
        }
    }

    // The shorter pulse ends first; each line goes off at its time from the start,
    // whatever happened to the other, or at once after a stop.
    Clock& clock = *currentClock();
    const Clock::TimePoint start = clock.now();
    const auto sleepUntil = [&](Clock::Duration offset) {
        const Clock::Duration left = dueTime(start, offset) - clock.now();
        if (left > Clock::Duration::zero() && !stop.stop_requested()) {
            clock.sleepFor(left, stop);
        }
    };
    const bool decFirst = raTime > decTime;
    const auto off = [&](int line) {
        const int code = switchOff(id, line, clock);
        if (code == kZlkCameraGone) {
            handle.markGone();
        }
        return code == 0;
    };
    bool ok = true;
    if (decFirst ? decOn : raOn) {
        sleepUntil(decFirst ? decTime : raTime);
        ok = off(decFirst ? decLine : raLine);
    }
    sleepUntil(decFirst ? raTime : decTime);
    ok = off(decFirst ? raLine : decLine) && ok;
    return ok;
}
