#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "simulators/SICamera.h"
#include "simulators/SICameraDriver.h"
#include "simulators/SimulatorResources.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/simulators/RecordingCameraDelegate.h"
#include "tests/testsupport/BackgroundQueueHold.h"
#include "tests/testsupport/RecordingDriverDelegate.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;
using Kind = RecordingCameraDelegate::Kind;
using Event = RecordingCameraDelegate::Event;

namespace {

using Summary = RecordingCameraDelegate::Summary;
constexpr auto summary = &RecordingCameraDelegate::summary;

uint16_t sampleAt(const FITSImage& image, int row, int column) {
    return image.gray()[static_cast<size_t>(row) * image.width() + column];
}

class SICameraTest : public testing::Test {
  protected:
    ~SICameraTest() override {
        if (camera) {
            camera->disconnect();
        }
    }

    // Makes the camera (after the test has stored the settings it wants), connects
    // it and waits until its worker sleeps.
    void connect() {
        camera = SICamera::create();
        ASSERT_TRUE(camera);
        ASSERT_TRUE(camera->connect(delegate));
        ASSERT_TRUE(clock->waitForSleeps(1, 1));
        ASSERT_EQ(summary(delegate->take()), (Summary{{Kind::Connected, 1}}));
    }

    // A zero-second exposure, run to its end on the background queue.
    std::shared_ptr<FITSImage> exposeNow(bool dark = false) {
        camera->startExposure(0, dark, false);
        env.drainBackground();
        const auto events = delegate->take();
        EXPECT_EQ(summary(events),
                  (Summary{{Kind::Remaining, 0}, {Kind::Remaining, 0}, {Kind::Image, 1}}));
        return events.empty() ? nullptr : events.back().image;
    }

    // The mean centroid of the central star over a few frames, in image
    // coordinates (y up).
    ImagePoint centralStar() {
        const int frames = 4;
        ImagePoint sum;
        for (int i = 0; i < frames; ++i) {
            const auto image = exposeNow();
            EXPECT_TRUE(image);
            if (!image) {
                return {};
            }
            auto star = image->findStar({640, 480}, 5);
            EXPECT_TRUE(star);
            if (!star) {
                return {};
            }
            image->updatePosition(*star);
            sum.x += star->x / frames;
            sum.y += star->y / frames;
        }
        return sum;
    }

    TestEnvironment env;
    std::shared_ptr<SteppingClock> clock = installSteppingClock(env.clock());
    std::shared_ptr<RecordingCameraDelegate> delegate = std::make_shared<RecordingCameraDelegate>();
    std::shared_ptr<SICamera> camera;
};

}  // namespace

TEST_F(SICameraTest, DescribesItselfFromTheBaseFrameAndSettings) {
    connect();
    EXPECT_EQ(camera->name(), "CCD Simulator");
    EXPECT_EQ(camera->resolution(), (PXResolution{1280, 960}));
    EXPECT_EQ(camera->frame(), (PXFrame{0, 0, 1280, 960}));
    EXPECT_EQ(camera->binning(), (PXBinning{1, 1}));
    EXPECT_EQ(camera->supportedBinnings(), (std::vector<PXBinning>{{1, 1}, {2, 2}}));
    EXPECT_EQ(camera->pixelSize(), (PXPizelSize{4.54, 4.54}));
    EXPECT_TRUE(camera->canSubframe());
    EXPECT_TRUE(camera->hasGuiderPort());
    EXPECT_FALSE(camera->hasShutter());
    EXPECT_NEAR(camera->rotation(), 25 * M_PI / 180, 1e-12);
    EXPECT_EQ(camera->raSpeed(), 1);
    EXPECT_EQ(camera->decSpeed(), -1);

    const auto path = simulatorResourcePath("Mono_2x2.fits");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "Mono_2x2.fits");
    EXPECT_FALSE(simulatorResourcePath("Missing.fits"));
}

