// The Starlight Xpress camera and its driver over a fake camera on the fake USB
// backend, its worker stepped on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/cameras/SXCamera.h"
#include "drivers/cameras/SXCameraDriver.h"
#include "image/FITSImage.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/simulators/RecordingCameraDelegate.h"
#include "tests/testsupport/AdvancingClock.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/RecordingDriverDelegate.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeSXCamera.h"

using namespace std::chrono_literals;

namespace {

using Kind = RecordingCameraDelegate::Kind;
using Summary = RecordingCameraDelegate::Summary;
using Command = FakeSXCamera::Command;

constexpr uint8_t kClear = 1;
constexpr uint8_t kReadDelayed = 2;
constexpr uint8_t kReadNow = 3;
constexpr uint8_t kRelays = 9;
constexpr uint8_t kShutter = 32;

FakeSXSensor sensorWithShutter() {
    FakeSXSensor sensor;
    sensor.capabilities = 0x21;
    return sensor;
}

std::vector<std::pair<uint8_t, uint16_t>> sent(const std::vector<Command>& commands) {
    std::vector<std::pair<uint8_t, uint16_t>> result;
    for (const Command& command : commands) {
        result.emplace_back(command.request, command.value);
    }
    return result;
}

class SXCameraTest : public testing::Test {
  protected:
    ~SXCameraTest() override {
        if (camera) {
            camera->disconnect();
        }
        environment.drainBackground();
    }

    // Plugs the fake camera in and creates the driver, which finds it at once.
    void plug(FakeSXSensor sensor = {}) {
        fakeCamera = std::make_unique<FakeSXCamera>(fake, sensor);
        driver = PXDriver::create<SXCameraDriver>(driverDelegate);
        ASSERT_EQ(driverDelegate->added.size(), 1u);
        camera = std::dynamic_pointer_cast<SXCamera>(driverDelegate->added[0]);
        ASSERT_TRUE(camera);
    }

    // Plugs the camera in and connects it; its worker then sleeps between ticks.
    void connect(FakeSXSensor sensor = {}) {
        plug(sensor);
        ASSERT_TRUE(camera->connect(delegate));
        ASSERT_TRUE(clock->waitForSleeps(1, 1));
        ASSERT_EQ(delegate->takeSummary(), (Summary{{Kind::Connected, 1}}));
        fakeCamera->clearCommands();
    }

    // Starts an exposure and waits for its block on the background queue.
    void expose(double duration, bool dark = false) {
        camera->startExposure(duration, dark, false);
        environment.drainBackground();
    }

    // One tick of the worker, which is asleep again afterwards.
    void tick() { ASSERT_TRUE(clock->step(1s)); }

    TestEnvironment environment;
    std::shared_ptr<SteppingClock> clock = installSteppingClock(environment.clock());
    FakeUsbEnvironment fake;
    std::unique_ptr<FakeSXCamera> fakeCamera;
    std::shared_ptr<RecordingDriverDelegate> driverDelegate =
        std::make_shared<RecordingDriverDelegate>();
    std::shared_ptr<SXCameraDriver> driver;
    std::shared_ptr<SXCamera> camera;
    std::shared_ptr<RecordingCameraDelegate> delegate = std::make_shared<RecordingCameraDelegate>();
};

}  // namespace

TEST_F(SXCameraTest, DescribesTheSensorOnceConnected) {
    plug(sensorWithShutter());
    EXPECT_EQ(driver->name(), "SX Camera Driver");
    EXPECT_EQ(camera->name(), "SX LodeStar");
    EXPECT_EQ(camera->resolution(), (PXResolution{0, 0}));
    EXPECT_EQ(camera->supportedBinnings(), (std::vector<PXBinning>{{1, 1}, {2, 2}, {4, 4}}));
    EXPECT_TRUE(camera->canSubframe());

    LogCapture log;
    ASSERT_TRUE(camera->connect(delegate));
    // The worker starts once the open has described the sensor.
    ASSERT_TRUE(clock->waitForSleeps(1, 1));
    for (const char* line :
         {"model        5", "resolution   64x48x16", "pixel size   9.0x10.0", "color matrix 0x0000",
          "capabilities guiderPort=1 cooler=0 shutter=1"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    EXPECT_EQ(camera->resolution(), (PXResolution{64, 48}));
    EXPECT_EQ(camera->pixelSize(), (PXPizelSize{9, 10}));
    EXPECT_EQ(camera->frame(), (PXFrame{0, 0, 64, 48}));
    EXPECT_EQ(camera->binning(), (PXBinning{1, 1}));
    EXPECT_TRUE(camera->hasGuiderPort());
    EXPECT_TRUE(camera->hasShutter());
    EXPECT_TRUE(log.contains("Thread for <SXCamera: "));
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Connected, 1}}));
}

