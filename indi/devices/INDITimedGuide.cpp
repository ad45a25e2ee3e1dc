#include "indi/devices/INDITimedGuide.h"

#include <cmath>
#include <string>

#include "DriverAPI/PXDelegates.h"
#include "indi/protocol/INDIDevice.h"
#include "support/Dispatch.h"

namespace {

void sendAxis(const INDIDevice& device, const char* property, const char* positive,
              const char* negative, double seconds) {
    if (!std::isfinite(seconds) || seconds == 0) {
        return;
    }
    const double milliseconds = std::abs(seconds) * 1000;
    device.newNumberVector(property, {{positive, seconds > 0 ? milliseconds : 0},
                                      {negative, seconds < 0 ? milliseconds : 0}});
}

}  // namespace

void sendTimedGuide(const INDIDevice& device, double ra, double dec) {
    sendAxis(device, "TELESCOPE_TIMED_GUIDE_WE", "TIMED_GUIDE_W", "TIMED_GUIDE_E", ra);
    sendAxis(device, "TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N", "TIMED_GUIDE_S", dec);
}

void guideInBackground(std::shared_ptr<PXGuider> guider,
                       std::function<std::shared_ptr<PXGuiderDelegate>()> delegate,
                       std::shared_ptr<INDIDevice> device, double ra, double dec) {
    runInBackground([guider = std::move(guider), delegateOf = std::move(delegate),
                     device = std::move(device), ra, dec] {
        const auto delegate = delegateOf();
        if (!delegate) {
            return;
        }
        delegate->guiderNotification(guider, true);
        sendTimedGuide(*device, ra, dec);
        delegate->guiderNotification(guider, false);
    });
}
