// The INDI camera and mount against Debian's INDI server with its CCD and
// telescope simulators, through the application's INDI controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "indi/client/INDIBLOBFolder.h"
#include "indi/client/INDIController.h"
#include "indi/client/INDIManualServers.h"
#include "indi/devices/INDICameraDriver.h"
#include "indi/devices/INDIFrameHeader.h"
#include "indi/devices/INDITelescopeDriver.h"
#include "indi/devices/INDIUploadFolder.h"
#include "support/FirstRun.h"
#include "support/Log.h"
#include "support/RunLoop.h"
#include "tests/indi/client/RecordingClientDelegate.h"
#include "tests/indi/devices/RecordingCameraEvents.h"
#include "tests/testsupport/INDITestPeer.h"
#include "tests/testsupport/RecordingMountDelegate.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Generous bound for a simulator on a busy machine.
constexpr auto answerBound = 60s;

// The devices a driver announces, from the parser thread, with a wait for one.
class Announcements : public PXDriverDelegate {
  public:
    void driverNotificationDeviceAdded(const std::shared_ptr<PXDriver>&,
                                       const std::shared_ptr<PXDevice>& device) override {
        {
            std::lock_guard lock(mutex_);
            added_.push_back(device);
        }
        changed_.notify_all();
    }
    void driverNotificationDeviceRemoved(const std::shared_ptr<PXDriver>&,
                                         const std::shared_ptr<PXDevice>&) override {}
    void driverNotificationMessage(const std::shared_ptr<PXDriver>&, const std::string&) override {}

    template <class Device>
    std::shared_ptr<Device> waitFor(const std::string& name) {
        std::unique_lock lock(mutex_);
        std::shared_ptr<PXDevice> found;
        changed_.wait_for(lock, answerBound, [&] {
            const auto it = std::find_if(added_.begin(), added_.end(), [&](const auto& device) {
                return device->name() == name;
            });
            found = it == added_.end() ? nullptr : *it;
            return found != nullptr;
        });
        return std::dynamic_pointer_cast<Device>(found);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<PXDevice>> added_;
};

// The camera's reports, and for each frame when its exposure began by its
// header (DATE-OBS), in microseconds since 1970.
class DatedFrames : public RecordingCameraEvents {
  public:
    void cameraNotificationImage(const std::shared_ptr<PXCamera>& camera,
                                 const std::shared_ptr<FITSImage>& image) override {
        if (image) {
            std::lock_guard lock(mutex_);
            began_.push_back(INDIFrameHeader::fromCards(image->header()).began);
        }
        RecordingCameraEvents::cameraNotificationImage(camera, image);
    }
    // When the frame reported last began; none when it said not.
    std::optional<int64_t> lastBegan() const {
        std::lock_guard lock(mutex_);
        return began_.empty() ? std::nullopt : began_.back();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::optional<int64_t>> began_;
};

// This machine's time in microseconds since 1970, as the simulator writes it.
int64_t wallMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int counted(const std::vector<std::string>& lines, std::string_view text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return line.find(text) != std::string::npos;
    }));
}

// How long the runs against the simulator go, and whether on a small
// subframe: briefly on one, or, with VP_INDI_LIVE_MEASUREMENT=1 in the
// environment, for a full measurement on the whole sensor, as the application
// exposes by default.
struct LiveLength {
    std::chrono::seconds preview;
    int pairs;
    bool subframe;
};
LiveLength liveLength() {
    const char* measure = std::getenv("VP_INDI_LIVE_MEASUREMENT");
    if (measure != nullptr && std::string_view(measure) == "1") {
        return {60s, 20, false};
    }
    return {5s, 4, true};
}

// Seconds after a time in microseconds since 1970, on this machine's clock.
double secondsSince(int64_t micros) {
    return static_cast<double>(wallMicros() - micros) / 1e6;
}