// Five seconds: the ticks report 4, 3, 2 and 1 seconds left, the tick that starts
// with 3 clears the sensor once more, and the fifth reads the frame.
TEST_F(SXCameraTest, ACountedExposureTicksDownAndClearsWithThreeSecondsLeft) {
    connect(sensorWithShutter());
    expose(5);
    EXPECT_EQ(sent(fakeCamera->commands()),
              (std::vector<std::pair<uint8_t, uint16_t>>{{32, 0x4000}, {kClear, 3}}));
    EXPECT_TRUE(delegate->take().empty());
    fakeCamera->clearCommands();

    const std::vector<std::pair<Summary, size_t>> ticks = {
        {{{Kind::Remaining, 4}}, 0},
        {{{Kind::Remaining, 3}}, 0},
        {{{Kind::Remaining, 2}}, 1},  // the pre-read clear
        {{{Kind::Remaining, 1}}, 0},
        {{{Kind::Remaining, 0}, {Kind::Remaining, 0}, {Kind::Image, 1}}, 0},
    };
    for (const auto& [events, clears] : ticks) {
        tick();
        EXPECT_EQ(delegate->takeSummary(), events);
        EXPECT_EQ(fakeCamera->commands(kClear).size(), clears);
        fakeCamera->clearCommands();
    }
    tick();
    EXPECT_TRUE(delegate->take().empty());
}

TEST_F(SXCameraTest, TheLastFractionOfASecondIsSleptExactly) {
    connect();
    expose(2.5);
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 1.5}}));
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 0.5}}));
    // The third tick sleeps the half second before it reads.
    ASSERT_TRUE(clock->step(1s, 1, 1));
    EXPECT_TRUE(delegate->take().empty());
    ASSERT_TRUE(clock->step(500ms, 1, 1));
    EXPECT_EQ(delegate->takeSummary(),
              (Summary{{Kind::Remaining, 0}, {Kind::Remaining, 0}, {Kind::Image, 1}}));
}

// Below two seconds the camera times the exposure and the frame is read at once on
// the background queue; two seconds are counted.
TEST_F(SXCameraTest, ShortExposuresAreReadAtOnceAndTwoSecondsAreCounted) {
    connect();
    expose(1.9);
    EXPECT_EQ(delegate->takeSummary(),
              (Summary{{Kind::Remaining, 1.9}, {Kind::Remaining, 0}, {Kind::Image, 1}}));
    auto reads = fakeCamera->commands(kReadDelayed);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].delayMs(), 1900u);
    fakeCamera->clearCommands();

    expose(2.0);
    EXPECT_TRUE(delegate->take().empty());
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 1}}));
    tick();
    EXPECT_EQ(delegate->takeSummary(),
              (Summary{{Kind::Remaining, 0}, {Kind::Remaining, 0}, {Kind::Image, 1}}));
    EXPECT_EQ(fakeCamera->commands(kReadNow).size(), 1u);
    EXPECT_TRUE(fakeCamera->commands(kReadDelayed).empty());
}

