#include "indi/devices/INDICamera.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "image/FITSImage.h"
#include "indi/client/INDIBLOBFolder.h"
#include "indi/devices/INDIUploadFolder.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/indi/devices/FakeINDIDevice.h"
#include "tests/indi/devices/RecordingCameraEvents.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// Writes a small FITS frame (4 x 3) at the path.
void writeFrame(const fs::path& path) {
    const auto image = FITSImage::withPixels(4, 3, FITSImage::Plane(12, 1000));
    ASSERT_TRUE(image->saveTo(path.string(), true));
}

// What the user is told of a frame held back: when it came after the request
// for an exposure of that time, and what is known of an earlier exposure.
std::string toldHeldBack(const std::string& after, const std::string& seconds,
                         const std::string& known = "") {
    return "message Frame from CCD Simulator [local] came " + after +
           " s after the request for a " + seconds + " s exposure" + known + ": held back";
}
const std::string kToldBeforeBusy = ", before the server reported the exposure busy";

class INDICameraTest : public ::testing::Test {
  protected:
    explicit INDICameraTest(bool local = true) : fake_("CCD Simulator", local) {
        camera_ = std::make_shared<INDICamera>(fake_.device());
    }

    // A camera of 1280 x 1024 pixels that bins up to 4, as the simulator defines it.
    void defineSensor() {
        camera_->defined(fake_.number("CCD_INFO.CCD_MAX_X", 1280));
        camera_->defined(fake_.number("CCD_INFO.CCD_MAX_Y", 1024));
        camera_->defined(fake_.number("CCD_BINNING.HOR_BIN", 1, INDIState::OK, 1, 4));
        camera_->defined(fake_.number("CCD_BINNING.VER_BIN", 1, INDIState::OK, 1, 4));
    }
    void connect() {
        camera_->connect(events_);
        // The server takes the request up.
        camera_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::BUSY));
        fake_.sent();
    }
    // Runs the main queue for that long on the manual clock.
    void runFor(std::chrono::milliseconds time) { environment_.loop().runFor(time); }

    std::string exposurePrefix() const {
        return std::to_string(reinterpret_cast<uintptr_t>(fake_.device().get()));
    }

    TestEnvironment environment_;
    FakeINDIDevice fake_;
    std::shared_ptr<INDICamera> camera_;
    std::shared_ptr<RecordingCameraEvents> events_ = std::make_shared<RecordingCameraEvents>();
};

TEST_F(INDICameraTest, NamesItselfAfterTheDeviceAndConnectsThroughTheServer) {
    EXPECT_EQ(camera_->name(), "CCD Simulator [local]");
    EXPECT_EQ(camera_->baseName(), "CCD Simulator");
    EXPECT_TRUE(camera_->isINDI());
    EXPECT_TRUE(camera_->canSubframe());

    // The camera in use, and only it, has its frames sent.
    EXPECT_TRUE(camera_->connect(events_));
    EXPECT_EQ(fake_.sent(), (Lines{"enableBLOB CCD1 Also", "CONFIG_PROCESS CONFIG_LOAD=On",
                                   "CONNECTION CONNECT=On", "CONFIG_PROCESS CONFIG_LOAD=On"}));

    // Connected only once the server confirms with Ok, half a second later.
    camera_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::BUSY));
    camera_->updated(fake_.onOff("CONNECTION.CONNECT", false, INDIState::OK));
    runFor(1s);
    EXPECT_EQ(events_->take(), Lines{});
    camera_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::OK));
    runFor(499ms);
    EXPECT_EQ(events_->take(), Lines{});
    runFor(1ms);
    EXPECT_EQ(events_->take(), Lines{"connected 1"});
    // However often the server confirms, one report waits at a time.
    for (int update = 0; update < 10000; ++update) {
        camera_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::OK));
    }
    runFor(500ms);
    EXPECT_EQ(events_->take(), Lines{"connected 1"});

    camera_->disconnect();
    EXPECT_EQ(fake_.sent(), (Lines{"CONNECTION DISCONNECT=On", "enableBLOB CCD1 Never"}));
    EXPECT_EQ(events_->take(), Lines{"connected 0"});
    // Without a delegate later reports go nowhere.
    camera_->updated(fake_.onOff("CONNECTION.DISCONNECT", true, INDIState::OK));
    camera_->updated(fake_.number("CCD_EXPOSURE.CCD_EXPOSURE_VALUE", 1, INDIState::BUSY));
    EXPECT_EQ(events_->take(), Lines{});
}

TEST_F(INDICameraTest, TellsOnlyTheConnectionStateTheServerConfirmedLast) {
    camera_->connect(events_);
    fake_.sent();
    const auto confirm = [&](bool connected) {
        camera_->updated(fake_.onOff(connected ? "CONNECTION.CONNECT" : "CONNECTION.DISCONNECT",
                                     true, INDIState::OK));
    };
    // Connected, and gone before the report: the end alone is told.
    confirm(true);
    confirm(false);
    runFor(1s);
    EXPECT_EQ(events_->take(), Lines{"connected 0"});
    // However often the server says so, one report waits.
    const size_t idle = environment_.loop().pendingCount();
    for (int update = 0; update < 10000; ++update) {
        confirm(false);
    }
    EXPECT_LE(environment_.loop().pendingCount(), idle + 1);
    runFor(1s);
    EXPECT_EQ(events_->take(), Lines{"connected 0"});
    // Gone, and connected again before the report: the connection alone, half
    // a second after it was confirmed.
    confirm(false);
    confirm(true);
    runFor(499ms);
    EXPECT_EQ(events_->take(), Lines{});
    runFor(1ms);
    EXPECT_EQ(events_->take(), Lines{"connected 1"});
    // Connected, and let go of before the report: the disconnect alone is
    // told, and nothing of that connection after it.
    confirm(true);
    camera_->disconnect();
    runFor(1s);
    EXPECT_EQ(events_->take(), Lines{"connected 0"});
    // Connected again while the report of the connection before waits: the
    // new delegate is told of its connection, which the server confirms.
    const auto next = std::make_shared<RecordingCameraEvents>();
    camera_->connect(events_);
    confirm(true);
    camera_->disconnect();
    camera_->connect(next);
    confirm(true);
    runFor(1s);
    EXPECT_EQ(events_->take(), Lines{"connected 0"});
    EXPECT_EQ(next->take(), Lines{"connected 1"});
}

