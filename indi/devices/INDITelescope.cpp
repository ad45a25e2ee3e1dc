/*
 * Drives a mount of an INDI server by sending new switch, number and text vectors of its device.
 * defined and updated turn the server's items into the position, park state and known track rates,
 * kept under mutex_. Connect and guide-pulse requests each arm a deadline that a CONNECTION or
 * timed-guide update answers, or else the delegate gets a status text. Confirmed connections go
 * through connectionReports_ to setUpConnection. Position updates are coalesced into one
 * main-queue report.
 */
#include "indi/devices/INDITelescope.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "indi/devices/INDIAnswerDeadline.h"
#include "indi/devices/INDIItemValues.h"
#include "indi/devices/INDITimedGuide.h"
#include "indi/protocol/INDIDevice.h"
#include "support/Dispatch.h"
#include "support/Settings.h"

namespace {

bool isTrackRate(const std::string& name) {
    return name.starts_with("TELESCOPE_TRACK_RATE.");
}

}  // namespace

INDITelescope::INDITelescope(std::shared_ptr<INDIDevice> device) : device_(std::move(device)) {}

std::string INDITelescope::name() const {
    return device_->alias();
}

std::string INDITelescope::baseName() const {
    return device_->name();
}

double INDITelescope::ra() const {
    std::lock_guard lock(mutex_);
    return ra_;
}

double INDITelescope::dec() const {
    std::lock_guard lock(mutex_);
    return dec_;
}

bool INDITelescope::connect(std::shared_ptr<PXTelescopeDelegate> delegate) {
    // Takes this mount's share of the device's connection before anything is sent.
    hold_.take();
    device_->newSwitchVector("CONFIG_PROCESS", {{"CONFIG_LOAD", true}});
    const std::string port = standardDefaults()->stringForKey("devicePort", "");
    if (!port.empty()) {
        device_->newTextVector("DEVICE_PORT", {{"PORT", port}});
    }
    // The delegate is set before CONNECT goes out, since updated ignores connection switches while
    // there is no delegate.
    PXTelescope::connect(std::move(delegate));
    // Awaited before it is asked for: the server may answer before this
    // thread goes on.
    watchConnect();
    device_->newSwitchVector("CONNECTION", {{"CONNECT", true}});
    device_->newSwitchVector("CONFIG_PROCESS", {{"CONFIG_LOAD", true}});
    return true;
}

void INDITelescope::disconnect() {
    // hold_.release decides whether DISCONNECT is sent. Both deadlines are cancelled so no
    // unanswered text follows the dropped delegate.
    hold_.release([this] { device_->newSwitchVector("CONNECTION", {{"DISCONNECT", true}}); });
    connectAnswer_.cancel();
    pulseAnswer_.cancel();
    PXTelescope::disconnect();
}

void INDITelescope::goTo(const char* mode, double ra, double dec) {
    // Tracking is selected first. ON_COORD_SET then tells the driver whether the coordinates that
    // follow are a slew target (TRACK) or a sync (SYNC).
    track();
    device_->newSwitchVector("ON_COORD_SET", {{mode, true}});
    device_->newNumberVector("EQUATORIAL_EOD_COORD", {{"RA", ra}, {"DEC", dec}});
}

void INDITelescope::slewTo(double ra, double dec) {
    goTo("TRACK", ra, dec);
}

void INDITelescope::syncTo(double ra, double dec) {
    goTo("SYNC", ra, dec);
}

void INDITelescope::slewRA(double speed) {
    slewAxis("TELESCOPE_MOTION_WE", "MOTION_WEST", "MOTION_EAST", speed);
}

void INDITelescope::slewDec(double speed) {
    slewAxis("TELESCOPE_MOTION_NS", "MOTION_NORTH", "MOTION_SOUTH", speed);
}

void INDITelescope::slewAxis(const char* property, const char* positive, const char* negative,
                             double speed) {
    if (std::isnan(speed)) {
        return;
    }
    // Both directions are switched off before any rate change, so reversing never has both
    // switches on; NaN returns before this, sending not even the stop.
    device_->newSwitchVector(property, {{positive, false}, {negative, false}});
    if (speed == 0) {
        return;
    }
    // Speeds between the listed ones go to the nearest end of the list.
    const double step = std::clamp(std::trunc(std::abs(speed)), 1.0, double(SPEEDS.size()));
    device_->newSwitchVector("TELESCOPE_SLEW_RATE", {{SPEEDS[size_t(step) - 1], true}});
    device_->newSwitchVector(property, {{positive, speed > 0}, {negative, speed < 0}});
}

