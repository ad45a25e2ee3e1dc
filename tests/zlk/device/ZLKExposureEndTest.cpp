// One exposure, one end report: the ZLK camera over registered models of each
// capture path (USB 2, the ZLK035 family, USB 3) on fake cameras, with an abort
// before, during and after the read of the frame, and a camera unplugged in the
// middle of a video frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/FITSImage.h"
#include "support/Dispatch.h"
#include "tests/simulators/RecordingCameraDelegate.h"
#include "tests/testsupport/CallElsewhere.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/RecordingDriverDelegate.h"
#include "tests/testsupport/ReportLockChecks.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"
#include "tests/zlk/TestControllerImages.h"
#include "tests/zlk/WatchedCapture.h"
#include "tests/zlk/device/ZLKStepClock.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/ZlkInterface.h"
#include "zlk/ZlkLibrary.h"
#include "zlk/device/ZLKCamera.h"
#include "zlk/device/ZLKCameraDriver.h"
#include "zlk/device/ZLKCameraHelper.h"
#include "zlk/models/ZlkModels.h"

using namespace std::chrono_literals;

namespace {

using Kind = RecordingCameraDelegate::Kind;
using Summary = RecordingCameraDelegate::Summary;

// The ZLK camera's clock (ZLKStepClock over the worker's stepping clock and the
// capture threads' watched clock) with two handles for the test: the helper's
// polls of the exposure status can be held, so that an abort, a tick or a new
// exposure comes while a frame is being read; and the worker's one-second sleeps
// are followed, so that the test can run the next tick.
class ReadGateClock final : public Clock {
  public:
    ReadGateClock(std::shared_ptr<SteppingClock> stepping, std::shared_ptr<WatchedClock> watched)
        : inner_(std::make_shared<ZLKStepClock>(stepping, watched)),
          stepping_(std::move(stepping)),
          watched_(std::move(watched)) {}

    TimePoint now() const override { return inner_->now(); }
    bool sleepUntil(TimePoint deadline, std::stop_token stop = {}) override {
        return inner_->sleepUntil(deadline, std::move(stop));
    }
    void join(std::thread& thread) override { inner_->join(thread); }

    bool sleepFor(Duration duration, std::stop_token stop = {}) override {
        const bool cameraThread = watched_->watches(std::this_thread::get_id());
        if (!cameraThread &&
            duration == std::chrono::milliseconds(ZLKCameraHelper::kStatusPollMs)) {
            std::unique_lock lock(mutex_);
            if (holding_) {
                held_ = true;
                changed_.notify_all();
                if (!changed_.wait_for(lock, kEventuallyLimit, [this] { return !holding_; })) {
                    ADD_FAILURE() << "a read's poll was held and never released";
                    holding_ = false;
                }
                held_ = false;
            }
        }
        if (!cameraThread && duration == std::chrono::seconds(1) && stop.stop_possible()) {
            // The worker's sleep for its next tick, on the stepping clock (as the
            // ZLK clock has it) until the deadline the test is told.
            const TimePoint due = dueTime(inner_->now(), duration);
            {
                std::lock_guard lock(mutex_);
                tickDue_ = due;
                ++ticksBegun_;
                changed_.notify_all();
            }
            return stepping_->sleepUntil(due, std::move(stop));
        }
        return inner_->sleepFor(duration, std::move(stop));
    }

    // From now on the next poll of a read waits until release().
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Waits (real time, with a bound) until a read's poll is held.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kEventuallyLimit, [this] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

    uint64_t ticksBegun() const {
        std::lock_guard lock(mutex_);
        return ticksBegun_;
    }
    TimePoint tickDue() const {
        std::lock_guard lock(mutex_);
        return tickDue_;
    }
    // Waits (real time, with a bound) until the worker sleeps for its next tick.
    bool waitForTicksBegun(uint64_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kEventuallyLimit, [&] { return ticksBegun_ >= count; });
    }

  private:
    const std::shared_ptr<ZLKStepClock> inner_;
    const std::shared_ptr<SteppingClock> stepping_;
    const std::shared_ptr<WatchedClock> watched_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool held_ = false;
    uint64_t ticksBegun_ = 0;
    TimePoint tickDue_{};
};

