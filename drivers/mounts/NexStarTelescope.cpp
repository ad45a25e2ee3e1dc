/*
 * Drives a NexStar or SynScan hand controller through the HandControllerMount session. connect
 * gives connectSession the link keys, a reset of what was learnt about the controller, the
 * handshake and the poll member. Each later operation takes a Link (own delegate plus session) and
 * returns quietly when either is missing. The firmware the handshake stores gates sync, manual
 * slews, motor stops and guide pulses; a refused operation sends an error to the delegate in place
 * of the command. Firmware and model sit under stateMutex_, held only briefly, and guide pulses
 * run on the background queue, waiting on the session's stop token.
 */
#include "drivers/mounts/NexStarTelescope.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "drivers/mounts/MountLink.h"
#include "support/Clock.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/ObjectDescription.h"
#include "support/Sexagesimal.h"

namespace {

constexpr MountLinkKeys kNexStarLinkKeys{"useRemoteNexStar", "nexStarHost", "nexStarPort",
                                         "nexStarSerial"};

constexpr const char* kSyncRefused = "SYNC is not supported by this version of firmware!";
constexpr const char* kSlewRefused = "SLEW is not supported by this version of firmware!";
constexpr const char* kPulseRefused = "PULSE GUIDE is not supported by this version of firmware!";

// "5:30:00.00 -12:15:00.00"
std::string positionText(double ra, double dec) {
    return sexagesimalString(ra, ":", ":") + " " + sexagesimalString(dec, ":", ":");
}

}  // namespace

std::string NexStarTelescope::name() const {
    std::lock_guard lock(stateMutex_);
    return nexStarModelName(firmware_.vendor, product_);
}

bool NexStarTelescope::canGuide() const {
    return firmware().passesMotorCommands();
}

bool NexStarTelescope::checkCelestronVersionMajor(int64_t major, int64_t minor) const {
    return firmware().celestronAbove(major, minor);
}

bool NexStarTelescope::checkSkyWatcherVersionMajor(int64_t major, int64_t minor) const {
    return firmware().skyWatcherAbove(major, minor);
}

// Gives a copy taken under the lock, so a gate tests one consistent vendor, major and minor even
// while a connect is rewriting them.
NexStarFirmware NexStarTelescope::firmware() const {
    std::lock_guard lock(stateMutex_);
    return firmware_;
}

std::optional<NexStarTelescope::Link> NexStarTelescope::link() const {
    // Holding the session pointer keeps that session alive for the whole operation, even if a
    // disconnect drops it meanwhile.
    Link link{ownDelegate_.get(), session()};
    if (!link.delegate || !link.session) {
        return std::nullopt;
    }
    return link;
}

bool NexStarTelescope::connect(std::shared_ptr<PXTelescopeDelegate> delegate) {
    // What a connect learns of the controller never carries over to the next.
    return connectSession(delegate, {kNexStarLinkKeys, objectDescription("NexStarTelescope", this),
                                     [this] { forgetController(); },
                                     [this](NexStarStream& stream, const Refuse& refuse) {
                                         return handshake(stream, refuse);
                                     },
                                     &NexStarTelescope::poll});
}

void NexStarTelescope::forgetController() {
    std::lock_guard lock(stateMutex_);
    firmware_ = {};
    product_.reset();
}

bool NexStarTelescope::handshake(NexStarStream& stream, const Refuse& refuse) {
    // The echo comes first. Any other reply, including an empty one after a time-out, refuses, and
    // refuse's result becomes the handshake's result.
    if (stream.command("KX") != "X") {
        return refuse("Invalid echo response!");
    }
    // A reply of another length (none after a timeout) leaves the maker unknown.
    const NexStarFirmware firmware =
        nexStarFirmwareFromReply(stream.commandASCII("V")).value_or(NexStarFirmware{});
    {
        std::lock_guard lock(stateMutex_);
        // Stored before readModel, because its log line calls name(), which reads the vendor.
        firmware_ = firmware;
    }
    // Celestron 2.2 and below skip the model query; product_ stays unset, so name gives the
    // maker's name.
    if (firmware.answersModelQuery()) {
        readModel(stream);
    }
    const std::vector<uint8_t> aligned = stream.commandASCII("J");
    // Only a first byte of 1 counts as aligned; an empty reply after a time-out is refused too.
    if (aligned.empty() || aligned.front() != 1) {
        return refuse("Mount is not aligned!");
    }
    return true;
}

void NexStarTelescope::readModel(NexStarStream& stream) {
    const std::vector<uint8_t> reply = stream.commandASCII("m");
    if (reply.empty()) {
        logMessage("product = none: the model query got no answer");
        return;
    }
    // Only the first byte of the reply is used as the model number.
    const int64_t product = reply.front();
    {
        std::lock_guard lock(stateMutex_);
        product_ = product;
    }
    logFormat("product = %lld %s ", static_cast<long long>(product), name().c_str());
}

void NexStarTelescope::disconnect() {
    disconnectSession();
}