TEST_F(INDICameraTest, AnAnswerThatComesBeforeTheRequestReturnsCounts) {
    // A server on this machine may answer before the thread that asked goes on.
    camera_->defined(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
    const struct {
        const char* property;
        std::function<void()> request;
        std::function<void()> answer;
    } cases[] = {
        {"CONNECTION", [&] { camera_->connect(events_); },
         [&] { camera_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::BUSY)); }},
        {"TELESCOPE_TIMED_GUIDE_WE",
         [&] {
             camera_->guide(0.5, 0);
             environment_.drainBackground();
         },
         [&] {
             camera_->updated(
                 fake_.number("TELESCOPE_TIMED_GUIDE_WE.TIMED_GUIDE_W", 500, INDIState::BUSY));
         }},
        {"CCD_ABORT_EXPOSURE",
         [&] {
             camera_->startExposure(1, false, false);
             camera_->abortExposure();
         },
         [&] { camera_->updated(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", true)); }},
    };
    for (const auto& [property, request, answer] : cases) {
        SCOPED_TRACE(property);
        fake_.answer(property, answer);
        request();
        runFor(1h);
        EXPECT_FALSE(events_->hasPrefix("message No answer"));
        events_->take();
    }
}

struct ExposureCase {
    const char* name;
    bool offersLocalUpload;
    bool deviceIsLocal;
    std::optional<bool> useLocalUpload;  // the setting; unset is on
    bool dark;
    // Before the common tail: what the upload mode sends ("local" stands for
    // the two local-upload vectors).
    Lines uploadLines;
};

class INDICameraExposureTest : public ::testing::TestWithParam<ExposureCase> {};

TEST_P(INDICameraExposureTest, SendsTheWholeRequestEveryTime) {
    const ExposureCase& test = GetParam();
    TestEnvironment environment;
    FakeINDIDevice fake("CCD Simulator", test.deviceIsLocal);
    const auto camera = std::make_shared<INDICamera>(fake.device());
    camera->defined(fake.number("CCD_INFO.CCD_MAX_X", 1280));
    camera->defined(fake.number("CCD_INFO.CCD_MAX_Y", 1024));
    camera->defined(fake.onOff("CCD_COMPRESSION.INDI_DISABLED", true));
    if (test.offersLocalUpload) {
        camera->defined(fake.onOff("UPLOAD_MODE.UPLOAD_LOCAL", false));
    }
    if (test.useLocalUpload) {
        environment.settings().setBool("useINDILocalUploadMode", *test.useLocalUpload);
    }
    camera->setBinning({2, 2});
    camera->setFrame({0, 100, 512, 200});
    fake.sent();

    Lines expected;
    for (const std::string& line : test.uploadLines) {
        if (line == "local") {
            expected.push_back("UPLOAD_MODE UPLOAD_LOCAL=On");
            expected.push_back("UPLOAD_SETTINGS UPLOAD_DIR=" + indiUploadFolder()->path() +
                               " UPLOAD_PREFIX=" +
                               std::to_string(reinterpret_cast<uintptr_t>(fake.device().get())));
        } else {
            expected.push_back(line);
        }
    }
    expected.push_back("CCD_COMPRESSION INDI_DISABLED=On");
    expected.push_back(test.dark ? "CCD_FRAME_TYPE FRAME_DARK=On"
                                 : "CCD_FRAME_TYPE FRAME_LIGHT=On");
    expected.push_back("CCD_FRAME X=0 Y=724 WIDTH=512 HEIGHT=200");
    expected.push_back("CCD_BINNING HOR_BIN=2 VER_BIN=2");
    expected.push_back("CCD_EXPOSURE CCD_EXPOSURE_VALUE=0.5");

    for (int exposure = 0; exposure < 2; ++exposure) {
        camera->startExposure(0.5, test.dark, false);
        EXPECT_EQ(fake.sent(), expected) << "exposure " << exposure;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, INDICameraExposureTest,
    ::testing::Values(
        ExposureCase{"NoUploadMode", false, true, std::nullopt, false, {}},
        ExposureCase{"LocalByDefault", true, true, std::nullopt, false, {"local"}},
        ExposureCase{"LocalDark", true, true, true, true, {"local"}},
        ExposureCase{"LocalTurnedOff", true, true, false, false, {"UPLOAD_MODE UPLOAD_CLIENT=On"}},
        // A remote server cannot write into this machine's folder.
        ExposureCase{"RemoteDevice", true, false, true, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(INDICameraTest, AsksForTheWholeSensorOnceItsSizeIsKnownAndFollowsThePixelSize) {
    // As a CCD driver defines its sensor before it knows it: every size 0,
    // the real values following as updates.
    for (const char* item :
         {"CCD_FRAME.X", "CCD_FRAME.Y", "CCD_FRAME.WIDTH", "CCD_FRAME.HEIGHT", "CCD_INFO.CCD_MAX_X",
          "CCD_INFO.CCD_MAX_Y", "CCD_INFO.CCD_PIXEL_SIZE_X", "CCD_INFO.CCD_PIXEL_SIZE_Y"}) {
        camera_->defined(fake_.number(item, 0));
    }
    const auto frameLines = [&] {
        Lines frames;
        for (const std::string& line : fake_.sent()) {
            if (line.starts_with("CCD_FRAME ")) {
                frames.push_back(line);
            }
        }
        return frames;
    };
    // Nothing sensible to ask for yet: the device keeps its own frame.
    camera_->startExposure(1, false, false);
    EXPECT_EQ(frameLines(), Lines{});
    camera_->setFrame({});
    EXPECT_EQ(frameLines(), Lines{});

    camera_->updated(fake_.number("CCD_INFO.CCD_MAX_X", 1280));
    camera_->updated(fake_.number("CCD_INFO.CCD_MAX_Y", 1024));
    camera_->updated(fake_.number("CCD_INFO.CCD_PIXEL_SIZE_X", 5.2));
    camera_->updated(fake_.number("CCD_INFO.CCD_PIXEL_SIZE_Y", 5.4));
    EXPECT_EQ(camera_->pixelSize(), (PXPizelSize{5.2, 5.4}));
    camera_->startExposure(1, false, false);
    EXPECT_EQ(frameLines(), Lines{"CCD_FRAME X=0 Y=0 WIDTH=1280 HEIGHT=1024"});
    camera_->setFrame({0, 100, 512, 200});
    camera_->startExposure(1, false, false);
    EXPECT_EQ(frameLines(), (Lines{"CCD_FRAME X=0 Y=724 WIDTH=512 HEIGHT=200",
                                   "CCD_FRAME X=0 Y=724 WIDTH=512 HEIGHT=200"}));
    // A size of 0 later on is no size.
    camera_->updated(fake_.number("CCD_INFO.CCD_PIXEL_SIZE_X", 0));
    EXPECT_EQ(camera_->pixelSize(), (PXPizelSize{5.2, 5.4}));
}

TEST(INDICameraCompression, IsTurnedOffByTheItemTheDeviceDefines) {
    const struct {
        Lines items;
        Lines sent;
    } cases[] = {
        {{"INDI_ENABLED", "INDI_DISABLED"}, {"CCD_COMPRESSION INDI_DISABLED=On"}},
        {{"CCD_COMPRESS", "CCD_RAW"}, {"CCD_COMPRESSION CCD_RAW=On"}},
        {{"INDI_DISABLED", "CCD_RAW"}, {"CCD_COMPRESSION INDI_DISABLED=On"}},
        {{"CCD_RAW", "INDI_DISABLED"}, {"CCD_COMPRESSION INDI_DISABLED=On"}},
        {{}, {}},
    };
    for (const auto& [items, sent] : cases) {
        TestEnvironment environment;
        FakeINDIDevice fake;
        const auto camera = std::make_shared<INDICamera>(fake.device());
        for (const std::string& item : items) {
            camera->defined(fake.onOff("CCD_COMPRESSION." + item, false));
        }
        camera->startExposure(1, false, false);
        Lines compression;
        for (const std::string& line : fake.sent()) {
            if (line.starts_with("CCD_COMPRESSION")) {
                compression.push_back(line);
            }
        }
        EXPECT_EQ(compression, sent) << (items.empty() ? "none" : items.front());
    }
}

TEST_F(INDICameraTest, CountsSubframeRowsFromTheOtherEdgeThanTheDevice) {
    defineSensor();
    EXPECT_EQ(camera_->resolution(), (PXResolution{1280, 1024}));
    // The full frame until the device says otherwise.
    EXPECT_EQ(camera_->frame(), (PXFrame{0, 0, 1280, 1024}));

    camera_->setFrame({0, 100, 512, 200});
    EXPECT_EQ(fake_.sent(), Lines{"CCD_FRAME X=0 Y=724 WIDTH=512 HEIGHT=200"});
    camera_->updated(fake_.number("CCD_FRAME.Y", 724));
    camera_->updated(fake_.number("CCD_FRAME.WIDTH", 512));
    camera_->updated(fake_.number("CCD_FRAME.HEIGHT", 200));
    EXPECT_EQ(camera_->frame(), (PXFrame{0, 100, 512, 200}));

    // A later size definition leaves a known frame alone.
    camera_->defined(fake_.number("CCD_INFO.CCD_MAX_X", 640));
    EXPECT_EQ(camera_->resolution().width, 640);
    EXPECT_EQ(camera_->frame().width, 512);
}

TEST_F(INDICameraTest, OffersTheBinningsUpToTheDevicesLargestFactor) {
    const std::vector<std::pair<double, std::vector<PXBinning>>> cases = {
        {1, {{1, 1}}},
        {3, {{1, 1}, {2, 2}}},
        {4, {{1, 1}, {2, 2}, {4, 4}}},
        {16, {{1, 1}, {2, 2}, {4, 4}}},
    };
    for (const auto& [largest, binnings] : cases) {
        camera_->defined(fake_.number("CCD_BINNING.HOR_BIN", 2, INDIState::OK, 1, largest));
        EXPECT_EQ(camera_->supportedBinnings(), binnings) << "largest " << largest;
    }
    camera_->defined(fake_.number("CCD_BINNING.VER_BIN", 1, INDIState::OK, 1, 1));
    // The axis defined last decides the list.
    EXPECT_EQ(camera_->supportedBinnings(), (std::vector<PXBinning>{{1, 1}}));
    EXPECT_EQ(camera_->binning(), (PXBinning{2, 1}));
    camera_->updated(fake_.number("CCD_BINNING.VER_BIN", 2));
    EXPECT_EQ(camera_->binning(), (PXBinning{2, 2}));
}

TEST_F(INDICameraTest, IgnoresNumbersThatAreNoWholeNumberAndItemsOfAnotherKind) {
    defineSensor();
    const double huge = 1e300;
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -huge, huge}) {
        camera_->defined(fake_.number("CCD_INFO.CCD_MAX_X", bad));
        camera_->updated(fake_.number("CCD_INFO.CCD_MAX_Y", bad));
        camera_->updated(fake_.number("CCD_FRAME.X", bad));
        camera_->defined(fake_.number("CCD_BINNING.HOR_BIN", bad, INDIState::OK, 1, 4));
        camera_->defined(fake_.number("CCD_BINNING.VER_BIN", 2, INDIState::OK, 1, bad));
    }
    camera_->defined(fake_.onOff("CCD_INFO.CCD_MAX_X", true));
    camera_->updated(fake_.text("CCD_FRAME.WIDTH", "12"));
    EXPECT_EQ(camera_->resolution(), (PXResolution{1280, 1024}));
    EXPECT_EQ(camera_->frame(), (PXFrame{0, 0, 1280, 1024}));
    EXPECT_EQ(camera_->binning(), (PXBinning{1, 1}));
    EXPECT_EQ(camera_->supportedBinnings().size(), 3u);

    // A fraction is dropped.
    camera_->updated(fake_.number("CCD_FRAME.X", 10.9));
    EXPECT_EQ(camera_->frame().left, 10);
}

TEST_F(INDICameraTest, ReportsGainAndGammaRangesOnlyWhenDefinedWhileConnected) {
    camera_->defined(fake_.number("CCD_GAIN.GAIN", 10, INDIState::OK, 0, 100));
    EXPECT_EQ(camera_->gain(), 0);
    connect();
    camera_->defined(fake_.number("CCD_GAIN.GAIN", 10, INDIState::OK, 0, 100));
    camera_->defined(fake_.number("CCD_GAMMA.GAMMA", 1.5, INDIState::OK, 0, 4));
    camera_->updated(fake_.number("CCD_GAIN.GAIN", 20, INDIState::OK, 0, 100));
    EXPECT_EQ(events_->take(), (Lines{"gain 10 0 100", "gamma 1.5 0 4"}));
    EXPECT_EQ(camera_->gain(), 10);
    EXPECT_EQ(camera_->gamma(), 1.5);

    camera_->setGain(30);
    camera_->setGamma(2);
    EXPECT_EQ(fake_.sent(), (Lines{"CCD_GAIN GAIN=30", "CCD_GAMMA GAMMA=2"}));
    EXPECT_EQ(camera_->gain(), 10);
}

TEST_F(INDICameraTest, CountsDownOnlyWhileTheExposureIsBusy) {
    connect();
    camera_->updated(fake_.number("CCD_EXPOSURE.CCD_EXPOSURE_VALUE", 2.5, INDIState::BUSY));
    camera_->updated(fake_.number("CCD_EXPOSURE.CCD_EXPOSURE_VALUE", 0, INDIState::OK));
    camera_->updated(fake_.number("CCD_EXPOSURE.CCD_EXPOSURE_VALUE", 0, INDIState::IDLE));
    camera_->updated(fake_.number("CCD_EXPOSURE.CCD_EXPOSURE_VALUE", 1, INDIState::ALERT));
    camera_->updated(fake_.number("CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE", -5));
    EXPECT_EQ(events_->take(), (Lines{"remaining 2.5", "temperature -5"}));
}

TEST_F(INDICameraTest, AbortsOnTheDeviceWhenItCanElseAtOnce) {
    connect();
    const auto expose = [&] {
        camera_->startExposure(1, false, false);
        fake_.sent();
    };
    // Nothing in flight, nothing to end.
    camera_->abortExposure();
    EXPECT_EQ(events_->take(), Lines{});
    expose();
    camera_->abortExposure();
    EXPECT_EQ(fake_.sent(), Lines{});
    EXPECT_EQ(events_->take(), Lines{"image none"});

    camera_->defined(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
    expose();
    camera_->abortExposure();
    EXPECT_EQ(fake_.sent(), Lines{"CCD_ABORT_EXPOSURE ABORT=On"});
    EXPECT_EQ(events_->take(), Lines{});
    // The server's answer ends the exposure once, however often it comes.
    for (int answer = 0; answer < 3; ++answer) {
        camera_->updated(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false, INDIState::IDLE));
    }
    EXPECT_EQ(events_->take(), Lines{"image none"});
}

TEST_F(INDICameraTest, SendsGuidePulsesInMillisecondsOnlyWithADelegate) {
    struct Case {
        double ra, dec;
        Lines sent;
    };
    const std::vector<Case> cases = {
        {0, 0, {}},
        {-0.25,
         0.5,
         {"TELESCOPE_TIMED_GUIDE_WE TIMED_GUIDE_W=0 TIMED_GUIDE_E=250",
          "TELESCOPE_TIMED_GUIDE_NS TIMED_GUIDE_N=500 TIMED_GUIDE_S=0"}},
        {0.0125,
         -0.3,
         {"TELESCOPE_TIMED_GUIDE_WE TIMED_GUIDE_W=12.5 TIMED_GUIDE_E=0",
          "TELESCOPE_TIMED_GUIDE_NS TIMED_GUIDE_N=0 TIMED_GUIDE_S=300"}},
        {std::nan(""), 0.1, {"TELESCOPE_TIMED_GUIDE_NS TIMED_GUIDE_N=100 TIMED_GUIDE_S=0"}},
    };
    camera_->guide(0.5, 0.5);
    environment_.drainBackground();
    EXPECT_EQ(fake_.sent(), Lines{});
    connect();
    for (const Case& test : cases) {
        camera_->guide(test.ra, test.dec);
        environment_.drainBackground();
        EXPECT_EQ(fake_.sent(), test.sent) << test.ra << ", " << test.dec;
        EXPECT_EQ(events_->take(), (Lines{"guiding 1", "guiding 0"}));
    }
}

TEST_F(INDICameraTest, AConnectAPulseOrAnAbortTheServerLeavesUnansweredIsTold) {
    const std::string noConnection =
        "message No answer from CCD Simulator [local] 30 seconds after it was asked to connect";
    const std::string noPulse =
        "message No answer from CCD Simulator [local] 10 seconds after "
        "the guide pulse should have ended";
    // A server that never answers the connect.
    camera_->connect(events_);
    runFor(29999ms);
    EXPECT_EQ(events_->take(), Lines{});
    runFor(1ms);
    EXPECT_EQ(events_->take(), Lines{noConnection});
    // Whatever the server says of it in time is an answer; a camera let go
    // waits for none.
    const struct {
        const char* what;
        std::function<void()> before;
        Lines reported;
    } connects[] = {
        {"busy",
         [&] { camera_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::BUSY)); },
         {}},
        {"refused",
         [&] { camera_->updated(fake_.onOff("CONNECTION.CONNECT", false, INDIState::ALERT)); },
         {}},
        {"let go", [&] { camera_->disconnect(); }, {"connected 0"}},
        {"nothing", [] {}, {noConnection}},
    };
    for (const auto& [what, before, reported] : connects) {
        SCOPED_TRACE(what);
        camera_->disconnect();
        events_->take();
        camera_->connect(events_);
        runFor(29s);
        before();
        runFor(1h);
        EXPECT_EQ(events_->take(), reported);
    }

    // A pulse that the server never answers is told once, however many
    // follow it unanswered, until the server answers again.
    camera_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::OK));
    runFor(1s);
    events_->take();
    const Lines pulse = {"guiding 1", "guiding 0"};
    const auto guide = [&](double ra, double dec) {
        camera_->guide(ra, dec);
        environment_.drainBackground();
        EXPECT_EQ(events_->take(), pulse);
    };
    guide(0.5, -2);
    runFor(11999ms);
    EXPECT_EQ(events_->take(), Lines{});
    runFor(1ms);
    EXPECT_EQ(events_->take(), Lines{noPulse});
    guide(0.5, 0);
    runFor(1h);
    EXPECT_EQ(events_->take(), Lines{});
    camera_->updated(fake_.number("TELESCOPE_TIMED_GUIDE_WE.TIMED_GUIDE_W", 0, INDIState::OK));
    guide(0, 0.5);
    runFor(10s);
    camera_->updated(fake_.number("TELESCOPE_TIMED_GUIDE_NS.TIMED_GUIDE_N", 500, INDIState::BUSY));
    runFor(1h);
    EXPECT_EQ(events_->take(), Lines{});
    guide(0.5, 0);
    runFor(1h);
    EXPECT_EQ(events_->take(), Lines{noPulse});

    // An abort: the server's word on it ends the exposure; without one the
    // exposure ends once the abort has had its time, and the user is told
    // why. One that ended nothing needs no answer.
    camera_->defined(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
    camera_->startExposure(1, false, false);
    camera_->abortExposure();
    runFor(29s);
    camera_->updated(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", true));
    runFor(1h);
    EXPECT_EQ(events_->take(), Lines{"image none"});
    camera_->abortExposure();
    runFor(1h);
    EXPECT_EQ(events_->take(), Lines{});
    camera_->startExposure(1, false, false);
    camera_->abortExposure();
    runFor(29999ms);
    EXPECT_EQ(events_->take(), Lines{});
    runFor(1ms);
    EXPECT_EQ(events_->take(),
              (Lines{"message No answer from CCD Simulator [local] 30 seconds after it was asked "
                     "to abort the exposure",
                     "image none"}));
}

TEST_F(INDICameraTest, HasAGuidePortWhenTheDriverInterfaceHasTheGuiderBit) {
    EXPECT_FALSE(camera_->hasGuiderPort());
    camera_->setMask(6);
    EXPECT_TRUE(camera_->hasGuiderPort());
    camera_->setMask(2);
    EXPECT_FALSE(camera_->hasGuiderPort());
}

// Frames: BLOB files the client wrote, and files a local server wrote into the
// upload folder.
class INDICameraFrameTest : public INDICameraTest {
  protected:
    INDICameraFrameTest() {
        camera_->defined(fake_.onOff("UPLOAD_MODE.UPLOAD_LOCAL", false));
        connect();
    }
    fs::path uploadFolder() const { return indiUploadFolder()->path(); }
    // The server's word that it exposes, for that many seconds.
    void exposing(double seconds) {
        camera_->updated(fake_.number("CCD_EXPOSURE.CCD_EXPOSURE_VALUE", seconds, INDIState::BUSY));
    }
    // An exposure of a second that the server takes up and that has run its
    // time: its frame may come.
    void requestExposure() {
        camera_->startExposure(1, false, false);
        fake_.sent();
        exposing(1);
        runFor(1s);
        events_->take();
    }
    // A frame of 4 x 3 pixels in a BLOB file.
    void pushFrame(const fs::path& file) {
        writeFrame(file);
        camera_->updated(fake_.blob("CCD1.CCD1", file.string()));
    }
    // A BLOB without a file, for that reason.
    void pushFailure(const std::string& reason) {
        const auto item = fake_.blob("CCD1.CCD1", std::nullopt);
        std::dynamic_pointer_cast<INDIBLOBItem>(item)->setFailure(
            INDIError{INDIErrorKind::protocol, reason});
        camera_->updated(item);
    }
    void reportFile(const std::string& path, INDIState state = INDIState::OK) {
        camera_->updated(fake_.text("CCD_FILE_PATH.FILE_PATH", path, state));
    }

    TemporaryDirectory elsewhere_;
};

TEST_F(INDICameraFrameTest, LoadsHandsOnAndDeletesEachBLOBFile) {
    const fs::path frame = elsewhere_ / "frame.fits";
    writeFrame(frame);
    requestExposure();
    camera_->updated(fake_.blob("CCD1.CCD1", frame.string()));
    EXPECT_EQ(events_->take(), Lines{"image 4x3"});
    EXPECT_FALSE(fs::exists(frame));

    // A frame that cannot be read ends the exposure with the reason, and no
    // image follows: content the client could not take, none at all, a file
    // that is no FITS file (which goes all the same).
    const std::string unreadable =
        "message error ended Frame from CCD Simulator [local] could not be read: ";
    requestExposure();
    pushFailure("its content is not base64");
    EXPECT_EQ(events_->take(), Lines{unreadable + "its content is not base64"});
    requestExposure();
    camera_->updated(fake_.blob("CCD1.CCD1", std::nullopt));
    EXPECT_EQ(events_->take(), Lines{unreadable + "no content came with it"});
    const fs::path junk = elsewhere_ / "junk.fits";
    std::ofstream(junk) << "not a frame";
    requestExposure();
    camera_->updated(fake_.blob("CCD1.CCD1", junk.string()));
    const Lines reported = events_->take();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].starts_with(unreadable)) << reported[0];
    EXPECT_GT(reported[0].size(), unreadable.size());
    EXPECT_FALSE(fs::exists(junk));
}

