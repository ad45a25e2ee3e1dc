/*
 * Simulates a mount whose pointing lives only in memory and moves on a one-second tick thread.
 * Gotos, parks and manual slews only set per-tick speeds under the mutex. Each tick applies those
 * speeds, snaps a goto axis onto its target once less than a step remains, and wraps both axes.
 * Reports from ticks go through the main queue and read the position when they run, while connect
 * and syncTo report on the caller's thread. Speeds set while disconnected are kept until connect's
 * thread applies them, and disconnect and the destructor join that thread.
 */
#include "simulators/SITelescope.h"

#include <chrono>
#include <cmath>

#include "simulators/AlertSound.h"
#include "support/Clock.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/ObjectDescription.h"
#include "support/TickLoop.h"

namespace {

// Goto speeds are per tick, so at one tick a second a goto crosses 12 hours of RA in about 40
// ticks.
constexpr double kGotoRaSpeed = 0.3;   // hours per tick
constexpr double kGotoDecSpeed = 5.0;  // degrees per tick
constexpr double kSlewRaBase = 0.01;   // hours per tick at step 0 magnitude
constexpr double kSlewDecBase = 0.15;  // degrees per tick at step 0 magnitude
constexpr auto kMountTickPeriod = std::chrono::seconds(1);

// The signed speed that takes `from` to `to` the shorter way round a circle of
// the given half size.
double gotoSpeed(double from, double to, double speed, double halfCircle) {
    // Equal positions give 0, which tick treats as an axis that has already arrived.
    if (to == from) {
        return 0;
    }
    if (to > from) {
        return to - from < halfCircle ? speed : -speed;
    }
    // From 23 to 1 hours with half circle 12, from - to is 22, which is not under 12, so the speed
    // is positive and RA goes through the wrap at 24.
    return from - to < halfCircle ? -speed : speed;
}

// 0 for step 0, else base × 2^|step| with the sign of the step.
double slewSpeed(double step, double base) {
    if (step == 0) {
        return 0;
    }
    // Step 2 with the RA base gives 0.04 hours per tick, and step -1 gives -0.02.
    return std::copysign(base * std::exp2(std::fabs(step)), step);
}

}  // namespace

const std::vector<std::string>& SITelescope::supportedPorts() {
    // A function-local static, built once on first use and shared by all callers.
    static const std::vector<std::string> ports{"usbserial-Simulator"};
    return ports;
}

SITelescope::~SITelescope() {
    // Joins the tick thread before any member goes, so no tick runs on a destroyed object.
    stopTicking();
}

double SITelescope::ra() const {
    std::lock_guard lock(mutex_);
    return ra_;
}

double SITelescope::dec() const {
    std::lock_guard lock(mutex_);
    return dec_;
}

double SITelescope::latitude() const {
    std::lock_guard lock(mutex_);
    return latitude_;
}

void SITelescope::setLatitude(double latitude) {
    std::lock_guard lock(mutex_);
    latitude_ = latitude;
}

double SITelescope::longitude() const {
    std::lock_guard lock(mutex_);
    return longitude_;
}

void SITelescope::setLongitude(double longitude) {
    std::lock_guard lock(mutex_);
    longitude_ = longitude;
}

SITelescope::Position SITelescope::position() const {
    std::lock_guard lock(mutex_);
    return {ra_, dec_};
}

bool SITelescope::connect(std::shared_ptr<PXTelescopeDelegate> delegate) {
    PXTelescope::connect(delegate);
    // A second connect joins the previous tick thread, so only one ever runs.
    stopTicking();
    thread_ = std::jthread([this](std::stop_token stop) { runTicks(std::move(stop)); });
    if (delegate) {
        const auto me = self();
        // Reported on the caller's thread, with the current position read under the mutex.
        delegate->telescopeNotificationConnected(me, true);
        const Position now = position();
        delegate->telescopeNotificationPosition(me, now.ra, now.dec);
    }
    return true;
}

void SITelescope::disconnect() {
    // Stopping first means no tick moves the mount or queues a new report after this point.
    stopTicking();
    if (const auto delegate = delegate_.get()) {
        delegate->telescopeNotificationConnected(self(), false);
    }
    PXTelescope::disconnect();
}

void SITelescope::stopTicking() {
    if (thread_.joinable()) {
        // A tick under way finishes before join returns.
        thread_.request_stop();
        thread_.join();
    }
    // Leaves an empty, non-joinable thread whether or not one ran, so a second call does nothing.
    thread_ = std::jthread();
}

void SITelescope::slewTo(double ra, double dec) {
    startGoto(ra, dec);
}

void SITelescope::park() {
    // Parking is a goto to RA 0, Dec 90, which ticks handle like any other goto.
    startGoto(0, 90);
}

void SITelescope::startGoto(double ra, double dec) {
    std::lock_guard lock(mutex_);
    requestedRa_ = ra;
    requestedDec_ = dec;
    // Half circles are 12 hours for RA and 180 degrees for Dec; the speeds are computed from the
    // position at this moment.
    raSpeed_ = gotoSpeed(ra_, ra, kGotoRaSpeed, 12);
    decSpeed_ = gotoSpeed(dec_, dec, kGotoDecSpeed, 180);
    gotoInProgress_ = true;
}

