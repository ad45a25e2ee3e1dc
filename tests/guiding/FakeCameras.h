#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DriverAPI/CameraAPI.h"
#include "DriverAPI/PXDriver.h"
#include "guiding/VPGraphHistories.h"
#include "guiding/VPServerInterface.h"
#include "support/Clock.h"
#include "tests/testsupport/TestThread.h"

// A gain or gamma report that a fake camera sends when it connects.
struct FakeControlReport {
    bool enabled = true;
    double value = 0;
    double min = 0;
    double max = 100;
};

struct FakeCameraOptions {
    std::string name = "Fake Camera";
    std::vector<PXBinning> binnings{{1, 1}, {2, 2}};
    PXPizelSize pixelSize{3.75, 3.75};
    bool guidePort = false;
    std::optional<FakeControlReport> gain;
    std::optional<FakeControlReport> gamma;
    // Runs a worker thread while connected, as USB cameras and the simulator do.
    bool worker = false;
    // Reports its connection from connect; without, the test sends the reports, as
    // a camera whose server answers late would.
    bool reportsConnection = true;
    // Reports its disconnection from disconnect; without, the test sends it through
    // the delegate of the connection that ended, as a camera whose disconnection
    // follows a report still under way on another thread would, late.
    bool reportsDisconnection = true;
    bool subframes = false;
    // Every exposure fails at its start, reported as an error and then no frame.
    bool failsExposures = false;
    // The pixel size is known (else 0 x 0) once the camera has reported its
    // connection, as for a camera that reads it from the device as it opens.
    bool pixelSizeFromConnection = false;
    // An abort ends the exposure in flight at once, without its frame; without,
    // the exposure goes on until the test ends it, as for a camera that answers
    // an abort at its next tick or when its server does.
    bool abortEndsAtOnce = true;
};

// A camera that connects at once (reporting connected, then its gain and gamma)
// and records what the controller asks of it. Its exposures end when the test
// delivers their frames; its guide pulses end at once. Called on the main thread
// only.
class FakeCamera : public PXCamera {
  public:
    explicit FakeCamera(FakeCameraOptions options = {}) : options_(std::move(options)) {}
    ~FakeCamera() override { stopWorker(); }

    std::string name() const override { return options_.name; }
    std::vector<PXBinning> supportedBinnings() const override { return options_.binnings; }
    PXBinning binning() const override { return binning_; }
    void setBinning(PXBinning binning) override {
        binning_ = binning;
        binningsSet.push_back(binning);
    }
    PXResolution resolution() const override { return {1280, 960}; }
    PXPizelSize pixelSize() const override {
        return !options_.pixelSizeFromConnection || described_ ? options_.pixelSize : PXPizelSize{};
    }
    PXFrame frame() const override { return frame_; }
    void setFrame(PXFrame frame) override {
        frame_ = frame;
        framesSet.push_back(frame);
    }
    bool canSubframe() const override { return options_.subframes; }
    bool hasGuiderPort() const override { return options_.guidePort; }
    void guide(double ra, double dec) override {
        pulses.emplace_back(ra, dec);
        if (const auto delegate = delegate_.get()) {
            delegate->guiderNotification(self(), true);
            delegate->guiderNotification(self(), false);
        }
    }

    // A camera without the control fails the test instead of stopping the program.
    void setGain(double gain) override {
        if (!options_.gain || !options_.gain->enabled) {
            ADD_FAILURE() << name() << " has no gain, yet was asked to set it";
        }
        gainsSet.push_back(gain);
    }
    void setGamma(double gamma) override {
        if (!options_.gamma || !options_.gamma->enabled) {
            ADD_FAILURE() << name() << " has no gamma, yet was asked to set it";
        }
        gammasSet.push_back(gamma);
    }

    bool connect(std::shared_ptr<PXCameraDelegate> delegate) override {
        PXCamera::connect(delegate);
        ++connects;
        if (options_.worker) {
            stopWorker();
            // Running from here until stopWorker has joined it, however late the
            // thread itself gets to run.
            workerRunning = true;
            worker_ = TestThread([](std::stop_token stop) {
                while (currentClock()->sleepFor(std::chrono::seconds(1), stop)) {
                }
            });
        }
        if (!options_.reportsConnection) {
            return true;
        }
        described_ = true;
        delegate->cameraNotificationConnected(self(), true);
        if (options_.gain) {
            const auto& gain = *options_.gain;
            delegate->cameraNotificationGain(self(), gain.enabled, gain.value, gain.min, gain.max);
        }
        if (options_.gamma) {
            const auto& gamma = *options_.gamma;
            delegate->cameraNotificationGamma(self(), gamma.enabled, gamma.value, gamma.min,
                                              gamma.max);
        }
        return true;
    }

    // Reports its disconnection twice, as several cameras do.
    void disconnect() override {
        ++disconnects;
        stopWorker();
        if (!options_.reportsDisconnection) {
            delegate_.take();
            return;
        }
        if (const auto delegate = delegate_.get()) {
            delegate->cameraNotificationConnected(self(), false);
        }
        PXCamera::disconnect();
    }