TEST_F(INDICameraFrameTest, DropsUnreadEveryFrameThatNoExposureInFlightAskedFor) {
    LogCapture log;
    const auto dropLines = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("no exposure asked for") != std::string::npos;
        });
    };
    const fs::path blobFile = elsewhere_ / "pushed.fits";
    const fs::path uploaded = uploadFolder() / "pushed.fits";
    const auto pushBLOB = [&] { camera_->updated(fake_.blob("CCD1.CCD1", blobFile.string())); };
    const auto exposeAndEnd = [&](const std::function<void()>& end) {
        requestExposure();
        end();
        EXPECT_FALSE(events_->take().empty());
    };
    // Each way a frame can come, at each moment none is awaited; each case
    // begins a new run of frames nobody asked for, logged once.
    const struct {
        const char* what;
        std::function<void()> before;
        std::function<void()> push;
        fs::path file;
        long logged;
    } cases[] = {
        {"a BLOB before any exposure", [] {}, pushBLOB, blobFile, 1},
        {"a BLOB after the exposure's own",
         [&] { exposeAndEnd([&] { camera_->updated(fake_.blob("CCD1.CCD1", std::nullopt)); }); },
         pushBLOB, blobFile, 1},
        {"a BLOB without content after an abort",
         [&] { exposeAndEnd([&] { camera_->abortExposure(); }); },
         [&] { camera_->updated(fake_.blob("CCD1.CCD1", std::nullopt)); },
         {},
         1},
        {"a BLOB after the deadline", [&] { exposeAndEnd([&] { runFor(1h); }); }, pushBLOB,
         blobFile, 1},
        {"an uploaded file after the deadline", [&] { exposeAndEnd([&] { runFor(1h); }); },
         [&] { reportFile(uploaded.string()); }, uploaded, 1},
        {"a BLOB after the camera was let go mid-exposure and connected again",
         [&] {
             requestExposure();
             camera_->disconnect();
             // The exposure ends without image, before the disconnection.
             EXPECT_EQ(events_->take(), (Lines{"image none", "connected 0"}));
             camera_->connect(events_);
         },
         pushBLOB, blobFile, 1},
        {"an abort's answer after the frame",
         [&] {
             camera_->defined(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
             exposeAndEnd([&] {
                 camera_->abortExposure();
                 pushBLOB();
             });
         },
         [&] { camera_->updated(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false)); },
         {},
         0},
    };
    for (const auto& [what, before, push, file, logged] : cases) {
        SCOPED_TRACE(what);
        before();
        log.clear();
        // A server that pushes frames of its own accord: none is loaded or
        // handed on, and none is left behind.
        for (int pushed = 0; pushed < 100; ++pushed) {
            if (!file.empty()) {
                writeFrame(file);
            }
            push();
            EXPECT_FALSE(!file.empty() && fs::exists(file));
        }
        EXPECT_EQ(events_->take(), Lines{});
        EXPECT_EQ(dropLines(), logged);
    }

    // The next exposure takes one frame, the first that comes.
    requestExposure();
    for (int pushed = 0; pushed < 2; ++pushed) {
        writeFrame(blobFile);
        pushBLOB();
    }
    EXPECT_EQ(events_->take(), Lines{"image 4x3"});
    EXPECT_FALSE(fs::exists(blobFile));
}