void SITelescope::syncTo(double ra, double dec) {
    {
        std::lock_guard lock(mutex_);
        // Moves the pointing at once without touching the speeds, so a goto or slew in progress
        // carries on from the new position.
        ra_ = ra;
        dec_ = dec;
    }
    if (const auto delegate = delegate_.get()) {
        delegate->telescopeNotificationPosition(self(), ra, dec);
    }
}

void SITelescope::slewRA(double step) {
    std::lock_guard lock(mutex_);
    raSpeed_ = slewSpeed(step, kSlewRaBase);
    // A manual slew cancels any goto; the other axis keeps whatever speed it had.
    gotoInProgress_ = false;
}

void SITelescope::slewDec(double step) {
    std::lock_guard lock(mutex_);
    decSpeed_ = slewSpeed(step, kSlewDecBase);
    gotoInProgress_ = false;
}

void SITelescope::stop() {
    std::lock_guard lock(mutex_);
    gotoInProgress_ = false;
    raSpeed_ = 0;
    decSpeed_ = 0;
}

void SITelescope::track() {
    // Tracking is not simulated: the pointing is fixed in RA and Dec, so track only stops motion.
    stop();
}

void SITelescope::runTicks(std::stop_token stop) {
    runTickLoop(objectDescription("SITelescope", this), kMountTickPeriod, stop, [this] { tick(); });
}

void SITelescope::tick() {
    bool moved = false;
    bool arrived = false;
    {
        std::lock_guard lock(mutex_);
        // Taken before snapping, so arrival is still recognised on the tick that zeroes both
        // speeds.
        const bool wasInGoto = gotoInProgress_;
        if (wasInGoto) {
            // Strict comparisons: a distance equal to the step is covered by one
            // more ordinary step, after which the axis snaps.
            if (std::fabs(raSpeed_) > std::fabs(ra_ - requestedRa_)) {
                // For example, RA 5.0 heading to 5.2 at 0.3 per tick snaps to 5.2 on this tick,
                // with no step added.
                ra_ = requestedRa_;
                raSpeed_ = 0;
            }
            if (std::fabs(decSpeed_) > std::fabs(dec_ - requestedDec_)) {
                dec_ = requestedDec_;
                decSpeed_ = 0;
            }
        }
        // Each wrap corrects one overshoot, which is enough for steps smaller than a full circle.
        if (raSpeed_ != 0 || decSpeed_ != 0) {
            ra_ += raSpeed_;
            if (ra_ > 24) {
                ra_ -= 24;
            } else if (ra_ < 0) {
                ra_ += 24;
            }
            dec_ += decSpeed_;
            // Dec wraps on a full 360-degree circle, like an angle, rather than folding at the
            // poles.
            if (dec_ > 180) {
                dec_ -= 360;
            } else if (dec_ < -180) {
                dec_ += 360;
            }
            moved = true;
        } else {
            // With both speeds at zero any goto ends; arrived is set only on the tick that ends
            // one, so the sound plays once.
            gotoInProgress_ = false;
            arrived = wasInGoto;
        }
    }
    // Arrival also reports the snapped position, even on a tick that added no step.
    if (arrived) {
        runOnMainQueue(playAlertSound);
    }
    if (moved || arrived) {
        notifyPositionOnMainQueue();
    }
}

void SITelescope::notifyPositionOnMainQueue() {
    // Nothing is queued without a delegate; the delegate captured here gets the report even if
    // another is set later.
    const auto delegate = delegate_.get();
    if (!delegate) {
        return;
    }
    // Weak: a report still queued must not keep a released simulator alive, nor
    // make the tick thread the last owner of its own object.
    std::weak_ptr<PXDevice> weakSelf = weak_from_this();
    runOnMainQueue([weakSelf, delegate] {
        if (const auto device = weakSelf.lock()) {
            const auto me = std::static_pointer_cast<SITelescope>(device);
            // The position is read when the queued report runs, so it may be newer than the tick
            // that queued it.
            const Position now = me->position();
            delegate->telescopeNotificationPosition(me, now.ra, now.dec);
        }
    });
}

void SITelescope::guide(double ra, double dec) {
    // The strong reference keeps the mount alive until the pulse has been waited out.
    const auto me = selfAs<SITelescope>();
    runInBackground([me, ra, dec] {
        const auto delegate = me->delegate_.get();
        if (!delegate) {
            return;
        }
        delegate->guiderNotification(me, true);
        // The pulse is waited out in whole microseconds; the position does not change.
        const double seconds = std::fmax(std::fabs(ra), std::fabs(dec));
        const auto wait =
            std::chrono::duration_cast<std::chrono::microseconds>(secondsToDuration(seconds));
        // Sleeps through the current clock, so the wait follows whichever clock is installed.
        currentClock()->sleepFor(wait);
        delegate->guiderNotification(me, false);
    });
}