void INDITelescope::stop() {
    device_->newSwitchVector("TELESCOPE_ABORT_MOTION", {{"ABORT_MOTION", true}});
    // The flags are cleared locally without waiting for the driver; a later TELESCOPE_TRACK_RATE
    // update overwrites them.
    std::lock_guard lock(mutex_);
    for (auto& [name, on] : tracking_) {
        on = false;
    }
}

void INDITelescope::track() {
    const std::string mode = standardDefaults()->stringForKey("trackingMode", "sidereal");
    const std::string selected = mode == "lunar"   ? "TRACK_LUNAR"
                                 : mode == "solar" ? "TRACK_SOLAR"
                                                   : "TRACK_SIDEREAL";
    INDISwitchValues values;
    {
        std::lock_guard lock(mutex_);
        const auto found = tracking_.find(selected);
        // Nothing is sent for a rate the device has not reported, or one the local map already has
        // on.
        if (found == tracking_.end() || found->second) {
            return;
        }
        // Every known rate is listed, only the selected one on, and the map is set to match before
        // the vector goes out unlocked.
        for (auto& [name, on] : tracking_) {
            on = name == selected;
            values.emplace_back(name, on);
        }
    }
    device_->newSwitchVector("TELESCOPE_TRACK_RATE", values);
}

void INDITelescope::park() {
    bool parked = false;
    {
        std::lock_guard lock(mutex_);
        parked = parked_;
    }
    device_->newSwitchVector("TELESCOPE_PARK", {{parked ? "UNPARK" : "PARK", true}});
}

bool INDITelescope::canGuide() const {
    // E.g. mask 6 can guide, mask 3 cannot.
    return (mask() & 4) != 0;
}

void INDITelescope::guide(double ra, double dec) {
    // The pulse callback holds a weak pointer, so it arms the pulse deadline only while the
    // telescope exists. The delegate is passed as a function returning the current one.
    const std::weak_ptr<INDITelescope> weak = me();
    guideInBackground(
        me(), [self = me()] { return self->delegate(); }, device_, ra, dec,
        [weak](double seconds) {
            if (const auto self = weak.lock()) {
                self->watchPulse(seconds);
            }
        });
}

void INDITelescope::watchConnect() {
    const std::weak_ptr<INDITelescope> weak = me();
    // Unless a CONNECTION update or a cancel comes within indiRequestAnswerSeconds, the delegate
    // is told the connect went unanswered.
    connectAnswer_.requested(indiRequestAnswerSeconds, [weak] {
        if (const auto self = weak.lock()) {
            self->tellUnanswered(indiNoConnectAnswerText(self->name()));
        }
    });
}

void INDITelescope::watchPulse(double seconds) {
    const std::weak_ptr<INDITelescope> weak = me();
    // A 2 s pulse allows 2 + indiPulseAnswerSeconds seconds for its answer.
    pulseAnswer_.requested(seconds + indiPulseAnswerSeconds, [weak] {
        if (const auto self = weak.lock()) {
            self->tellUnanswered(indiNoPulseAnswerText(self->name()));
        }
    });
}

void INDITelescope::tellUnanswered(const std::string& text) {
    const auto delegate = delegate_.get();
    // The delegate shows and logs it.
    if (delegate) {
        delegate->deviceNotification(me(), false, text);
    }
}

std::map<std::string, bool> INDITelescope::tracking() const {
    std::lock_guard lock(mutex_);
    return tracking_;
}

bool INDITelescope::parked() const {
    std::lock_guard lock(mutex_);
    return parked_;
}

void INDITelescope::defined(const std::shared_ptr<INDIItem>& item) {
    logItem("INDITelescope.defined ", *item);
    // Other items, the CONNECTION switches among them, are acted on only when updated.
    const std::string& name = item->fullName();
    // A custom rate counts once the device updates it, not from its definition.
    if (name == "EQUATORIAL_EOD_COORD.RA" || name == "EQUATORIAL_EOD_COORD.DEC" ||
        name == "TELESCOPE_TRACK_RATE.TRACK_SIDEREAL" ||
        name == "TELESCOPE_TRACK_RATE.TRACK_SOLAR" || name == "TELESCOPE_TRACK_RATE.TRACK_LUNAR" ||
        name == "TELESCOPE_PARK.PARK") {
        updated(item);
    }
}

