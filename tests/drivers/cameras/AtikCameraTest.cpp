// The Atik IC24, Sci, Quicker and GP cameras and their drivers over the fake
// cameras on the fake USB backend, their workers stepped on the virtual clock
// while the protocols' own pauses pass at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "drivers/cameras/AtikCameraDrivers.h"
#include "image/FITSImage.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/drivers/usb/AtikFixture.h"
#include "tests/simulators/RecordingCameraDelegate.h"
#include "tests/testsupport/RecordingDriverDelegate.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeGPCamera.h"

using namespace std::chrono_literals;

namespace {

using Kind = RecordingCameraDelegate::Kind;
using Summary = RecordingCameraDelegate::Summary;

constexpr uint16_t kAbsoluteGain = 0x968;
constexpr uint16_t kAbsoluteExposure = 0x918;

std::vector<std::string> errors(const std::vector<RecordingCameraDelegate::Event>& events) {
    std::vector<std::string> messages;
    for (const auto& event : events) {
        if (event.kind == Kind::Message) {
            EXPECT_EQ(event.value, 1);
            messages.push_back(event.message);
        }
    }
    return messages;
}

// The image of the last event, which must be a frame.
std::shared_ptr<FITSImage> lastFrame(const std::vector<RecordingCameraDelegate::Event>& events) {
    if (events.empty() || events.back().kind != Kind::Image) {
        ADD_FAILURE() << "no frame";
        return nullptr;
    }
    return events.back().image;
}

FakeIC24Sensor ic24WithShutter() {
    FakeIC24Sensor sensor;
    sensor.capabilities = 0x0080;
    return sensor;
}

FakeQuickerSensor quickerOf(int16_t width, int16_t height) {
    FakeQuickerSensor sensor;
    sensor.width = width;
    sensor.height = height;
    sensor.busyPolls = 0;
    return sensor;
}

class AtikCameraTest : public testing::Test {
  public:
    ~AtikCameraTest() override { unplugAll(); }

    // Disconnects every camera and unplugs every fake, for the next case of a table.
    void unplugAll() {
        for (const auto& each : cameras) {
            each->disconnect();
        }
        environment.drainBackground();
        camera.reset();
        cameras.clear();
        drivers.clear();
        fakes.clear();
        atikFake = nullptr;
        lastDevice = nullptr;
        driverDelegate = std::make_shared<RecordingDriverDelegate>();
        delegate->take();
        fake.reset();
        fake.emplace();
    }

    // Plugs in a fake camera (kept for the test) and creates the family's driver,
    // which finds it at once; the camera is `camera` from then on.
    template <class Driver, class Fake, class... Arguments>
    Fake& plug(Arguments&&... arguments) {
        auto made = std::make_shared<Fake>(*fake, std::forward<Arguments>(arguments)...);
        fakes.push_back(made);
        if constexpr (std::is_base_of_v<FakeAtikCamera, Fake>) {
            atikFake = made.get();
        }
        lastDevice = &made->device();
        drivers.push_back(PXDriver::create<Driver>(driverDelegate));
        EXPECT_EQ(driverDelegate->added.size(), cameras.size() + 1);
        camera = std::dynamic_pointer_cast<USBCamera>(driverDelegate->added.back());
        EXPECT_TRUE(camera);
        cameras.push_back(camera);
        return *made;
    }

    // The fake of the last Atik camera plugged in that is not a GP camera.
    FakeAtikCamera& atik() { return *atikFake; }
    // The USB device of the last fake camera plugged in.
    FakeUsbDevice& fakeDevice() { return *lastDevice; }

    // Connects the camera and waits for its open on the command queue; a worker,
    // if it has one, then sleeps between ticks.
    void connect(const std::shared_ptr<RecordingCameraDelegate>& to) {
        ASSERT_TRUE(camera->connect(to));
        const int workers = static_cast<int>(std::count_if(
            cameras.begin(), cameras.end(), [](const auto& each) { return each->delegate(); }));
        if (std::dynamic_pointer_cast<GPCamera>(camera)) {
            environment.drainBackground();
        } else {
            ASSERT_TRUE(clock->waitForSleeps(static_cast<uint64_t>(workers), workers));
        }
        ASSERT_EQ(to->takeSummary(), (Summary{{Kind::Connected, 1}}));
    }
    void connect() { connect(delegate); }