TEST_F(INDICameraFrameTest, TakesAFrameOnlyOnceTheServerTookTheExposureUpAndItCanHaveEnded) {
    LogCapture log;
    const fs::path file = elsewhere_ / "frame.fits";
    const std::string beforeBusy = toldHeldBack("10.00", "1", kToldBeforeBusy);
    const struct {
        const char* what;
        // Before the request, and between the request and the frame.
        std::function<void()> before;
        double requested;
        std::function<void()> meanwhile;
        // What the user is told at once of a frame held back; none when taken.
        std::string told;
    } cases[] = {
        {"the server has not answered", [] {}, 1, [&] { runFor(10s); }, beforeBusy},
        {"its answer came before the request", [&] { exposing(1); }, 1, [&] { runFor(10s); },
         beforeBusy},
        // A tenth of the time early is within the tolerance.
        {"within the tolerance", [] {}, 1,
         [&] {
             exposing(1);
             runFor(900ms);
         },
         ""},
        {"beyond the tolerance", [] {}, 1,
         [&] {
             exposing(1);
             runFor(899ms);
         },
         toldHeldBack("0.90", "1")},
        // The second frame of an earlier exposure, as a server sends it soon
        // after the next request.
        {"an earlier exposure's second frame", [] {}, 1,
         [&] {
             exposing(1);
             runFor(200ms);
         },
         toldHeldBack("0.20", "1")},
        {"the time asked has passed", [] {}, 1,
         [&] {
             runFor(500ms);
             exposing(1);
             runFor(500ms);
         },
         ""},
        {"the countdown does not shorten the time", [] {}, 2,
         [&] {
             exposing(2);
             runFor(1s);
             exposing(1);
             runFor(799ms);
         },
         toldHeldBack("1.80", "2")},
        // A device that exposes less than asked (its longest exposure is
        // shorter) says so in its answer, and its frames all come.
        {"sooner than the time the device exposes", [] {}, 5,
         [&] {
             exposing(2);
             runFor(1799ms);
         },
         toldHeldBack("1.80", "5")},
        {"the time the device exposes has passed", [] {}, 5,
         [&] {
             exposing(2);
             runFor(1800ms);
         },
         ""},
        // One that exposes longer cannot end sooner than asked.
        {"a device that exposes longer", [] {}, 0.5,
         [&] {
             exposing(1);
             runFor(450ms);
         },
         ""},
        // The tolerance of a short exposure is 20 ms at least.
        {"a short exposure within the tolerance", [] {}, 0.1,
         [&] {
             exposing(0.1);
             runFor(80ms);
         },
         ""},
        {"a short exposure beyond the tolerance", [] {}, 0.1,
         [&] {
             exposing(0.1);
             runFor(79ms);
         },
         toldHeldBack("0.08", "0.1")},
    };
    for (const auto& [what, before, requested, meanwhile, told] : cases) {
        SCOPED_TRACE(what);
        log.clear();
        before();
        camera_->startExposure(requested, false, false);
        meanwhile();
        events_->take();
        const bool taken = told.empty();
        // Frames not taken: held back (read, their files gone), the first told
        // at once.
        for (int frame = 0; frame < (taken ? 1 : 3); ++frame) {
            pushFrame(file);
            EXPECT_FALSE(fs::exists(file));
        }
        if (taken) {
            EXPECT_EQ(events_->take(), Lines{"image 4x3"});
            continue;
        }
        EXPECT_EQ(events_->take(), Lines{told});
        // An exposure was in flight: that is no frame nobody asked for.
        EXPECT_FALSE(log.contains("no exposure asked for"));
        // The exposure goes on, and takes its own frame; those held back go.
        exposing(requested);
        runFor(std::chrono::milliseconds(static_cast<int>(requested * 1000)));
        events_->take();
        pushFrame(file);
        EXPECT_EQ(events_->take(), Lines{"image 4x3"});
        EXPECT_TRUE(fs::is_empty(elsewhere_.path()));
    }

    // A file written into the upload folder: one that comes too soon is
    // held back, and the exposure still takes its own.
    const fs::path uploaded = uploadFolder() / "frame.fits";
    camera_->startExposure(1, false, false);
    exposing(1);
    writeFrame(uploaded);
    reportFile(uploaded.string());
    EXPECT_FALSE(fs::exists(uploaded));
    runFor(1s);
    writeFrame(uploaded);
    reportFile(uploaded.string());
    EXPECT_EQ(events_->take(), (Lines{"remaining 1", toldHeldBack("0.00", "1"), "image 4x3"}));
    EXPECT_FALSE(fs::exists(uploaded));
    EXPECT_TRUE(fs::is_empty(uploadFolder()));
}

