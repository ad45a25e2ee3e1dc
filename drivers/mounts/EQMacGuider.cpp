/*
 * Hands guide pulses to EQMac and holds the background thread for the longer axis. Each connect
 * replaces stop_, so the waits of the new connection start unstopped, while interrupt and
 * disconnect stop the current source. A pulse reads its token once, so a later connect does not
 * revive a wait that was stopped.
 */
#include "drivers/mounts/EQMacGuider.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "drivers/mounts/EQMacLink.h"
#include "drivers/mounts/GuidePulseLength.h"
#include "support/Clock.h"
#include "support/Dispatch.h"
#include "support/Log.h"

namespace {

// The signed pulse as it goes to EQMac: 0 for a value that is not finite, the
// magnitude held to the longest pulse.
double sentSeconds(double seconds) {
    if (!std::isfinite(seconds)) {
        return 0;
    }
    // For example, 5 seconds with a longest pulse of 2 goes as 2, and -5 goes as -2.
    return std::clamp(seconds, -kLongestGuidePulseSeconds, kLongestGuidePulseSeconds);
}

}  // namespace

bool EQMacGuider::connect(std::shared_ptr<PXTelescopeDelegate> delegate) {
    PXTelescope::connect(delegate);
    {
        std::lock_guard lock(mutex_);
        // Stopping the old source first ends pulses still waiting on the previous connection's
        // token.
        stop_.request_stop();
        stop_ = std::stop_source();
    }
    const bool connected = eqmacCheckConnection();
    if (delegate) {
        if (connected) {
            delegate->telescopeNotificationConnected(me(), true);
        } else {
            delegate->deviceNotification(me(), true, "Can't connect to EQMac");
        }
    }
    return connected;
}

void EQMacGuider::disconnect() {
    interrupt();
    if (const auto delegate = delegate_.take()) {
        delegate->telescopeNotificationConnected(me(), false);
    }
}

void EQMacGuider::interrupt() {
    std::lock_guard lock(mutex_);
    stop_.request_stop();
}

std::stop_token EQMacGuider::pulseStop() const {
    std::lock_guard lock(mutex_);
    return stop_.get_token();
}

void EQMacGuider::guide(double ra, double dec) {
    runInBackground([self = me(), ra, dec] { self->guidePulse(ra, dec); });
}

void EQMacGuider::guidePulse(double ra, double dec) {
    const auto delegate = delegate_.get();
    if (!delegate) {
        return;
    }
    const std::stop_token stop = pulseStop();
    delegate->guiderNotification(me(), true);
    // The wait lasts as long as the longer axis: RA at 300000 and Dec at 120000 microseconds waits
    // 300000.
    const uint32_t length =
        std::max(guidePulseMicroseconds(ra, "RA"), guidePulseMicroseconds(dec, "Dec"));
    // One finite axis is enough to send; the other goes as 0.
    if (std::isfinite(ra) || std::isfinite(dec)) {
        const int16_t status = eqmacSendGuidePulse(sentSeconds(ra), sentSeconds(dec));
        if (status != kEQMacSent) {
            logFormat("EQMac guide pulse not sent (error %d)", status);
        }
    }
    // EQMac times the pulse itself; the wait keeps the guiding loop behind it.
    if (length > 0) {
        currentClock()->sleepFor(std::chrono::microseconds(length), stop);
    }
    delegate->guiderNotification(me(), false);
}
