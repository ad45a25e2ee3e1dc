// The ZLK camera and its driver over the camera library with the test model on a
// fake camera, the worker stepped on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "image/FITSImage.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/simulators/RecordingCameraDelegate.h"
#include "tests/testsupport/BackgroundQueueHold.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/RecordingDriverDelegate.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/zlk/device/ZLKStepClock.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestModelCamera.h"
#include "zlk/ZlkInterface.h"
#include "zlk/ZlkLibrary.h"
#include "zlk/device/ZLKCamera.h"
#include "zlk/device/ZLKCameraDriver.h"

using namespace std::chrono_literals;

namespace {

using Kind = RecordingCameraDelegate::Kind;
using Summary = RecordingCameraDelegate::Summary;

// The safety limit of the real-time polls below: a loaded machine may take many
// seconds for what an idle one does at once.
constexpr auto kPollLimit = 120s;

// A product the library lists, made as the test model.
constexpr uint16_t kProduct = 0x178A;

constexpr ZlkModelInfo listed(ZlkModelInfo model) {
    model.productId = kProduct;
    return model;
}

constexpr ZlkModelInfo kMono = listed(zlk_test::kTestMono);

class ZLKCameraTest : public testing::Test {
  protected:
    ZLKCameraTest() { previous = installZlkLibrary(std::make_shared<ZlkLibrary>(products)); }

    ~ZLKCameraTest() override {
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
        installZlkLibrary(std::move(previous));
    }

    // Plugs in a fake camera of the model and creates the driver, whose look on
    // the background queue finds it.
    void plug(const ZlkModelInfo& model = kMono) {
        products->SetCreator(
            kProduct, [model] { return CameraPtr(MakeCamera<zlk_test::TestModelCamera>(model)); });
        fake.emplace(usb, kProduct, FakeZlkFrameFormat::usb3Counter);
        driver = PXDriver::create<ZLKCameraDriver>(driverDelegate);
        environment.drainBackground();
        ASSERT_EQ(driverDelegate->added.size(), 1u);
        camera = std::dynamic_pointer_cast<ZLKCamera>(driverDelegate->added[0]);
        ASSERT_TRUE(camera);
    }

    // Plugs the camera in and connects it; its worker then sleeps between ticks.
    void connect(const ZlkModelInfo& model = kMono) {
        plug(model);
        ASSERT_TRUE(camera->connect(delegate));
        ASSERT_TRUE(clock->waitForSleeps(1, 1));
        delegate->take();
    }

    // Starts an exposure and waits for its block on the background queue.
    void expose(double duration, bool dark = false) {
        camera->startExposure(duration, dark, false);
        environment.drainBackground();
    }

    // One tick of the worker, which is asleep again afterwards.
    void tick() { ASSERT_TRUE(clock->step(1s)); }

    int cameraId() const { return camera->handle()->info.cameraId; }

    // Waits (real time) until the camera's snap has ended with the status.
    bool snapEnds(int expected) const {
        return eventually(
            [&] {
                int status = -1;
                return ZLKGetExpStatus(cameraId(), &status) == 0 && status == expected;
            },
            kPollLimit);
    }

    static bool hasCard(const FITSImage& image, const std::string& card) {
        const auto& header = image.header();
        return std::any_of(header.begin(), header.end(),
                           [&card](const std::string& each) { return each.starts_with(card); });
    }

    TestEnvironment environment;
    std::shared_ptr<SteppingClock> clock = installZLKStepClock(environment.clock());
    FakeUsbEnvironment usb;
    std::shared_ptr<ZlkProductTable> products = std::make_shared<ZlkProductTable>();
    std::shared_ptr<ZlkLibrary> previous;
    std::optional<FakeZlkCamera> fake;
    std::shared_ptr<RecordingDriverDelegate> driverDelegate =
        std::make_shared<RecordingDriverDelegate>();
    std::shared_ptr<ZLKCameraDriver> driver;
    std::shared_ptr<ZLKCamera> camera;
    std::shared_ptr<RecordingCameraDelegate> delegate = std::make_shared<RecordingCameraDelegate>();
};

}  // namespace

