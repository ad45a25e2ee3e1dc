// The INDI camera against a CCD server played on the test clock: a device that
// reads each request as the camera sends it, also while it still exposes an
// earlier one or reads one out, and answers as a real one does, in the order
// it read the requests, its frames with or without the time they began by the
// device's clock (DATE-OBS). A user, as the capture loop, starts (once, or
// again after each frame), aborts, and starts again once the exposure in
// flight has ended. Every exposure takes its own frame, or a frame held back
// within its time and a few seconds, or ends then, with one message per frame
// that says what is seen.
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
#include "tests/indi/devices/DateObs.h"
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
    // An abort that comes during the read-out is answered Ok at once (nothing
    // exposes any more), and the read-out's frame still comes.
    bool answersInReadOut = false;
    // Frames say when they began (DATE-OBS), on a clock that far ahead of ours.
    bool dated = false;
    std::chrono::milliseconds deviceAhead{0};
};

// The server's device. Request n's frame is 10 + n pixels wide, so that a
// frame report tells which request made it. It answers a request 1 ms after
// it was sent, and exposes the requests one after the other, in the order read
// (one that comes during a read-out begins after it).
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
        Clock::TimePoint began{};
    };
    // 2026-12-17T13:00:00 in microseconds since 1970.
    static constexpr int64_t kDeviceEpoch = 1797512400LL * 1000000;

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
        Request request = queue_.front();
        queue_.pop_front();
        request.began = currentClock()->now();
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
                sendFrame(request);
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
        if (readingOut_ && !options_.answersInReadOut) {
            return;
        }
        if (exposing_) {
            const Request request = *exposing_;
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

    void sendFrame(const Request& request) {
        const int width = 10 + request.number;
        const fs::path path = folder_ / ("frame" + std::to_string(request.number) + ".fits");
        const auto image = FITSImage::withPixels(width, 3, FITSImage::Plane(width * 3, 1000));
        if (options_.dated) {
            // On the device's clock, a day in 2026 at our clock's start.
            const auto began = request.began.time_since_epoch() + options_.deviceAhead;
            image->header().push_back(dateObsCard(
                dateObsText(kDeviceEpoch +
                            std::chrono::duration_cast<std::chrono::microseconds>(began).count())));
        }
        ASSERT_TRUE(image->saveTo(path.string(), true));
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
    // Starts again 10 ms after each frame, as the capture loop does, until
    // stopped.
    void loop(double seconds) {
        looping_ = seconds;
        start(seconds);
    }
    void stop() { looping_.reset(); }
    void abort() {
        looping_.reset();
        camera_->abortExposure();
    }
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
        if (image && looping_) {
            runOnMainQueueAfter(
                [this, seconds = *looping_] {
                    if (looping_ && inFlight_ == 0) {
                        start(seconds);
                    }
                },
                0.01);
        }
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
    std::optional<double> looping_;
    Lines lines_;
};

struct UserStep {
    std::chrono::milliseconds at;
    enum { start, abort, abortThenStart, loop, stop } what;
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
// The message of a frame held back: when it came, and what is known.
std::string heldBack(const std::string& came, const std::string& known = "") {
    return "message Frame from " + kName + " came " + came + known + ": held back";
}
const std::string kRanOn = ", while the exposure before may still send its frame";
const std::string kReadOut =
    ", while the exposure before, aborted in its read-out, may still send its frame";
const std::string kBeforeBusy = ", before the server reported the exposure busy";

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
            switch (step.what) {
                case UserStep::start:
                    user->start(step.seconds);
                    break;
                case UserStep::abort:
                    user->abort();
                    break;
                case UserStep::abortThenStart:
                    user->abortThenStart(step.seconds);
                    break;
                case UserStep::loop:
                    user->loop(step.seconds);
                    break;
                case UserStep::stop:
                    user->stop();
                    break;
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
                   {"1.000 image none",
                    "2.101 " + heldBack("1.10 s after the request for a 2 s exposure", kRanOn),
                    "4.201 image 12"}},
        ServerCase{"CannotAbortOneBusyPerRequestShort",
                   {},
                   {{0ms, UserStep::start, 1}, {500ms, UserStep::abortThenStart, 1}},
                   {"0.500 image none",
                    "1.101 " + heldBack("0.60 s after the request for a 1 s exposure", kRanOn),
                    "2.201 image 12"}},
        ServerCase{"CannotAbortCountingDown",
                   {false, BusyAnswers::countdown},
                   {{0ms, UserStep::start, 2}, {1000ms, UserStep::abortThenStart, 2}},
                   {"1.000 image none",
                    "2.101 " + heldBack("1.10 s after the request for a 2 s exposure", kRanOn),
                    "4.201 image 12"}},
        // The abort reaches the server during the read-out and is ignored; the
        // frame follows. The next exposure's abort is answered within 1 ms.
        ServerCase{"AnAbortIgnoredDuringTheReadOutThenOneAnswered",
                   {true},
                   {{0ms, UserStep::start, 1},
                    {1050ms, UserStep::abort},
                    {1200ms, UserStep::start, 1},
                    {1700ms, UserStep::abortThenStart, 1}},
                   {"1.101 image 11", "1.701 image none", "2.802 image 13"}},
        // One sensor: 0.2 s exposures with a read-out of 1 s, Abort 0.1 s into
        // the read-out, which the device answers Ok at once (nothing exposes)
        // while the read-out's frame still comes, Preview 0.05 s later: the
        // device answers the new request Busy at once and exposes it after the
        // read-out. Every later exposure takes its own frame. Without a header,
        // the read-out's frame is held back while it may be the aborted
        // exposure's; with one, once the frames before have shown the device's
        // clock, it began before the request, and is not told.
        ServerCase{"AnAbortInTheReadOutOfOneSensor",
                   {.canAbort = true, .readout = 1000ms, .answersInReadOut = true},
                   {{0ms, UserStep::loop, 0.2},
                    {1512ms, UserStep::abort},
                    {1562ms, UserStep::loop, 0.2},
                    {7000ms, UserStep::stop}},
                   {"1.201 image 11", "1.513 image none",
                    "2.412 " + heldBack("0.85 s after the request for a 0.2 s exposure", kReadOut),
                    "3.612 image 13", "4.823 image 14", "6.034 image 15", "7.245 image 16"}},
        ServerCase{"AnAbortInTheReadOutOfOneSensorDated",
                   {.canAbort = true,
                    .readout = 1000ms,
                    .answersInReadOut = true,
                    .dated = true,
                    .deviceAhead = 3h},
                   {{0ms, UserStep::loop, 0.2},
                    {6356ms, UserStep::abort},
                    {6406ms, UserStep::loop, 0.2},
                    {11000ms, UserStep::stop}},
                   {"1.201 image 11", "2.412 image 12", "3.623 image 13", "4.834 image 14",
                    "6.045 image 15", "6.357 image none", "8.456 image 17", "9.667 image 18",
                    "10.878 image 19", "12.089 image 20"}},
        // A device that cannot abort and drops the exposure it runs for the
        // new request, and one that stops although it answers the abort in
        // state Alert: the exposure before never sends its frame. Without a
        // header, the frame held back while that one's may come is the new
        // exposure's own 5 s after it came: past its time by 5.1 s, told
        // once, as what is seen. With one, once the frames before have shown
        // the device's clock, it began after the request, and is taken at once.
        ServerCase{"CannotAbortRestartsForTheNewRequest",
                   {.restarts = true},
                   {{0ms, UserStep::start, 2}, {1000ms, UserStep::abortThenStart, 2}},
                   {"1.000 image none",
                    "3.101 " + heldBack("2.10 s after the request for a 2 s exposure", kRanOn),
                    "8.101 image 12"}},
        ServerCase{"AnAlertAnswerFromADeviceThatStopped",
                   {.canAbort = true, .abort = AbortAnswer::alertStopped},
                   {{0ms, UserStep::start, 2}, {1000ms, UserStep::abortThenStart, 2}},
                   {"1.001 image none",
                    "3.102 " + heldBack("2.10 s after the request for a 2 s exposure", kRanOn),
                    "8.102 image 12"}},
        ServerCase{"CannotAbortRestartsForTheNewRequestDated",
                   {.restarts = true, .dated = true, .deviceAhead = -17s},
                   {{0ms, UserStep::loop, 2}, {9500ms, UserStep::abortThenStart, 2}},
                   {"2.101 image 11", "4.212 image 12", "6.323 image 13", "8.434 image 14",
                    "9.500 image none", "11.601 image 16"}},
        // Each Abort and Preview of a loop on a device that restarts: one
        // message for each frame held back, none for the frames taken.
        ServerCase{"OneMessagePerFrame",
                   {.restarts = true},
                   {{0ms, UserStep::loop, 1},
                    {1500ms, UserStep::abort},
                    {1500ms, UserStep::loop, 1},
                    {10000ms, UserStep::abort},
                    {10000ms, UserStep::loop, 1},
                    {18000ms, UserStep::stop}},
                   {"1.101 image 11", "1.500 image none",
                    "2.601 " + heldBack("1.10 s after the request for a 1 s exposure", kRanOn),
                    "7.601 image 13", "8.712 image 14", "9.823 image 15", "10.000 image none",
                    "11.101 " + heldBack("1.10 s after the request for a 1 s exposure", kRanOn),
                    "16.101 image 17", "17.212 image 18", "18.323 image 19"}},
        // A device that cannot abort, runs the new request after the earlier
        // one, and reads out for 4.5 s: the earlier one's frame comes 5 s
        // after the request, and the new one's 5.5 s after that, past the wait
        // for another frame. The wrong guess lasts one exposure: the next frame
        // comes too soon after the next request, as the exposure before may
        // still send its own, and is held back while that one takes its own.
        ServerCase{"AWrongGuessWithoutAHeaderLastsOneExposure",
                   {.readout = 4500ms},
                   {{0ms, UserStep::start, 1},
                    {500ms, UserStep::abort},
                    {500ms, UserStep::loop, 1},
                    {12000ms, UserStep::stop}},
                   {"0.500 image none",
                    "5.501 " + heldBack("5.00 s after the request for a 1 s exposure", kRanOn),
                    "10.501 image 11",
                    "11.001 " + heldBack("0.49 s after the request for a 1 s exposure", kRanOn),
                    "16.501 image 13"}},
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
            {"1.701 " + heldBack("1.70 s after the request for a 2 s exposure"), "7.000 image 11"}},
        ServerCase{"NoBusyAnswer",
                   {true, BusyAnswers::never},
                   {{0ms, UserStep::start, 1}},
                   {"1.101 " + heldBack("1.10 s after the request for a 1 s exposure", kBeforeBusy),
                    "6.101 image 11"}},
        ServerCase{"TheFrameBeforeItsBusyAnswer",
                   {true, BusyAnswers::afterFrame},
                   {{0ms, UserStep::start, 1}},
                   {"1.101 " + heldBack("1.10 s after the request for a 1 s exposure", kBeforeBusy),
                    "6.101 image 11"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
