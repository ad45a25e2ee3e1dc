#pragma once

// The simulator and every USB camera family over its fake on the fake USB backend,
// for the tests of what ends an exposure: their workers stepped on the test clock
// while the pauses inside the protocols pass at once, and a delegate that records
// what they report and can call the camera back from a report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/cameras/AtikCameraDrivers.h"
#include "drivers/cameras/SXCameraDriver.h"
#include "image/FITSImage.h"
#include "simulators/SICamera.h"
#include "tests/drivers/usb/AtikFixture.h"
#include "tests/simulators/RecordingCameraDelegate.h"
#include "tests/testsupport/CallElsewhere.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/RecordingDriverDelegate.h"
#include "tests/testsupport/ReportLockChecks.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"
#include "tests/usbfake/FakeGPCamera.h"
#include "tests/usbfake/FakeSXCamera.h"

// Records as any recording delegate does, and runs a hook once: at the first
// remaining time of 0 (which a camera reports as its readout begins), after the
// first end report (a frame report, or an error that ended the exposure), or
// after the first connected report.
//
// It can also hold the next end report before recording it, until the test
// releases it: a camera thread that has taken an exposure's end and not yet
// reported it.
//
// Inside every report of a remaining time, an end or a connection it first checks
// that the report holds none of the camera's locks: another thread takes the
// camera's own lock and its delegate's while the report waits for it, a bounded
// time. A lock that the report's own thread takes again, from a hook that calls
// the camera back, deadlocks that thread: the program stops with kReportHookDeadlock
// once that wait has lasted a second (SelfDeadlockWatch), rather than when the
// test's wait for the report reaches its limit of a minute.
class HookedDelegate : public RecordingCameraDelegate {
  public:
    ~HookedDelegate() override { joinChecks(); }

    void atReadout(std::function<void()> hook) { set(readoutHook_, std::move(hook)); }
    void afterEnd(std::function<void()> hook) { set(endHook_, std::move(hook)); }
    void afterConnected(std::function<void()> hook) { set(connectedHook_, std::move(hook)); }
    // The end reports so far, each counted once the hook it ran has returned.
    int endsReported() const { return ends_; }
    // The next end report waits, before it is recorded, until releaseEnd.
    void holdNextEnd() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    // Whether the end report held waits now.
    bool endHeld() const { return held_; }
    void releaseEnd() { release_.set_value(); }
    // Joins the threads of the lock checks: those of reports that have returned.
    void joinChecks() { lockChecks_.joinAll(); }

    void cameraNotificationRemainingTime(const std::shared_ptr<PXCamera>& camera,
                                         double remainingTime) override {
        RecordingCameraDelegate::cameraNotificationRemainingTime(camera, remainingTime);
        checkLocks(camera);
        if (remainingTime == 0) {
            runOnce(readoutHook_);
        }
    }
    void cameraNotificationImage(const std::shared_ptr<PXCamera>& camera,
                                 const std::shared_ptr<FITSImage>& image) override {
        waitIfHeld();
        RecordingCameraDelegate::cameraNotificationImage(camera, image);
        checkLocks(camera);
        runOnce(endHook_);
        ++ends_;
    }
    void cameraNotificationError(const std::shared_ptr<PXCamera>& camera,
                                 const std::string& message, PXExposureEnded ended) override {
        if (ended == PXExposureEnded::yes) {
            waitIfHeld();
        }
        RecordingCameraDelegate::cameraNotificationError(camera, message, ended);
        checkLocks(camera);
        if (ended == PXExposureEnded::yes) {
            runOnce(endHook_);
            ++ends_;
        }
    }
    void cameraNotificationConnected(const std::shared_ptr<PXCamera>& camera,
                                     bool connected) override {
        RecordingCameraDelegate::cameraNotificationConnected(camera, connected);
        checkLocks(camera);
        runOnce(connectedHook_);
    }