TEST_F(ZLKCameraTest, ConnectDescribesTheSensorAndReportsGainAndGamma) {
    plug();
    EXPECT_EQ(driver->name(), "ZLK Camera Driver");
    EXPECT_EQ(camera->name(), "Zelkor TEST64M");
    EXPECT_EQ(driver->camera(*camera->handle()), camera);
    EXPECT_EQ(camera->supportedBinnings(), (std::vector<PXBinning>{{1, 1}}));
    EXPECT_TRUE(camera->canSubframe());
    EXPECT_TRUE(camera->hasColourBinning());

    LogCapture log;
    ASSERT_TRUE(camera->connect(delegate));
    const auto events = delegate->take();
    ASSERT_EQ(RecordingCameraDelegate::summary(events),
              (Summary{{Kind::Connected, 1}, {Kind::Gain, 20}, {Kind::Gamma, 50}}));
    EXPECT_EQ(std::pair(events[1].min, events[1].max), std::pair(0.0, 500.0));
    EXPECT_EQ(std::pair(events[2].min, events[2].max), std::pair(1.0, 100.0));
    for (const char* line :
         {"resolution   64x48x16", "pixel size   3.8x3.8", "binnings     4", "gain         0 - 500",
          "gamma        1 - 100", "capabilities guiderPort=1 cooler=0 shutter=0"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    EXPECT_EQ(camera->resolution(), (PXResolution{64, 48}));
    EXPECT_EQ(camera->pixelSize(), (PXPizelSize{3.75, 3.75}));
    EXPECT_EQ(camera->frame(), (PXFrame{0, 0, 64, 48}));
    EXPECT_EQ(camera->supportedBinnings(),
              (std::vector<PXBinning>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
    EXPECT_TRUE(camera->hasGuiderPort());
    EXPECT_FALSE(camera->hasShutter());
    EXPECT_FALSE(camera->isColor());
    ASSERT_TRUE(clock->waitForSleeps(1, 1));
    EXPECT_TRUE(log.contains("Thread for <ZLKCamera: "));

    // Gain and gamma go to the camera's controls, truncated; what is not a number
    // changes nothing.
    camera->setGain(41.9);
    camera->setGain(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(camera->gain(), 41);
    camera->setGamma(70);
    EXPECT_EQ(camera->gamma(), 70);
}

TEST_F(ZLKCameraTest, ACameraThatCannotBeOpenedDoesNotConnect) {
    plug();
    fake->device().failNext(FakeUsbStep::open, UsbStatus::error);
    EXPECT_FALSE(camera->connect(delegate));
    EXPECT_TRUE(delegate->take().empty());
    EXPECT_EQ(camera->handle()->delegate(), nullptr);
    EXPECT_EQ(environment.clock().sleeperCount(), 0);
    // A later connect may succeed.
    EXPECT_TRUE(camera->connect(delegate));
}

// After a disconnect, a connect whose open fails starts no worker: an exposure
// started then and aborted ends once all the same. Aborted before the start's
// block has run (the background queue is held until the abort has returned), it
// ends by the abort, at once, as no tick is left to report it; aborted after that
// block, by the error of its start.
TEST_F(ZLKCameraTest, AnAbortAfterAFailedReopenEndsTheExposureOnce) {
    const auto isEnd = [](const RecordingCameraDelegate::Event& event) {
        return event.kind == Kind::Image ||
               (event.kind == Kind::Message && event.ended == PXExposureEnded::yes);
    };
    connect();
    for (const bool abortFirst : {true, false}) {
        SCOPED_TRACE(abortFirst ? "aborted before the start's block" : "aborted after it");
        camera->disconnect();
        fake->device().failNext(FakeUsbStep::open, UsbStatus::error);
        ASSERT_FALSE(camera->connect(delegate));
        environment.drainBackground();
        delegate->take();
        {
            std::optional<BackgroundQueueHold> hold;
            if (abortFirst) {
                hold.emplace();
            }
            camera->startExposure(0.5, false, false);
            if (!abortFirst) {
                environment.drainBackground();
            }
            camera->abortExposure();
        }
        environment.drainBackground();
        environment.clock().advance(5s);
        environment.drainBackground();
        const auto events = delegate->take();
        const auto end = std::find_if(events.begin(), events.end(), isEnd);
        ASSERT_EQ(std::count_if(events.begin(), events.end(), isEnd), 1)
            << testing::PrintToString(RecordingCameraDelegate::summary(events));
        if (abortFirst) {
            EXPECT_EQ(end->kind, Kind::Image) << "not ended by the abort";
        } else {
            EXPECT_EQ(end->message, "Failed to start exposure");
        }
    }
}

// Below two seconds the exposure is slept on the background queue and read at
// once; two seconds are counted down by the worker.
TEST_F(ZLKCameraTest, ShortExposuresAreReadAtOnceAndTwoSecondsAreCounted) {
    connect();
    camera->startExposure(1.5, false, false);
    // The worker and the exposure sleep.
    ASSERT_TRUE(clock->waitForSleeps(2, 2));
    environment.clock().advance(1500ms);
    environment.drainBackground();
    ASSERT_TRUE(clock->waitForSleeps(3, 1));
    auto events = delegate->take();
    ASSERT_EQ(RecordingCameraDelegate::summary(events), (Summary{{Kind::Image, 1}}));
    EXPECT_EQ(events[0].image->width(), 64);
    EXPECT_EQ(events[0].image->height(), 48);

    expose(2.0);
    EXPECT_TRUE(delegate->take().empty());
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 1}}));
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 0}, {Kind::Image, 1}}));
    tick();
    EXPECT_TRUE(delegate->take().empty());
}