// An abort is reported by the next tick as no image, which also ends the count;
// an exposure asked for before that tick reports the abort first and then runs
// as any other, with its own frame. Either way the aborted exposure has one end.
TEST_F(SXCameraTest, AnAbortEndsTheCountWithNoImageByTheNextTickOrStart) {
    connect();
    expose(5);
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 4}}));
    camera->abortExposure();
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}}));
    tick();
    EXPECT_TRUE(delegate->take().empty());

    expose(5);
    tick();
    delegate->take();
    camera->abortExposure();
    fakeCamera->clearCommands();
    expose(0.5);
    EXPECT_EQ(
        delegate->takeSummary(),
        (Summary{
            {Kind::Image, 0}, {Kind::Remaining, 0.5}, {Kind::Remaining, 0}, {Kind::Image, 1}}));
    EXPECT_EQ(fakeCamera->commands(kReadDelayed).size(), 1u);
    fakeCamera->clearCommands();
    tick();
    tick();
    EXPECT_TRUE(delegate->take().empty());
    EXPECT_TRUE(fakeCamera->commands().empty());
}

// binning() describes the last frame: a new binning shows once a frame taken with
// it arrives, and that frame's header cards carry it.
TEST_F(SXCameraTest, ANewBinningShowsWithTheFrameTakenWithIt) {
    connect();
    camera->setBinning({2, 2});
    EXPECT_EQ(camera->binning(), (PXBinning{1, 1}));
    expose(0.5);
    EXPECT_EQ(camera->binning(), (PXBinning{2, 2}));
    const auto events = delegate->take();
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(events.back().image);
    const FITSImage& image = *events.back().image;
    EXPECT_EQ(image.width(), 32);
    EXPECT_EQ(image.height(), 24);
    EXPECT_EQ(image.header().size(), 19u);
    EXPECT_EQ(image.headerValue("XBINNING"), 2);
    EXPECT_EQ(image.headerValue("YBINNING"), 2);
    EXPECT_EQ(image.headerValue("XPIXSZ"), 9);
    EXPECT_EQ(image.headerValue("YPIXSZ"), 10);
    EXPECT_EQ(image.headerValue("NAXIS1"), 32);
    EXPECT_NE(std::find(image.header().begin(), image.header().end(),
                        "INSTRUME= 'SX LodeStar'   / instrument name"),
              image.header().end());
}

// The sensor reads rows from the top; a subframe's top counts from the bottom. The
// part of the subframe on the sensor is read (the whole sensor when none is), and
// frame() then tells what was read.
TEST_F(SXCameraTest, SubframesAreCutToTheSensorAndReadFromTheTopRow) {
    connect();
    struct Case {
        PXFrame requested;
        PXFrame read;
        uint16_t row;
    };
    const Case cases[] = {
        {{8, 4, 16, 10}, {8, 4, 16, 10}, 34},  {{-10, -10, 30, 30}, {0, 0, 20, 20}, 28},
        {{60, 40, 20, 20}, {60, 40, 4, 8}, 0}, {{100, 100, 10, 10}, {0, 0, 64, 48}, 0},
        {{0, 0, 0, 0}, {0, 0, 64, 48}, 0},     {{10, 10, -5, 5}, {0, 0, 64, 48}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested.left << ", " << c.requested.top);
        fakeCamera->clearCommands();
        camera->setFrame(c.requested);
        expose(0);
        const auto reads = fakeCamera->commands(kReadNow);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].x(), c.read.left);
        EXPECT_EQ(reads[0].y(), c.row);
        EXPECT_EQ(reads[0].width(), c.read.width);
        EXPECT_EQ(reads[0].height(), c.read.height);
        EXPECT_EQ(camera->frame(), c.read);
        const auto events = delegate->take();
        ASSERT_FALSE(events.empty());
        ASSERT_TRUE(events.back().image);
        EXPECT_EQ(events.back().image->gray()[0], FakeSXCamera::pixelCode(c.row, c.read.left));
    }
    EXPECT_EQ(fakeCamera->outOfSensorReads(), 0);
}