void INDITelescope::updated(const std::shared_ptr<INDIItem>& item) {
    logItem("INDITelescope.updated ", *item);
    const std::string& name = item->fullName();
    // Whatever the server says of a request answers it.
    if (name.starts_with("CONNECTION.")) {
        connectAnswer_.answered();
    } else if (isTimedGuideItem(name)) {
        pulseAnswer_.answered();
    }
    const auto delegate = delegate_.get();
    if (const auto* on = itemAs<INDISwitchItem>(item)) {
        if (name == "CONNECTION.CONNECT" || name == "CONNECTION.DISCONNECT") {
            // Without a delegate the switch never reaches hold_, so nothing follows.
            const auto confirmed =
                delegate ? hold_.confirmation(item->name(), on->value(), stateOf(*item))
                         : std::nullopt;
            if (!confirmed) {
                return;
            }
            // However often the server confirms, one set-up and one report of
            // the end wait, and only the state confirmed last is acted on: a
            // mount that is gone again is not set up.
            connectionReports_.confirmed(*confirmed, [self = me(), delegate](bool connected) {
                if (connected) {
                    self->setUpConnection(delegate);
                } else {
                    delegate->telescopeNotificationConnected(self, false);
                }
            });
        } else if (isTrackRate(name)) {
            std::lock_guard lock(mutex_);
            tracking_[item->name()] = on->value();
        } else if (name == "TELESCOPE_PARK.PARK") {
            std::lock_guard lock(mutex_);
            parked_ = on->value();
        }
        return;
    }
    const auto* number = itemAs<INDINumberItem>(item);
    const bool isRA = name == "EQUATORIAL_EOD_COORD.RA";
    // Only the two coordinate numbers, with a delegate set, go further.
    if (!number || !delegate || !(isRA || name == "EQUATORIAL_EOD_COORD.DEC")) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        (isRA ? pendingRA_ : pendingDec_) = number->value();
        // One report waits on the main queue at a time, with the latest
        // values, however fast the server sends them.
        if (std::exchange(positionPending_, true)) {
            return;
        }
    }
    runOnMainQueue([self = me(), delegate] {
        double ra = 0;
        double dec = 0;
        {
            std::lock_guard lock(self->mutex_);
            self->positionPending_ = false;
            // An axis with no pending value keeps its last one, so an RA-only update is reported
            // with the previous Dec.
            self->ra_ = self->pendingRA_.value_or(self->ra_);
            self->dec_ = self->pendingDec_.value_or(self->dec_);
            self->pendingRA_.reset();
            self->pendingDec_.reset();
            ra = self->ra_;
            dec = self->dec_;
        }
        delegate->telescopeNotificationPosition(self, ra, dec);
    });
}

void INDITelescope::setUpConnection(const std::shared_ptr<PXTelescopeDelegate>& delegate) {
    delegate->telescopeNotificationConnected(me(), true);
    const auto settings = standardDefaults();
    // Only what the user has set: drivers refuse an aperture or focal length
    // of 0, the value of an unset setting.
    INDINumberValues optics;
    for (const auto& [item, key] : {std::pair{"TELESCOPE_APERTURE", "aperture"},
                                    std::pair{"TELESCOPE_FOCAL_LENGTH", "focalLength"}}) {
        // An unset aperture reads 0 and is skipped; if both are, no TELESCOPE_INFO is sent.
        if (const double value = settings->doubleForKey(key, 0);
            std::isfinite(value) && value > 0) {
            optics.emplace_back(item, value);
        }
    }
    if (!optics.empty()) {
        device_->newNumberVector("TELESCOPE_INFO", optics);
    }
    // The site likewise: a mount keeps the one it was given, which a site of
    // 0, 0 (what unset settings read as) would replace. A site is set once
    // its latitude or longitude is; what is left unset of it counts as 0.
    if (settings->hasKey("latitude") || settings->hasKey("longitude")) {
        double longitude = settings->doubleForKey("longitude", 0);
        // E.g. -75 is sent as 285; 0 or more goes unchanged.
        if (longitude < 0) {
            longitude += 360;
        }
        device_->newNumberVector("GEOGRAPHIC_COORD",
                                 {{"LAT", settings->doubleForKey("latitude", 0)},
                                  {"LONG", longitude},
                                  {"ELEV", settings->doubleForKey("elevation", 0)}});
    }
    // Tracking follows only if the device has already reported the chosen rate; otherwise track
    // sends nothing.
    device_->newSwitchVector("TELESCOPE_PARK", {{"UNPARK", true}});
    track();
}