// A driver whose frames the rule does not take: one that never says it
// exposes, one whose frame comes before it says so (an exposure so short
// that it ends within the request), one whose frames come too soon. No
// earlier exposure owes a frame, so the one held back is most likely the
// exposure's own: the user learns at once what the driver did, and should no
// other frame come by 5 s after the exposure's time, or after that frame when
// it came later, the one held back ends the exposure, untold again (one
// message a frame: the log says it was taken).
TEST_F(INDICameraFrameTest, AFrameHeldBackIsToldAtOnceAndIsTheExposuresOwnWhenNoOtherComes) {
    LogCapture log;
    const fs::path file = elsewhere_ / "frame.fits";
    const struct {
        const char* what;
        std::function<void()> answer;
        double requested;
        std::function<void()> meanwhile;
        std::string told;
        // From the request to the end, should no other frame come.
        std::chrono::milliseconds ends;
    } cases[] = {
        {"no busy answer", [] {}, 0.5, [&] { pushFrame(file); },
         toldHeldBack("0.00", "0.5", kToldBeforeBusy), 5500ms},
        {"no busy answer, the frame late", [] {}, 0.5,
         [&] {
             runFor(2s);
             pushFrame(file);
         },
         toldHeldBack("2.00", "0.5", kToldBeforeBusy), 7000ms},
        {"the frame before the busy answer",
         [&] {
             pushFrame(file);
             exposing(0);
         },
         0, [] {}, toldHeldBack("0.00", "0", kToldBeforeBusy), 5000ms},
        {"a frame at once",
         [&] {
             exposing(2);
             pushFrame(file);
         },
         2, [] {}, toldHeldBack("0.00", "2"), 7000ms},
        {"a frame 15 % early", [&] { exposing(2); }, 2,
         [&] {
             runFor(1700ms);
             pushFrame(file);
         },
         toldHeldBack("1.70", "2"), 7000ms},
    };
    for (const auto& [what, answer, requested, meanwhile, told, ends] : cases) {
        SCOPED_TRACE(what);
        const auto start = environment_.clock().now();
        fake_.answer("CCD_EXPOSURE", answer);
        camera_->startExposure(requested, false, false);
        fake_.answer("CCD_EXPOSURE", [] {});
        meanwhile();
        Lines reports = events_->take();
        std::erase_if(reports,
                      [](const std::string& line) { return line.starts_with("remaining"); });
        EXPECT_EQ(reports, Lines{told});
        runFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            ends - 1ms - (environment_.clock().now() - start)));
        EXPECT_EQ(events_->take(), Lines{});
        // Read when it came: its file is gone.
        EXPECT_FALSE(fs::exists(file));
        log.clear();
        runFor(1ms);
        EXPECT_EQ(events_->take(), Lines{"image 4x3"});
        EXPECT_TRUE(
            log.contains("CCD Simulator [local]: the frame held back is taken: no other came"));
        runFor(1h);
        EXPECT_EQ(events_->take(), Lines{});
    }
}

