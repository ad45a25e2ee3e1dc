// One exposure, one end report, in the simulator and every USB camera family: an
// abort before, during or after the readout of a short exposure, followed at once
// by the next start, leaves exactly one end report per exposure, as does a
// disconnect during the readout; and a frame is only ever reported for the
// exposure that took it. The cameras run over their
// fakes on the fake USB backend, their workers stepped on the test clock while
// the pauses inside the protocols pass at once.
#include <gtest/gtest.h>

#include <functional>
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
#include "tests/testsupport/RecordingDriverDelegate.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeGPCamera.h"
#include "tests/usbfake/FakeSXCamera.h"

using namespace std::chrono_literals;

namespace {

using Kind = RecordingCameraDelegate::Kind;

// Records as any recording delegate does, and runs a hook once: at the first
// remaining time of 0 (which a camera reports as its readout begins), or after
// the first end report.
class HookedDelegate : public RecordingCameraDelegate {
  public:
    void atReadout(std::function<void()> hook) { set(readoutHook_, std::move(hook)); }
    void afterEnd(std::function<void()> hook) { set(endHook_, std::move(hook)); }

    void cameraNotificationRemainingTime(const std::shared_ptr<PXCamera>& camera,
                                         double remainingTime) override {
        RecordingCameraDelegate::cameraNotificationRemainingTime(camera, remainingTime);
        if (remainingTime == 0) {
            runOnce(readoutHook_);
        }
    }
    void cameraNotificationImage(const std::shared_ptr<PXCamera>& camera,
                                 const std::shared_ptr<FITSImage>& image) override {
        RecordingCameraDelegate::cameraNotificationImage(camera, image);
        runOnce(endHook_);
    }

  private:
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
            hook();
        }
    }

    std::mutex mutex_;
    std::function<void()> readoutHook_;
    std::function<void()> endHook_;
};

// The end reports among the events, in order: the size of a frame ("40x30"),
// "none" for a frame report without image, or an error that ended an exposure.
std::vector<std::string> ends(const std::vector<RecordingCameraDelegate::Event>& events) {
    std::vector<std::string> result;
    for (const auto& event : events) {
        if (event.kind == Kind::Image) {
            result.push_back(event.image ? std::to_string(event.image->width()) + "x" +
                                               std::to_string(event.image->height())
                                         : "none");
        } else if (event.kind == Kind::Message && event.ended == PXExposureEnded::yes) {
            result.push_back("error: " + event.message);
        }
    }
    return result;
}

// Each exposure of a case reads a subframe of its own, so that a frame tells
// which exposure took it.
constexpr PXFrame kFirstFrame{0, 0, 40, 30};
constexpr PXFrame kSecondFrame{0, 0, 32, 24};
constexpr PXFrame kThirdFrame{0, 0, 16, 12};
constexpr double kShort = 0.5;  // read at once in every family

class ExposureEndTest : public testing::Test {
  public:
    ~ExposureEndTest() override { unplug(); }

    template <class Driver, class Fake, class... Arguments>
    void plug(Arguments&&... arguments) {
        fakes.push_back(std::make_shared<Fake>(*usb, std::forward<Arguments>(arguments)...));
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
        ASSERT_EQ(delegate->takeSummary(),
                  (RecordingCameraDelegate::Summary{{Kind::Connected, 1}}));
    }

    // Lets the worker tick once, which reports an abort waiting to be reported.
    void tick(bool worker) {
        if (worker) {
            ASSERT_TRUE(clock->step(1s));
        }
    }

    void start(const PXFrame& frame) {
        camera->setFrame(frame);
        camera->startExposure(kShort, false, false);
    }

    // Disconnects the camera and unplugs every fake, for the next case.
    void unplug() {
        if (camera) {
            camera->disconnect();
        }
        environment.drainBackground();
        camera.reset();
        driver.reset();
        fakes.clear();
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
    std::shared_ptr<RecordingDriverDelegate> driverDelegate =
        std::make_shared<RecordingDriverDelegate>();
    std::shared_ptr<PXDriver> driver;
    std::shared_ptr<PXCamera> camera;
    std::shared_ptr<HookedDelegate> delegate = std::make_shared<HookedDelegate>();
};

}  // namespace