// Records what the camera reports. Inside every end report (a frame report, or
// an error that ended the exposure) it first checks that the report holds none
// of the camera's locks: another thread takes the camera's own and its handle's
// delegate lock while the report waits for it, a bounded time. Then it runs what
// the test asked of the next end report: a delegate calling the camera back.
class CallingBackDelegate final : public RecordingCameraDelegate {
  public:
    ~CallingBackDelegate() override { joinChecks(); }

    void watch(const std::shared_ptr<ZLKCamera>& camera) {
        std::lock_guard lock(mutex_);
        camera_ = camera;
    }
    // Runs `call` from inside the next end report, once.
    void onNextEnd(std::function<void()> call) {
        std::lock_guard lock(mutex_);
        call_ = std::move(call);
    }
    int ends() const {
        std::lock_guard lock(mutex_);
        return ends_;
    }
    int disconnections() const {
        std::lock_guard lock(mutex_);
        return disconnections_;
    }
    // Joins the checks' threads: those of reports that have returned.
    void joinChecks() { lockChecks_.joinAll(); }

    void cameraNotificationImage(const std::shared_ptr<PXCamera>& camera,
                                 const std::shared_ptr<FITSImage>& image) override {
        RecordingCameraDelegate::cameraNotificationImage(camera, image);
        ended();
    }
    void cameraNotificationConnected(const std::shared_ptr<PXCamera>& camera,
                                     bool connected) override {
        RecordingCameraDelegate::cameraNotificationConnected(camera, connected);
        if (!connected) {
            std::lock_guard lock(mutex_);
            ++disconnections_;
        }
    }
    void cameraNotificationError(const std::shared_ptr<PXCamera>& camera,
                                 const std::string& message, PXExposureEnded ended) override {
        RecordingCameraDelegate::cameraNotificationError(camera, message, ended);
        if (ended == PXExposureEnded::yes) {
            this->ended();
        }
    }

  private:
    void ended() {
        std::function<void()> call;
        std::shared_ptr<ZLKCamera> camera;
        {
            std::lock_guard lock(mutex_);
            ++ends_;
            call = std::exchange(call_, {});
            camera = camera_.lock();
        }
        if (camera) {
            checkLocks(camera);
        }
        if (call) {
            // A call that deadlocks on a lock the report holds stops the program.
            const SelfDeadlockWatch watch(kReportHookDeadlock);
            call();
        }
    }

    void checkLocks(const std::shared_ptr<ZLKCamera>& camera) {
        lockChecks_.check(
            [camera] {
                camera->frame();
                camera->handle()->delegate();
            },
            "an end report was made under a lock of the camera: a thread that takes it waited "
            "for the report");
    }

    mutable std::mutex mutex_;
    std::weak_ptr<ZLKCamera> camera_;
    std::function<void()> call_;
    int ends_ = 0;
    int disconnections_ = 0;
    ReportLockChecks lockChecks_;
};

// A registered model and how its fake camera marks, sizes and gates its frames.
struct ModelRow {
    const char* name;
    uint16_t productId;
    FakeZlkModelRow fake;
};

const ModelRow kModels[] = {
    {"ZUR120AR, USB 2", 0x120A, {.format = FakeZlkFrameFormat::usb2Head}},
    {"REZ035AZ, ZLK035 family", 0x035A, {.format = FakeZlkFrameFormat::usb2Head}},
    {"RAR178ER mono, USB 3", 0x178C, {.streamRegisterGates = true}},
};

// The subframe the exposures read: a small corner of every sensor.
constexpr PXFrame kFrame{0, 0, 320, 240};

class ZLKExposureEndTest : public testing::TestWithParam<ModelRow> {
  protected:
    ZLKExposureEndTest() {
        EXPECT_EQ(registerZlkModels(registered), std::vector<std::string>{});
        previous = installZlkLibrary(std::make_shared<ZlkLibrary>(products));
        setCurrentClock(clock);
    }

    ~ZLKExposureEndTest() override {
        clock->release();
        // However a failed test left the camera, its threads stop without the
        // clock: no read of the fake waits any more.
        if (fake) {
            fake->endWaits();
        }
        if (camera) {
            camera->disconnect();
        }
        environment.drainBackground();
        camera.reset();
        driver.reset();
        driverDelegate->added.clear();
        driverDelegate->removed.clear();
        installZlkLibrary(std::move(previous));
    }