TEST_F(SICameraTest, ShortExposureRunsOnTheBackgroundQueue) {
    connect();
    camera->startExposure(0.5, false, false);
    ASSERT_TRUE(clock->waitForSleeps(2, 2));  // the worker and the exposure sleep
    EXPECT_EQ(summary(delegate->take()), (Summary{{Kind::Remaining, 0.5}}));

    env.clock().advance(499ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(delegate->take().empty());

    env.clock().advance(1ms);
    env.drainBackground();
    const auto events = delegate->take();
    ASSERT_EQ(summary(events), (Summary{{Kind::Remaining, 0}, {Kind::Image, 1}}));
    const auto& image = *events.back().image;
    EXPECT_EQ(image.width(), 1280);
    EXPECT_EQ(image.height(), 960);
    EXPECT_EQ(image.headerValue("NAXIS1"), 1280);
    EXPECT_EQ(image.headerValue("XBINNING"), 1);
}

TEST_F(SICameraTest, LongExposureCountsDownOnTheWorkerThenReadsOut) {
    connect();
    camera->startExposure(3, false, false);
    ASSERT_TRUE(clock->step(1s));
    EXPECT_EQ(summary(delegate->take()), (Summary{{Kind::Remaining, 2}}));
    ASSERT_TRUE(clock->step(1s));
    EXPECT_EQ(summary(delegate->take()), (Summary{{Kind::Remaining, 1}}));
    ASSERT_TRUE(clock->step(1s));  // the worker now sleeps the 100 ms of readout
    EXPECT_EQ(summary(delegate->take()), (Summary{{Kind::Remaining, 0}}));
    ASSERT_TRUE(clock->step(100ms));
    EXPECT_EQ(summary(delegate->take()), (Summary{{Kind::Image, 1}}));
    ASSERT_TRUE(clock->step(1s));
    EXPECT_TRUE(delegate->take().empty());
}

TEST_F(SICameraTest, AbortEndsOnlyARunningExposureWithNoImage) {
    connect();
    // Nothing runs: the abort is not answered, and does not end the next exposure.
    camera->abortExposure();
    ASSERT_TRUE(clock->step(1s));
    EXPECT_TRUE(delegate->take().empty());
    camera->startExposure(2, false, false);
    ASSERT_TRUE(clock->step(1s));
    ASSERT_TRUE(clock->step(1s));
    ASSERT_TRUE(clock->step(100ms));
    EXPECT_EQ(summary(delegate->take()),
              (Summary{{Kind::Remaining, 1}, {Kind::Remaining, 0}, {Kind::Image, 1}}));

    // A long exposure ends at the next tick.
    camera->startExposure(3, false, false);
    ASSERT_TRUE(clock->step(1s));
    camera->abortExposure();
    ASSERT_TRUE(clock->step(1s));
    EXPECT_EQ(summary(delegate->take()), (Summary{{Kind::Remaining, 2}, {Kind::Image, 0}}));
    ASSERT_TRUE(clock->step(1s));
    EXPECT_TRUE(delegate->take().empty());

    // A short exposure ends with no image, and the next one is not affected.
    camera->startExposure(0.5, false, false);
    ASSERT_TRUE(clock->waitForSleeps(clock->sleepsBegun(), 2));
    camera->abortExposure();
    env.clock().advance(500ms);
    env.drainBackground();
    EXPECT_EQ(summary(delegate->take()),
              (Summary{{Kind::Remaining, 0.5}, {Kind::Remaining, 0}, {Kind::Image, 0}}));
    EXPECT_TRUE(exposeNow());

    // Started again before the tick that would report the abort, a long exposure
    // ends the aborted one first, and then counts down as its own.
    camera->startExposure(3, false, false);
    ASSERT_TRUE(clock->step(1s));
    camera->abortExposure();
    camera->startExposure(2, false, false);
    EXPECT_EQ(summary(delegate->take()), (Summary{{Kind::Remaining, 2}, {Kind::Image, 0}}));
    ASSERT_TRUE(clock->step(1s));
    ASSERT_TRUE(clock->step(1s));
    ASSERT_TRUE(clock->step(100ms));
    EXPECT_EQ(summary(delegate->take()),
              (Summary{{Kind::Remaining, 1}, {Kind::Remaining, 0}, {Kind::Image, 1}}));
}

// A frame that cannot be rendered (here: a subframe off the sensor) ends its
// exposure with one report, the error that says why, and no frame report. The
// delegate logs what it is told: the camera does not log it as well.
TEST_F(SICameraTest, AFrameThatCannotBeRenderedEndsItsExposureWithTheReason) {
    connect();
    LogCapture log;
    camera->setFrame({2000, 2000, 10, 10});
    camera->startExposure(0, false, false);
    env.drainBackground();
    const auto events = delegate->take();
    ASSERT_EQ(summary(events),
              (Summary{{Kind::Remaining, 0}, {Kind::Remaining, 0}, {Kind::Message, 1}}));
    const std::string message =
        "Frame from CCD Simulator could not be read: the requested subframe lies outside the "
        "sensor";
    EXPECT_EQ(events.back().message, message);
    EXPECT_EQ(events.back().ended, PXExposureEnded::yes);
    EXPECT_FALSE(log.contains("could not be read"));
    ASSERT_TRUE(clock->step(1s));
    EXPECT_TRUE(delegate->take().empty());
}

TEST_F(SICameraTest, DurationsThatAreNotFiniteAndNonNegativeFail) {
    connect();
    for (const double duration : {-1.0, -0.001, double(NAN), double(INFINITY), -double(INFINITY)}) {
        SCOPED_TRACE(duration);
        camera->startExposure(duration, false, false);
        env.drainBackground();
        const auto events = delegate->take();
        ASSERT_EQ(summary(events), (Summary{{Kind::Message, 1}, {Kind::Image, 0}}));
        EXPECT_EQ(events.front().message, "Failed to start exposure");
        // The frame report that follows ends the exposure, not the error.
        EXPECT_EQ(events.front().ended, PXExposureEnded::no);
        ASSERT_TRUE(clock->step(1s));
        EXPECT_TRUE(delegate->take().empty());
    }
}

TEST_F(SICameraTest, DarkFrameIsNoiseAndHotColumnOnly) {
    connect();
    const auto image = exposeNow(true);
    ASSERT_TRUE(image);
    int hot = 0;
    uint16_t low = 65535;
    uint16_t high = 0;
    for (int row = 0; row < image->height(); ++row) {
        for (int column = 0; column < image->width(); ++column) {
            const uint16_t value = sampleAt(*image, row, column);
            if (column == 50 && row < 50) {
                EXPECT_EQ(value, 20000);
                ++hot;
            } else {
                low = std::min(low, value);
                high = std::max(high, value);
            }
        }
    }
    EXPECT_EQ(hot, 50);
    EXPECT_LE(low, 99);
    EXPECT_LE(high, low + 500);  // no star, no base frame
}

TEST_F(SICameraTest, LightFrameHasTheBaseFrameAndFiveStars) {
    connect();
    const auto image = exposeNow();
    ASSERT_TRUE(image);
    // The base frame lies under the noise: darkest samples well above a dark's.
    const uint16_t* gray = image->gray();
    EXPECT_GT(*std::min_element(gray, gray + image->pixelCount()), 200);
    EXPECT_GT(sampleAt(*image, 480, 640), 40000);
    EXPECT_GT(sampleAt(*image, 240, 320), 20000);
    EXPECT_GT(sampleAt(*image, 720, 960), 15000);
    EXPECT_GT(sampleAt(*image, 720, 320), 30000);
    EXPECT_GT(sampleAt(*image, 240, 960), 35000);
}

TEST_F(SICameraTest, SubframesAreCutFromTheBottomAndBinningUsesTheBinnedBaseFrame) {
    connect();
    camera->setFrame({100, 50, 640, 480});
    EXPECT_EQ(camera->frame(), (PXFrame{0, 0, 1280, 960}));  // until a frame is delivered
    auto image = exposeNow();
    ASSERT_TRUE(image);
    EXPECT_EQ(camera->frame(), (PXFrame{100, 50, 640, 480}));
    EXPECT_EQ(image->width(), 640);
    EXPECT_EQ(image->height(), 480);
    // Rows 430 ... 909 and columns 100 ... 739 of the full frame: the central
    // star (row 480, column 640) lands at row 50, column 540.
    EXPECT_GT(sampleAt(*image, 50, 540), 40000);

    camera->setBinning({2, 2});
    camera->setFrame({0, 0, 1280, 960});
    image = exposeNow();
    ASSERT_TRUE(image);
    EXPECT_EQ(camera->binning(), (PXBinning{2, 2}));
    EXPECT_EQ(image->width(), 640);
    EXPECT_EQ(image->height(), 480);
    EXPECT_EQ(image->headerValue("XBINNING"), 2);
    EXPECT_GT(sampleAt(*image, 240, 320), 40000);  // the central star of the binned frame

    camera->setFrame({100, 100, 200, 200});
    image = exposeNow();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 100);
    EXPECT_EQ(image->height(), 100);
}