// The client deletes a BLOB's file once its report has returned, and writes
// the device's next BLOB under the same name; a server in local upload mode
// may write its next frame under the same name too. A frame held back was
// read when it came: it is the one that ends the exposure.
TEST_F(INDICameraFrameTest, AFrameHeldBackOutlivesTheFileItCameIn) {
    const fs::path blob = elsewhere_ / "frame.fits";
    const fs::path uploaded = uploadFolder() / "frame.fits";
    const struct {
        const char* what;
        fs::path file;
        std::function<void()> report;
    } cases[] = {
        {"a BLOB", blob, [&] { camera_->updated(fake_.blob("CCD1.CCD1", blob.string())); }},
        {"a file in the upload folder", uploaded, [&] { reportFile(uploaded.string()); }},
    };
    for (const auto& [what, file, report] : cases) {
        SCOPED_TRACE(what);
        camera_->startExposure(1, false, false);
        exposing(1);
        writeFrame(file);
        report();
        // Its file goes, and another frame is written under its name.
        fs::remove(file);
        ASSERT_TRUE(
            FITSImage::withPixels(6, 2, FITSImage::Plane(12, 7))->saveTo(file.string(), true));
        runFor(6s);
        Lines reports = events_->take();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), "image 4x3");
        fs::remove(file);
        EXPECT_TRUE(fs::is_empty(file.parent_path()));
    }
}

// The frame of an exposure the user aborted, which the device sends before
// or after it answers the abort, or which a device that cannot abort sends
// once the exposure ended here: nothing is told of it (the user sees the
// loop aborted), and the log names it as the aborted exposure's.
TEST_F(INDICameraFrameTest, TheFrameOfAnAbortedExposureIsLoggedAsItsOwnAndNotTold) {
    LogCapture log;
    const fs::path file = elsewhere_ / "frame.fits";
    const auto answer = [&] { camera_->updated(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false)); };
    const struct {
        const char* what;
        // The cases that can abort come last: the device keeps that.
        bool canAbort;
        std::function<void()> abort;
    } cases[] = {
        {"cannot abort", false,
         [&] {
             camera_->abortExposure();
             pushFrame(file);
         }},
        {"the frame before the answer", true,
         [&] {
             camera_->abortExposure();
             pushFrame(file);
             answer();
         }},
        {"the frame after the answer", true,
         [&] {
             camera_->abortExposure();
             answer();
             pushFrame(file);
         }},
    };
    for (const auto& [what, canAbort, abort] : cases) {
        SCOPED_TRACE(what);
        if (canAbort) {
            camera_->defined(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
        }
        camera_->startExposure(2, false, false);
        exposing(2);
        runFor(1s);
        events_->take();
        log.clear();
        abort();
        EXPECT_EQ(events_->take(), Lines{"image none"});
        EXPECT_TRUE(
            log.contains("CCD Simulator [local]: the frame of the aborted exposure is dropped"));
        EXPECT_FALSE(log.contains("no exposure asked for"));
        EXPECT_FALSE(fs::exists(file));
        // The next exposure takes its own frame.
        requestExposure();
        pushFrame(file);
        EXPECT_EQ(events_->take(), Lines{"image 4x3"});
        runFor(1h);
        EXPECT_EQ(events_->take(), Lines{});
    }
}

TEST_F(INDICameraFrameTest, AFrameTheServerSendsBeforeTheRequestReturnsEndsTheExposure) {
    // A server on this machine may answer before the thread that asked goes on.
    const fs::path frame = elsewhere_ / "quick.fits";
    fake_.answer("CCD_EXPOSURE", [&] {
        exposing(0);
        pushFrame(frame);
    });
    camera_->startExposure(0, false, false);
    runFor(1h);
    EXPECT_EQ(events_->take(), (Lines{"remaining 0", "image 4x3"}));
}

TEST_F(INDICameraFrameTest, LoadsAndDeletesAFileTheServerWroteIntoTheUploadFolder) {
    const fs::path frame = uploadFolder() / "frame-ok.fits";
    writeFrame(frame);
    requestExposure();
    // Reports in another state, and before a local request, are ignored.
    reportFile(frame.string(), INDIState::BUSY);
    EXPECT_EQ(events_->take(), Lines{});
    reportFile(frame.string());
    EXPECT_EQ(events_->take(), Lines{"image 4x3"});
    EXPECT_FALSE(fs::exists(frame));

    // A file no exposure in local upload mode waits for is deleted unread.
    writeFrame(frame);
    reportFile(frame.string());
    EXPECT_EQ(events_->take(), Lines{});
    EXPECT_FALSE(fs::exists(frame));
    environment_.settings().setBool("useINDILocalUploadMode", false);
    requestExposure();
    writeFrame(frame);
    reportFile(frame.string());
    EXPECT_EQ(events_->take(), Lines{});
    EXPECT_FALSE(fs::exists(frame));
}

TEST_F(INDICameraFrameTest, NeverReadsNorDeletesAFileOutsideTheUploadFolder) {
    const fs::path victim = elsewhere_ / "victim.fits";
    writeFrame(victim);
    const fs::path sibling = uploadFolder().string() + "-shared-prefix";
    fs::create_directory(sibling);
    writeFrame(sibling / "frame.fits");
    fs::create_directory(uploadFolder() / "below");
    writeFrame(uploadFolder() / "below" / "frame.fits");
    fs::create_symlink(victim, uploadFolder() / "link.fits");

    const std::vector<std::string> paths = {
        victim.string(),
        (uploadFolder() / ".." / fs::relative(victim, uploadFolder().parent_path())).string(),
        (uploadFolder() / "link.fits").string(),
        (sibling / "frame.fits").string(),
        (uploadFolder() / "below" / "frame.fits").string(),
        (uploadFolder() / "below").string(),
        (uploadFolder() / "missing.fits").string(),
        "",
    };
    for (const std::string& path : paths) {
        requestExposure();
        reportFile(path);
        EXPECT_EQ(events_->take(),
                  Lines{"message error ended Frame from CCD Simulator [local] could not be read: "
                        "the file the server named is not one it wrote into the upload folder"})
            << path;
    }
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::exists(sibling / "frame.fits"));
    EXPECT_TRUE(fs::exists(uploadFolder() / "below" / "frame.fits"));
    fs::remove_all(sibling);
    fs::remove_all(uploadFolder() / "below");
    fs::remove(uploadFolder() / "link.fits");
}