    // Plugs in a fake camera of the row's model, finds it through the driver
    // and connects it; its worker then sleeps for its first tick. Every frame's
    // pixels are its number.
    void connect() {
        const ModelRow& row = GetParam();
        products->SetCreator(row.productId, [this, id = row.productId] {
            CameraPtr made = registered.Make(id);
            made->SetThreadLauncher(capture.launcher());
            libraryCamera = made.get();
            return made;
        });
        fake.emplace(usb, row.productId, row.fake.format, fakeZlkRowPersonality(row.fake));
        fake->setReply(0xB4, {1});
        if (row.fake.format != FakeZlkFrameFormat::usb3Counter) {
            fake->setFrameBytes(static_cast<size_t>(kFrame.width) *
                                static_cast<size_t>(kFrame.height));
        }
        fake->setPattern([](uint32_t number, std::span<uint8_t> bytes) {
            std::fill(bytes.begin(), bytes.end(), static_cast<uint8_t>(number));
        });
        driver = PXDriver::create<ZLKCameraDriver>(driverDelegate);
        environment.drainBackground();
        ASSERT_EQ(driverDelegate->added.size(), 1u);
        camera = std::dynamic_pointer_cast<ZLKCamera>(driverDelegate->added[0]);
        ASSERT_TRUE(camera);
        delegate->watch(camera);
        reconnect();
    }

    // Connects the camera found; its worker then sleeps for its first tick.
    void reconnect() {
        const uint64_t ticks = clock->ticksBegun();
        ASSERT_TRUE(camera->connect(delegate));
        ASSERT_TRUE(clock->waitForTicksBegun(ticks + 1));
        camera->setFrame(kFrame);
        delegate->take();
    }

    // Runs the worker's next tick and waits until it sleeps again.
    void tick() {
        const uint64_t ticks = clock->ticksBegun();
        letTheNextTickRun();
        ASSERT_TRUE(clock->waitForTicksBegun(ticks + 1));
    }

    // Moves the time to the worker's next tick (which may end the worker).
    void letTheNextTickRun() {
        const Clock::TimePoint due = clock->tickDue();
        if (due > environment.clock().now()) {
            environment.clock().advance(due - environment.clock().now());
        }
    }

    // Starts an exposure and waits for its block on the background queue (for an
    // exposure of no time: until its frame is read).
    void expose(double duration) {
        camera->startExposure(duration, false, false);
        environment.drainBackground();
    }

    // The frame of an exposure started after `framesBefore` frames had left the
    // camera: its pixels are the number of a later frame, modulo 256 (one of the
    // next 127).
    static void expectOwnFrame(const RecordingCameraDelegate::Event& event, uint32_t framesBefore) {
        ASSERT_EQ(event.kind, Kind::Image);
        ASSERT_TRUE(event.image);
        ASSERT_EQ(event.image->width(), kFrame.width);
        const uint16_t pixel = event.image->gray()[kFrame.width * kFrame.height / 2];
        const auto later = static_cast<uint8_t>((pixel >> 8) - framesBefore);
        EXPECT_TRUE(later >= 1 && later < 128)
            << "a frame made before the exposure started: frame " << (pixel >> 8) << " after "
            << framesBefore << " made";
    }

    // While an exposure of no time is being read: its frame has come from the
    // camera and waits to be taken, the read holding off its next poll.
    void startAndHoldTheRead() {
        clock->hold();
        // The frame leaves the camera a little after the exposure starts, so that
        // the read polls for it.
        fake->queueFrames({FakeZlkFrameScript::late(200ms)});
        camera->startExposure(0, false, false);
        ASSERT_TRUE(clock->waitUntilHeld());
        const int id = camera->handle()->info.cameraId;
        const Clock::TimePoint deadline = environment.clock().now() + 60s;
        capture.advanceUntil([&] {
            int status = kExpIdle;
            return (ZLKGetExpStatus(id, &status) == 0 && status == kExpSuccess) ||
                   environment.clock().now() >= deadline;
        });
        int status = kExpIdle;
        ASSERT_EQ(ZLKGetExpStatus(id, &status), 0);
        ASSERT_EQ(status, kExpSuccess);
    }

