#pragma once

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DriverAPI/PXDelegates.h"
#include "image/FITSImage.h"

// A camera delegate that writes each report down as a short line, from any
// thread: "connected 1", "remaining 2.5", "image 4x3", "image none",
// "guiding 1", "gain 10 0 100", "gamma 1 0 4", "temperature -5",
// "message error text".
class RecordingCameraEvents : public PXCameraDelegate {
  public:
    void deviceNotification(const std::shared_ptr<PXDevice>&, bool error,
                            const std::string& message) override {
        add(std::string("message ") + (error ? "error " : "") + message);
    }
    // "message error text", or "message error ended text" for an error that ended
    // the exposure.
    void cameraNotificationError(const std::shared_ptr<PXCamera>&, const std::string& message,
                                 PXExposureEnded ended) override {
        add(std::string("message error ") + (ended == PXExposureEnded::yes ? "ended " : "") +
            message);
    }
    void guiderNotification(const std::shared_ptr<PXGuider>&, bool guiding) override {
        add(guiding ? "guiding 1" : "guiding 0");
    }
    void cameraNotificationConnected(const std::shared_ptr<PXCamera>&, bool connected) override {
        add(connected ? "connected 1" : "connected 0");
    }
    void cameraNotificationTemperature(const std::shared_ptr<PXCamera>&,
                                       std::optional<double> temperature,
                                       std::optional<double> second) override {
        add("temperature " + number(temperature.value_or(0)) + (second ? " +" : ""));
    }
    void cameraNotificationRemainingTime(const std::shared_ptr<PXCamera>&, double left) override {
        add("remaining " + number(left));
    }
    void cameraNotificationImage(const std::shared_ptr<PXCamera>&,
                                 const std::shared_ptr<FITSImage>& image) override {
        add(image
                ? "image " + std::to_string(image->width()) + "x" + std::to_string(image->height())
                : "image none");
    }
    void cameraNotificationGain(const std::shared_ptr<PXCamera>&, bool enabled, double gain,
                                double min, double max) override {
        add("gain " + number(gain) + " " + number(min) + " " + number(max) +
            (enabled ? "" : " off"));
    }
    void cameraNotificationGamma(const std::shared_ptr<PXCamera>&, bool enabled, double gamma,
                                 double min, double max) override {
        add("gamma " + number(gamma) + " " + number(min) + " " + number(max) +
            (enabled ? "" : " off"));
    }

    // Whether a line since the last take() is this one.
    bool has(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    // Whether a line since the last take() begins so.
    bool hasPrefix(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    }

    // The lines since the last call.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

  private:
    static std::string number(double value) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", value);
        return buffer;
    }
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