    void startExposure(double duration, bool dark, bool) override {
        exposures.push_back(duration);
        darkRequests.push_back(dark);
        if (options_.failsExposures) {
            if (const auto delegate = delegate_.get()) {
                delegate->cameraNotificationError(self(), "Failed to start exposure",
                                                  PXExposureEnded::no);
                delegate->cameraNotificationImage(self(), nullptr);
            }
            return;
        }
        ++pending_;
        mostInFlight_ = std::max(mostInFlight_, pending_);
    }
    // An aborted exposure ends with no frame.
    void abortExposure() override {
        ++aborts;
        if (options_.abortEndsAtOnce && pending_ > 0) {
            deliver(nullptr);
        }
    }
    // Ends the oldest exposure in flight with the frame (none: it failed).
    void deliver(const std::shared_ptr<FITSImage>& image) {
        ASSERT_GT(pending_, 0) << "no exposure in flight";
        --pending_;
        if (const auto delegate = delegate_.get()) {
            delegate->cameraNotificationImage(self(), image);
        }
    }
    // Ends the oldest exposure in flight with an error and no frame, as the USB
    // cameras report a start or a read that failed, or a refused duration.
    void failWithoutFrame(const std::string& message) {
        ASSERT_GT(pending_, 0) << "no exposure in flight";
        --pending_;
        if (const auto delegate = delegate_.get()) {
            delegate->cameraNotificationError(self(), message, PXExposureEnded::yes);
        }
    }
    // Reports an error that leaves the exposures in flight running, as a failed
    // abort does.
    void failLeavingExposure(const std::string& message) {
        if (const auto delegate = delegate_.get()) {
            delegate->cameraNotificationError(self(), message, PXExposureEnded::no);
        }
    }
    int exposuresInFlight() const { return pending_; }
    // The most exposures that were ever in flight at once.
    int mostExposuresInFlight() const { return mostInFlight_; }

    // Reports the connection later, as a camera that opens in the background.
    void reportConnection() {
        described_ = true;
        if (const auto delegate = delegate_.get()) {
            delegate->cameraNotificationConnected(self(), true);
        }
    }

    // Sends a report as the camera's own threads would.
    std::shared_ptr<PXCameraDelegate> currentDelegate() const { return delegate_.get(); }
    std::shared_ptr<PXCamera> shared() { return self(); }

    std::vector<PXBinning> binningsSet;
    std::vector<PXFrame> framesSet;
    std::vector<double> exposures;   // the duration of every exposure started
    std::vector<bool> darkRequests;  // and whether it was requested as a dark
    std::vector<std::pair<double, double>> pulses;
    int aborts = 0;
    std::vector<double> gainsSet, gammasSet;
    int connects = 0, disconnects = 0;
    std::atomic<bool> workerRunning = false;

  private:
    void stopWorker() {
        if (worker_.joinable()) {
            worker_.requestStop();
            worker_.join("the fake camera's worker did not stop");
        }
        workerRunning = false;
    }

    const FakeCameraOptions options_;
    PXBinning binning_;
    PXFrame frame_{0, 0, 1280, 960};
    int pending_ = 0;
    int mostInFlight_ = 0;
    std::atomic<bool> described_ = false;
    TestThread worker_;
};

// A driver that announces its cameras when it starts, and more on request.
class FakeCameraDriver : public PXCameraDriver {
  public:
    FakeCameraDriver(std::shared_ptr<PXDriverDelegate> delegate,
                     std::vector<std::shared_ptr<FakeCamera>> cameras)
        : PXCameraDriver(std::move(delegate)), cameras_(std::move(cameras)) {}

    std::string name() const override { return "Fake Camera Driver"; }

    void plug(const std::shared_ptr<FakeCamera>& camera) { announceAdded(camera); }
    void unplug(const std::shared_ptr<FakeCamera>& camera) { announceRemoved(camera); }
    void say(const std::string& message) { announceMessage(message); }

  protected:
    void start() override {
        for (const auto& camera : cameras_) {
            announceAdded(camera);
        }
    }

  private:
    std::vector<std::shared_ptr<FakeCamera>> cameras_;
};

// Records what the camera controller publishes to INDI clients.
class RecordingServer : public VPServerInterface {
  public:
    void defCamera() override { calls.push_back("defCamera"); }
    void setCamera() override { calls.push_back("setCamera"); }
    void setBinning() override { calls.push_back("setBinning"); }
    void setGuide() override { calls.push_back("setGuide"); }
    void setFPS(double fps) override { rates.push_back(fps); }
    void defGuider() override { calls.push_back("defGuider"); }
    void setGuider() override { calls.push_back("setGuider"); }
    void setError(double ra, double dec) override { errors.push_back({ra, dec}); }
    void setErrorUnit() override { ++unitsPublished; }
    std::vector<std::string> calls;
    int unitsPublished = 0;
    std::vector<double> rates;
    std::vector<std::pair<double, double>> errors;  // RA and Dec RMS
};

// Counts the graphs drawn, once per frame the capture loop processes.
class RecordingGraphs : public VPGraphHistories {
  public:
    void clearGraph() override { ++cleared; }
    void paintGraph() override { ++painted; }
    void errorScaleChanged() override { ++rescaled; }
    int cleared = 0;
    int painted = 0;
    int rescaled = 0;
};