    TestEnvironment environment;
    // The USB 2 cameras that download a controller image get a stand-in.
    const ScopedControllerImageSource images{std::make_shared<TestControllerImages>()};
    WatchedCapture capture{environment.clock()};
    std::shared_ptr<SteppingClock> stepping =
        std::make_shared<SteppingClock>(environment.clock(), true);
    std::shared_ptr<ReadGateClock> clock =
        std::make_shared<ReadGateClock>(stepping, capture.clock());
    FakeUsbEnvironment usb;
    ZlkProductTable registered;
    std::shared_ptr<ZlkProductTable> products = std::make_shared<ZlkProductTable>();
    std::shared_ptr<ZlkLibrary> previous;
    std::optional<FakeZlkCamera> fake;
    std::shared_ptr<RecordingDriverDelegate> driverDelegate =
        std::make_shared<RecordingDriverDelegate>();
    std::shared_ptr<ZLKCameraDriver> driver;
    std::shared_ptr<ZLKCamera> camera;
    // The camera library's object of the camera opened last.
    std::atomic<CCameraBase*> libraryCamera{nullptr};
    std::shared_ptr<CallingBackDelegate> delegate = std::make_shared<CallingBackDelegate>();
};

}  // namespace

// Start, abort at a point of the read, start again: each exposure ends in exactly
// one report, and the second one's is a frame it made itself.
TEST_P(ZLKExposureEndTest, AnAbortAtAnyPointOfTheReadLeavesOneReportPerExposure) {
    struct Point {
        const char* name;
        // Runs the first exposure with its abort and returns its reports. It may
        // start the second exposure itself, setting `secondStart` to the frames
        // made by then.
        std::function<Summary(std::optional<uint32_t>& secondStart)> first;
    };
    const Point points[] = {
        {"before the read: the abort comes while the exposure is counted",
         [this](std::optional<uint32_t>&) {
             expose(2);
             tick();
             EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 1}}));
             camera->abortExposure();
             tick();
             return delegate->takeSummary();
         }},
        {"during the read: its frame is read before the next tick, and is the one report",
         [this](std::optional<uint32_t>&) {
             startAndHoldTheRead();
             camera->abortExposure();
             clock->release();
             environment.drainBackground();
             tick();
             return delegate->takeSummary();
         }},
        {"during the read: the tick reports the abort, the next exposure starts before the "
         "read ends and the late frame is dropped",
         [this](std::optional<uint32_t>& secondStart) {
             startAndHoldTheRead();
             camera->abortExposure();
             tick();
             const Summary reports = delegate->takeSummary();
             secondStart = fake->framesMade();
             camera->startExposure(0, false, false);
             clock->release();
             return reports;
         }},
        {"after the read: the abort finds nothing in flight",
         [this](std::optional<uint32_t>&) {
             expose(0);
             camera->abortExposure();
             tick();
             return delegate->takeSummary();
         }},
    };
    connect();
    for (const Point& point : points) {
        SCOPED_TRACE(point.name);
        std::optional<uint32_t> secondStart;
        const Summary firstReports = point.first(secondStart);
        EXPECT_EQ(firstReports.size(), 1u) << "one end report of the first exposure";
        if (!secondStart) {
            secondStart = fake->framesMade();
            camera->startExposure(0, false, false);
        }
        environment.drainBackground();
        tick();
        const auto second = delegate->take();
        ASSERT_EQ(RecordingCameraDelegate::summary(second), (Summary{{Kind::Image, 1}}));
        expectOwnFrame(second[0], *secondStart);
    }
}