// A camera that does not answer: no notification, no worker; plugged in again
// properly, the next connect succeeds.
TEST_F(SXCameraTest, AFailedOpenSendsNothingAndALaterConnectSucceeds) {
    plug();
    for (int read = 0; read < 4; ++read) {
        fakeCamera->device().queueFault(FakeSXCamera::kDataEndpoint, FakeUsbFault::timeout());
    }
    // The open's resets pause on this clock; no worker runs yet.
    setCurrentClock(std::make_shared<AdvancingClock>());
    EXPECT_TRUE(camera->connect(delegate));
    environment.drainBackground();
    setCurrentClock(clock);
    EXPECT_TRUE(delegate->take().empty());
    EXPECT_EQ(environment.clock().sleeperCount(), 0);
    EXPECT_EQ(fakeCamera->device().openHandles(), 0);

    ASSERT_TRUE(camera->connect(delegate));
    ASSERT_TRUE(clock->waitForSleeps(1, 1));
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Connected, 1}}));
}

TEST_F(SXCameraTest, GuidePulsesGoToTheRelaysBetweenTwoNotifications) {
    plug();
    camera->guide(0.25, 0);
    environment.drainBackground();
    EXPECT_TRUE(delegate->take().empty());
    EXPECT_TRUE(fakeCamera->commands(kRelays).empty());

    ASSERT_TRUE(camera->connect(delegate));
    ASSERT_TRUE(clock->waitForSleeps(1, 1));
    delegate->take();
    camera->guide(0.25, 0);
    ASSERT_TRUE(clock->waitForSleeps(2, 2));
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Guiding, 1}}));
    ASSERT_TRUE(clock->step(250ms, 0, 1));
    environment.drainBackground();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Guiding, 0}}));
    const auto relays = fakeCamera->commands(kRelays);
    ASSERT_EQ(sent(relays),
              (std::vector<std::pair<uint8_t, uint16_t>>{{kRelays, 1}, {kRelays, 0}}));
    EXPECT_EQ(relays[1].at - relays[0].at, 250ms);
}

// The exposure in flight ends without image, before the disconnection.
TEST_F(SXCameraTest, DisconnectEndsTheExposureReportsOnceStopsTheWorkerAndClosesTheDevice) {
    connect();
    expose(3);
    camera->disconnect();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}, {Kind::Connected, 0}}));
    // The worker's end and the close follow on the command queue.
    environment.drainBackground();
    EXPECT_EQ(environment.clock().sleeperCount(), 0);
    EXPECT_EQ(fakeCamera->device().openHandles(), 0);
    EXPECT_EQ(camera->delegate(), nullptr);
    camera->disconnect();
    EXPECT_TRUE(delegate->take().empty());

    // It connects again, with nothing left of the exposure counted before.
    ASSERT_TRUE(camera->connect(delegate));
    ASSERT_TRUE(clock->waitForSleeps(2, 1));
    tick();
    tick();
    tick();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Connected, 1}}));
}

// A readout holds the device for its whole length (here the first field of an
// interlaced sensor takes a second): neither an abort nor a disconnect waits for
// it, and both act once it is over.
TEST_F(SXCameraTest, AbortAndDisconnectDoNotWaitForAReadout) {
    FakeSXSensor sensor = sensorWithShutter();
    sensor.model = 0x45;
    sensor.interlaced = true;
    connect(sensor);
    fakeCamera->setFieldReadTime(1s);
    camera->startExposure(0.5, false, false);
    ASSERT_TRUE(clock->waitForSleeps(2, 2));  // the field's readout and the worker
    const auto returns = [this](std::function<void()> operation) {
        auto done = std::async(std::launch::async, std::move(operation));
        // Past the limit the readout is let end, so that the test fails instead of
        // hanging.
        return finishesOrRelease(
            done, [this] { environment.clock().advance(1s); }, "the call waited for the readout");
    };
    EXPECT_TRUE(returns([this] { camera->abortExposure(); }));
    EXPECT_TRUE(returns([this] { camera->disconnect(); }));
    // One end report: the disconnect came before the tick that reports the abort.
    EXPECT_EQ(delegate->takeSummary(),
              (Summary{{Kind::Remaining, 0.5}, {Kind::Image, 0}, {Kind::Connected, 0}}));
    EXPECT_EQ(fakeCamera->device().openHandles(), 1);

    fakeCamera->clearCommands();
    environment.clock().advance(1s);
    environment.drainBackground();
    // The abort (the shutter closing) went to the camera after the readout, then
    // the device closed; the frame of the connection that ended went nowhere.
    const auto commands = fakeCamera->commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().request, kShutter);
    EXPECT_EQ(commands.back().value, 0x8000);
    EXPECT_EQ(fakeCamera->device().openHandles(), 0);
    EXPECT_EQ(environment.clock().sleeperCount(), 0);
    EXPECT_TRUE(delegate->take().empty());
}