TEST_F(SICameraTest, GuidePulsesMoveTheStarsByTheRotatedSpeeds) {
    struct Case {
        double ra;
        double dec;
        double dx;  // image coordinates, y up
        double dy;
    };
    const double c = std::cos(25 * M_PI / 180);
    const double s = std::sin(25 * M_PI / 180);
    const Case cases[] = {{1, 0, -c, s}, {0, 1, -s, -c}, {-1, -1, c + s, c - s}};
    connect();
    for (const Case& pulse : cases) {
        SCOPED_TRACE(testing::Message() << pulse.ra << ", " << pulse.dec);
        const ImagePoint before = centralStar();
        camera->guide(pulse.ra, pulse.dec);
        env.drainBackground();
        EXPECT_EQ(summary(delegate->take()), (Summary{{Kind::Guiding, 1}, {Kind::Guiding, 0}}));
        const ImagePoint after = centralStar();
        EXPECT_NEAR(after.x - before.x, pulse.dx, 0.25);
        EXPECT_NEAR(after.y - before.y, pulse.dy, 0.25);
    }
}

TEST_F(SICameraTest, RotationAndSpeedsComeFromTheSettings) {
    env.settings().setDouble("ccdSimulatorRotation", 90);
    env.settings().setDouble("ccdSimulatorRASpeed", 2);
    env.settings().setDouble("ccdSimulatorDecSpeed", 0.5);
    connect();
    EXPECT_NEAR(camera->rotation(), M_PI / 2, 1e-12);
    const ImagePoint before = centralStar();
    camera->guide(1, 2);           // offsets (2, 1) turned by 90 degrees
    camera->guide(NAN, INFINITY);  // moves nothing
    env.drainBackground();
    delegate->take();
    const ImagePoint after = centralStar();
    EXPECT_NEAR(after.x - before.x, 1, 0.25);
    EXPECT_NEAR(after.y - before.y, 2, 0.25);
}