// Unplugged while a video frame is awaited, the camera ends its exposure with
// the reason, is removed through its driver, and is read no more.
TEST_P(ZLKExposureEndTest, UnpluggedDuringAVideoFrameTheCameraIsRemovedAndReadNoMore) {
    environment.settings().setBool("useVideoZLK", true);
    connect();
    // No frame comes: the exposure waits in the video capture.
    fake->setFrameInterval(1h);
    const uint64_t threads = capture.launched();
    camera->startExposure(0, false, false);
    // The exposure's capture thread has started, and the clock waits for it,
    // before the time runs on: it starts on the background queue, whose thread
    // the clock does not wait for, after the status says "working".
    ASSERT_TRUE(eventually([&] { return capture.launched() > threads; }));
    const Clock::TimePoint deadline = environment.clock().now() + 60s;
    capture.advanceUntil(
        [&] { return fake->streaming() || environment.clock().now() >= deadline; });
    ASSERT_TRUE(fake->streaming());
    fake->device().unplug();
    // The capture finds the camera gone and ends (its waits end as the time runs
    // on)...
    const Clock::TimePoint found = environment.clock().now() + 60s;
    capture.advanceUntil([&] {
        return !libraryCamera.load()->captureRunning || environment.clock().now() >= found;
    });
    ASSERT_FALSE(libraryCamera.load()->captureRunning);
    // ... and lets the exposure's wait for the frame go: the exposure ends, and
    // the driver removes the camera on the background queue.
    std::vector<RecordingCameraDelegate::Event> events;
    EXPECT_TRUE(eventually([&] {
        for (auto& event : delegate->take()) {
            events.push_back(std::move(event));
        }
        return !events.empty();
    }));
    environment.drainBackground();
    ASSERT_EQ(RecordingCameraDelegate::summary(events), (Summary{{Kind::Message, 1}}));
    EXPECT_EQ(events[0].message,
              "Frame from " + camera->name() + " could not be read: the camera was unplugged");
    EXPECT_EQ(events[0].ended, PXExposureEnded::yes);
    ASSERT_EQ(driverDelegate->removed.size(), 1u);
    EXPECT_EQ(driverDelegate->removed[0], camera);
    EXPECT_EQ(driver->camera(*camera->handle()), nullptr);

    // Nothing reads the camera any more, however long the time runs on.
    const auto reads = fake->device().events(FakeUsbEvent::Kind::bulkRead).size();
    const Clock::TimePoint later = environment.clock().now() + 30s;
    capture.advanceUntil([&] { return environment.clock().now() >= later; }, 100ms);
    environment.drainBackground();
    EXPECT_EQ(fake->device().events(FakeUsbEvent::Kind::bulkRead).size(), reads);
    // An exposure asked for all the same fails at once, without a word to the
    // camera.
    const auto requests = fake->requests().size();
    camera->startExposure(0, false, false);
    environment.drainBackground();
    const auto refused = delegate->take();
    ASSERT_EQ(RecordingCameraDelegate::summary(refused), (Summary{{Kind::Message, 1}}));
    EXPECT_EQ(refused[0].message, "Failed to start exposure");
    EXPECT_EQ(refused[0].ended, PXExposureEnded::yes);
    EXPECT_EQ(fake->device().events(FakeUsbEvent::Kind::bulkRead).size(), reads);
    EXPECT_EQ(fake->requests().size(), requests);
}