// The loop asks for an abort whether or not an exposure is in flight, and may
// start the next exposure before the server's answer comes.
TEST_F(INDICameraFrameTest, AnAbortsAnswerEndsOnlyTheExposureItWasAskedFor) {
    camera_->defined(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
    const fs::path file = elsewhere_ / "frame.fits";
    const auto answer = [&] { camera_->updated(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false)); };
    const Lines noAnswer = {
        "message No answer from CCD Simulator [local] 30 seconds after it was asked to abort "
        "the exposure",
        "image none"};
    const struct {
        const char* what;
        // The first exposure and its aborts, and how it ended.
        std::function<void()> first;
        Lines ended;
        // Answers that come once the next exposure is in flight.
        int lateAnswers;
    } cases[] = {
        {"an abort after the frame",
         [&] {
             requestExposure();
             pushFrame(file);
             camera_->abortExposure();
         },
         {"image 4x3"},
         1},
        {"an abort with the frame first",
         [&] {
             requestExposure();
             camera_->abortExposure();
             pushFrame(file);
         },
         {"image 4x3"},
         1},
        {"a double abort",
         [&] {
             requestExposure();
             camera_->abortExposure();
             camera_->abortExposure();
             answer();
         },
         {"image none"},
         1},
        {"an abort while nothing is in flight",
         [&] {
             requestExposure();
             pushFrame(file);
             camera_->abortExposure();
             camera_->abortExposure();
         },
         {"image 4x3"},
         2},
        // A server may leave an abort unanswered that finds it idle: one
        // while nothing is in flight, one asked again.
        {"an abort while nothing is in flight that the server ignores",
         [&] {
             camera_->abortExposure();
             requestExposure();
             pushFrame(file);
             camera_->abortExposure();
         },
         {"image 4x3"},
         0},
        {"a double abort whose second the server ignores",
         [&] {
             requestExposure();
             camera_->abortExposure();
             camera_->abortExposure();
             answer();
         },
         {"image none"},
         0},
        // The abort's deadline ends the exposure it was asked for, and a
        // server that answers at last answers nothing of the next.
        {"an abort the server answers too late",
         [&] {
             requestExposure();
             camera_->abortExposure();
             runFor(30s);
         },
         noAnswer, 1},
        {"an abort the server never answers",
         [&] {
             requestExposure();
             camera_->abortExposure();
             runFor(30s);
         },
         noAnswer, 0},
    };
    for (const auto& [what, first, ended, lateAnswers] : cases) {
        SCOPED_TRACE(what);
        first();
        EXPECT_EQ(events_->take(), ended);
        // The next exposure outlives the late answers, and its own abort's
        // answer ends it.
        requestExposure();
        for (int late = 0; late < lateAnswers; ++late) {
            answer();
        }
        EXPECT_EQ(events_->take(), Lines{});
        camera_->abortExposure();
        EXPECT_EQ(events_->take(), Lines{});
        answer();
        EXPECT_EQ(events_->take(), Lines{"image none"});
        runFor(1h);
        EXPECT_EQ(events_->take(), Lines{});
    }
}

// A device still runs an exposure that ended here: one a start ends, or one
// an abort ended at once on a device that cannot abort. The server read the
// start when the earlier exposure had a little time left, finished it, and
// sent its countdown and frame before it took up the new request.
TEST_F(INDICameraFrameTest, AStartWhileTheDeviceStillRunsAnExposureTakesOnlyItsOwnFrame) {
    const fs::path file = elsewhere_ / "frame.fits";
    const std::string abortLine = "CCD_ABORT_EXPOSURE ABORT=On";
    const std::string ranOn =
        toldHeldBack("0.30", "2", ", while the exposure before may still send its frame");
    const std::string unanswered =
        toldHeldBack("0.30", "2", ", before the server answered the abort of the exposure before");
    const struct {
        const char* what;
        // The cases that can abort come last: the device keeps that.
        bool canAbort;
        std::function<void()> before;
        std::string told;
        // The server answers the abort; one that the device's frame beat to
        // it may find the device idle, and go unanswered.
        bool answered;
        // The earlier's frame comes while the new request is being sent,
        // before the new exposure is in flight: nothing is told of it.
        bool frameWithTheRequest = false;
    } cases[] = {
        {"replaced, cannot abort", false, [] {}, ranOn, false},
        {"aborted at once, cannot abort", false, [&] { camera_->abortExposure(); }, ranOn, false},
        {"replaced, can abort", true, [] {}, unanswered, true},
        {"asked to abort, not yet answered", true, [&] { camera_->abortExposure(); }, unanswered,
         true},
        {"replaced, the abort left unanswered", true, [] {}, unanswered, false},
        {"asked to abort, left unanswered", true, [&] { camera_->abortExposure(); }, unanswered,
         false},
        {"replaced, its frame with the request, the abort left unanswered", true, [] {}, "", false,
         true},
    };
    for (const auto& [what, canAbort, before, told, answered, frameWithTheRequest] : cases) {
        SCOPED_TRACE(what);
        if (canAbort) {
            camera_->defined(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
        }
        camera_->startExposure(2, false, false);
        exposing(2);
        runFor(1700ms);
        fake_.sent();
        events_->take();
        before();
        // The earlier ends before anything of the new request is sent, and
        // the device is asked once to abort it, before the request.
        Lines endedFirst;
        fake_.answer("UPLOAD_MODE", [&, frameWithTheRequest = frameWithTheRequest] {
            endedFirst = events_->take();
            if (frameWithTheRequest) {
                pushFrame(file);
            }
        });
        camera_->startExposure(2, false, false);
        fake_.answer("UPLOAD_MODE", [] {});
        EXPECT_EQ(endedFirst, Lines{"image none"});
        const Lines sent = fake_.sent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), abortLine), canAbort ? 1 : 0);
        EXPECT_TRUE(!canAbort || sent.front() == abortLine) << ::testing::PrintToString(sent);
        EXPECT_EQ(sent.back(), "CCD_EXPOSURE CCD_EXPOSURE_VALUE=2");
        if (frameWithTheRequest) {
            EXPECT_EQ(events_->take(), Lines{});
        } else {
            // The earlier's countdown and frame.
            exposing(0.3);
            runFor(300ms);
            pushFrame(file);
            EXPECT_EQ(events_->take(), (Lines{"remaining 0.3", told}));
        }
        // The abort's answer, if any, then the new exposure's own.
        if (answered) {
            camera_->updated(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
        }
        exposing(2);
        runFor(2s);
        pushFrame(file);
        EXPECT_EQ(events_->take(), (Lines{"remaining 2", "image 4x3"}));
        if (canAbort) {
            // An abort the earlier's frame left unanswered is owed no more: the
            // answer to the next exposure's abort ends that exposure.
            camera_->startExposure(2, false, false);
            exposing(2);
            runFor(500ms);
            events_->take();
            camera_->abortExposure();
            camera_->updated(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
            EXPECT_EQ(events_->take(), Lines{"image none"});
        }
        runFor(1h);
        EXPECT_EQ(events_->take(), Lines{});
    }
}