TEST_F(SICameraTest, SolarModePaintsTheSunAndTheMoon) {
    env.settings().setBool("solarGuidingMode", true);
    connect();
    auto image = exposeNow();
    ASSERT_TRUE(image);
    EXPECT_EQ(sampleAt(*image, 480, 640), 65000);

    env.settings().setBool("eclipseSimulation", true);
    image = exposeNow();
    ASSERT_TRUE(image);
    EXPECT_EQ(sampleAt(*image, 480 + 100, 640 + 100), 65000);
    EXPECT_LT(sampleAt(*image, 480 - 298, 640 - 298), 600);  // the moon, under the noise
}

TEST_F(SICameraTest, DisconnectReportsOnceAndStopsTheWorker) {
    LogCapture log;
    connect();
    camera->disconnect();
    EXPECT_EQ(summary(delegate->take()), (Summary{{Kind::Connected, 0}}));
    camera->disconnect();
    EXPECT_TRUE(delegate->take().empty());
    // The worker, told to stop, ends; the background queue joins it.
    env.drainBackground();
    EXPECT_TRUE(log.contains("Thread for <SICamera: "));
    EXPECT_TRUE(log.contains(" finished"));
    EXPECT_EQ(env.clock().sleeperCount(), 0);

    camera->startExposure(0.5, false, false);  // without a delegate nothing happens
    env.drainBackground();
    EXPECT_TRUE(delegate->take().empty());
}

