/*
 * Keeps one process-wide handler behind a mutex; playing copies it under the lock and calls it
 * afterwards, so a handler may replace itself without deadlock.
 */
#include "simulators/AlertSound.h"

#include <mutex>

#include "support/Log.h"

namespace {

// Function-local statics, built on first use.
std::mutex& handlerMutex() {
    static std::mutex mutex;
    return mutex;
}

AlertSoundHandler& installedHandler() {
    static AlertSoundHandler handler;
    return handler;
}

}  // namespace

AlertSoundHandler setAlertSoundHandler(AlertSoundHandler handler) {
    std::lock_guard lock(handlerMutex());
    AlertSoundHandler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    return previous;
}

void playAlertSound() {
    AlertSoundHandler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = installedHandler();
    }
    if (handler) {
        handler();
    } else {
        logMessage("Alert sound");
    }
}
