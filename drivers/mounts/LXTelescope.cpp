/*
 * Drives a hand-controller mount with short text commands over the stream of the shared connection
 * class: connect runs an optional identification and site setup as its handshake, a background
 * poll reads the position, and goto, sync, manual slew, tracking and guide pulses each send their
 * own commands. Every exchange on the stream takes commandLock_, so the poll, user commands,
 * pulses and the closing of the stream never interleave. Product name and guide ability are
 * cleared on each connect and set again from the controller's replies; the manual-slew rate and
 * axis speeds live in the object between calls.
 */
#include "drivers/mounts/LXTelescope.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>

#include "drivers/mounts/LXAngleText.h"
#include "drivers/mounts/MountLink.h"
#include "support/Clock.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/ObjectDescription.h"
#include "support/Settings.h"
#include "support/Sexagesimal.h"

namespace {

// Name reported while the controller has given no product reply.
constexpr const char* kDefaultName = "Meade LX/ETX";
// Rate letters of manual-slew speeds 1 to 4.
constexpr const char* kSlewRate[] = {"G", "C", "M", "S"};
// slew() indexes kSlewRate with rate - 1, so these bounds must match its four entries.
constexpr int kSlowestRate = 1;
constexpr int kFastestRate = 4;

Settings& defaults() {
    return *standardDefaults();
}

// An integer setting held to the range of int.
int intSetting(std::string_view key, int64_t defaultValue) {
    const int64_t value = defaults().integerForKey(key, defaultValue);
    // A stored value outside int, such as 5e9, is clamped rather than wrapped.
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

int flushTimeout() {
    // A negative setting is treated as 0.
    return std::max(0, intSetting("lxFlushTimeout", 50000));
}

// The pause after a rate command, an accepted goto and a sync.
void pauseAfterCommand() {
    // lxDelay counts microseconds: the default 100000 pauses 0.1 s.
    currentClock()->sleepFor(std::chrono::microseconds(intSetting("lxDelay", 100000)));
}

// Drains what the controller still has to say and logs it.
void flushLogged(LXStream& stream) {
    const std::string pending = stream.flush(flushTimeout());
    if (!pending.empty()) {
        logMessage("flush -> " + pending);
    }
}

std::string replyText(const std::optional<std::string>& reply) {
    // An absent reply shows as "nil" in notifications.
    return reply ? *reply : "nil";
}

constexpr MountLinkKeys kLXLinkKeys{"useRemoteLX", "lxHost", "lxPort", "lxSerial"};

}  // namespace

// What differs between the manual slews of the two axes.
struct LXSlewAxis {
    const char* name;
    const char* positiveWord;
    const char* negativeWord;
    const char* positiveMove;
    const char* negativeMove;
    const char* positiveStop;
    const char* negativeStop;
};

namespace {

// Each axis pairs the move of a direction with the stop of that same direction; slew() picks them
// by the sign of the speed.
constexpr LXSlewAxis kRAAxis{"slewRA", "East", "West", ":Me#", ":Mw#", ":Qe#", ":Qw#"};
constexpr LXSlewAxis kDecAxis{"slewDec", "North", "South", ":Mn#", ":Ms#", ":Qn#", ":Qs#"};

// The queries an Autostar answers at connect, each reply logged after its label.
struct LoggedQuery {
    const char* command;
    const char* label;
};
// Sent one after another in this order, each as a full command and reply exchange.
constexpr LoggedQuery kAutostarQueries[] = {
    {":Gt#", "latitude"}, {":Gg#", "longitude"}, {":GC#", "date"},   {":GL#", "time"},
    {":ED#", "message"},  {":GVN#", "firmware"}, {":GW#", "status"},
};

}  // namespace

std::string LXTelescope::name() const {
    std::lock_guard lock(stateMutex_);
    // An empty product reply was stored as nullopt, so the default name shows until a controller
    // names itself.
    return product_.value_or(kDefaultName);
}

bool LXTelescope::canGuide() const {
    std::lock_guard lock(stateMutex_);
    return canGuide_;
}

// The forget step clears the name and guide ability left by an earlier controller. The handshake
// always returns true: a refused site or a silent controller is reported, but the mount still
// connects.
bool LXTelescope::connect(std::shared_ptr<PXTelescopeDelegate> delegate) {
    return connectSession(delegate, {kLXLinkKeys, objectDescription("LXTelescope", this),
                                     [this] {
                                         std::lock_guard lock(stateMutex_);
                                         product_.reset();
                                         canGuide_ = false;
                                     },
                                     [this](LXStream& stream, const Refuse& refuse) {
                                         // The handshake holds commandLock_ throughout, so
                                         // closeStream waits for it to finish.
                                         std::lock_guard lock(commandLock_);
                                         // A fresh connection starts with position polling
                                         // enabled.
                                         manualSlew_ = false;
                                         // With the simple subset no identification, site or
                                         // product query is sent, so the default name and
                                         // canGuide_ false stay.
                                         if (defaults().boolForKey("useSimpleLX", false)) {
                                             logMessage("Simple LX protocol subset used");
                                         } else {
                                             identify(stream, refuse);
                                         }
                                         return true;
                                     },
                                     &LXTelescope::poll});
}

void LXTelescope::identify(LXStream& stream, const Refuse& refuse) {
    // command1 gives nullopt when no reply came; the mode is only logged.
    const std::optional<std::string> mode = stream.command1(std::string_view("\x06", 1));
    if (mode) {
        logMessage("mode = " + *mode);
    } else {
        logMessage(
            "mode = nil: the connection ended or failed before the acknowledge was answered");
    }

    const std::string product = stream.command(":GVP#");
    {
        // A controller that stays silent keeps the default name.
        std::lock_guard lock(stateMutex_);
        product_ = product.empty() ? std::nullopt : std::optional(product);
    }

    // Site setup is on by default; its coordinates come from the settings, 0 when unset.
    if (defaults().boolForKey("setSiteCoordinates", true)) {
        sendSite(stream, refuse);
    }

    // For this product reply the position is read at once, a reading of exactly 0, 0 sends :hU#,
    // and the mount is marked unable to guide.
    if (product == "EQMac") {
        readPosition(stream);
        if (ra() == 0 && dec() == 0) {
            stream.write(":hU#");
        }
        std::lock_guard lock(stateMutex_);
        canGuide_ = false;
    } else if (product == "Autostar") {
        for (const auto& query : kAutostarQueries) {
            logMessage(std::string(query.label) + " = " + stream.command(query.command));
        }
        std::lock_guard lock(stateMutex_);
        canGuide_ = true;
    } else {
        // Any other product keeps canGuide_ false, as forget left it.
        logMessage("product = " + product);
    }
}

void LXTelescope::sendSite(LXStream& stream, const Refuse& refuse) {
    // The commands come from the settings, not from the site setters of HandControllerTelescope.
    const std::string commands[] = {
        ":St" + lxLatitudeText(defaults().doubleForKey("latitude", 0)) + "#",
        ":Sg" + lxLongitudeText(defaults().doubleForKey("longitude", 0)) + "#",
    };
    // A refused site is reported and the sequence goes on.
    for (const auto& command : commands) {
        // Any reply other than exactly "1", no reply included, is refused; refuse stays silent
        // once the connection is interrupted.
        if (stream.command1(command) != "1") {
            refuse((command + " failed").c_str());
        }
    }
}

void LXTelescope::readPosition(LXStream& stream) {
    // Both queries run before the position is stored, so ra() and dec() change together.
    const double ra = parseSexagesimal(stream.command(":GR#"));
    const double dec = parseSexagesimal(stream.command(":GD#"));
    setPosition(ra, dec);
}

void LXTelescope::disconnect() {
    disconnectSession();
}

// Called by the shared end of a session after the poll has stopped; taking commandLock_ waits out
// a pulse or command in progress, which the session stop has already interrupted.
void LXTelescope::closeStream(LXStream& stream) {
    // No exchange is left under way on the descriptor, nor starts on it.
    std::lock_guard lock(commandLock_);
    stream.close();
}

void LXTelescope::poll() {
    std::lock_guard lock(commandLock_);
    // Reads ownDelegate_, which outlives disconnect; without a published stream the poll does
    // nothing.
    const auto delegate = ownDelegate_.get();
    const auto stream = this->stream();
    if (!delegate || !stream) {
        return;
    }
    // During a simple-subset manual slew the mount is not queried, and the last stored position is
    // reported again.
    if (!manualSlew_) {
        flushLogged(*stream);
        readPosition(*stream);
    }
    delegate->telescopeNotificationPosition(me(), ra(), dec());
}

void LXTelescope::slewTo(double ra, double dec) {
    moveTo(ra, dec, false);
}

void LXTelescope::syncTo(double ra, double dec) {
    moveTo(ra, dec, true);
}

// Goto and sync share the two target commands; sync then sends :CM# and goto :MS#. Each step stops
// at the first refused reply and reports it as an error.
void LXTelescope::moveTo(double ra, double dec, bool sync) {
    std::lock_guard lock(commandLock_);
    const auto delegate = ownDelegate_.get();
    const auto stream = this->stream();
    if (!delegate || !stream) {
        return;
    }
    const std::string raText = lxRightAscensionText(ra);
    // Pending output is drained first so the next reply read answers :Sr.
    flushLogged(*stream);
    const std::string raCommand = ":Sr" + raText + "#";
    const std::optional<std::string> raReply = stream->command1(raCommand);
    if (raReply != "1") {
        delegate->deviceNotification(me(), true, raCommand + " failed " + replyText(raReply));
        return;
    }
    const std::string decText = lxDeclinationText(dec);
    const std::string decCommand = ":Sd" + decText + "#";
    const std::optional<std::string> decReply = stream->command1(decCommand);
    if (decReply != "1") {
        delegate->deviceNotification(me(), true, decCommand + " failed " + replyText(decReply));
        return;
    }
    // The success notice goes out before the move command, so it reports the accepted target even
    // when :MS# is then refused.
    delegate->deviceNotification(me(), false,
                                 (sync ? "sync to " : "slew to ") + raText + " " + decText);
    if (sync) {
        // The sync reply is only logged, never checked.
        logMessage(":CM# response = " + stream->command(":CM#"));
        pauseAfterCommand();
        return;
    }
    const std::optional<std::string> moved = stream->command1(":MS#");
    // Only "0" means the goto started.
    if (moved == "0") {
        pauseAfterCommand();
        return;
    }
    // A refusal is a digit followed by the controller's reason up to "#".
    const std::string reason = stream->flush(flushTimeout());
    delegate->deviceNotification(me(), true, ":MS# failed " + replyText(moved) + " " + reason);
}

void LXTelescope::slewRA(double speed) {
    slew(kRAAxis, speed, currentRASpeed_);
}

void LXTelescope::slewDec(double speed) {
    slew(kDecAxis, speed, currentDecSpeed_);
}

// runningSpeed is the field of the axis, so a stop sends the stop of the direction last started; a
// stop with no speed running sends nothing.
void LXTelescope::slew(const LXSlewAxis& axis, double speed, double& runningSpeed) {
    logFormat("%s(dir: %s, speed: %g)", axis.name,
              speed > 0 ? axis.positiveWord : axis.negativeWord, std::fabs(speed));
    std::lock_guard lock(commandLock_);
    const auto stream = this->stream();
    if (!stream) {
        return;
    }
    // A speed that is not a number stops the axis.
    if (speed == 0 || std::isnan(speed)) {
        if (runningSpeed > 0) {
            stream->write(axis.positiveStop);
        } else if (runningSpeed < 0) {
            stream->write(axis.negativeStop);
        }
        runningSpeed = 0;
        manualSlew_ = false;
        return;
    }
    // Position polling pauses during the slew only under the simple subset.
    manualSlew_ = defaults().boolForKey("useSimpleLX", false);
    // Speeds below 1 take the slowest rate, speeds of 5 and above the fastest.
    const int rate = static_cast<int>(
        std::clamp(std::trunc(std::fabs(speed)), double(kSlowestRate), double(kFastestRate)));
    if (rate != currentSpeed_) {
        currentSpeed_ = rate;
        // Rate 3 sends :RM#, the entry at index 2.
        stream->write(std::string(":R") + kSlewRate[rate - 1] + "#");
        pauseAfterCommand();
    }
    // The zero and not-a-number cases returned above, so the sign alone picks the move.
    stream->write(speed > 0 ? axis.positiveMove : axis.negativeMove);
    runningSpeed = speed;
}

void LXTelescope::stop() {
    writeAlone(":Q#");
}

void LXTelescope::park() {
    writeAlone(":hP#");
}

void LXTelescope::track() {
    const std::string mode = defaults().stringForKey("trackingMode", "sidereal");
    // Any mode other than solar or lunar sends :TQ#.
    writeAlone(mode == "solar" ? ":TS#" : mode == "lunar" ? ":TL#" : ":TQ#");
}

// A command with no published session is dropped silently.
void LXTelescope::writeAlone(std::string_view command) {
    std::lock_guard lock(commandLock_);
    if (const auto stream = this->stream()) {
        stream->write(command);
    }
}

void LXTelescope::guide(double ra, double dec) {
    // Uses PXTelescope's delegate, so no pulse starts after disconnect has cleared it.
    const auto delegate = delegate_.get();
    const auto session = this->session();
    if (!delegate || !session) {
        return;
    }
    // The session is captured, so the pulse obeys that connection's stop and stream, never a later
    // connection's.
    runInBackground([self = me(), delegate, session, ra, dec] {
        delegate->guiderNotification(self, true);
        self->pulse(*session, ra, dec);
        delegate->guiderNotification(self, false);
    });
}

void LXTelescope::pulse(const Session& session, double ra, double dec) {
    // Pulses queue behind each other and behind the poll on commandLock_; the stop check after the
    // lock catches a disconnect made while waiting for it.
    std::lock_guard lock(commandLock_);
    const std::stop_token stop = session.stop.get_token();
    if (stop.stop_requested()) {
        return;  // the connection has ended meanwhile
    }
    LXStream& stream = *session.stream;
    const auto send = [&stream](char direction, double seconds) {
        const std::string command = lxPulseCommand(direction, seconds);
        if (!stream.write(command)) {
            logMessage("Guide pulse " + command + " was not sent");
        }
    };
    // Positive RA pulses west and positive Dec north; a zero axis sends nothing.
    if (ra > 0) {
        send('w', ra);
    } else if (ra < 0) {
        send('e', ra);
    }
    if (dec > 0) {
        send('n', dec);
    } else if (dec < 0) {
        send('s', dec);
    }
    // Both axes run at once on the mount: the pulse lasts as long as the longer
    // one, unless the connection ends first.
    const double longest = std::max(lxPulseMagnitude(ra), lxPulseMagnitude(dec));
    if (longest > 0) {
        // The session stop ends the wait early at disconnect.
        currentClock()->sleepFor(
            std::chrono::microseconds(static_cast<int64_t>(longest * 1'000'000)), stop);
    }
}
