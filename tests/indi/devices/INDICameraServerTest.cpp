// The INDI camera against a CCD server played on the test clock: a device that
// reads each request as the camera sends it, also while it still exposes an
// earlier one, and answers as a real one does, in the order it read the
// requests. A user, as the capture loop, starts, aborts, and starts again once
// the exposure in flight has ended. Every exposure takes its own frame, or a
// frame held back within its time and a few seconds, or ends then, with
// messages that say what is known.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "image/FITSImage.h"
#include "indi/devices/INDICamera.h"
#include "support/Dispatch.h"
#include "tests/indi/devices/FakeINDIDevice.h"
#include "tests/indi/devices/RecordingCameraEvents.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// How the server says that it exposes: "CCD_EXPOSURE" Busy with the time asked
// once, as it reads each request; a countdown every half second while it
// exposes; never; or once, just after the frame.
enum class BusyAnswers { perRequest, countdown, never, afterFrame };

// What the device does with an abort while it exposes: it stops and answers
// Ok; it stops and answers in state Alert all the same; it stops, sends what
// it has as a frame, and answers Ok.
enum class AbortAnswer { ok, alertStopped, frameThenOk };

struct ServerOptions {
    bool canAbort = false;
    BusyAnswers busy = BusyAnswers::perRequest;
    // The share of the time asked that the device's timer runs.
    double timer = 1;
    // The read-out: the frame comes that much after the exposure, and an
    // abort that comes meanwhile is ignored, unanswered.
    std::chrono::milliseconds readout = 100ms;
    AbortAnswer abort = AbortAnswer::ok;
    // A request that comes while the device exposes drops that exposure for
    // the new one, instead of waiting for its frame.
    bool restarts = false;
};

// The server's device. Request n's frame is 10 + n pixels wide, so that a
// frame report tells which request made it. It answers a request 1 ms after
// it was sent, and exposes the requests one after the other, in the order read.
class ScriptedCCD {
  public:
    ScriptedCCD(FakeINDIDevice& fake, INDICamera& camera, ServerOptions options, fs::path folder)
        : fake_(fake), camera_(camera), options_(options), folder_(std::move(folder)) {
        fake_.onSend([this](std::string_view text) { read(text); });
    }
    ~ScriptedCCD() { fake_.onSend({}); }

  private:
    struct Request {
        int number = 0;
        double seconds = 0;
    };

    void read(std::string_view text) {
        static const std::regex name("name='(\\w+)'");
        static const std::regex value("<oneNumber name='CCD_EXPOSURE_VALUE'>([^<]*)</oneNumber>");
        const std::string sent(text);
        std::smatch property;
        if (!std::regex_search(sent, property, name)) {
            return;
        }
        if (property[1] == "CONNECTION") {
            after(1ms, [this] {
                camera_.updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::OK));
            });
        } else if (property[1] == "CCD_EXPOSURE") {
            std::smatch seconds;
            std::regex_search(sent, seconds, value);
            const Request request{++requests_, std::stod(seconds[1].str())};
            after(1ms, [this, request] {
                if (options_.busy == BusyAnswers::perRequest) {
                    busy(request.seconds);
                }
                if (options_.restarts && exposing_) {
                    exposing_.reset();
                    ++runs_;
                }
                queue_.push_back(request);
                exposeNext();
            });
        } else if (property[1] == "CCD_ABORT_EXPOSURE" && options_.canAbort) {
            after(1ms, [this] { abort(); });
        }
    }

    void exposeNext() {
        if (exposing_ || readingOut_ || queue_.empty()) {
            return;
        }
        const Request request = queue_.front();
        queue_.pop_front();
        exposing_ = request;
        const int run = ++runs_;
        if (options_.busy == BusyAnswers::countdown) {
            countDown(run, request.seconds);
        }
        after(milliseconds(request.seconds * options_.timer), [this, run, request] {
            if (run != runs_ || !exposing_) {
                return;
            }
            exposing_.reset();
            readingOut_ = true;
            after(options_.readout, [this, request] {
                readingOut_ = false;
                sendFrame(request.number);
                if (options_.busy == BusyAnswers::afterFrame) {
                    busy(request.seconds);
                }
                exposeNext();
            });
        });
    }

    void countDown(int run, double left) {
        if (run != runs_ || !exposing_ || left <= 0) {
            return;
        }
        busy(left);
        after(500ms, [this, run, left] { countDown(run, left - 0.5); });
    }

    void abort() {
        if (readingOut_) {
            return;
        }
        if (exposing_) {
            const int request = exposing_->number;
            exposing_.reset();
            ++runs_;
            if (options_.abort == AbortAnswer::frameThenOk) {
                sendFrame(request);
            }
        }
        camera_.updated(fake_.onOff(
            "CCD_ABORT_EXPOSURE.ABORT", false,
            options_.abort == AbortAnswer::alertStopped ? INDIState::ALERT : INDIState::OK));
        exposeNext();
    }

    void busy(double seconds) {
        camera_.updated(fake_.number("CCD_EXPOSURE.CCD_EXPOSURE_VALUE", seconds, INDIState::BUSY));
    }

    void sendFrame(int request) {
        const int width = 10 + request;
        const fs::path path = folder_ / ("frame" + std::to_string(request) + ".fits");
        ASSERT_TRUE(FITSImage::withPixels(width, 3, FITSImage::Plane(width * 3, 1000))
                        ->saveTo(path.string(), true));
        camera_.updated(fake_.blob("CCD1.CCD1", path.string()));
    }

    static std::chrono::milliseconds milliseconds(double seconds) {
        return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000 + 0.5));
    }
    void after(std::chrono::milliseconds delay, std::function<void()> event) {
        runOnMainQueueAfter(std::move(event), std::chrono::duration<double>(delay).count());
    }

    FakeINDIDevice& fake_;
    INDICamera& camera_;
    const ServerOptions options_;
    const fs::path folder_;
    int requests_ = 0;
    int runs_ = 0;
    std::deque<Request> queue_;
    std::optional<Request> exposing_;
    bool readingOut_ = false;
};