class INDIDevicesLiveTest : public ::testing::Test {
  protected:
    INDIDevicesLiveTest() {
        // The server exposes in real time, and a frame is taken only once its
        // exposure can have ended: the cameras' clock is the real one too.
        setCurrentClock(std::make_shared<SystemClock>());
        // "localhost" counts as this machine: its devices are "[local]".
        initializeDefaults("");
        INDIController::Options options;
        options.clock = std::make_shared<SystemClock>();
        controller_ = std::make_shared<INDIController>(true, options);
        mounts_->setInterfaceMask(4);
        controller_->addDelegate(cameras_);
        controller_->addDelegate(mounts_);
        controller_->addDelegate(items_);
        // The server as if added by hand earlier: connected at start.
        storeManualINDIServers(environment_.settings(),
                               {manualINDIServer("localhost", peer_.port())});
        controller_->initialize();
    }
    ~INDIDevicesLiveTest() override { controller_->shutdown(); }

    // Runs the main queue until the condition holds.
    bool runUntil(const std::function<bool()>& condition) {
        return loop_->runUntil(condition, answerBound);
    }
    bool waitForItem(const std::string& line) {
        return items_->waitFor([&](const auto& events) { return contains(events, line); },
                               std::chrono::duration_cast<std::chrono::seconds>(answerBound));
    }
    // Exposes and returns the frame's report.
    std::string expose(const std::shared_ptr<PXCamera>& camera, double duration) {
        events_->take();
        camera->startExposure(duration, false, false);
        runUntil([&] { return events_->hasPrefix("image "); });
        for (const std::string& line : events_->take()) {
            if (line.starts_with("image ")) {
                return line;
            }
        }
        return "no report";
    }

    TestEnvironment environment_;
    // The main queue in real time: connections are reported after half a second.
    std::shared_ptr<RunLoop> loop_ = std::make_shared<RunLoop>(std::make_shared<SystemClock>());
    RunLoop::Installation installation_{loop_};
    INDITestPeer peer_;
    std::shared_ptr<Announcements> cameraController_ = std::make_shared<Announcements>();
    std::shared_ptr<Announcements> guiderController_ = std::make_shared<Announcements>();
    std::shared_ptr<INDICameraDriver> cameras_ =
        PXDriver::create<INDICameraDriver>(cameraController_);
    std::shared_ptr<INDITelescopeDriver> mounts_ =
        PXDriver::create<INDITelescopeDriver>(guiderController_);
    std::shared_ptr<RecordingClientDelegate> items_ = std::make_shared<RecordingClientDelegate>();
    std::shared_ptr<INDIController> controller_;
    std::shared_ptr<RecordingCameraEvents> events_ = std::make_shared<RecordingCameraEvents>();
};

TEST_F(INDIDevicesLiveTest, TheCCDSimulatorExposesByLocalUploadAndByBLOBAndAborts) {
    ASSERT_TRUE(peer_.ready());
    const auto camera = cameraController_->waitFor<PXCamera>("CCD Simulator [local]");
    ASSERT_TRUE(camera) << ::testing::PrintToString(items_->events());
    EXPECT_TRUE(camera->hasGuiderPort());
    EXPECT_EQ(guiderController_->waitFor<PXDevice>("CCD Simulator [local]") != nullptr, true);

    camera->connect(events_);
    ASSERT_TRUE(runUntil([&] { return events_->has("connected 1"); })) << peer_.serverLog();
    // Its gain range and its sensor come with the properties the connection
    // defines, in whatever order the simulator sends them.
    ASSERT_TRUE(runUntil([&] { return events_->hasPrefix("gain "); }));
    EXPECT_TRUE(runUntil([&] {
        return camera->resolution() == PXResolution{1280, 1024};
    })) << camera->resolution().width
        << "x" << camera->resolution().height;

    // Local upload: the server writes the file, which goes once it is read.
    EXPECT_EQ(expose(camera, 0.5), "image 1280x1024");
    EXPECT_TRUE(fs::is_empty(indiUploadFolder()->path()));
    // The whole sensor was asked for, with compression off in the driver's
    // own item; the pixel size came with the driver's updates.
    EXPECT_EQ(peer_.serverLog().find("Invalid frame"), std::string::npos) << peer_.serverLog();
    EXPECT_TRUE(peer_.waitForProperties({"CCD Simulator.CCD_COMPRESSION.INDI_DISABLED=On"}));
    EXPECT_GT(camera->pixelSize().width, 5);
    EXPECT_GT(camera->pixelSize().height, 5);

    // By BLOB.
    environment_.settings().setBool("useINDILocalUploadMode", false);
    EXPECT_EQ(expose(camera, 0.5), "image 1280x1024");
    EXPECT_TRUE(fs::is_empty(INDIBLOBFolder::shared()->path()));

    // A subframe counted from the bottom row goes to the device counted from the
    // top, and reads back as it was asked for.
    camera->setFrame({0, 100, 512, 200});
    EXPECT_EQ(expose(camera, 0.5), "image 512x200");
    EXPECT_EQ(camera->frame(), (PXFrame{0, 100, 512, 200}));
    std::vector<std::string> seen;
    EXPECT_TRUE(peer_.waitForProperties({"CCD Simulator.CCD_FRAME.Y=724"}, &seen))
        << ::testing::PrintToString(seen);

    // Aborted while the exposure counts down: no image.
    events_->take();
    camera->startExposure(30, false, false);
    ASSERT_TRUE(runUntil([&] { return events_->hasPrefix("remaining "); }));
    camera->abortExposure();
    ASSERT_TRUE(runUntil([&] { return events_->hasPrefix("image "); }));
    EXPECT_TRUE(events_->has("image none"));

    camera->disconnect();
}