  private:
    void waitIfHeld() {
        {
            std::lock_guard lock(mutex_);
            if (!std::exchange(holdNext_, false)) {
                return;
            }
        }
        held_ = true;
        if (released_.wait_for(kEventuallyLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the end report held was never released";
        }
        held_ = false;
    }

    void checkLocks(const std::shared_ptr<PXCamera>& camera) {
        if (!camera) {
            return;
        }
        lockChecks_.check(
            [camera] {
                camera->frame();
                camera->delegate();
            },
            "a report was made under a lock of the camera: a thread that takes it waited for "
            "the report");
    }

    void set(std::function<void()>& slot, std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        slot = std::move(hook);
    }
    void runOnce(std::function<void()>& slot) {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = std::exchange(slot, {});
        }
        if (hook) {
            const SelfDeadlockWatch watch(kReportHookDeadlock);
            hook();
        }
    }

    std::mutex mutex_;
    std::function<void()> readoutHook_;
    std::function<void()> endHook_;
    std::function<void()> connectedHook_;
    std::atomic<int> ends_ = 0;
    bool holdNext_ = false;
    std::atomic<bool> held_ = false;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    ReportLockChecks lockChecks_;
};

// The end reports among the events, in order: the size of a frame ("40x30"),
// "none" for a frame report without image, or an error that ended an exposure.
inline std::vector<std::string> reportedEnds(
    const std::vector<RecordingCameraDelegate::Event>& events) {
    std::vector<std::string> result;
    for (const auto& event : events) {
        if (event.kind == RecordingCameraDelegate::Kind::Image) {
            result.push_back(event.image ? std::to_string(event.image->width()) + "x" +
                                               std::to_string(event.image->height())
                                         : "none");
        } else if (event.kind == RecordingCameraDelegate::Kind::Message &&
                   event.ended == PXExposureEnded::yes) {
            result.push_back("error: " + event.message);
        }
    }
    return result;
}

// Each exposure of a case reads a subframe of its own, so that a frame tells
// which exposure took it.
inline constexpr PXFrame kFirstFrame{0, 0, 40, 30};
inline constexpr PXFrame kSecondFrame{0, 0, 32, 24};
inline constexpr PXFrame kThirdFrame{0, 0, 16, 12};
inline constexpr double kShort = 0.5;  // read at once in every family

class ExposureEndTest : public testing::Test {
  public:
    ~ExposureEndTest() override { unplug(); }

    template <class Driver, class Fake, class... Arguments>
    void plug(Arguments&&... arguments) {
        auto made = std::make_shared<Fake>(*usb, std::forward<Arguments>(arguments)...);
        device = &made->device();
        fakes.push_back(std::move(made));
        driver = PXDriver::create<Driver>(driverDelegate);
        ASSERT_EQ(driverDelegate->added.size(), 1u);
        camera = std::dynamic_pointer_cast<PXCamera>(driverDelegate->added[0]);
    }
    void plugSimulator() { camera = SICamera::create(); }

    // Connects the camera and waits until it is open and its worker, if it has
    // one, sleeps between ticks.
    void connect(bool worker) {
        ASSERT_TRUE(camera);
        const uint64_t sleeps = clock->sleepsBegun();
        ASSERT_TRUE(camera->connect(delegate));
        if (worker) {
            ASSERT_TRUE(clock->waitForSleeps(sleeps + 1, 1));
        }
        environment.drainBackground();
        ASSERT_EQ(
            delegate->takeSummary(),
            (RecordingCameraDelegate::Summary{{RecordingCameraDelegate::Kind::Connected, 1}}));
    }

    // Lets the worker tick once, which reports an abort waiting to be reported.
    void tick(bool worker) {
        if (worker) {
            ASSERT_TRUE(clock->step(std::chrono::seconds(1)));
        }
    }

    void start(const PXFrame& frame) {
        camera->setFrame(frame);
        camera->startExposure(kShort, false, false);
    }