TEST_F(ZLKCameraTest, TheLastFractionOfASecondIsSleptExactly) {
    connect();
    expose(2.5);
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 1.5}}));
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 0.5}}));
    // The third tick sleeps the half second before it reads.
    tick();
    EXPECT_TRUE(delegate->take().empty());
    ASSERT_TRUE(clock->step(500ms));
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 0}, {Kind::Image, 1}}));
}

// A duration that is no time is refused as a failed start; nothing is counted.
TEST_F(ZLKCameraTest, DurationsThatAreNoTimeAreRefused) {
    connect();
    for (const double duration : {-1.0, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(duration);
        expose(duration);
        const auto events = delegate->take();
        ASSERT_EQ(RecordingCameraDelegate::summary(events), (Summary{{Kind::Message, 1}}));
        EXPECT_EQ(events[0].message, "Failed to start exposure");
        EXPECT_EQ(events[0].ended, PXExposureEnded::yes);
        tick();
        EXPECT_TRUE(delegate->take().empty());
    }
}

// An abort is reported by the next tick as no image; one with no exposure in
// flight reports nothing. An exposure asked for before the abort's tick ends the
// aborted one first, without image, and then runs as any other.
TEST_F(ZLKCameraTest, AnAbortEndsTheExposureWithNoImageAtTheNextTick) {
    connect();
    expose(10);
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 9}}));
    camera->abortExposure();
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}}));
    tick();
    tick();
    EXPECT_TRUE(delegate->take().empty());
    int status = -1;
    ASSERT_EQ(ZLKGetExpStatus(cameraId(), &status), 0);
    EXPECT_NE(status, kExpWorking);

    camera->abortExposure();
    tick();
    EXPECT_TRUE(delegate->take().empty());

    expose(10);
    tick();
    delegate->take();
    camera->abortExposure();
    expose(0);
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}, {Kind::Image, 1}}));
    tick();
    EXPECT_TRUE(delegate->take().empty());

    // Aborted while a short exposure is slept: the tick reports it, and when the
    // time is up the exposure neither reads nor starts again.
    const uint64_t sleeps = clock->sleepsBegun();
    camera->startExposure(1.5, false, false);
    ASSERT_TRUE(clock->waitForSleeps(sleeps + 1, 2));
    camera->abortExposure();
    ASSERT_TRUE(clock->step(1s, 1, 2));
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}}));
    environment.clock().advance(500ms);
    environment.drainBackground();
    tick();
    EXPECT_TRUE(delegate->take().empty());
    ASSERT_EQ(ZLKGetExpStatus(cameraId(), &status), 0);
    EXPECT_NE(status, kExpWorking);
}

