#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class INDIDevice;
class PXGuider;
class PXGuiderDelegate;

// Sends one guide pulse to a device with the standard timed-guide properties:
// ra (seconds, positive west) as "TELESCOPE_TIMED_GUIDE_WE" with
// "TIMED_GUIDE_W" / "TIMED_GUIDE_E", dec (positive north) as
// "TELESCOPE_TIMED_GUIDE_NS" with "TIMED_GUIDE_N" / "TIMED_GUIDE_S", each in
// milliseconds, not rounded, the other direction 0. An axis of 0, or one that
// is not a finite number, sends nothing.
void sendTimedGuide(const INDIDevice& device, double ra, double dec);
// The seconds of the longer axis that sendTimedGuide sends; nullopt when it
// sends nothing.
std::optional<double> timedGuideSeconds(double ra, double dec);

// The guide pulse of an INDI camera or mount, on the background queue: when the
// guider has a delegate (read there), guiding true, the pulse, and guiding false
// at once; the pulse is not waited for. `sending` is told the pulse's length
// in seconds, when one goes out, just before it does.
void guideInBackground(std::shared_ptr<PXGuider> guider,
                       std::function<std::shared_ptr<PXGuiderDelegate>()> delegate,
                       std::shared_ptr<INDIDevice> device, double ra, double dec,
                       std::function<void(double seconds)> sending = nullptr);

// Whether the item, by its full name, is one of the two timed-guide vectors'.
inline bool isTimedGuideItem(std::string_view fullName) {
    return fullName.starts_with("TELESCOPE_TIMED_GUIDE_WE.") ||
           fullName.starts_with("TELESCOPE_TIMED_GUIDE_NS.");
}