    // Starts an exposure and waits for its block on the background queue.
    void expose(double duration, bool dark = false) {
        camera->startExposure(duration, dark, false);
        environment.drainBackground();
    }

    // One tick of the worker, which is asleep again afterwards.
    void tick() { ASSERT_TRUE(clock->step(1s)); }

    AtikDataFolder data;
    TestEnvironment environment;
    std::shared_ptr<SteppingClock> clock = installSteppingClock(environment.clock(), true);
    std::optional<FakeUsbEnvironment> fake{std::in_place};
    std::vector<std::shared_ptr<void>> fakes;
    FakeAtikCamera* atikFake = nullptr;
    FakeUsbDevice* lastDevice = nullptr;
    std::shared_ptr<RecordingDriverDelegate> driverDelegate =
        std::make_shared<RecordingDriverDelegate>();
    std::vector<std::shared_ptr<PXDriver>> drivers;
    std::vector<std::shared_ptr<USBCamera>> cameras;
    std::shared_ptr<USBCamera> camera;
    std::shared_ptr<RecordingCameraDelegate> delegate = std::make_shared<RecordingCameraDelegate>();
};

}  // namespace

TEST_F(AtikCameraTest, EachFamilyDescribesItsCameraOnceConnected) {
    struct Case {
        const char* driver;
        const char* camera;
        std::function<void(AtikCameraTest&)> plug;
        std::vector<PXBinning> binnings;
        PXResolution resolution;
        std::optional<std::string> capabilities;  // the log line, if any
        bool guiderPort;
        bool shutter;
    };
    const std::vector<PXBinning> square = {{1, 1}, {2, 2}, {4, 4}};
    const Case cases[] = {
        {"Atik IC24 Camera Driver",
         "Atik 314L",
         [](AtikCameraTest& test) {
             test.plug<IC24CameraDriver, FakeIC24Camera>(ic24WithShutter());
         },
         square,
         {64, 48},
         "capabilities guiderPort=1 cooler=1 shutter=1 filterWheel=0",
         true,
         true},
        {"Atik Sci Camera Driver",
         "Atik T5",
         [](AtikCameraTest& test) { test.plug<SciCameraDriver, FakeSciCamera>(FakeSciSensor{}); },
         square,
         {64, 48},
         "capabilities guiderPort=1 cooler=1 shutter=0 filterWheel=0",
         true,
         false},
        {"Atik Quicker Camera Driver",
         "Atik Titan",
         [](AtikCameraTest& test) {
             test.plug<QuickerCameraDriver, FakeQuickerCamera>(FakeQuickerSensor{});
         },
         square,
         {40, 30},
         "capabilities guiderPort=1",
         true,
         false},
        {"Atik GP Camera Driver",
         "Atik GP Color",
         [](AtikCameraTest& test) { test.plug<GPCameraDriver, FakeGPCamera>(); },
         {{1, 1}, {2, 2}},
         {1280, 960},
         std::nullopt,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        c.plug(*this);
        EXPECT_EQ(drivers.back()->name(), c.driver);
        EXPECT_EQ(camera->name(), c.camera);
        EXPECT_EQ(camera->supportedBinnings(), c.binnings);
        LogCapture log;
        connect();
        EXPECT_EQ(camera->resolution(), c.resolution);
        EXPECT_EQ(camera->frame(), (PXFrame{0, 0, c.resolution.width, c.resolution.height}));
        EXPECT_EQ(camera->hasGuiderPort(), c.guiderPort);
        EXPECT_EQ(camera->hasShutter(), c.shutter);
        EXPECT_EQ(log.contains("capabilities"), c.capabilities.has_value());
        if (c.capabilities) {
            EXPECT_TRUE(log.contains(*c.capabilities));
        }
        unplugAll();
    }
}

TEST_F(AtikCameraTest, SciLogsEachNewSubframe) {
    plug<SciCameraDriver, FakeSciCamera>(FakeSciSensor{});
    LogCapture log;
    camera->setFrame({10, 20, 300, 200});
    EXPECT_TRUE(log.contains("[10, 20]+[300, 200] -> [10, 20]+[300, 200]"));
}

// Below its threshold a family reads at once on the background queue; at the
// threshold the worker counts the exposure down and reads once nothing is left.
TEST_F(AtikCameraTest, ShortExposuresAreReadAtOnceFromTheFamilysThresholdOn) {
    struct Case {
        const char* name;
        std::function<void(AtikCameraTest&)> plug;
        double duration;
        Summary atOnce;                // what the exposure block reports
        std::vector<Summary> ticks;    // then each tick
        std::vector<int> startedWith;  // the commands of the exposure block
    };
    const auto ic24 = [](AtikCameraTest& test) {
        test.plug<IC24CameraDriver, FakeIC24Camera>(FakeIC24Sensor{});
    };
    const auto sci = [](AtikCameraTest& test) {
        test.plug<SciCameraDriver, FakeSciCamera>(FakeSciSensor{});
    };
    const Summary read = {{Kind::Remaining, 0}, {Kind::Image, 1}};
    const Case cases[] = {
        {"IC24 0.99 s",
         ic24,
         0.99,
         {{Kind::Remaining, 0.99}, {Kind::Remaining, 0}, {Kind::Image, 1}},
         {},
         {2, 4, 5, 2, 6}},
        {"IC24 1 s", ic24, 1.0, {}, {read}, {2, 4, 5}},
        // The duration is reported before the read, which exposes without a start.
        {"Sci 0.5 s",
         sci,
         0.5,
         {{Kind::Remaining, 0.5}, {Kind::Remaining, 0.5}, {Kind::Remaining, 0}, {Kind::Image, 1}},
         {},
         {6}},
        {"Sci 0.99 s",
         sci,
         0.99,
         {{Kind::Remaining, 0.99}, {Kind::Remaining, 0.99}, {Kind::Remaining, 0}, {Kind::Image, 1}},
         {},
         {6}},
        {"Sci 1 s", sci, 1.0, {}, {read}, {2, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plug(*this);
        connect();
        atik().clearCommands();
        expose(c.duration);
        EXPECT_EQ(delegate->takeSummary(), c.atOnce);
        EXPECT_EQ(atik().commandNumbers(), c.startedWith);
        for (const Summary& events : c.ticks) {
            tick();
            EXPECT_EQ(delegate->takeSummary(), events);
        }
        tick();
        EXPECT_TRUE(delegate->take().empty());
        unplugAll();
    }
}

// Quicker: under 1.3 s the read exposes at once; 1.3 s is started and reported,
// the first tick reports 0.3, the second sleeps 0.3 s and reads.
TEST_F(AtikCameraTest, QuickerReportsACountedExposureFromItsStart) {
    plug<QuickerCameraDriver, FakeQuickerCamera>(quickerOf(40, 30));
    connect();
    expose(1.29);
    auto events = delegate->takeSummary();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (std::pair<Kind, double>{Kind::Image, 1}));

    expose(1.3);
    EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 1.3}}));
    tick();
    events = delegate->takeSummary();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, Kind::Remaining);
    EXPECT_NEAR(events[0].second, 0.3, 1e-9);
    ASSERT_TRUE(clock->step(1s, 1, 1));
    EXPECT_TRUE(delegate->take().empty());
    ASSERT_TRUE(clock->step(300ms, 1, 1));
    events = delegate->takeSummary();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (std::pair<Kind, double>{Kind::Image, 1}));
}