void NexStarTelescope::poll() {
    const auto link = this->link();
    if (!link) {
        return;
    }
    // A reply that is not a position (none after a timeout) reports nothing.
    const std::string reply = link->stream().command("E");
    const auto position = nexStarReadPosition(reply);
    if (!position) {
        // An empty reply (a time-out) is skipped silently; any other reply that is not a position
        // is logged on every poll.
        if (!reply.empty()) {
            logMessage("Position reply '" + reply + "' refused: not RRRR,DDDD in hexadecimal");
        }
        return;
    }
    // The position is stored before the delegate hears of it.
    setPosition(position->ra, position->dec);
    link->delegate->telescopeNotificationPosition(me(), position->ra, position->dec);
}

void NexStarTelescope::slewTo(double ra, double dec) {
    moveTo(ra, dec, false);
}

void NexStarTelescope::syncTo(double ra, double dec) {
    moveTo(ra, dec, true);
}

void NexStarTelescope::moveTo(double ra, double dec, bool sync) {
    const auto link = this->link();
    if (!link) {
        return;
    }
    // The gate is checked before the announcement, so a refused sync reaches the delegate only as
    // the error.
    if (sync && !firmware().syncs()) {
        link->delegate->deviceNotification(me(), true, kSyncRefused);
        return;
    }
    link->delegate->deviceNotification(me(), false,
                                       (sync ? "sync to " : "slew to ") + positionText(ra, dec));
    // The reply to the goto or sync command is not examined.
    link->stream().command(nexStarPositionCommand(sync ? 'S' : 'R', ra, dec));
}

void NexStarTelescope::slewRA(double speed) {
    slew(nexStarRAMotor, speed);
}

void NexStarTelescope::slewDec(double speed) {
    slew(nexStarDecMotor, speed);
}

void NexStarTelescope::slew(int motor, double speed) {
    const auto link = this->link();
    if (!link) {
        return;
    }
    // Old firmware gets the refusal on every call and nothing is sent.
    if (!firmware().passesMotorCommands()) {
        link->delegate->deviceNotification(me(), true, kSlewRefused);
        return;
    }
    // A speed of 0 sends rate 0, which stops this motor.
    link->stream().commandBytes(nexStarSlewMessage(motor, speed));
}

void NexStarTelescope::stop() {
    // Needs only the stream, since stop reports nothing; without a connection nothing is sent.
    const auto stream = this->stream();
    if (!stream) {
        return;
    }
    // Sent for every firmware; the per-motor stops below go out only where passesMotorCommands
    // holds.
    stream->command("M");
    stream->command("M");
    if (firmware().passesMotorCommands()) {
        stream->commandBytes(nexStarMotorStopMessage(nexStarRAMotor));
        stream->commandBytes(nexStarMotorStopMessage(nexStarDecMotor));
    }
}

void NexStarTelescope::track() {}

void NexStarTelescope::park() {
    // Uses the own delegate alone, so the refusal is reported even while disconnected.
    if (const auto delegate = ownDelegate_.get()) {
        delegate->deviceNotification(me(), true, "PARK is not supported by NexStar protocol!");
    }
}

void NexStarTelescope::guide(double ra, double dec) {
    const auto link = this->link();
    if (!link) {
        return;
    }
    if (!firmware().passesMotorCommands()) {
        link->delegate->deviceNotification(me(), true, kPulseRefused);
        // The pulse is over before it began: the guiding loop goes on.
        link->delegate->guiderNotification(me(), false);
        return;
    }
    // The captured copies keep the mount, the delegate and the session alive until the pulse ends,
    // even if a disconnect comes first.
    runInBackground([self = me(), link = *link, ra, dec] { self->pulse(link, ra, dec); });
}

void NexStarTelescope::pulse(const Link& link, double ra, double dec) {
    // True goes out even when both axes are zero; false then follows at once, with no wait.
    link.delegate->guiderNotification(me(), true);
    const auto send = [&link](int motor, double seconds) {
        // A zero or NaN axis sends no message at all.
        if (seconds == 0 || std::isnan(seconds)) {
            return;
        }
        // Only the log is done here; nexStarPulseMessage itself holds the duration to 255
        // hundredths.
        if (std::fabs(seconds) > nexStarLongestPulse) {
            logFormat("Guide pulse of %.3f s on motor %d cut to %.2f s", seconds, motor,
                      nexStarLongestPulse);
        }
        link.stream().commandBytes(nexStarPulseMessage(motor, seconds));
    };
    // Both messages go out before any wait, so the two motors run at the same time.
    send(nexStarRAMotor, ra);
    send(nexStarDecMotor, dec);
    // Both motors run at once: the pulse lasts as long as the longer one, unless
    // the connection ends first.
    const double longest = std::max(nexStarPulseLength(ra), nexStarPulseLength(dec));
    // With ra 0.5 and dec -3, dec is held to 2.55 s, so the wait is 2,550,000 µs.
    if (longest > 0) {
        // A disconnect requests the session's stop, which ends the sleep early.
        currentClock()->sleepFor(std::chrono::microseconds(std::llround(longest * 1'000'000)),
                                 link.session->stop.get_token());
    }
    // False is sent even after a wait cut short by a disconnect, so the guiding loop is never left
    // waiting.
    link.delegate->guiderNotification(me(), false);
}