TEST_F(INDIDevicesLiveTest, TheTelescopeSimulatorGetsTheSiteAndTakesGuidePulses) {
    ASSERT_TRUE(peer_.ready());
    Settings& settings = environment_.settings();
    settings.setDouble("latitude", 42.5);
    settings.setDouble("longitude", -71.25);
    settings.setDouble("elevation", 20);
    // The aperture alone: the driver keeps the focal length it has.
    settings.setDouble("aperture", 200);
    const auto mount = guiderController_->waitFor<PXTelescope>("Telescope Simulator [local]");
    ASSERT_TRUE(mount);
    EXPECT_TRUE(mount->canGuide());

    const auto delegate = std::make_shared<RecordingMountDelegate>();
    mount->connect(delegate);
    ASSERT_TRUE(runUntil([&] { return !delegate->connected().empty(); })) << peer_.serverLog();
    EXPECT_EQ(delegate->connected(), std::vector<bool>{true});
    ASSERT_TRUE(waitForItem("updated item GEOGRAPHIC_COORD.LONG=288.75"));
    ASSERT_TRUE(waitForItem("updated item TELESCOPE_PARK.UNPARK=On"));
    std::vector<std::string> seen;
    EXPECT_TRUE(
        peer_.waitForProperties({"Telescope Simulator.TELESCOPE_INFO.TELESCOPE_APERTURE=200",
                                 "Telescope Simulator.TELESCOPE_INFO.TELESCOPE_FOCAL_LENGTH=900",
                                 "Telescope Simulator.GEOGRAPHIC_COORD.LONG=288.75",
                                 "Telescope Simulator.TELESCOPE_PARK.UNPARK=On"},
                                &seen))
        << ::testing::PrintToString(seen);

    mount->guide(0.3, -0.1);
    ASSERT_TRUE(delegate->waitForGuiding(2));
    EXPECT_TRUE(waitForItem("updated item TELESCOPE_TIMED_GUIDE_WE.TIMED_GUIDE_W=300"));
    EXPECT_TRUE(waitForItem("updated item TELESCOPE_TIMED_GUIDE_NS.TIMED_GUIDE_S=100"));
    mount->disconnect();
}

TEST_F(INDIDevicesLiveTest, APulseAFrozenServerLeavesUnansweredIsTold) {
    ASSERT_TRUE(peer_.ready());
    const auto mount = guiderController_->waitFor<PXTelescope>("Telescope Simulator [local]");
    ASSERT_TRUE(mount);
    const auto delegate = std::make_shared<RecordingMountDelegate>();
    mount->connect(delegate);
    ASSERT_TRUE(runUntil([&] { return !delegate->connected().empty(); })) << peer_.serverLog();

    // The server's process stops; its host, and so its connection, stay up.
    peer_.freeze();
    mount->guide(0.2, 0);
    ASSERT_TRUE(delegate->waitForGuiding(2));
    EXPECT_TRUE(runUntil([&] { return !delegate->messages().empty(); }));
    const std::vector<RecordingMountDelegate::Message> told = {
        {false,
         "No answer from Telescope Simulator [local] 10 seconds after the guide pulse "
         "should have ended"}};
    EXPECT_EQ(delegate->messages(), told);
    peer_.thaw();
    mount->disconnect();
}