// An abort that no tick has reported yet is reported by the next start at once;
// that start's exposure then runs and ends with its own frame, and the ticks after
// find nothing left to report.
TEST_F(AtikCameraTest, IC24StartReportsAPendingAbortAtOnceAndStartsItsExposure) {
    plug<IC24CameraDriver, FakeIC24Camera>(ic24WithShutter());
    connect();
    expose(5);
    camera->abortExposure();
    environment.drainBackground();  // the abort command
    atik().clearCommands();
    camera->startExposure(0.5, false, false);
    // Reported before the start returns, ahead of the new exposure's reports.
    Summary events = delegate->takeSummary();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (std::pair<Kind, double>{Kind::Image, 0}));
    environment.drainBackground();
    for (const auto& event : delegate->takeSummary()) {
        events.push_back(event);
    }
    EXPECT_EQ(
        events,
        (Summary{
            {Kind::Image, 0}, {Kind::Remaining, 0.5}, {Kind::Remaining, 0}, {Kind::Image, 1}}));
    EXPECT_FALSE(atik().commands(6).empty());  // the read
    tick();
    tick();
    EXPECT_TRUE(delegate->take().empty());
}

// Quicker and GP read the whole sensor and cut the subframe, divided by the
// binning, out of the frame: rows counted from the bottom, past the edge clipped,
// off the frame not cut at all. The header cards describe the frame delivered.
TEST_F(AtikCameraTest, WholeSensorFamiliesCutTheSubframeOutOfTheFrame) {
    struct Case {
        const char* name;
        PXBinning binning;
        PXFrame frame;
        ImageRect cut;  // in binned pixels, y counted from the bottom
    };
    const Case quickerCases[] = {
        {"Quicker 4 x 4", {4, 4}, {101, 50, 402, 302}, {25, 12, 100, 75}},
        {"Quicker full frame", {1, 1}, {0, 0, 640, 480}, {0, 0, 640, 480}},
        {"Quicker past the edge", {1, 1}, {600, 400, 100, 100}, {600, 400, 40, 80}},
        {"Quicker off the frame", {2, 2}, {700, 10, 20, 20}, {0, 0, 320, 240}},
    };
    const Case gpCases[] = {
        {"GP 2 x 2", {2, 2}, {101, 51, 401, 301}, {50, 25, 200, 150}},
        {"GP full frame at 2 x 2", {2, 2}, {0, 0, 1280, 960}, {0, 0, 640, 480}},
        {"GP below the frame", {1, 1}, {0, -100, 50, 50}, {0, 0, 1280, 960}},
    };
    const auto check = [this](const Case& c, int binnedHeight,
                              const std::function<uint16_t(int row, int column)>& pixel) {
        SCOPED_TRACE(c.name);
        camera->setBinning(c.binning);
        camera->setFrame(c.frame);
        EXPECT_EQ(camera->binning(), c.binning);
        EXPECT_EQ(camera->frame(), c.frame);
        expose(0.01);
        const auto image = lastFrame(delegate->take());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.cut.width);
        EXPECT_EQ(image->height(), c.cut.height);
        EXPECT_EQ(image->headerValue("NAXIS1"), c.cut.width);
        EXPECT_EQ(image->headerValue("NAXIS2"), c.cut.height);
        EXPECT_EQ(image->headerValue("XBINNING"), c.binning.horizontal);
        const int top = binnedHeight - static_cast<int>(c.cut.y + c.cut.height);
        EXPECT_EQ(image->gray()[0], pixel(top, static_cast<int>(c.cut.x)));
    };
    plug<QuickerCameraDriver, FakeQuickerCamera>(quickerOf(640, 480));
    connect();
    for (const Case& c : quickerCases) {
        check(c, 480 / static_cast<int>(c.binning.vertical), FakeAtikCamera::pixelCode);
    }
    plug<GPCameraDriver, FakeGPCamera>();
    connect();
    for (const Case& c : gpCases) {
        check(c, c.binning.vertical == 2 ? 480 : 960, [](int row, int column) {
            return static_cast<uint16_t>(FakeGPCamera::defaultPixel(row, column) << 8);
        });
    }
}