// An abort the camera cannot pass on (its library has closed it) is an error that
// leaves the exposure running: the next tick still reports its end.
TEST_F(ZLKCameraTest, AFailedAbortLeavesTheEndOfTheExposureToTheNextTick) {
    connect();
    expose(10);
    tick();
    delegate->take();
    ASSERT_EQ(ZLKCloseCamera(cameraId()), 0);
    camera->abortExposure();
    const auto events = delegate->take();
    ASSERT_EQ(RecordingCameraDelegate::summary(events), (Summary{{Kind::Message, 1}}));
    EXPECT_EQ(events[0].message, "Failed to abort exposure");
    EXPECT_EQ(events[0].ended, PXExposureEnded::no);
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}}));
}

// The settings read at each exposure: raw 16-bit frames or 8-bit luminance
// scaled to 16 bits; video capture takes one frame and counts nothing.
TEST_F(ZLKCameraTest, TheSettingsChooseTheFrameFormatAndVideoCapture) {
    struct Case {
        bool raw;
        bool video;
        uint16_t pixel;
    };
    const Case cases[] = {
        {false, false, 0x3400},
        {true, false, 0x1234},
        {false, true, 0x3400},
        {true, true, 0x1234},
    };
    connect();
    // Bytes 0x34 and 0x12 by turns: a luminance pixel is one byte shifted by 8, a
    // raw one the little-endian word.
    fake->setPattern([](uint32_t, std::span<uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = i % 2 == 0 ? 0x34 : 0x12;
        }
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "raw " << c.raw << ", video " << c.video);
        environment.settings().setBool("useRawZLK", c.raw);
        environment.settings().setBool("useVideoZLK", c.video);
        expose(2.0);
        if (!c.video) {
            tick();
            EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 1}}));
            tick();
        }
        // Video returns with the frame and leaves nothing for the ticks.
        const auto events = delegate->take();
        const Summary expected =
            c.video ? Summary{{Kind::Image, 1}} : Summary{{Kind::Remaining, 0}, {Kind::Image, 1}};
        ASSERT_EQ(RecordingCameraDelegate::summary(events), expected);
        const auto& image = events.back().image;
        ASSERT_EQ(image->width() * image->height(), 64 * 48);
        // Inside the frame, away from the marker words.
        EXPECT_EQ(image->gray()[1000], c.pixel);
        tick();
        EXPECT_TRUE(delegate->take().empty());
    }
}

// Rows of the frame count from the bottom of the sensor, the camera's from the top.
TEST_F(ZLKCameraTest, TheSubframeIsReadFromItsRowCountedFromTheTop) {
    connect(zlk_test::resized(kMono, 1000, 1936));
    camera->setFrame({100, 200, 640, 480});
    expose(0);
    const auto events = delegate->take();
    ASSERT_EQ(RecordingCameraDelegate::summary(events), (Summary{{Kind::Image, 1}}));
    EXPECT_EQ(events[0].image->width(), 640);
    EXPECT_EQ(events[0].image->height(), 480);
    int x = -1, y = -1;
    ASSERT_EQ(ZLKGetStartPos(cameraId(), &x, &y), 0);
    EXPECT_EQ(std::pair(x, y), std::pair(100, 1256));
    EXPECT_EQ(camera->frame(), (PXFrame{100, 200, 640, 480}));
    EXPECT_TRUE(hasCard(*events[0].image, "INSTRUME= 'Zelkor TEST64M'"));

    // At 2 x 2 the camera takes the region in binned pixels; the frame delivered,
    // and its cards, carry the binning.
    camera->setBinning({2, 2});
    EXPECT_EQ(camera->binning(), (PXBinning{1, 1}));
    expose(0);
    const auto binned = delegate->take();
    ASSERT_EQ(RecordingCameraDelegate::summary(binned), (Summary{{Kind::Image, 1}}));
    EXPECT_EQ(binned[0].image->width(), 320);
    EXPECT_EQ(binned[0].image->height(), 240);
    EXPECT_EQ(binned[0].image->horiznotalBinning(), 2);
    EXPECT_EQ(binned[0].image->pixelWidth(), 3.75);
    ASSERT_EQ(ZLKGetStartPos(cameraId(), &x, &y), 0);
    EXPECT_EQ(std::pair(x, y), std::pair(50, 628));
    EXPECT_EQ(camera->binning(), (PXBinning{2, 2}));

    // A subframe and binning set while an exposure is counted are for the next
    // one: the frame delivered, and its cards, carry those it was read at.
    expose(2.0);
    camera->setBinning({1, 1});
    camera->setFrame({0, 0, 64, 48});
    tick();
    tick();
    const auto counted = delegate->take();
    ASSERT_EQ(RecordingCameraDelegate::summary(counted),
              (Summary{{Kind::Remaining, 1}, {Kind::Remaining, 0}, {Kind::Image, 1}}));
    EXPECT_EQ(counted[2].image->width(), 320);
    EXPECT_EQ(counted[2].image->horiznotalBinning(), 2);
    EXPECT_EQ(camera->binning(), (PXBinning{2, 2}));
    EXPECT_EQ(camera->frame(), (PXFrame{100, 200, 640, 480}));
}