// A delegate may call the camera back from inside any end report: start the next
// exposure, abort, disconnect. No report is made under a lock of the camera (the
// delegate checks every one), an exposure started from the report reaches the
// camera while the report still runs, and every exposure ends exactly once, a
// disconnection's before the disconnection is reported once. An exposure started
// from the reports of a disconnect starts nothing, and leaves nothing for the next
// connection: its first exposure ends once, with its own frame.
TEST_P(ZLKExposureEndTest, ADelegateMayCallTheCameraFromInsideAnEndReport) {
    // Starts an exposure of no time and waits, within the report, until it has
    // started the camera's capture.
    const auto startAndReachTheCamera = [this] {
        const uint64_t threads = capture.launched();
        camera->startExposure(0, false, false);
        EXPECT_TRUE(eventually([&] { return capture.launched() > threads; }))
            << "the exposure started from the report waited for the report to end";
    };
    const auto startAbortAndDisconnect = [this] {
        camera->startExposure(0, false, false);
        camera->abortExposure();
        camera->disconnect();
    };
    struct Case {
        const char* name;
        // Ends the first exposure; its end report runs `call`.
        std::function<void()> end;
        std::function<void()> call;
        // The exposures started in all, each of which ends once.
        int exposures;
        bool disconnects;
        // The camera is gone at the end: it is not connected again.
        bool unplugs = false;
    };
    const Case cases[] = {
        {"a frame, then the next exposure", [this] { expose(0); }, startAndReachTheCamera, 2,
         false},
        {"a frame, then an abort and a disconnect", [this] { expose(0); },
         [this] {
             camera->abortExposure();
             camera->disconnect();
         },
         1, true},
        {"a video frame, then the next exposure",
         [this] {
             environment.settings().setBool("useVideoZLK", true);
             const int ends = delegate->ends();
             const uint64_t threads = capture.launched();
             camera->startExposure(0, false, false);
             // The time runs on for the capture once its thread has started.
             EXPECT_TRUE(eventually([&] { return capture.launched() > threads; }));
             const Clock::TimePoint deadline = environment.clock().now() + 60s;
             capture.advanceUntil(
                 [&] { return delegate->ends() > ends || environment.clock().now() >= deadline; });
         },
         [&] {
             // The next exposure is not a video one: it needs no time moved for it.
             environment.settings().setBool("useVideoZLK", false);
             startAndReachTheCamera();
         },
         2, false},
        {"an abort, then the next exposure",
         [this] {
             expose(2);
             tick();
             camera->abortExposure();
             tick();
         },
         startAndReachTheCamera, 2, false},
        {"a refused start, then the next exposure",
         [this] { camera->startExposure(-1, false, false); }, startAndReachTheCamera, 2, false},
        {"a disconnection, then a start, which starts nothing",
         [this] {
             expose(2);
             tick();
             camera->disconnect();
         },
         [this] { camera->startExposure(0, false, false); }, 1, true},
        {"an unplugged camera, then a start, an abort and a disconnect",
         [this] {
             expose(2);
             tick();
             fake->device().unplug();
             // The read at the end of the count finds the camera gone.
             letTheNextTickRun();
         },
         startAbortAndDisconnect, 2, true, true},
    };
    connect();
    bool connected = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!connected) {
            reconnect();
        }
        const int endsBefore = delegate->ends();
        const int disconnectionsBefore = delegate->disconnections();
        delegate->onNextEnd(c.call);
        c.end();
        connected = !c.disconnects;
        // Every exposure ends, the disconnection comes (from the worker's thread,
        // say), and nothing more comes of them.
        EXPECT_TRUE(eventually([&] {
            environment.drainBackground();
            return delegate->ends() - endsBefore >= c.exposures &&
                   delegate->disconnections() - disconnectionsBefore >= (c.disconnects ? 1 : 0);
        }));
        if (connected) {
            tick();
        }
        environment.drainBackground();
        EXPECT_EQ(delegate->ends() - endsBefore, c.exposures);
        delegate->joinChecks();
        const auto events = delegate->take();
        const auto isDisconnection = [](const auto& e) {
            return e.kind == Kind::Connected && e.value == 0;
        };
        EXPECT_EQ(std::count_if(events.begin(), events.end(), isDisconnection),
                  c.disconnects ? 1 : 0);
        const auto disconnection = std::find_if(events.begin(), events.end(), isDisconnection);
        EXPECT_TRUE(std::none_of(disconnection, events.end(), [](const auto& e) {
            return e.kind == Kind::Image ||
                   (e.kind == Kind::Message && e.ended == PXExposureEnded::yes);
        })) << "an end reported after the disconnection";
        if (c.disconnects && !c.unplugs) {
            reconnect();
            connected = true;
            const uint32_t framesBefore = fake->framesMade();
            expose(0);
            tick();
            const auto next = delegate->take();
            ASSERT_EQ(RecordingCameraDelegate::summary(next), (Summary{{Kind::Image, 1}}))
                << "the first exposure of the next connection";
            expectOwnFrame(next[0], framesBefore);
        }
    }
}

// A disconnect on another thread while an end report is under way (a frame
// report that hands the disconnect to another thread and waits for it): the
// disconnect returns without waiting for the report, and the disconnection is
// reported once the end report has returned, on its thread, so that no end can
// follow it.
TEST_P(ZLKExposureEndTest, ADisconnectOnAnotherThreadDuringAnEndReportFollowsIt) {
    connect();
    int disconnectionsDuringTheReport = -1;
    delegate->onNextEnd([this, &disconnectionsDuringTheReport] {
        TestThread other([this] { camera->disconnect(); });
        other.join("a disconnect on another thread waited for the end report");
        disconnectionsDuringTheReport = delegate->disconnections();
    });
    expose(0);
    EXPECT_TRUE(eventually([&] { return delegate->disconnections() > 0; }))
        << "the disconnection was not reported";
    environment.drainBackground();
    delegate->joinChecks();
    EXPECT_EQ(disconnectionsDuringTheReport, 0) << "the disconnection came inside the end report";
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 1}, {Kind::Connected, 0}}));

    // Nothing is left for the next connection.
    reconnect();
    const uint32_t framesBefore = fake->framesMade();
    expose(0);
    tick();
    const auto next = delegate->take();
    ASSERT_EQ(RecordingCameraDelegate::summary(next), (Summary{{Kind::Image, 1}}));
    expectOwnFrame(next[0], framesBefore);
}

