#pragma once

#include <functional>

// The system alert sound. The simulators sound it when something the user waits
// for has happened (a goto has arrived). The window application installs a handler
// that plays the desktop's beep; without one a line goes to the log. The sound is
// always played from the main queue.
using AlertSoundHandler = std::function<void()>;

// Replaces the handler and returns the previous one; an empty handler restores
// the log line.
AlertSoundHandler setAlertSoundHandler(AlertSoundHandler handler);

// Plays the alert sound now, on the calling thread.
void playAlertSound();