// A frame the camera has ready but whose size no image can take is not read: its
// exposure ends with an error that gives the reason, and nothing starts again.
TEST_F(ZLKCameraTest, AFrameThatCannotBecomeAnImageEndsItsExposureWithTheReason) {
    connect();
    expose(2.0);
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 1}}));
    // The region of the request as the camera took it, grown past any image.
    camera->handle()->width = 20000;
    camera->handle()->height = 20000;
    tick();
    const auto events = delegate->take();
    ASSERT_EQ(RecordingCameraDelegate::summary(events),
              (Summary{{Kind::Remaining, 0}, {Kind::Message, 1}}));
    EXPECT_EQ(events[1].message,
              "Frame from Zelkor TEST64M could not be read: the frame of 20000 x 20000 pixels is "
              "larger than an image can be");
    EXPECT_EQ(events[1].ended, PXExposureEnded::yes);
    tick();
    environment.drainBackground();
    EXPECT_TRUE(delegate->take().empty());
}

// A failed read is reported as a status and the same exposure starts again, until
// one succeeds or an abort ends the chain.
TEST_F(ZLKCameraTest, AFailedReadStartsTheSameExposureAgainUntilAnAbort) {
    connect();
    // Frames too short to be whole: every snap fails.
    fake->setFrameBytes(100);
    expose(2.0);
    // The camera takes its frames at once; good ones again once this snap failed.
    ASSERT_TRUE(snapEnds(kExpFailed));
    fake->setFrameBytes(std::nullopt);
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 1}}));
    tick();
    environment.drainBackground();
    auto events = delegate->take();
    ASSERT_EQ(RecordingCameraDelegate::summary(events),
              (Summary{{Kind::Remaining, 0}, {Kind::Message, 0}}));
    EXPECT_EQ(events[1].message, "Failed to read pixels");
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 1}}));
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 0}, {Kind::Image, 1}}));

    // Short exposures start again at once, for as long as the reads fail.
    fake->setFrameBytes(100);
    camera->startExposure(0, false, false);
    size_t failures = 0;
    std::vector<std::string> messages;
    eventually(
        [&] {
            for (const auto& event : delegate->take()) {
                messages.push_back(event.kind == Kind::Message ? event.message : "another event");
                ++failures;
            }
            return failures >= 3;
        },
        kPollLimit);
    ASSERT_GE(failures, 3u);
    for (const auto& message : messages) {
        EXPECT_EQ(message, "Failed to read pixels");
    }
    camera->abortExposure();
    // The chain has ended.
    environment.drainBackground();
    fake->setFrameBytes(std::nullopt);
    for (const auto& event : delegate->take()) {
        EXPECT_EQ(event.kind, Kind::Message);
    }
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}}));
    tick();
    environment.drainBackground();
    EXPECT_TRUE(delegate->take().empty());
}

TEST_F(ZLKCameraTest, AGuidePulseGoesThroughTheST4PortInTheBackground) {
    connect();
    const uint64_t sleeps = clock->sleepsBegun();
    camera->guide(0.5, -0.2);
    // The pulses wait on the clock beside the worker (a disconnect cuts them short).
    ASSERT_TRUE(clock->waitForSleeps(sleeps + 1, 2));
    ASSERT_TRUE(clock->step(200ms, 1, 2));
    ASSERT_TRUE(clock->step(300ms, 0, 1));
    environment.drainBackground();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Guiding, 1}, {Kind::Guiding, 0}}));
    std::vector<int> directions;
    for (const FakeZlkPulse& pulse : fake->pulses()) {
        directions.push_back(pulse.direction);
        EXPECT_TRUE(pulse.off);
    }
    EXPECT_EQ(directions, (std::vector<int>{3, 1}));
}