// A start on another thread (from a report) while a start sends its request:
// the later start ends the exposure the other began, and asks the device to
// abort it before its own request; until that abort is answered, a Busy
// answer can be the ended exposure's.
TEST_F(INDICameraFrameTest, AStartThatOvertakesAnotherWhileItIsSentAbortsTheOneItEnds) {
    camera_->defined(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
    const fs::path file = elsewhere_ / "frame.fits";
    bool overtaken = false;
    fake_.answer("CCD_FRAME_TYPE", [&] {
        if (!std::exchange(overtaken, true)) {
            camera_->startExposure(3, false, false);
        }
    });
    camera_->startExposure(2, false, false);
    fake_.answer("CCD_FRAME_TYPE", [] {});
    Lines asked;
    for (const std::string& line : fake_.sent()) {
        if (line.starts_with("CCD_EXPOSURE") || line.starts_with("CCD_ABORT_EXPOSURE")) {
            asked.push_back(line);
        }
    }
    EXPECT_EQ(asked, (Lines{"CCD_EXPOSURE CCD_EXPOSURE_VALUE=3", "CCD_ABORT_EXPOSURE ABORT=On",
                            "CCD_EXPOSURE CCD_EXPOSURE_VALUE=2"}));
    EXPECT_EQ(events_->take(), Lines{"image none"});
    // The ended exposure's countdown, the answer to its abort, then the
    // exposure asked last, which takes its own frame.
    exposing(0.5);
    camera_->updated(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
    exposing(2);
    runFor(2s);
    pushFrame(file);
    EXPECT_EQ(events_->take(), (Lines{"remaining 0.5", "remaining 2", "image 4x3"}));
    runFor(1h);
    EXPECT_EQ(events_->take(), Lines{});
}

// A delegate that calls the camera back from within the first end report it
// gets: a frame report, or an error that ended the exposure.
class CallingBackEvents : public RecordingCameraEvents {
  public:
    std::function<void()> callBack;

    void cameraNotificationImage(const std::shared_ptr<PXCamera>& camera,
                                 const std::shared_ptr<FITSImage>& image) override {
        RecordingCameraEvents::cameraNotificationImage(camera, image);
        ended();
    }
    void cameraNotificationError(const std::shared_ptr<PXCamera>& camera,
                                 const std::string& message, PXExposureEnded ended) override {
        RecordingCameraEvents::cameraNotificationError(camera, message, ended);
        if (ended == PXExposureEnded::yes) {
            this->ended();
        }
    }

  private:
    void ended() {
        if (const auto call = std::exchange(callBack, {})) {
            call();
        }
    }
};

// Each way an exposure ends, with the delegate starting, aborting or letting
// go of the camera from that end report: the call returns, every exposure
// started ends once, and only the start asked last is requested of the device
// (none once the camera was let go).
TEST(INDICameraCallBack, ADelegateMayCallTheCameraBackFromAnEndReport) {
    struct Setup {
        TestEnvironment environment;
        FakeINDIDevice fake;
        std::shared_ptr<INDICamera> camera = std::make_shared<INDICamera>(fake.device());
        std::shared_ptr<CallingBackEvents> events = std::make_shared<CallingBackEvents>();
        TemporaryDirectory folder;
    };
    const struct {
        const char* what;
        bool abortable;
        std::function<void(Setup&)> end;
        // Exposures the ending itself starts.
        int starts;
    } ends[] = {
        {"its frame", true,
         [](Setup& setup) {
             const fs::path file = setup.folder / "frame.fits";
             writeFrame(file);
             setup.camera->updated(setup.fake.blob("CCD1.CCD1", file.string()));
         },
         0},
        {"a frame that cannot be read", true,
         [](Setup& setup) { setup.camera->updated(setup.fake.blob("CCD1.CCD1", std::nullopt)); },
         0},
        {"the abort's answer", true,
         [](Setup& setup) {
             setup.camera->abortExposure();
             setup.camera->updated(setup.fake.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
         },
         0},
        {"an abort the server does not answer", true,
         [](Setup& setup) {
             setup.camera->abortExposure();
             setup.environment.loop().runFor(1h);
         },
         0},
        {"an abort on a device that cannot", false,
         [](Setup& setup) { setup.camera->abortExposure(); }, 0},
        {"the next start", true, [](Setup& setup) { setup.camera->startExposure(2, false, false); },
         1},
        {"a disconnect", true, [](Setup& setup) { setup.camera->disconnect(); }, 0},
        {"the deadline", true, [](Setup& setup) { setup.environment.loop().runFor(1h); }, 0},
    };
    const struct {
        const char* what;
        std::function<void(INDICamera&)> call;
        int starts;
    } calls[] = {
        {"start", [](INDICamera& camera) { camera.startExposure(3, false, false); }, 1},
        {"abort", [](INDICamera& camera) { camera.abortExposure(); }, 0},
        {"disconnect", [](INDICamera& camera) { camera.disconnect(); }, 0},
    };
    const auto exposureRequests = [](const Lines& sent) {
        Lines requests;
        std::copy_if(sent.begin(), sent.end(), std::back_inserter(requests),
                     [](const std::string& line) { return line.starts_with("CCD_EXPOSURE "); });
        return requests;
    };
    for (const auto& end : ends) {
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(end.what) + ", " + call.what);
            Setup setup;
            if (end.abortable) {
                setup.camera->defined(setup.fake.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
            }
            setup.camera->connect(setup.events);
            setup.camera->startExposure(1, false, false);
            setup.camera->updated(
                setup.fake.number("CCD_EXPOSURE.CCD_EXPOSURE_VALUE", 1, INDIState::BUSY));
            setup.environment.loop().runFor(1s);
            setup.events->callBack = [&setup, &call] { call.call(*setup.camera); };
            setup.fake.sent();
            TestThread ending([&] { end.end(setup); });
            ASSERT_TRUE(ending.join("an end report's call back did not return"));
            Lines requested;
            if (call.starts > 0) {
                requested = {"CCD_EXPOSURE CCD_EXPOSURE_VALUE=3"};
            } else if (end.starts > 0 && std::string(call.what) != "disconnect") {
                requested = {"CCD_EXPOSURE CCD_EXPOSURE_VALUE=2"};
            }
            EXPECT_EQ(exposureRequests(setup.fake.sent()), requested);
            // Whatever is still in flight ends.
            setup.camera->disconnect();
            setup.environment.loop().runFor(1h);
            const Lines reports = setup.events->take();
            const auto endReports = std::count_if(reports.begin(), reports.end(), [](auto& line) {
                return line.starts_with("image") || line.starts_with("message error ended");
            });
            EXPECT_EQ(endReports, 1 + end.starts + call.starts)
                << ::testing::PrintToString(reports);
        }
    }
}

// A delegate that holds each frame it gets until the test lets it go (or the
// wait's limit has passed), and writes it down once it returns.
class HoldingEvents : public RecordingCameraEvents {
  public:
    void cameraNotificationImage(const std::shared_ptr<PXCamera>& camera,
                                 const std::shared_ptr<FITSImage>& image) override {
        if (image) {
            std::unique_lock lock(holdMutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, kEventuallyLimit, [this] { return released_; });
        }
        RecordingCameraEvents::cameraNotificationImage(camera, image);
    }
    // Whether a frame is held, waited for with the limit.
    bool held() {
        std::unique_lock lock(holdMutex_);
        return changed_.wait_for(lock, kEventuallyLimit, [this] { return held_; });
    }
    void release() {
        std::lock_guard lock(holdMutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex holdMutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

// A disconnect while the parser thread hands on a frame it took before (a
// large file takes long to load) returns without waiting for it, and the
// disconnection is told once the frame's report has returned; a connect made
// meanwhile tells that disconnection first. Each is told once.
TEST_F(INDICameraFrameTest, AFrameTakenBeforeADisconnectIsReportedBeforeTheDisconnection) {
    for (const bool connectsAgain : {false, true}) {
        SCOPED_TRACE(connectsAgain ? "connected again meanwhile" : "not connected again");
        camera_->disconnect();
        const auto holding = std::make_shared<HoldingEvents>();
        events_ = holding;
        connect();
        requestExposure();
        const fs::path file = elsewhere_ / "frame.fits";
        writeFrame(file);
        const auto frame = fake_.blob("CCD1.CCD1", file.string());
        TestThread parser([&] { camera_->updated(frame); });
        ASSERT_TRUE(holding->held()) << "the frame was not reported";
        camera_->disconnect();
        EXPECT_EQ(holding->take(), Lines{})
            << "the disconnection was told before the frame taken before it";
        Lines expected{"image 4x3", "connected 0"};
        if (connectsAgain) {
            camera_->connect(holding);
            EXPECT_EQ(holding->take(), Lines{"connected 0"})
                << "the connect did not tell the disconnection before it";
            expected = {"image 4x3"};
        }
        holding->release();
        ASSERT_TRUE(parser.join("the frame's report did not return"));
        EXPECT_EQ(holding->take(), expected);
        runFor(1s);
        EXPECT_EQ(holding->take(), Lines{});
    }
}

}  // namespace

TEST_F(INDICameraFrameTest, AnExposureWhoseFrameNeverComesFailsAfterItsMargin) {
    const Lines overdue = {
        "message error No frame from CCD Simulator [local] 30 seconds after "
        "the exposure should have ended",
        "image none"};
    camera_->startExposure(2, false, false);
    runFor(31999ms);
    EXPECT_EQ(events_->take(), Lines{});
    runFor(1ms);
    EXPECT_EQ(events_->take(), overdue);
    runFor(1h);
    EXPECT_EQ(events_->take(), Lines{});

    // What comes before the deadline ends the exposure; a new exposure has a
    // deadline of its own.
    const fs::path frame = elsewhere_ / "frame.fits";
    const struct {
        const char* what;
        std::function<void()> before;
        Lines reported;
    } cases[] = {
        {"the frame",
         [&] {
             writeFrame(frame);
             camera_->updated(fake_.blob("CCD1.CCD1", frame.string()));
         },
         {"image 4x3"}},
        {"an abort", [&] { camera_->abortExposure(); }, {"image none"}},
        // It ends the one in flight, and has a deadline of its own.
        {"the next exposure",
         [&] { camera_->startExposure(5, false, false); },
         {"image none", overdue[0], overdue[1]}},
    };
    for (const auto& [what, before, reported] : cases) {
        SCOPED_TRACE(what);
        camera_->startExposure(2, false, false);
        exposing(2);
        events_->take();
        runFor(31s);
        before();
        runFor(1h);
        EXPECT_EQ(events_->take(), reported);
    }
}
