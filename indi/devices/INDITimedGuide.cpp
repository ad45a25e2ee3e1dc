/*
 * Turns a guide request of signed seconds per axis into an INDI device's two timed-guide number
 * vectors, and runs a whole pulse on the background queue. sendTimedGuide and timedGuideSeconds
 * both use sendsAxis, so the length reported and the axes sent always agree.
 */
#include "indi/devices/INDITimedGuide.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "DriverAPI/PXDelegates.h"
#include "indi/protocol/INDIDevice.h"
#include "support/Dispatch.h"

namespace {

// Whether an axis of that many seconds is sent: not when it is 0 or no number.
bool sendsAxis(double seconds) {
    // NaN and both infinities fail isfinite; -0.0 compares equal to 0 and is skipped as well.
    return std::isfinite(seconds) && seconds != 0;
}

void sendAxis(const INDIDevice& device, const char* property, const char* positive,
              const char* negative, double seconds) {
    if (!sendsAxis(seconds)) {
        return;
    }
    const double milliseconds = std::abs(seconds) * 1000;
    // Example on the WE vector: -0.25 s sends TIMED_GUIDE_W 0 and TIMED_GUIDE_E 250, unrounded.
    device.newNumberVector(property, {{positive, seconds > 0 ? milliseconds : 0},
                                      {negative, seconds < 0 ? milliseconds : 0}});
}

}  // namespace

std::optional<double> timedGuideSeconds(double ra, double dec) {
    std::optional<double> longest;
    for (const double seconds : {ra, dec}) {
        if (sendsAxis(seconds)) {
            // value_or(0) lets the first sent axis set the maximum: ra 0.3 and dec -0.5 give 0.5,
            // and two skipped axes leave nullopt.
            longest = std::max(longest.value_or(0), std::abs(seconds));
        }
    }
    return longest;
}

void sendTimedGuide(const INDIDevice& device, double ra, double dec) {
    sendAxis(device, "TELESCOPE_TIMED_GUIDE_WE", "TIMED_GUIDE_W", "TIMED_GUIDE_E", ra);
    sendAxis(device, "TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N", "TIMED_GUIDE_S", dec);
}

void guideInBackground(std::shared_ptr<PXGuider> guider,
                       std::function<std::shared_ptr<PXGuiderDelegate>()> delegate,
                       std::shared_ptr<INDIDevice> device, double ra, double dec,
                       std::function<void(double seconds)> sending) {
    runInBackground([guider = std::move(guider), delegateOf = std::move(delegate),
                     device = std::move(device), ra, dec, sending = std::move(sending)] {
        // The delegate is read on the background thread, not at the call; a null one means no
        // notifications and no pulse.
        const auto delegate = delegateOf();
        if (!delegate) {
            return;
        }
        delegate->guiderNotification(guider, true);
        // Before the pulse goes out: the server's answer may come before this
        // thread goes on, and must find the pulse awaited.
        if (const auto length = timedGuideSeconds(ra, dec); length && sending) {
            sending(*length);
        }
        sendTimedGuide(*device, ra, dec);
        delegate->guiderNotification(guider, false);
    });
}