// A disconnect in the middle of a pulse ends it: its line goes off while the
// camera can still hear it, and nothing is left sleeping to send an "off" later.
TEST_F(ZLKCameraTest, DisconnectEndsAPulseUnderWay) {
    connect();
    LogCapture log;
    const uint64_t sleeps = clock->sleepsBegun();
    camera->guide(1.5, 0);
    ASSERT_TRUE(clock->waitForSleeps(sleeps + 1, 2));
    ASSERT_TRUE(fake->st4On(3));
    camera->disconnect();
    EXPECT_EQ(environment.clock().sleeperCount(), 0);
    EXPECT_FALSE(fake->st4On(3));
    environment.drainBackground();
    // The pulse's end is reported on its own thread, alongside the disconnection.
    Summary reports = delegate->takeSummary();
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (Summary{{Kind::Connected, 0}, {Kind::Guiding, 0}, {Kind::Guiding, 1}}));
    ASSERT_EQ(fake->pulses().size(), 1u);
    EXPECT_TRUE(fake->pulses()[0].off);
    // The pulse's own "off" reached the camera before it closed.
    EXPECT_FALSE(log.contains("ZLKPulseGuideOff"));
}

// The helper never reports a removal; the driver takes one as every camera driver
// does: the exposure in flight ends without image, the camera stops and is
// announced, and closes once it goes.
TEST_F(ZLKCameraTest, ARemovedCameraStopsAndIsAnnouncedAndClosesWhenItGoes) {
    connect();
    expose(5);
    driver->removed(camera->handle());
    ASSERT_EQ(driverDelegate->removed.size(), 1u);
    EXPECT_EQ(driverDelegate->removed[0], camera);
    EXPECT_EQ(driver->camera(*camera->handle()), nullptr);
    EXPECT_EQ(environment.clock().sleeperCount(), 0);
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}}));

    driverDelegate->added.clear();
    driverDelegate->removed.clear();
    camera.reset();
    EXPECT_EQ(fake->device().openHandles(), 0);
}

// The exposure in flight ends without image, before the disconnection.
TEST_F(ZLKCameraTest, DisconnectReportsOnceThenClosesWithoutWaitingForTheTick) {
    connect();
    expose(2.5);
    tick();
    tick();
    // The worker sleeps the last half second.
    tick();
    delegate->take();
    camera->disconnect();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}, {Kind::Connected, 0}}));
    EXPECT_EQ(environment.clock().sleeperCount(), 0);
    EXPECT_EQ(fake->device().openHandles(), 0);
    EXPECT_EQ(camera->handle()->delegate(), nullptr);
    environment.clock().advance(5s);
    environment.drainBackground();
    EXPECT_TRUE(delegate->take().empty());

    // A short exposure slept in the background ends with the connection too.
    const uint64_t sleeps = clock->sleepsBegun();
    ASSERT_TRUE(camera->connect(delegate));
    ASSERT_TRUE(clock->waitForSleeps(sleeps + 1, 1));
    camera->startExposure(1.5, false, false);
    ASSERT_TRUE(clock->waitForSleeps(sleeps + 2, 2));
    delegate->take();
    camera->disconnect();
    environment.drainBackground();
    EXPECT_EQ(environment.clock().sleeperCount(), 0);
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}, {Kind::Connected, 0}}));
}