// A subframe cut out of a Quicker frame holds the same sensor pixels as the IC24
// camera reads for it.
TEST_F(AtikCameraTest, AQuickerCutAndAnIC24SubframeHoldTheSameSensorPixels) {
    FakeIC24Sensor ic24Sensor;
    ic24Sensor.widthField = 41;
    ic24Sensor.heightField = 31;
    ic24Sensor.codesSensorPositions = true;
    const PXFrame frame{5, 4, 20, 12};
    std::vector<std::vector<uint16_t>> planes;
    plug<IC24CameraDriver, FakeIC24Camera>(ic24Sensor);
    auto ic24Delegate = std::make_shared<RecordingCameraDelegate>();
    connect(ic24Delegate);
    plug<QuickerCameraDriver, FakeQuickerCamera>(quickerOf(40, 30));
    connect();
    for (const auto& [each, to] :
         {std::pair{cameras[0], ic24Delegate}, std::pair{camera, delegate}}) {
        each->setFrame(frame);
        each->startExposure(0.01, false, false);
        environment.drainBackground();
        const auto image = lastFrame(to->take());
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width(), 20);
        ASSERT_EQ(image->height(), 12);
        planes.emplace_back(image->gray(), image->gray() + 20 * 12);
    }
    EXPECT_EQ(planes[0], planes[1]);
    // The first row is the subframe's top: 30 - 4 - 12 = 14 rows down the sensor.
    EXPECT_EQ(planes[0][0], FakeAtikCamera::pixelCode(14, 5));
}

