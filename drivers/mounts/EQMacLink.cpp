/*
 * Routes each guide pulse through the installed messenger, one exchange at a time under a
 * process-wide lock, and keeps the answer's result code for later reading. The connection check
 * reuses the same exchange with a zero pulse and turns its status and result code into a yes or
 * no, logging why it failed.
 */
#include "drivers/mounts/EQMacLink.h"

#include <mutex>
#include <utility>

#include "support/Log.h"
#include "support/Settings.h"

namespace {

// The messenger, the exchange in progress and the last result code are shared
// by the whole process: one lock keeps each exchange whole.
std::mutex& exchangeMutex() {
    // Function-local statics are built on first use, so any caller finds the lock and messenger
    // already made.
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<EQMacMessenger>& installedMessenger() {
    static std::shared_ptr<EQMacMessenger> messenger =
        std::make_shared<UnavailableEQMacMessenger>();
    return messenger;
}

int16_t lastResultCode = 0;

EQMacReply exchange(double ra, double dec) {
    EQMacGuideMessage message;
    // The target setting is read again for every pulse, before the lock is taken, so a changed
    // setting applies to the next exchange.
    message.target = standardDefaults()->stringForKey(kEQMacTargetKey, kEQMacDefaultTarget);
    message.ra = ra;
    message.dec = dec;
    std::lock_guard lock(exchangeMutex());
    // A code left from an earlier exchange says nothing about this one.
    lastResultCode = 0;
    const EQMacReply reply = installedMessenger()->send(message);
    // A code is kept only from a delivered answer that carried one; otherwise it stays 0 from the
    // reset above.
    if (reply.status == kEQMacSent && reply.resultCode) {
        lastResultCode = *reply.resultCode;
    }
    return reply;
}

}  // namespace

std::shared_ptr<EQMacMessenger> setEQMacMessenger(std::shared_ptr<EQMacMessenger> messenger) {
    if (!messenger) {
        messenger = std::make_shared<UnavailableEQMacMessenger>();
    }
    std::lock_guard lock(exchangeMutex());
    // Swapped under the exchange lock, so an exchange under way finishes with the messenger it
    // started with.
    return std::exchange(installedMessenger(), std::move(messenger));
}

int16_t eqmacSendGuidePulse(double ra, double dec) {
    return exchange(ra, dec).status;
}

bool eqmacCheckConnection() {
    const EQMacReply reply = exchange(0, 0);
    // A delivered answer whose result code is any other value, or none, counts as connected.
    if (reply.status == kEQMacSent && reply.resultCode == kEQMacNoMount) {
        logMessage("Not connected to a mount");
        return false;
    }
    if (reply.status == kEQMacNotRunning) {
        logMessage("EQMac is not running");
        return false;
    }
    if (reply.status != kEQMacSent) {
        logFormat("EQMac did not answer (error %d)", reply.status);
        return false;
    }
    return true;
}

int16_t eqmacLastResultCode() {
    std::lock_guard lock(exchangeMutex());
    return lastResultCode;
}