// Choosing the camera again while a readout of the connection before still holds
// the device: connect returns at once, and the connected report follows once the
// readout and the close of that connection are over.
TEST_F(SXCameraTest, ConnectingAgainDoesNotWaitForTheReadoutBefore) {
    FakeSXSensor sensor = sensorWithShutter();
    sensor.model = 0x45;
    sensor.interlaced = true;
    connect(sensor);
    fakeCamera->setFieldReadTime(1s);
    camera->startExposure(0.5, false, false);
    ASSERT_TRUE(clock->waitForSleeps(2, 2));  // the field's readout and the worker
    camera->disconnect();
    delegate->take();

    auto connecting = std::async(std::launch::async, [this] { return camera->connect(delegate); });
    // Past the limit the readout is let end, so that the test fails instead of hanging.
    EXPECT_TRUE(valueOf(
        connecting, [this] { environment.clock().advance(1s); },
        "connect waited for the readout of the connection before"));
    EXPECT_TRUE(delegate->take().empty());

    const uint64_t sleeps = clock->sleepsBegun();
    environment.clock().advance(1s);
    ASSERT_TRUE(clock->waitForSleeps(sleeps + 1, 1));
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Connected, 1}}));
    EXPECT_EQ(fakeCamera->device().openHandles(), 1);
}

// A disconnect while the open describes the sensor (here: while it logs the
// sensor) ends that connection: its connected report must not follow the
// disconnected one, or the camera would pass for connected with nothing open.
TEST_F(SXCameraTest, ADisconnectDuringTheOpenIsNotFollowedByItsConnectedReport) {
    plug(sensorWithShutter());
    std::atomic<bool> disconnected = false;
    const LogSink previous = setLogSink([this, &disconnected](std::string_view line) {
        if (line.starts_with("model ") && !disconnected.exchange(true)) {
            camera->disconnect();
        }
    });
    ASSERT_TRUE(camera->connect(delegate));
    environment.drainBackground();
    setLogSink(previous);
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Connected, 0}}));
    EXPECT_EQ(fakeCamera->device().openHandles(), 0);
    EXPECT_EQ(environment.clock().sleeperCount(), 0) << "no worker for the connection that ended";
}

// Each error says whether it ended the exposure: a failed start or read did, with
// no frame to follow (a read tells why); a failed abort did not, the next tick
// reporting the end.
TEST_F(SXCameraTest, FailuresReachTheDelegateAsErrors) {
    constexpr auto ended = PXExposureEnded::yes;
    constexpr auto running = PXExposureEnded::no;
    struct Case {
        const char* message;
        std::optional<uint8_t> stalled;  // the endpoint whose next transfer stalls
        std::function<void(SXCamera&)> operation;
        PXExposureEnded exposure;
    };
    const Case cases[] = {
        {"Failed to start exposure", FakeSXCamera::kCommandEndpoint,
         [](SXCamera& camera) { camera.startExposure(0.5, true, false); }, ended},
        {"Failed to start exposure", std::nullopt,
         [](SXCamera& camera) { camera.startExposure(NAN, true, false); }, ended},
        {"Failed to start exposure", std::nullopt,
         [](SXCamera& camera) { camera.startExposure(-1, true, false); }, ended},
        // The shutter closes as the readout begins.
        {"Frame from SX LodeStar could not be read: the shutter did not close",
         FakeSXCamera::kDataEndpoint,
         [](SXCamera& camera) { camera.startExposure(0.5, true, false); }, ended},
        // A dark exposure starts without the shutter; the abort closes it.
        {"Failed to abort exposure", FakeSXCamera::kDataEndpoint,
         [](SXCamera& camera) {
             camera.startExposure(5, true, false);
             camera.abortExposure();
         },
         running},
    };
    connect(sensorWithShutter());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.stalled) {
            fakeCamera->device().queueFault(*c.stalled, FakeUsbFault::stall());
        }
        c.operation(*camera);
        environment.drainBackground();
        std::vector<std::string> errors;
        for (const auto& event : delegate->take()) {
            EXPECT_NE(event.kind, Kind::Image);
            if (event.kind == Kind::Message) {
                EXPECT_EQ(event.value, 1);
                EXPECT_EQ(event.ended, c.exposure);
                errors.push_back(event.message);
            }
        }
        EXPECT_EQ(errors, std::vector<std::string>{c.message});
        // An abort of the exposure in flight is reported at the next tick whatever
        // came of it.
        tick();
        const auto after = delegate->takeSummary();
        const Summary reported = c.exposure == running ? Summary{{Kind::Image, 0}} : Summary{};
        EXPECT_EQ(after, reported);
    }
}

