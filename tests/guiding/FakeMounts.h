#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DriverAPI/PXDriver.h"
#include "DriverAPI/TelescopeAPI.h"
#include "support/Dispatch.h"

// A mount that records what the guider controller asks of it; the test decides
// what it reports. Its pulses end on the background queue, as real mounts' do,
// unless it is set to refuse them with an error and no end-of-pulse report, or to
// hold them until the test ends them.
class FakeMount : public PXTelescope, public PXGuider {
  public:
    struct Options {
        std::string name = "Fake Mount";
        bool canGuide = true;
        // Reports connected from connect, and disconnected from disconnect.
        bool reportsConnection = true;
        bool refusesPulses = false;
        // Reports the start of each pulse, and its end only from endPulse().
        bool holdsPulses = false;
        // Connect waits, as for a controller that does not answer, until the
        // mount is interrupted (or 20 s have passed: see connectWaitedOut).
        bool connectWaits = false;
    };

    explicit FakeMount(Options options) : options_(std::move(options)) {}

    std::string name() const override { return options_.name; }
    bool canGuide() const override { return options_.canGuide; }

    bool connect(std::shared_ptr<PXTelescopeDelegate> delegate) override {
        ++connects;
        if (options_.connectWaits) {
            std::unique_lock lock(mutex_);
            connecting_ = true;
            changed_.notify_all();
            waitedOut_ =
                !changed_.wait_for(lock, std::chrono::seconds(20), [this] { return interrupted_; });
            connecting_ = false;
            return false;
        }
        PXTelescope::connect(std::move(delegate));
        if (options_.reportsConnection) {
            report(true);
        }
        return true;
    }

    void interrupt() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }

    // Waits (real time) until a connect waits for the controller.
    bool waitUntilConnecting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return connecting_; });
    }
    bool connecting() const {
        std::lock_guard lock(mutex_);
        return connecting_;
    }
    // A waiting connect was never interrupted and gave up on its own.
    bool connectWaitedOut() const {
        std::lock_guard lock(mutex_);
        return waitedOut_;
    }

    void disconnect() override {
        ++disconnects;
        const auto delegate = this->delegate();
        PXTelescope::disconnect();
        if (options_.reportsConnection && delegate) {
            delegate->telescopeNotificationConnected(self(), false);
        }
    }

    void guide(double ra, double dec) override {
        pulses.emplace_back(ra, dec);
        const auto delegate = this->delegate();
        if (!delegate) {
            return;
        }
        if (options_.refusesPulses) {
            delegate->deviceNotification(self(), true, "Pulse refused");
            return;
        }
        runInBackground([delegate, me = std::dynamic_pointer_cast<FakeMount>(self()),
                         holds = options_.holdsPulses] {
            delegate->guiderNotification(me, true);
            if (!holds) {
                delegate->guiderNotification(me, false);
            }
        });
        if (options_.holdsPulses) {
            heldDelegate_ = delegate;
        }
    }

    // Ends a held pulse, reporting to the delegate it began with (also after a
    // disconnect, as a pulse under way does).
    void endPulse() {
        if (const auto delegate = std::exchange(heldDelegate_, nullptr)) {
            delegate->guiderNotification(std::dynamic_pointer_cast<FakeMount>(self()), false);
        }
    }

    // Reports from the mount, as the test scripts them.
    void report(bool connected) {
        if (const auto delegate = this->delegate()) {
            delegate->telescopeNotificationConnected(self(), connected);
        }
    }
    void say(bool error, const std::string& text) {
        if (const auto delegate = this->delegate()) {
            delegate->deviceNotification(self(), error, text);
        }
    }

    // Counted on the thread that connects or disconnects (not the main thread):
    // read them once the background queue has drained.
    std::atomic<int> connects = 0;
    std::atomic<int> disconnects = 0;
    std::vector<std::pair<double, double>> pulses;

  private:
    Options options_;
    std::shared_ptr<PXTelescopeDelegate> heldDelegate_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool connecting_ = false;
    bool interrupted_ = false;
    bool waitedOut_ = false;
};

// A driver with one fake mount, announced when it starts, and withdrawn on request.
class FakeMountDriver : public PXTelescopeDriver {
  public:
    FakeMountDriver(std::shared_ptr<PXDriverDelegate> delegate, std::shared_ptr<FakeMount> mount)
        : PXTelescopeDriver(std::move(delegate)), mount_(std::move(mount)) {}

    std::string name() const override { return "Fake Mount Driver"; }
    const std::shared_ptr<FakeMount>& mount() const { return mount_; }
    void announceAgain() { announceAdded(mount_); }
    void unplug() { announceRemoved(mount_); }

  protected:
    void start() override { announceAdded(mount_); }

  private:
    std::shared_ptr<FakeMount> mount_;
};