TEST_F(SICameraTest, ReleasedWhileItsWorkerReportsTheCameraEndsCleanly) {
    LogCapture log;
    connect();
    // Holds the worker inside its report until the test opens it. The worker
    // shares it, and it opens however the test ends, so the worker never waits
    // beyond the test and the camera's teardown never waits for the worker.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool reporting = false;
        bool released = false;

        void open() {
            {
                std::lock_guard lock(mutex);
                released = true;
            }
            changed.notify_all();
        }
    };
    struct OpenAtExit {
        std::shared_ptr<Gate> gate;
        ~OpenAtExit() { gate->open(); }
    };
    const auto gate = std::make_shared<Gate>();
    const OpenAtExit openAtExit{gate};
    delegate->onRemainingTime([gate] {
        std::unique_lock lock(gate->mutex);
        gate->reporting = true;
        gate->changed.notify_all();
        if (!gate->changed.wait_for(lock, 60s, [&] { return gate->released; })) {
            ADD_FAILURE() << "the test never let the report go on";
        }
    });
    camera->startExposure(5, false, false);
    env.clock().advance(1s);
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, 60s, [&] { return gate->reporting; }));
    }
    std::weak_ptr<SICamera> weak = camera;
    camera.reset();  // the worker holds the last reference while it reports
    gate->open();
    // The worker ends the camera, then itself; the background queue joins it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!log.contains(" finished") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    env.drainBackground();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(log.contains(" finished"));
    delegate->onRemainingTime({});
}

TEST_F(SICameraTest, DisconnectFromTheWorkersOwnReportEndsTheWorker) {
    LogCapture log;
    connect();
    delegate->onRemainingTime([this] { camera->disconnect(); });
    camera->startExposure(2, false, false);
    env.clock().advance(1s);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!log.contains(" finished") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    env.drainBackground();
    delegate->onRemainingTime({});
    // The exposure ends without image, before the disconnection.
    EXPECT_EQ(summary(delegate->take()),
              (Summary{{Kind::Remaining, 1}, {Kind::Image, 0}, {Kind::Connected, 0}}));
    EXPECT_EQ(env.clock().sleeperCount(), 0);
}

// A connect after a disconnect, or of a connection never disconnected, does not
// wait for the worker it replaces: while the background queue has yet to join
// it, the old worker may still live beside the new one. Told to stop, it ticks no
// more: an exposure of the new connection counts down once a second and ends in
// one frame.
TEST_F(SICameraTest, AWorkerToldToStopTicksNoMoreBesideTheNextConnectionsWorker) {
    for (const bool disconnected : {true, false}) {
        SCOPED_TRACE(disconnected ? "after a disconnect" : "without a disconnect");
        connect();
        {
            const BackgroundQueueHold hold;
            if (disconnected) {
                camera->disconnect();
            }
            const uint64_t sleeps = clock->sleepsBegun();
            ASSERT_TRUE(camera->connect(delegate));
            // The new worker has made its first tick; the old one is woken by its stop.
            ASSERT_TRUE(clock->waitForSleeps(sleeps + 1, 1));
            camera->startExposure(2, false, false);
            ASSERT_TRUE(clock->step(1s));
            ASSERT_TRUE(clock->step(1s));  // the worker now sleeps the readout
            ASSERT_TRUE(clock->step(100ms));
            ASSERT_TRUE(clock->step(1s));
        }
        env.drainBackground();
        const auto connected = disconnected ? Summary{{Kind::Connected, 0}, {Kind::Connected, 1}}
                                            : Summary{{Kind::Connected, 1}};
        auto expected = connected;
        expected.insert(expected.end(),
                        {{Kind::Remaining, 1}, {Kind::Remaining, 0}, {Kind::Image, 1}});
        EXPECT_EQ(summary(delegate->take()), expected);
        camera->disconnect();
        env.drainBackground();
        delegate->take();
    }
}

TEST(SICameraDriver, AnnouncesItsOneCamera) {
    TestEnvironment env;
    const auto delegate = std::make_shared<RecordingDriverDelegate>();
    const auto driver = PXDriver::create<SICameraDriver>(delegate);
    EXPECT_EQ(driver->name(), "Camera Simulator Driver");
    ASSERT_EQ(delegate->added.size(), 1u);
    EXPECT_EQ(delegate->added.front(), driver->camera());
    EXPECT_EQ(delegate->added.front()->name(), "CCD Simulator");
}