// Start, abort at a point of the readout, start again at once (the way Abort and
// then Preview in the window start the next exposure as soon as the abort has been
// reported): each exposure ends once, the aborted one without a frame, and the
// frame that follows is the new exposure's own.
TEST_F(ExposureEndTest, AnAbortOrADisconnectAtAnyPointOfTheReadoutLeavesOneEndPerExposure) {
    struct Family {
        const char* name;
        std::function<void(ExposureEndTest&)> plug;
        bool worker;
    };
    FakeQuickerSensor quicker;
    quicker.busyPolls = 0;
    const Family families[] = {
        {"simulator", [](ExposureEndTest& test) { test.plugSimulator(); }, true},
        {"Starlight Xpress",
         [](ExposureEndTest& test) { test.plug<SXCameraDriver, FakeSXCamera>(FakeSXSensor{}); },
         true},
        {"Atik IC24",
         [](ExposureEndTest& test) {
             test.plug<IC24CameraDriver, FakeIC24Camera>(FakeIC24Sensor{});
         },
         true},
        {"Atik Sci",
         [](ExposureEndTest& test) { test.plug<SciCameraDriver, FakeSciCamera>(FakeSciSensor{}); },
         true},
        {"Atik Quicker",
         [quicker](ExposureEndTest& test) {
             test.plug<QuickerCameraDriver, FakeQuickerCamera>(quicker);
         },
         true},
        {"Atik GP", [](ExposureEndTest& test) { test.plug<GPCameraDriver, FakeGPCamera>(); },
         false},
    };
    struct Point {
        const char* name;
        // Sets the hooks that abort and start again, given whether the camera
        // has a worker.
        std::function<void(ExposureEndTest&, bool)> arrange;
        std::vector<std::string> ends;
        bool connectedAfter = true;  // the worker still ticks
    };
    const Point points[] = {
        {"abort before the readout",
         [](ExposureEndTest& test, bool worker) {
             // The next exposure is aborted while its block still waits behind
             // the readout of the first.
             test.delegate->afterEnd([&test, worker] {
                 test.start(kSecondFrame);
                 test.camera->abortExposure();
                 test.tick(worker);
                 test.start(kThirdFrame);
             });
         },
         {"40x30", "none", "16x12"}},
        {"abort during the readout",
         [](ExposureEndTest& test, bool worker) {
             test.delegate->atReadout([&test, worker] {
                 test.camera->abortExposure();
                 test.tick(worker);
                 test.start(kSecondFrame);
             });
         },
         {"none", "32x24"}},
        {"abort after the readout",
         [](ExposureEndTest& test, bool worker) {
             test.delegate->afterEnd([&test, worker] {
                 test.camera->abortExposure();
                 test.tick(worker);
                 test.start(kSecondFrame);
             });
         },
         {"40x30", "32x24"}},
        {"disconnect during the readout",
         [](ExposureEndTest& test, bool) {
             test.delegate->atReadout([&test] { test.camera->disconnect(); });
         },
         {"none"},
         false},
    };
    for (const Family& family : families) {
        for (const Point& point : points) {
            SCOPED_TRACE(std::string(family.name) + ", " + point.name);
            family.plug(*this);
            connect(family.worker);
            point.arrange(*this, family.worker);
            start(kFirstFrame);
            environment.drainBackground();
            // Nothing is left to report, at the next tick or later.
            tick(family.worker && point.connectedAfter);
            tick(family.worker && point.connectedAfter);
            environment.drainBackground();
            EXPECT_EQ(ends(delegate->take()), point.ends);
            unplug();
        }
    }
}

// The same at the readout that ends a counted exposure, on the worker: the abort
// and the next start come while the worker reads. The start ends the aborted
// exposure and runs as its own; the frame of the aborted readout is dropped.
TEST_F(ExposureEndTest, AnAbortDuringACountedReadoutLeavesOneEndPerExposure) {
    struct Family {
        const char* name;
        std::function<void(ExposureEndTest&)> plug;
        double counted;  // the shortest duration the worker counts down
    };
    FakeQuickerSensor quicker;
    quicker.busyPolls = 0;
    const Family families[] = {
        {"simulator", [](ExposureEndTest& test) { test.plugSimulator(); }, 1},
        {"Starlight Xpress",
         [](ExposureEndTest& test) { test.plug<SXCameraDriver, FakeSXCamera>(FakeSXSensor{}); }, 2},
        {"Atik IC24",
         [](ExposureEndTest& test) {
             test.plug<IC24CameraDriver, FakeIC24Camera>(FakeIC24Sensor{});
         },
         1},
        {"Atik Sci",
         [](ExposureEndTest& test) { test.plug<SciCameraDriver, FakeSciCamera>(FakeSciSensor{}); },
         1},
        {"Atik Quicker",
         [quicker](ExposureEndTest& test) {
             test.plug<QuickerCameraDriver, FakeQuickerCamera>(quicker);
         },
         1.3},
    };
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        family.plug(*this);
        connect(true);
        delegate->atReadout([this] {
            camera->abortExposure();
            start(kSecondFrame);
        });
        camera->setFrame(kFirstFrame);
        camera->startExposure(family.counted, false, false);
        environment.drainBackground();
        // The countdown, the readout, and a tick with nothing left to report.
        for (int tick = 0; tick < 4; ++tick) {
            ASSERT_TRUE(clock->step(1s));
        }
        environment.drainBackground();
        EXPECT_EQ(ends(delegate->take()), (std::vector<std::string>{"none", "32x24"}));
        unplug();
    }
}