// The CCD simulator is a camera and a guide output at once: its mount let go
// of leaves the camera connected and exposing, and the end of the connection
// that another client asks for, which the driver confirms in state Idle,
// reaches both.
TEST_F(INDIDevicesLiveTest, TheCCDSimulatorAsCameraAndGuideOutputSharesItsConnection) {
    ASSERT_TRUE(peer_.ready());
    const auto camera = cameraController_->waitFor<PXCamera>("CCD Simulator [local]");
    const auto mount = guiderController_->waitFor<PXTelescope>("CCD Simulator [local]");
    ASSERT_TRUE(camera && mount);
    camera->connect(events_);
    ASSERT_TRUE(runUntil([&] { return events_->has("connected 1"); })) << peer_.serverLog();
    ASSERT_TRUE(runUntil([&] { return camera->resolution().width > 0; }));
    camera->setFrame({0, 0, 160, 120});
    const auto delegate = std::make_shared<RecordingMountDelegate>();
    mount->connect(delegate);
    ASSERT_TRUE(runUntil([&] { return !delegate->connected().empty(); })) << peer_.serverLog();

    mount->disconnect();
    EXPECT_EQ(expose(camera, 0.2), "image 160x120");
    EXPECT_TRUE(peer_.waitForProperties({"CCD Simulator.CONNECTION.CONNECT=On"}));

    const auto other = std::make_shared<RecordingMountDelegate>();
    mount->connect(other);
    ASSERT_TRUE(runUntil([&] { return !other->connected().empty(); })) << peer_.serverLog();
    events_->take();
    ASSERT_TRUE(peer_.setProperty("CCD Simulator.CONNECTION.DISCONNECT=On"));
    EXPECT_TRUE(runUntil([&] { return events_->has("connected 0"); }));
    EXPECT_TRUE(runUntil([&] { return other->connected().size() == 2; }));
    EXPECT_EQ(other->connected(), (std::vector<bool>{true, false}));
    camera->disconnect();
    mount->disconnect();
}

// Preview at 0.2 s for 20 s, with Abort and Preview 10 times along the way
// (at once, or once the exposure is under way): every frame the camera hands
// on is its own exposure's. The simulator's clock is this machine's, and
// writes DATE-OBS to the millisecond: a frame's exposure began no sooner than
// its request was sent, less that, and before the frame came. Nothing here
// depends on how fast the machine is: each step waits for the camera's report.
TEST_F(INDIDevicesLiveTest, EachFrameOfTheCCDSimulatorBeganAfterItsOwnRequest) {
    ASSERT_TRUE(peer_.ready());
    const auto camera = cameraController_->waitFor<PXCamera>("CCD Simulator [local]");
    ASSERT_TRUE(camera) << ::testing::PrintToString(items_->events());
    const auto frames = std::make_shared<DatedFrames>();
    camera->connect(frames);
    ASSERT_TRUE(runUntil([&] { return frames->has("connected 1"); })) << peer_.serverLog();
    ASSERT_TRUE(runUntil([&] { return camera->resolution().width > 0; }));
    // A small subframe keeps each frame light.
    camera->setFrame({0, 0, 160, 120});

    constexpr int64_t kMillisecond = 1000;
    constexpr int kAborts = 10;
    const auto until = std::chrono::steady_clock::now() + 20s;
    int aborts = 0;
    int taken = 0;
    std::vector<std::string> wrong;
    for (int exposure = 0; std::chrono::steady_clock::now() < until || aborts < kAborts;
         ++exposure) {
        frames->take();
        const int64_t requested = wallMicros();
        camera->startExposure(0.2, false, true);
        if (exposure % 5 == 3 && aborts < kAborts) {
            if (aborts % 2 == 1) {
                ASSERT_TRUE(runUntil([&] { return frames->hasPrefix("remaining "); }));
            }
            camera->abortExposure();
            ++aborts;
        }
        ASSERT_TRUE(runUntil([&] { return frames->hasPrefix("image "); })) << peer_.serverLog();
        if (frames->has("image none")) {
            continue;
        }
        const int64_t arrived = wallMicros();
        ++taken;
        const auto began = frames->lastBegan();
        if (!began || *began < requested - kMillisecond || *began > arrived) {
            wrong.push_back("exposure " + std::to_string(exposure) + " requested at " +
                            std::to_string(requested) + " took a frame begun at " +
                            (began ? std::to_string(*began) : "no time") + ", come by " +
                            std::to_string(arrived));
        }
    }
    std::printf("%d frames taken, %d aborts\n", taken, aborts);
    EXPECT_EQ(aborts, kAborts);
    EXPECT_GT(taken, 20);
    EXPECT_EQ(wrong, std::vector<std::string>{});
    camera->disconnect();
}

