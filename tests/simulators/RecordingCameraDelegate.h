#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DriverAPI/PXDelegates.h"
#include "image/FITSImage.h"

// Records what a camera reports, in order, from whichever thread it reports on.
class RecordingCameraDelegate : public PXCameraDelegate {
  public:
    enum class Kind { Connected, Remaining, Image, Guiding, Message, Gain, Gamma };
    struct Event {
        Kind kind;
        double value = 0;  // connected or guiding as 0/1, the remaining time, gain or gamma
        std::shared_ptr<FITSImage> image;
        std::string message;
        double min = 0, max = 0;  // the range of a gain or gamma (reported enabled)
        // Of an error (a Message of value 1): whether it ended the exposure.
        PXExposureEnded ended = PXExposureEnded::no;
    };

    void deviceNotification(const std::shared_ptr<PXDevice>&, bool error,
                            const std::string& message) override;
    // Recorded as a Message of value 1.
    void cameraNotificationError(const std::shared_ptr<PXCamera>&, const std::string& message,
                                 PXExposureEnded ended) override;
    void guiderNotification(const std::shared_ptr<PXGuider>&, bool guiding) override;
    void cameraNotificationConnected(const std::shared_ptr<PXCamera>&, bool connected) override;
    void cameraNotificationTemperature(const std::shared_ptr<PXCamera>&, std::optional<double>,
                                       std::optional<double>) override {}
    void cameraNotificationRemainingTime(const std::shared_ptr<PXCamera>&,
                                         double remainingTime) override;
    void cameraNotificationImage(const std::shared_ptr<PXCamera>&,
                                 const std::shared_ptr<FITSImage>& image) override;
    // Recorded only when enabled.
    void cameraNotificationGain(const std::shared_ptr<PXCamera>&, bool enabled, double gain,
                                double min, double max) override;
    void cameraNotificationGamma(const std::shared_ptr<PXCamera>&, bool enabled, double gamma,
                                 double min, double max) override;

    // The kinds and values of events, for comparing sequences.
    using Summary = std::vector<std::pair<Kind, double>>;
    static Summary summary(const std::vector<Event>& events);

    // Hands over the events recorded so far.
    std::vector<Event> take();
    Summary takeSummary() { return summary(take()); }
    // Called on the reporting thread after a remaining time is recorded. A hook
    // that deadlocks on a lock its own thread holds (a report made under the
    // camera's lock) stops the test program within seconds (SelfDeadlockWatch).
    void onRemainingTime(std::function<void()> hook);
    // Called on the reporting thread after an image (or its absence) is recorded,
    // watched the same way.
    void onImage(std::function<void()> hook);

  private:
    void record(Event event);
    // Runs a copy of the hook in `slot` (read under the lock), without the lock.
    void runHook(const std::function<void()>& slot);

    std::mutex mutex_;
    std::vector<Event> events_;
    std::function<void()> remainingHook_;
    std::function<void()> imageHook_;
};