// Unplugged while it counts or reads, the camera ends the exposure without image
// and reports nothing more: the driver announces the removal, and the worker is
// gone.
TEST_F(SXCameraTest, AnUnpluggedCameraEndsItsExposureAndReportsNothingMore) {
    struct Case {
        const char* name;
        double duration;
        int ticks;  // before the unplug
        bool duringRead;
    };
    const Case cases[] = {
        {"while counting", 5, 1, false},
        {"while reading a short exposure", 0.5, 0, true},
        {"while reading a counted exposure", 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        if (c.duringRead) {
            fakeCamera->device().queueFault(FakeSXCamera::kDataEndpoint, FakeUsbFault::unplug());
        }
        expose(c.duration);
        for (int tick = 0; tick < c.ticks; ++tick) {
            this->tick();
        }
        if (c.duringRead && c.ticks > 0) {
            this->tick();
        }
        fakeCamera->device().unplug();
        environment.loop().runPending();
        ASSERT_EQ(driverDelegate->removed.size(), 1u);
        EXPECT_EQ(driverDelegate->removed[0], camera);
        EXPECT_EQ(environment.clock().sleeperCount(), 0);
        Summary events = delegate->takeSummary();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), (std::pair<Kind, double>{Kind::Image, 0}));
        events.pop_back();
        for (const auto& [kind, value] : events) {
            EXPECT_TRUE(kind == Kind::Remaining) << static_cast<int>(kind);
        }
        environment.clock().advance(10s);
        environment.drainBackground();
        EXPECT_TRUE(delegate->take().empty());

        camera->disconnect();
        delegate->take();
        camera.reset();
        driver.reset();
        driverDelegate = std::make_shared<RecordingDriverDelegate>();
    }
}

// An exposure whose block runs once the camera is unplugged, before the removal
// is known, fails without a word of its own: the removal ends it without image.
TEST_F(SXCameraTest, AnExposureStartedAsTheCameraIsUnpluggedFailsSilently) {
    connect();
    LogCapture log;
    fakeCamera->device().unplug();
    expose(0.5);
    environment.loop().runPending();
    ASSERT_EQ(driverDelegate->removed.size(), 1u);
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}}));
    EXPECT_FALSE(log.contains("Failed"));
    EXPECT_FALSE(log.contains("could not be read"));

    // One started after the removal ends too.
    camera->startExposure(0.5, false, false);
    environment.drainBackground();
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Image, 0}}));
}

// Two exposures in flight, the second started before the first has ended: a
// disconnect ends each once.
TEST_F(SXCameraTest, ADisconnectEndsEveryExposureInFlight) {
    connect();
    camera->startExposure(5, false, false);
    camera->startExposure(5, false, false);
    camera->disconnect();
    environment.drainBackground();
    Summary ends;
    for (const auto& event : delegate->takeSummary()) {
        if (event.first != Kind::Remaining) {
            ends.push_back(event);
        }
    }
    EXPECT_EQ(ends, (Summary{{Kind::Image, 0}, {Kind::Image, 0}, {Kind::Connected, 0}}));
}