    // Connects the camera, starts the first frame with its end report held, and
    // disconnects while that report is under way.
    void disconnectWhileTheFirstFrameIsHeld(bool worker) {
        connect(worker);
        delegate->holdNextEnd();
        start(kFirstFrame);
        ASSERT_TRUE(eventually([this] { return delegate->endHeld(); }))
            << "the frame was not reported";
        bounded("a disconnect waited for the end report under way",
                [this] { camera->disconnect(); });
    }

    // Runs `call` on a thread of its own and waits for it with a limit, as
    // callElsewhereAndWait does: a call that does not return fails the test with
    // `failure`; one that can never return (it waits for a lock its own thread
    // holds, or for the end of the thread that waits for it) stops the program a
    // second or two after it began to wait.
    static void bounded(const char* failure, std::function<void()> call) {
        callElsewhereAndWait(failure, std::move(call));
    }

    // Disconnects the camera and unplugs every fake, for the next case.
    void unplug() {
        if (camera) {
            bounded("a disconnect did not return", [this] { camera->disconnect(); });
        }
        environment.drainBackground();
        delegate->joinChecks();
        camera.reset();
        driver.reset();
        fakes.clear();
        device = nullptr;
        driverDelegate = std::make_shared<RecordingDriverDelegate>();
        usb.reset();
        usb.emplace();
        delegate = std::make_shared<HookedDelegate>();
    }

    AtikDataFolder data;
    TestEnvironment environment;
    std::shared_ptr<SteppingClock> clock = installSteppingClock(environment.clock(), true);
    std::optional<FakeUsbEnvironment> usb{std::in_place};
    std::vector<std::shared_ptr<void>> fakes;
    FakeUsbDevice* device = nullptr;  // of the last fake plugged in
    std::shared_ptr<RecordingDriverDelegate> driverDelegate =
        std::make_shared<RecordingDriverDelegate>();
    std::shared_ptr<PXDriver> driver;
    std::shared_ptr<PXCamera> camera;
    std::shared_ptr<HookedDelegate> delegate = std::make_shared<HookedDelegate>();
};

// A camera family for the tables of cases.
struct CameraFamily {
    const char* name;
    std::function<void(ExposureEndTest&)> plug;
    // Whether a worker counts exposures down (every family but GP).
    bool worker = true;
    // The shortest duration counted down by the worker.
    double counted = 1;
    // The USB endpoint whose stalled transfer fails a readout; 0 for the simulator.
    uint8_t dataEndpoint = 0;
};

// The simulator (when asked for) and the USB families.
inline std::vector<CameraFamily> cameraFamilies(bool withSimulator) {
    FakeQuickerSensor quicker;
    quicker.busyPolls = 0;
    std::vector<CameraFamily> families;
    if (withSimulator) {
        families.push_back({"simulator", [](ExposureEndTest& test) { test.plugSimulator(); }});
    }
    const std::vector<CameraFamily> usb = {
        {"Starlight Xpress",
         [](ExposureEndTest& test) { test.plug<SXCameraDriver, FakeSXCamera>(FakeSXSensor{}); },
         true, 2, FakeSXCamera::kDataEndpoint},
        {"Atik IC24",
         [](ExposureEndTest& test) {
             test.plug<IC24CameraDriver, FakeIC24Camera>(FakeIC24Sensor{});
         },
         true, 1, FakeAtikFX2::kDataEndpoint},
        {"Atik Sci",
         [](ExposureEndTest& test) { test.plug<SciCameraDriver, FakeSciCamera>(FakeSciSensor{}); },
         true, 1, FakeAtikFX2::kDataEndpoint},
        {"Atik Quicker",
         [quicker](ExposureEndTest& test) {
             test.plug<QuickerCameraDriver, FakeQuickerCamera>(quicker);
         },
         true, 1.3, FakeAtikFX2::kDataEndpoint},
        {"Atik GP", [](ExposureEndTest& test) { test.plug<GPCameraDriver, FakeGPCamera>(); }, false,
         0, FakeGPCamera::kDataEndpoint},
    };
    families.insert(families.end(), usb.begin(), usb.end());
    return families;
}
