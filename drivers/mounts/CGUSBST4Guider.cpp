/*
 * Drives a USB-to-ST4 adapter. connect holds sequence_ while it tries candidate ports in turn,
 * publishing each port's stream in handshaking_ so that interrupt and disconnect, through
 * stopLocked, can break a handshake and end the connection's stop_. Guide pulses write to stream_
 * only under mutex_, then sleep on the connection's stop token, so a disconnect cuts their wait
 * short. interruptsRequested_ and interruptsSettled_ let an interrupt that no completed disconnect
 * has answered also stop any connect that begins meanwhile.
 */
#include "drivers/mounts/CGUSBST4Guider.h"

#include <algorithm>
#include <chrono>

#include "drivers/mounts/GuidePulseLength.h"
#include "support/Clock.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "support/StringFormat.h"

namespace {

constexpr int kHandshakeTries = 3;
constexpr int kHandshakeTimeoutSeconds = 1;

bool answersHandshake(LXStream& stream) {
    // At most three tries of one second each, ending early once the stream is interrupted, so a
    // handshake blocks for about three seconds at worst.
    for (int attempt = 0; attempt < kHandshakeTries && !stream.interrupted(); ++attempt) {
        stream.writeByte(0x06);
        if (stream.read(1, kHandshakeTimeoutSeconds) == "A") {
            return true;
        }
    }
    return false;
}

}  // namespace

CGUSBST4Guider::CGUSBST4Guider(ST4AdapterSearch search) : search_(std::move(search)) {}

std::optional<std::string> CGUSBST4Guider::portName() const {
    std::lock_guard lock(mutex_);
    return portName_;
}

std::optional<std::stop_token> CGUSBST4Guider::connection() const {
    std::lock_guard lock(mutex_);
    if (!stream_) {
        return std::nullopt;
    }
    return stop_.get_token();
}

bool CGUSBST4Guider::connect(std::shared_ptr<PXTelescopeDelegate> delegate) {
    PXTelescope::connect(delegate);
    std::lock_guard sequence(sequence_);
    // An earlier connection ends here, which also frees its port for this one.
    closeStream();
    std::stop_token stop;
    {
        std::lock_guard lock(mutex_);
        portName_.reset();
        stop_ = std::stop_source();
        stop = stop_.get_token();
        // For example, requested 2 and settled 1 means one interrupt is still unanswered by a
        // disconnect, so this connect starts already stopped.
        if (interruptsRequested_ > interruptsSettled_) {
            stopLocked();
        }
    }
    const ST4AdapterCandidates candidates = findST4AdapterCandidates(search_, *standardDefaults());
    // Why no port became the adapter: the search's reason, or each port's.
    std::string reason = candidates.reason;
    for (const std::filesystem::path& port : candidates.ports) {
        if (stop.stop_requested()) {
            break;
        }
        // The stream is registered before the handshake so that interrupt can reach it. Stop is
        // checked again under the lock because a stop requested before registration could not
        // interrupt it.
        const std::shared_ptr<LXStream> stream = LXStream::initWithTTY(port.string());
        {
            std::lock_guard lock(mutex_);
            portName_ = port.string();
            handshaking_ = stream;
            if (stream && stop.stop_requested()) {
                stream->interrupt();
            }
        }
        const bool answered = stream && answersHandshake(*stream);
        bool connected = false;
        {
            std::lock_guard lock(mutex_);
            handshaking_.reset();
            // Checked again under the lock: an interrupt between the answer and here discards the
            // answer, and the stream is then closed below.
            connected = answered && !stop.stop_requested();
            if (connected) {
                stream_ = stream;
            }
        }
        if (connected) {
            logMessage("USB ST4 adapter on " + port.string());
            if (delegate) {
                delegate->telescopeNotificationConnected(me(), true);
            }
            return true;
        }
        if (stream) {
            stream->close();
        }
        const std::string outcome =
            port.string() + (stream ? " did not answer" : " could not be opened");
        logMessage("USB ST4 adapter: " + outcome);
        // With ports a and b failing, and no reason from the search, reason becomes "a did not
        // answer; b could not be opened".
        reason += (reason.empty() ? "" : "; ") + outcome;
    }
    // A stopped connect fails silently, since its caller asked for the stop.
    if (delegate && !stop.stop_requested()) {
        delegate->deviceNotification(me(), true, "Can't connect to " + name() + ": " + reason);
    }
    return false;
}

void CGUSBST4Guider::interrupt() {
    std::lock_guard lock(mutex_);
    ++interruptsRequested_;
    stopLocked();
}

void CGUSBST4Guider::stopLocked() {
    stop_.request_stop();
    if (handshaking_) {
        handshaking_->interrupt();
    }
}

void CGUSBST4Guider::disconnect() {
    uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        // The ticket marks this disconnect's own interrupt, and it is settled once the port is
        // closed.
        ticket = ++interruptsRequested_;
        stopLocked();
    }
    // Waits for a connect under way, which the stop above ends quickly.
    std::lock_guard sequence(sequence_);
    if (const auto delegate = delegate_.take()) {
        delegate->telescopeNotificationConnected(me(), false);
    }
    closeStream();
    std::lock_guard lock(mutex_);
    // The max keeps the settled count from going back when disconnects finish out of order.
    interruptsSettled_ = std::max(interruptsSettled_, ticket);
}

void CGUSBST4Guider::closeStream() {
    std::lock_guard lock(mutex_);
    // Ends the waits of pulses on the old connection before its stream goes.
    stop_.request_stop();
    if (stream_) {
        stream_->close();
        stream_.reset();
    }
}

void CGUSBST4Guider::guide(double ra, double dec) {
    runInBackground([self = me(), ra, dec] { self->guidePulse(ra, dec); });
}

void CGUSBST4Guider::guidePulse(double ra, double dec) {
    const auto delegate = delegate_.get();
    // A missing token means no stream is connected, so nothing is pulsed.
    const std::optional<std::stop_token> stop = connection();
    if (!delegate || !stop) {
        return;
    }
    delegate->guiderNotification(me(), true);
    // The adapter pulses one axis at a time.
    pulseAxis(dec, "Dec", '0', '1', *stop);
    pulseAxis(ra, "RA", '2', '3', *stop);
    delegate->guiderNotification(me(), false);
}

void CGUSBST4Guider::pulseAxis(double seconds, std::string_view axis, char positive, char negative,
                               const std::stop_token& stop) {
    const uint32_t microseconds = guidePulseMicroseconds(seconds, axis);
    if (microseconds == 0 || stop.stop_requested()) {
        return;
    }
    const std::string command =
        stringPrintf(":Mg%c%4u#", seconds > 0 ? positive : negative, unsigned(microseconds / 1000));
    {
        std::lock_guard lock(mutex_);
        // The write happens under mutex_, so closeStream cannot close the stream during it.
        if (!stream_ || !stream_->write(command)) {
            logMessage("Guide pulse " + command + " was not sent");
        }
    }
    // The adapter times the pulse itself; this wait keeps the next axis, and the guiding loop,
    // behind it.
    currentClock()->sleepFor(std::chrono::microseconds(microseconds), stop);
}
