#include "indi/devices/INDITimedGuide.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "DriverAPI/PXDelegates.h"
#include "indi/protocol/INDIDevice.h"
#include "support/Dispatch.h"

namespace {

// Sends the axis unless it is 0 or no number; true when it was sent.
bool sendAxis(const INDIDevice& device, const char* property, const char* positive,
              const char* negative, double seconds) {
    if (!std::isfinite(seconds) || seconds == 0) {
        return false;
    }
    const double milliseconds = std::abs(seconds) * 1000;
    device.newNumberVector(property, {{positive, seconds > 0 ? milliseconds : 0},
                                      {negative, seconds < 0 ? milliseconds : 0}});
    return true;
}

}  // namespace

std::optional<double> sendTimedGuide(const INDIDevice& device, double ra, double dec) {
    std::optional<double> longest;
    if (sendAxis(device, "TELESCOPE_TIMED_GUIDE_WE", "TIMED_GUIDE_W", "TIMED_GUIDE_E", ra)) {
        longest = std::abs(ra);
    }
    if (sendAxis(device, "TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N", "TIMED_GUIDE_S", dec)) {
        longest = std::max(longest.value_or(0), std::abs(dec));
    }
    return longest;
}

void guideInBackground(std::shared_ptr<PXGuider> guider,
                       std::function<std::shared_ptr<PXGuiderDelegate>()> delegate,
                       std::shared_ptr<INDIDevice> device, double ra, double dec,
                       std::function<void(double seconds)> sent) {
    runInBackground([guider = std::move(guider), delegateOf = std::move(delegate),
                     device = std::move(device), ra, dec, sent = std::move(sent)] {
        const auto delegate = delegateOf();
        if (!delegate) {
            return;
        }
        delegate->guiderNotification(guider, true);
        const auto length = sendTimedGuide(*device, ra, dec);
        if (length && sent) {
            sent(*length);
        }
        delegate->guiderNotification(guider, false);
    });
}