// Preview at 0.2 s and at 1 s, then Abort and Preview pairs at 1 s: each
// abort at a seeded moment of the exposure in flight (every other one near
// its end, where the read-out is), each Preview a seeded 0.05-2 s after the
// abort, once the aborted exposure has ended. No frame is held back with a
// message, and each frame the camera hands on began after its own request
// (its DATE-OBS, to the millisecond, on this machine's clock). How soon the
// frames came is printed, not judged: that depends on the machine. Each step
// waits for the camera's report; the seconds drawn only place the user's
// actions. VP_INDI_LIVE_MEASUREMENT=1 runs each Preview for 60 s and 20 pairs,
// on the whole sensor.
TEST_F(INDIDevicesLiveTest, TheCCDSimulatorsFramesAreTakenByTheirOwnExposuresAndNoneIsHeldBack) {
    ASSERT_TRUE(peer_.ready());
    const auto camera = cameraController_->waitFor<PXCamera>("CCD Simulator [local]");
    ASSERT_TRUE(camera) << ::testing::PrintToString(items_->events());
    const auto frames = std::make_shared<DatedFrames>();
    LogCapture log;
    camera->connect(frames);
    ASSERT_TRUE(runUntil([&] { return frames->has("connected 1"); })) << peer_.serverLog();
    ASSERT_TRUE(runUntil([&] { return camera->resolution().width > 0; }));
    const LiveLength length = liveLength();
    if (length.subframe) {
        camera->setFrame({0, 0, 160, 120});
    }

    constexpr int64_t kMillisecond = 1000;
    std::vector<std::string> reported;
    std::vector<std::string> wrong;
    int taken = 0;
    // How long after its request each frame's exposure began, by DATE-OBS.
    std::vector<double> startDelays;
    const auto keep = [&] {
        for (std::string& line : frames->take()) {
            reported.push_back(std::move(line));
        }
    };
    // The report of the exposure requested then: the seconds after the
    // request its frame came, none without one.
    const auto reportOf = [&](int64_t requested, const std::string& what) -> std::optional<double> {
        if (!runUntil([&] { return frames->hasPrefix("image "); })) {
            ADD_FAILURE() << what << ": no report\n" << peer_.serverLog();
            return std::nullopt;
        }
        const int64_t arrived = wallMicros();
        const bool image = !frames->has("image none");
        keep();
        if (!image) {
            return std::nullopt;
        }
        ++taken;
        const auto began = frames->lastBegan();
        if (began) {
            startDelays.push_back(static_cast<double>(*began - requested) / 1e6);
        }
        if (!began || *began < requested - kMillisecond || *began > arrived) {
            wrong.push_back(what + " requested at " + std::to_string(requested) +
                            " took a frame begun at " +
                            (began ? std::to_string(*began) : "no time") + ", come by " +
                            std::to_string(arrived));
        }
        return static_cast<double>(arrived - requested) / 1e6;
    };

    for (const double seconds : {0.2, 1.0}) {
        std::vector<double> came;
        int withoutImage = 0;
        const auto until = std::chrono::steady_clock::now() + length.preview;
        while (std::chrono::steady_clock::now() < until) {
            keep();
            const int64_t requested = wallMicros();
            camera->startExposure(seconds, false, true);
            const auto after = reportOf(requested, "a Preview exposure");
            if (after) {
                came.push_back(*after);
            } else {
                ++withoutImage;
            }
        }
        ASSERT_FALSE(came.empty());
        std::sort(came.begin(), came.end());
        std::printf(
            "Preview at %g s: %zu frames, %d without image; seconds from request to frame: least "
            "%.3f, median %.3f, most %.3f; %lld later than the exposure and 1.5 s\n",
            seconds, came.size(), withoutImage, came.front(), came[came.size() / 2], came.back(),
            static_cast<long long>(std::count_if(
                came.begin(), came.end(), [&](double after) { return after > seconds + 1.5; })));
    }

    constexpr double kSeconds = 1;
    std::mt19937_64 random(20261217);
    const auto draw = [&](double low, double high) {
        return low + (high - low) * static_cast<double>(random() >> 11) * 0x1.0p-53;
    };
    int late = 0;
    keep();
    int64_t requested = wallMicros();
    camera->startExposure(kSeconds, false, true);
    for (int pair = 0; pair < length.pairs; ++pair) {
        const bool nearItsEnd = pair % 2 == 1;
        double abortAt = nearItsEnd ? draw(kSeconds - 0.03, kSeconds + 0.05) : draw(0.05, kSeconds);
        const double gap = draw(0.05, 2);
        // The loop runs on until the abort's moment comes with an exposure in
        // flight; should its frame come first, the moment is drawn again, sooner.
        for (int tries = 1;; ++tries) {
            ASSERT_TRUE(runUntil(
                [&] { return frames->hasPrefix("image ") || secondsSince(requested) >= abortAt; }));
            if (!frames->hasPrefix("image ")) {
                break;
            }
            reportOf(requested, "a looping exposure");
            abortAt =
                nearItsEnd && tries < 8 ? draw(kSeconds - 0.03, abortAt) : draw(0.05, kSeconds);
            requested = wallMicros();
            camera->startExposure(kSeconds, false, true);
        }
        const int64_t aborted = wallMicros();
        const double into = static_cast<double>(aborted - requested) / 1e6;
        camera->abortExposure();
        const auto abortedFrame = reportOf(requested, "an aborted exposure");
        ASSERT_TRUE(runUntil([&] { return secondsSince(aborted) >= gap; }));
        keep();
        requested = wallMicros();
        const double previewAfter = static_cast<double>(requested - aborted) / 1e6;
        camera->startExposure(kSeconds, false, true);
        const auto first = reportOf(requested, "the exposure of a Preview after an abort");
        if (!first || *first > kSeconds + 1.5) {
            ++late;
        }
        std::printf("pair %d: abort %.3f s into the exposure (", pair + 1, into);
        if (abortedFrame) {
            std::printf("which took its own frame %.3f s after its request", *abortedFrame);
        } else {
            std::printf("which ended without image");
        }
        std::printf("), Preview %.3f s later: ", previewAfter);
        if (first) {
            std::printf("its first frame %.3f s after the request", *first);
        } else {
            std::printf("no frame");
        }
        std::printf(" (the exposure and 1.5 s: %.1f s)\n", kSeconds + 1.5);
        keep();
        requested = wallMicros();
        camera->startExposure(kSeconds, false, true);
    }
    reportOf(requested, "the last exposure");
    keep();

    std::sort(startDelays.begin(), startDelays.end());
    if (!startDelays.empty()) {
        std::printf("exposures began %.3f to %.3f s after their requests (median %.3f s)\n",
                    startDelays.front(), startDelays.back(), startDelays[startDelays.size() / 2]);
    }
    const int held = counted(reported, "held back");
    const int earlierTold = counted(reported, "earlier exposure's");
    const int earlierLogged = counted(log.lines(), "earlier exposure's");
    std::printf(
        "%d frames taken; %d of %d pairs' first frames later than the exposure and 1.5 s; %d "
        "frames told as held back; %d told and %d logged as an earlier exposure's\n",
        taken, late, length.pairs, held, earlierTold, earlierLogged);
    EXPECT_EQ(held, 0) << ::testing::PrintToString(reported);
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_GT(taken, length.pairs);
    camera->disconnect();
}

}  // namespace