// The camera's delegate as the capture loop: the end reports and messages,
// each with the second it came, and a start asked after an abort, made once
// the exposure in flight has ended.
class LoopUser : public RecordingCameraEvents {
  public:
    LoopUser(ManualClock& clock, std::shared_ptr<INDICamera> camera)
        : clock_(clock), start_(clock.now()), camera_(std::move(camera)) {}

    void start(double seconds) {
        ++inFlight_;
        camera_->startExposure(seconds, false, false);
    }
    void abort() { camera_->abortExposure(); }
    void abortThenStart(double seconds) {
        abort();
        if (inFlight_ == 0) {
            start(seconds);
        } else {
            startAfterEnd_ = seconds;
        }
    }

    void deviceNotification(const std::shared_ptr<PXDevice>& device, bool error,
                            const std::string& message) override {
        RecordingCameraEvents::deviceNotification(device, error, message);
        stamp(std::string("message ") + (error ? "error " : "") + message);
    }
    void cameraNotificationError(const std::shared_ptr<PXCamera>& camera,
                                 const std::string& message, PXExposureEnded ended) override {
        RecordingCameraEvents::cameraNotificationError(camera, message, ended);
        stamp("message error " + message);
        if (ended == PXExposureEnded::yes) {
            this->ended();
        }
    }
    void cameraNotificationImage(const std::shared_ptr<PXCamera>& camera,
                                 const std::shared_ptr<FITSImage>& image) override {
        RecordingCameraEvents::cameraNotificationImage(camera, image);
        stamp(image ? "image " + std::to_string(image->width()) : "image none");
        ended();
    }

    const Lines& lines() const { return lines_; }

  private:
    void stamp(const std::string& line) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f ",
                      std::chrono::duration<double>(clock_.now() - start_).count());
        lines_.push_back(seconds + line);
    }
    void ended() {
        --inFlight_;
        if (const auto seconds = std::exchange(startAfterEnd_, std::nullopt)) {
            runOnMainQueue([this, seconds] { start(*seconds); });
        }
    }

    ManualClock& clock_;
    const Clock::TimePoint start_;
    const std::shared_ptr<INDICamera> camera_;
    int inFlight_ = 0;
    std::optional<double> startAfterEnd_;
    Lines lines_;
};

struct UserStep {
    std::chrono::milliseconds at;
    enum { start, abort, abortThenStart } what;
    double seconds = 0;
};

struct ServerCase {
    const char* name;
    ServerOptions server;
    std::vector<UserStep> steps;
    // What the user got, with the second each came (request n's frame is
    // 10 + n pixels wide).
    Lines reported;
};

void PrintTo(const ServerCase& test, std::ostream* out) {
    *out << test.name;
}

const std::string kName = "CCD Simulator [local]";
std::string heldBack(const std::string& what) {
    return "message Frame from " + kName + " held back: " + what;
}
const std::string kRanOn =
    heldBack("taken as the exposure before's, which the device may have run on");
const std::string kTakenAfterAll =
    "message Frame from " + kName + " held back taken as the exposure's own: no other came";

class INDICameraServerTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(INDICameraServerTest, EachExposureTakesItsOwnFrameOrEndsSoonWithATrueMessage) {
    const ServerCase& test = GetParam();
    TestEnvironment environment;
    TemporaryDirectory folder;
    FakeINDIDevice fake;
    const auto camera = std::make_shared<INDICamera>(fake.device());
    if (test.server.canAbort) {
        camera->defined(fake.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
    }
    {
        ScriptedCCD server(fake, *camera, test.server, folder.path());
        const auto user = std::make_shared<LoopUser>(environment.clock(), camera);
        camera->connect(user);
        const auto begun = environment.clock().now();
        for (const UserStep& step : test.steps) {
            environment.loop().runFor(std::chrono::duration_cast<std::chrono::milliseconds>(
                step.at - (environment.clock().now() - begun)));
            if (step.what == UserStep::start) {
                user->start(step.seconds);
            } else if (step.what == UserStep::abort) {
                user->abort();
            } else {
                user->abortThenStart(step.seconds);
            }
        }
        environment.loop().runFor(1h);
        EXPECT_EQ(user->lines(), test.reported);
        camera->disconnect();
        environment.loop().runFor(1h);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, INDICameraServerTest,
    ::testing::Values(
        // Abort, then Preview while the device still exposes: the device, which
        // cannot abort, reads the new request at once, answers it Busy, and
        // exposes it once it has sent the earlier exposure's frame.
        ServerCase{"CannotAbortOneBusyPerRequest",
                   {},
                   {{0ms, UserStep::start, 2}, {1000ms, UserStep::abortThenStart, 2}},
                   {"1.000 image none", "2.101 " + kRanOn, "4.201 image 12"}},
        ServerCase{"CannotAbortOneBusyPerRequestShort",
                   {},
                   {{0ms, UserStep::start, 1}, {500ms, UserStep::abortThenStart, 1}},
                   {"0.500 image none", "1.101 " + kRanOn, "2.201 image 12"}},
        ServerCase{"CannotAbortCountingDown",
                   {false, BusyAnswers::countdown},
                   {{0ms, UserStep::start, 2}, {1000ms, UserStep::abortThenStart, 2}},
                   {"1.000 image none", "2.101 " + kRanOn, "4.201 image 12"}},
        // The abort reaches the server during the read-out and is ignored; the
        // frame follows. The next exposure's abort is answered within 1 ms.
        ServerCase{"AnAbortIgnoredDuringTheReadOutThenOneAnswered",
                   {true},
                   {{0ms, UserStep::start, 1},
                    {1050ms, UserStep::abort},
                    {1200ms, UserStep::start, 1},
                    {1700ms, UserStep::abortThenStart, 1}},
                   {"1.101 image 11", "1.701 image none", "2.802 image 13"}},
        // A device that cannot abort and drops the exposure it runs for the
        // new request, and one that stops although it answers the abort in
        // state Alert: the exposure before never sends its frame, and the one
        // held back as its is the new exposure's own, its time and 5 s after.
        ServerCase{
            "CannotAbortRestartsForTheNewRequest",
            {false, BusyAnswers::perRequest, 1, 100ms, AbortAnswer::ok, true},
            {{0ms, UserStep::start, 1}, {500ms, UserStep::abortThenStart, 1}},
            {"0.500 image none", "1.601 " + kRanOn, "7.601 " + kTakenAfterAll, "7.601 image 12"}},
        ServerCase{
            "AnAlertAnswerFromADeviceThatStopped",
            {true, BusyAnswers::perRequest, 1, 100ms, AbortAnswer::alertStopped},
            {{0ms, UserStep::start, 1}, {500ms, UserStep::abortThenStart, 1}},
            {"0.501 image none", "1.602 " + kRanOn, "7.602 " + kTakenAfterAll, "7.602 image 12"}},
        // Asked to abort, the device sends what it has at once: the exposure
        // ends without image, untold, and the next takes its own frame.
        ServerCase{"TheFrameAtOnceWhenAborted",
                   {true, BusyAnswers::perRequest, 1, 100ms, AbortAnswer::frameThenOk},
                   {{0ms, UserStep::start, 2}, {1000ms, UserStep::abortThenStart, 2}},
                   {"1.001 image none", "3.102 image 12"}},
        // Drivers whose frames the rule holds back, with no earlier frame
        // owed: the user is told at once, and the frame held back is the
        // exposure's own 5 s after its time (or after that frame, when it came
        // later).
        ServerCase{
            "AFrame15PercentEarly",
            {true, BusyAnswers::perRequest, 0.85, 0ms},
            {{0ms, UserStep::start, 2}},
            {"1.701 " + heldBack("it came 0.30 seconds before the exposure could have ended"),
             "7.000 " + kTakenAfterAll, "7.000 image 11"}},
        ServerCase{"NoBusyAnswer",
                   {true, BusyAnswers::never},
                   {{0ms, UserStep::start, 1}},
                   {"1.101 " + heldBack("it came before the server reported the exposure busy"),
                    "6.101 " + kTakenAfterAll, "6.101 image 11"}},
        ServerCase{"TheFrameBeforeItsBusyAnswer",
                   {true, BusyAnswers::afterFrame},
                   {{0ms, UserStep::start, 1}},
                   {"1.101 " + heldBack("it came before the server reported the exposure busy"),
                    "6.101 " + kTakenAfterAll, "6.101 image 11"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