TEST_F(AtikCameraTest, GPProgramsGainAndExposureForEachDuration) {
    FakeGPCamera& gp = plug<GPCameraDriver, FakeGPCamera>();
    connect();
    struct Case {
        double duration;
        float gain;
    };
    const Case cases[] = {{0.05, 15},   {0.1, 7.5},      {0.2, 3.75},
                          {0.4, 1.875}, {0.066657, 7.5}, {0.54, 1.875}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        gp.clearWrites();
        expose(c.duration);
        ASSERT_TRUE(lastFrame(delegate->take()));
        const auto gains = gp.writes(kAbsoluteGain);
        const auto exposures = gp.writes(kAbsoluteExposure);
        ASSERT_EQ(gains.size(), 1u);
        ASSERT_EQ(exposures.size(), 1u);
        EXPECT_EQ(gains[0].floatValue(), c.gain);
        EXPECT_EQ(exposures[0].floatValue(), static_cast<float>(c.duration));
    }

    gp.clearWrites();
    expose(0.55);
    const auto refused = delegate->take();
    EXPECT_EQ(errors(refused),
              std::vector<std::string>{"Failed to start exposure, use exposure time < 0.55s"});
    // No frame follows: the refusal ends the exposure.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].ended, PXExposureEnded::yes);
    EXPECT_TRUE(gp.writes().empty());
}

TEST_F(AtikCameraTest, GPWidensItsBytesAndReadsTheWholeSensorUnlessBinnedTwoByTwo) {
    plug<GPCameraDriver, FakeGPCamera>(FakeGPCamera::kProduct,
                                       [](int, int) { return uint8_t{0xAB}; });
    connect();
    for (const PXBinning binning : {PXBinning{2, 1}, PXBinning{1, 2}}) {
        camera->setBinning(binning);
        expose(0.1);
        const auto image = lastFrame(delegate->take());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 1280);
        EXPECT_EQ(image->height(), 960);
        EXPECT_EQ(image->gray()[0], 0xAB00);
        EXPECT_EQ(image->gray()[1280 * 960 - 1], 0xAB00);
        // The cards give the binning read, while binning() keeps the one set.
        EXPECT_EQ(image->headerValue("XBINNING"), 1);
        EXPECT_EQ(image->headerValue("YBINNING"), 1);
        EXPECT_EQ(camera->binning(), binning);
    }
}

// A binning set while a frame is read applies to the next frame; the frame read
// carries the binning it was read at.
TEST_F(AtikCameraTest, AFrameOfAOneBinningFamilyCarriesTheBinningItWasReadAt) {
    plug<QuickerCameraDriver, FakeQuickerCamera>(quickerOf(640, 480));
    connect();
    camera->setBinning({2, 2});
    delegate->onRemainingTime([this] { camera->setBinning({4, 4}); });
    expose(0.5);
    const auto image = lastFrame(delegate->take());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 320);
    EXPECT_EQ(image->headerValue("XBINNING"), 2);
    EXPECT_EQ(image->headerValue("YBINNING"), 2);
    EXPECT_EQ(camera->binning(), (PXBinning{4, 4}));
}

// Without a worker to report it later, an abort is reported at once, while the
// read under way still runs; that read's frame is then dropped: one end report.
TEST_F(AtikCameraTest, GPAbortReportsNoImageAtOnceAndDropsTheRunningReadsFrame) {
    plug<GPCameraDriver, FakeGPCamera>();
    connect();
    LogCapture log;
    delegate->onRemainingTime([this] {
        camera->abortExposure();
        EXPECT_EQ(delegate->takeSummary(), (Summary{{Kind::Remaining, 0}, {Kind::Image, 0}}));
    });
    expose(0.5);
    delegate->onRemainingTime({});
    EXPECT_TRUE(delegate->take().empty());
    EXPECT_TRUE(log.contains("Atik GP Color: the frame of an exposure that has ended is dropped"));
}