// The same from inside the reports that the worker makes itself: an abort that a
// tick reports, the frame of a counted exposure, which the worker reads, and a
// remaining time. The disconnect does not wait for the worker, whose report waits
// for the disconnect: the worker is told to stop and left to end on its own, and
// it makes the disconnection's reports once its own report has returned.
TEST_P(ZLKExposureEndTest, ADisconnectOnAnotherThreadDuringAWorkersReportDoesNotWaitForIt) {
    struct Case {
        const char* name;
        // Whether the delegate disconnects from the next end report, or else from
        // the next remaining time.
        bool fromEnd;
        // Runs the worker's tick that makes the report.
        std::function<void()> report;
        Summary reported;
    };
    const Case cases[] = {
        {"an abort reported by a tick",
         true,
         [this] {
             expose(2);
             tick();
             camera->abortExposure();
             letTheNextTickRun();
         },
         {{Kind::Image, 0}, {Kind::Connected, 0}}},
        {"the frame of a counted exposure",
         true,
         [this] {
             expose(2);
             tick();
             letTheNextTickRun();
         },
         {{Kind::Image, 1}, {Kind::Connected, 0}}},
        {"a remaining time",
         false,
         [this] {
             expose(2);
             letTheNextTickRun();
         },
         {{Kind::Remaining, 1}, {Kind::Image, 0}, {Kind::Connected, 0}}},
    };
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!camera->delegate()) {
            reconnect();
        }
        const int disconnectionsBefore = delegate->disconnections();
        std::atomic<int> disconnectionsInTheReport = -1;
        const auto disconnectElsewhere = [this, &disconnectionsInTheReport, disconnectionsBefore] {
            callElsewhereAndWait("a disconnect on another thread waited for the worker's report",
                                 [this] { camera->disconnect(); });
            disconnectionsInTheReport = delegate->disconnections() - disconnectionsBefore;
        };
        if (c.fromEnd) {
            delegate->onNextEnd(disconnectElsewhere);
        } else {
            delegate->onRemainingTime(disconnectElsewhere);
        }
        c.report();
        EXPECT_TRUE(eventually([&] { return delegate->disconnections() > disconnectionsBefore; }))
            << "the disconnection was not reported";
        environment.drainBackground();
        delegate->onRemainingTime({});
        delegate->joinChecks();
        EXPECT_EQ(disconnectionsInTheReport, 0) << "the disconnection came inside the report";
        Summary reports = delegate->takeSummary();
        if (c.fromEnd) {
            std::erase_if(reports,
                          [](const auto& report) { return report.first == Kind::Remaining; });
        }
        EXPECT_EQ(reports, c.reported);
    }
}

// A disconnect and a new connection on another thread while an end report is
// out: the old connection's disconnection is reported before the new
// connection's, not when the report returns.
TEST_P(ZLKExposureEndTest, AConnectionMadeDuringAnEndReportFollowsTheDisconnection) {
    connect();
    delegate->onNextEnd([this] {
        TestThread other([this] {
            camera->disconnect();
            camera->connect(delegate);
        });
        other.join("a disconnect and a connect on another thread waited for the end report");
    });
    expose(0);
    EXPECT_TRUE(eventually([&] { return delegate->disconnections() > 0; }))
        << "the disconnection was not reported";
    environment.drainBackground();
    delegate->joinChecks();
    const RecordingCameraDelegate::Summary summary = delegate->takeSummary();
    std::vector<double> connections;
    for (const auto& [kind, value] : summary) {
        if (kind == Kind::Connected) {
            connections.push_back(value);
        }
    }
    EXPECT_EQ(connections, (std::vector<double>{0, 1}))
        << "the old connection's disconnection, then the new connection: "
        << ::testing::PrintToString(summary);
}

INSTANTIATE_TEST_SUITE_P(CapturePaths, ZLKExposureEndTest, testing::ValuesIn(kModels),
                         [](const testing::TestParamInfo<ModelRow>& info) {
                             char name[8];
                             std::snprintf(name, sizeof name, "P%04X", info.param.productId);
                             return std::string(name);
                         });
