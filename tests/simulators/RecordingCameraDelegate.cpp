/*
 * Turns each camera and guider callback into an Event and appends it under the mutex; flags are
 * stored as 0 or 1 in value. take hands the list over and clears it, and summary reduces events to
 * kind/value pairs for comparison. Optional hooks run after a remaining-time or image event is
 * recorded, on the reporting thread, with the mutex released.
 */
#include "tests/simulators/RecordingCameraDelegate.h"

#include "tests/testsupport/ReportLockChecks.h"

void RecordingCameraDelegate::deviceNotification(const std::shared_ptr<PXDevice>&, bool error,
                                                 const std::string& message) {
    // A device error is stored the same way as a camera error, as a Message with value 1.
    record({Kind::Message, error ? 1.0 : 0.0, nullptr, message});
}

void RecordingCameraDelegate::cameraNotificationError(const std::shared_ptr<PXCamera>&,
                                                      const std::string& message,
                                                      PXExposureEnded ended) {
    Event event{Kind::Message, 1.0, nullptr, message};
    // Only camera errors carry ended; every other event keeps the default of no.
    event.ended = ended;
    record(std::move(event));
}

void RecordingCameraDelegate::guiderNotification(const std::shared_ptr<PXGuider>&, bool guiding) {
    record({Kind::Guiding, guiding ? 1.0 : 0.0, nullptr, {}});
}

void RecordingCameraDelegate::cameraNotificationConnected(const std::shared_ptr<PXCamera>&,
                                                          bool connected) {
    record({Kind::Connected, connected ? 1.0 : 0.0, nullptr, {}});
}

void RecordingCameraDelegate::cameraNotificationRemainingTime(const std::shared_ptr<PXCamera>&,
                                                              double remainingTime) {
    record({Kind::Remaining, remainingTime, nullptr, {}});
    // The hook runs after recording, so a take inside the hook already sees this event.
    runHook(remainingHook_);
}

void RecordingCameraDelegate::cameraNotificationImage(const std::shared_ptr<PXCamera>&,
                                                      const std::shared_ptr<FITSImage>& image) {
    // A null image is still recorded, with value 0, so the summary shows its absence.
    record({Kind::Image, image ? 1.0 : 0.0, image, {}});
    runHook(imageHook_);
}

void RecordingCameraDelegate::cameraNotificationGain(const std::shared_ptr<PXCamera>&, bool enabled,
                                                     double gain, double min, double max) {
    // A disabled gain leaves no event at all; gamma is handled the same way.
    if (enabled) {
        record({Kind::Gain, gain, nullptr, {}, min, max});
    }
}

void RecordingCameraDelegate::cameraNotificationGamma(const std::shared_ptr<PXCamera>&,
                                                      bool enabled, double gamma, double min,
                                                      double max) {
    if (enabled) {
        record({Kind::Gamma, gamma, nullptr, {}, min, max});
    }
}

// Drops the image, message, range and ended fields, keeping only kind and value in order.
RecordingCameraDelegate::Summary RecordingCameraDelegate::summary(
    const std::vector<Event>& events) {
    Summary result;
    for (const Event& event : events) {
        result.emplace_back(event.kind, event.value);
    }
    return result;
}

std::vector<RecordingCameraDelegate::Event> RecordingCameraDelegate::take() {
    std::lock_guard lock(mutex_);
    // Leaves events_ empty, so the next take returns only later events.
    return std::exchange(events_, {});
}

void RecordingCameraDelegate::onRemainingTime(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    remainingHook_ = std::move(hook);
}

void RecordingCameraDelegate::onImage(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    imageHook_ = std::move(hook);
}

void RecordingCameraDelegate::runHook(const std::function<void()>& slot) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // The hook is copied under the lock so that a concurrent onImage or onRemainingTime cannot
        // replace it mid-call. It then runs unlocked, because std::mutex is not recursive: a hook
        // calling take would otherwise deadlock.
        hook = slot;
    }
    if (hook) {
        // A hook that calls the camera back from a report made under one of the
        // camera's locks deadlocks: the program stops with the fault.
        const SelfDeadlockWatch watch(kReportHookDeadlock);
        hook();
    }
}

void RecordingCameraDelegate::record(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}