// A readout whose data do not arrive whole (or, on a GP camera, whose registers
// cannot be written) ends its exposure with one report: the error that says why
// the frame could not be read, never a frame without image as well. The delegate
// logs what it is told, so the camera does not log it too; a Quicker read at the
// end of a countdown logs a line of its own.
TEST_F(AtikCameraTest, AFrameThatCannotBeReadEndsItsExposureWithTheReason) {
    struct Case {
        const char* name;
        std::function<void(AtikCameraTest&)> plug;
        uint8_t endpoint;
        FakeUsbFault fault;
        double duration;
        int ticks;
        const char* camera;
        const char* reason;
        const char* logged;
    };
    const auto ic24 = [](AtikCameraTest& test) {
        test.plug<IC24CameraDriver, FakeIC24Camera>(FakeIC24Sensor{});
    };
    const auto sci = [](AtikCameraTest& test) {
        test.plug<SciCameraDriver, FakeSciCamera>(FakeSciSensor{});
    };
    const auto quicker = [](AtikCameraTest& test) {
        test.plug<QuickerCameraDriver, FakeQuickerCamera>(quickerOf(40, 30));
    };
    const auto gp = [](AtikCameraTest& test) { test.plug<GPCameraDriver, FakeGPCamera>(); };
    constexpr uint8_t kAtikData = FakeAtikFX2::kDataEndpoint;
    constexpr uint8_t kGPData = FakeGPCamera::kDataEndpoint;
    const FakeUsbFault stall = FakeUsbFault::stall();
    constexpr char kNotWhole[] = "the pixel data did not arrive whole";
    const Case cases[] = {
        {"IC24", ic24, kAtikData, stall, 0.5, 0, "Atik 314L", kNotWhole, nullptr},
        {"IC24 counted", ic24, kAtikData, stall, 1, 1, "Atik 314L", kNotWhole, nullptr},
        {"Sci", sci, kAtikData, stall, 0.5, 0, "Atik T5", kNotWhole, nullptr},
        {"Quicker", quicker, kAtikData, stall, 0.5, 0, "Atik Titan", kNotWhole, nullptr},
        {"Quicker counted", quicker, kAtikData, stall, 1.5, 2, "Atik Titan", kNotWhole,
         "quickerReadPixels failed"},
        {"GP", gp, kGPData, stall, 0.5, 0, "Atik GP Color", "no pixel data arrived (stall)",
         nullptr},
        {"GP short transfer", gp, kGPData, FakeUsbFault::shortTransfer(100), 0.5, 0,
         "Atik GP Color", "only 100 of 1228800 bytes of pixel data arrived", nullptr},
        {"GP register write", gp, 0, stall, 0.5, 0, "Atik GP Color",
         "the camera did not take the exposure settings", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plug(*this);
        connect();
        LogCapture log;
        if (c.ticks == 0) {
            fakeDevice().queueFault(c.endpoint, c.fault);
        }
        expose(c.duration);
        if (c.ticks > 0) {
            fakeDevice().queueFault(c.endpoint, c.fault);
            for (int tick = 0; tick < c.ticks; ++tick) {
                clock->step(1s);
            }
            // A last fraction of a second is slept before the read.
            clock->step(1s);
        }
        const std::string message =
            std::string("Frame from ") + c.camera + " could not be read: " + c.reason;
        const auto events = delegate->take();
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const auto& event) { return event.kind == Kind::Image; }),
                  0);
        EXPECT_EQ(errors(events), std::vector<std::string>{message});
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, Kind::Message);
        EXPECT_EQ(events.back().ended, PXExposureEnded::yes);
        EXPECT_FALSE(log.contains("could not be read"));
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
        // Nothing more comes for that exposure.
        if (!std::dynamic_pointer_cast<GPCamera>(camera)) {
            ASSERT_TRUE(clock->step(1s));
        }
        EXPECT_TRUE(delegate->take().empty());
        unplugAll();
    }
}