// A connect after a disconnect, or of a connection never disconnected, does not
// wait for the worker it replaces: the background queue joins it later. Told to
// stop, that worker ticks no more beside the new one: the next exposure counts
// down once a second and ends in one frame.
TEST_F(ZLKCameraTest, AWorkerToldToStopTicksNoMoreBesideTheNextConnectionsWorker) {
    connect();
    for (const bool disconnected : {true, false}) {
        SCOPED_TRACE(disconnected ? "after a disconnect" : "without a disconnect");
        {
            const BackgroundQueueHold hold;
            if (disconnected) {
                camera->disconnect();
            }
            const uint64_t sleeps = clock->sleepsBegun();
            ASSERT_TRUE(camera->connect(delegate));
            // The new worker has made its first tick and sleeps alone.
            ASSERT_TRUE(clock->waitForSleeps(sleeps + 1, 1));
        }
        delegate->take();
        expose(2.0);
        tick();
        EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 1}}));
        tick();
        EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 0}, {Kind::Image, 1}}));
        tick();
        EXPECT_TRUE(delegate->take().empty());
    }
}

// An exposure started while another is in flight ends that one before the start
// returns, so a disconnect right after it leaves one end for each.
TEST_F(ZLKCameraTest, EachExposureEndsOnceWhenANewStartIsFollowedByADisconnect) {
    connect();
    expose(5);
    delegate->take();
    camera->startExposure(5, false, false);
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}}));
    camera->disconnect();
    environment.drainBackground();
    Summary ends;
    for (const auto& event : delegate->takeSummary()) {
        if (event.first != Kind::Remaining) {
            ends.push_back(event);
        }
    }
    EXPECT_EQ(ends, (Summary{{Kind::Image, 0}, {Kind::Connected, 0}}));
}

// A delegate may disconnect from its frame report, made on the background queue
// (a short exposure) or on the worker (a counted one).
TEST_F(ZLKCameraTest, ADelegateCanDisconnectFromItsFrameReport) {
    struct Case {
        double duration;
        Summary reports;
    };
    const Summary disconnected{{Kind::Image, 1}, {Kind::Connected, 0}};
    Summary counted{{Kind::Remaining, 1}, {Kind::Remaining, 0}};
    counted.insert(counted.end(), disconnected.begin(), disconnected.end());
    plug();
    for (const auto& [duration, reports] : {Case{0, disconnected}, Case{2, counted}}) {
        SCOPED_TRACE(duration);
        const uint64_t sleeps = clock->sleepsBegun();
        ASSERT_TRUE(camera->connect(delegate));
        ASSERT_TRUE(clock->waitForSleeps(sleeps + 1, 1));
        delegate->take();
        std::promise<void> ended;
        delegate->onImage([this, &ended] {
            camera->disconnect();
            ended.set_value();
        });
        expose(duration);
        if (duration > 0) {
            tick();
            environment.clock().advance(1s);
        }
        // Not an assertion: the callback that holds `ended` is cleared below.
        EXPECT_EQ(ended.get_future().wait_for(kEventuallyLimit), std::future_status::ready);
        environment.drainBackground();
        delegate->onImage({});
        EXPECT_EQ(delegate->takeSummary(), reports);
        EXPECT_EQ(environment.clock().sleeperCount(), 0);
        EXPECT_EQ(fake->device().openHandles(), 0);
    }
}

// The worker may hold the last reference to the camera when its owners let go
// during a report: the camera then goes on the worker, closes and ends it.
TEST_F(ZLKCameraTest, ReleasedWhileItsWorkerReportsTheCameraGoesCleanly) {
    LogCapture log;
    connect();
    std::promise<void> reporting;
    std::promise<void> released;
    std::shared_future<void> letGo = released.get_future().share();
    std::once_flag once;
    delegate->onRemainingTime([&] {
        std::call_once(once, [&] { reporting.set_value(); });
        if (letGo.wait_for(kEventuallyLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the report was never let go";
        }
    });
    expose(5);
    environment.clock().advance(1s);
    ASSERT_EQ(reporting.get_future().wait_for(kEventuallyLimit), std::future_status::ready);
    const std::weak_ptr<ZLKCamera> weak = camera;
    camera.reset();
    driver.reset();
    driverDelegate->added.clear();
    released.set_value();
    // Waits (real time) for the camera to go.
    eventually([&] { return log.contains(" finished"); }, kPollLimit);
    environment.drainBackground();
    delegate->onRemainingTime({});
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(log.contains(" finished"));
    EXPECT_EQ(fake->device().openHandles(), 0);
    EXPECT_EQ(environment.clock().sleeperCount(), 0);
}
