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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/FITSImage.h"
#include "indi/devices/INDICamera.h"
#include "support/Dispatch.h"
#include "support/Log.h"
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
// once, as it reads each request; a countdown every half second from when it
// begins to expose, Busy 0 when the exposure ends, and Ok 0 after the frame;
// never; or once, just after the frame.
enum class BusyAnswers { perRequest, countdown, never, afterFrame };

// What the device does with an abort while it exposes: it stops and answers
// Ok; it stops and answers in state Alert all the same; it stops, sends what
// it has as a frame, and answers Ok.
enum class AbortAnswer { ok, alertStopped, frameThenOk };

// How a device's DATE-OBS lies, if it does: its clock set back an hour from
// the eighth frame on; every frame with the first one's date; a clock that
// falls 50 ms further behind with each frame from the eighth on; the sixth
// frame sent a second time, 0.3 s after the first; dates to the second,
// without a fraction.
enum class DateLie { none, setBack, frozen, slowing, duplicate, noFraction };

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
    // The device begins each request that long after it could, and up to the
    // spread more, drawn for each request from the seed (the same on every
    // machine).
    std::chrono::milliseconds startDelay{0};
    std::chrono::milliseconds startSpread{0};
    uint64_t seed = 1;
    // An abort that comes during the read-out is answered Ok just after the
    // read-out's frame.
    bool answersAfterReadOut = false;
    DateLie lie = DateLie::none;
};

// The server's device. Request n's frame is 10 + n pixels wide, so that a
// frame report tells which request made it. It answers a request 1 ms after
// it was sent, and exposes the requests one after the other, in the order read
// (one that comes during a read-out begins after it).
class ScriptedCCD {
  public:
    ScriptedCCD(FakeINDIDevice& fake, INDICamera& camera, ServerOptions options, fs::path folder)
        : fake_(fake),
          camera_(camera),
          options_(options),
          folder_(std::move(folder)),
          random_(options.seed) {
        fake_.onSend([this](std::string_view text) { read(text); });
    }
    ~ScriptedCCD() { fake_.onSend({}); }

    // A frame the device sent: the request that made it, and when.
    struct Sent {
        int request = 0;
        Clock::TimePoint at{};
    };
    const std::vector<Sent>& sent() const { return sent_; }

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
        // Until it begins, after its start delay, an abort stops it as one
        // that exposes.
        const auto delay = startDelay();
        request.began = currentClock()->now() + delay;
        exposing_ = request;
        const int run = ++runs_;
        if (options_.busy == BusyAnswers::countdown) {
            if (delay == 0ms) {
                countDown(run, request.seconds);
            } else {
                after(delay, [this, run, request] { countDown(run, request.seconds); });
            }
        }
        after(delay + milliseconds(request.seconds * options_.timer), [this, run, request] {
            if (run != runs_ || !exposing_) {
                return;
            }
            exposing_.reset();
            readingOut_ = true;
            if (options_.busy == BusyAnswers::countdown) {
                busy(0);
            }
            after(options_.readout, [this, request] {
                readingOut_ = false;
                sendFrame(request);
                if (options_.busy == BusyAnswers::countdown) {
                    camera_.updated(
                        fake_.number("CCD_EXPOSURE.CCD_EXPOSURE_VALUE", 0, INDIState::OK));
                }
                if (std::exchange(answerAfterReadOut_, false)) {
                    camera_.updated(fake_.onOff("CCD_ABORT_EXPOSURE.ABORT", false, INDIState::OK));
                }
                if (options_.busy == BusyAnswers::afterFrame) {
                    busy(request.seconds);
                }
                exposeNext();
            });
        });
    }

    std::chrono::milliseconds startDelay() {
        if (options_.startSpread == 0ms) {
            return options_.startDelay;
        }
        const auto spread = static_cast<uint64_t>(options_.startSpread.count()) + 1;
        return options_.startDelay +
               std::chrono::milliseconds(static_cast<int64_t>(random_() % spread));
    }

    void countDown(int run, double left) {
        if (run != runs_ || !exposing_ || left <= 0) {
            return;
        }
        busy(left);
        after(500ms, [this, run, left] { countDown(run, left - 0.5); });
    }

    void abort() {
        if (readingOut_ && options_.answersAfterReadOut) {
            answerAfterReadOut_ = true;
            return;
        }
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

    // Sends the request's frame, or again the copy of one sent before.
    void sendFrame(const Request& request, bool again = false) {
        const int width = 10 + request.number;
        const fs::path path = folder_ / ("frame" + std::to_string(request.number) +
                                         (again ? "-again" : "") + ".fits");
        const auto image = FITSImage::withPixels(width, 3, FITSImage::Plane(width * 3, 1000));
        if (!again) {
            ++framesSent_;
        }
        if (options_.dated) {
            // On the device's clock, a day in 2026 at our clock's start.
            const auto began = request.began.time_since_epoch() + options_.deviceAhead;
            int64_t date =
                kDeviceEpoch + std::chrono::duration_cast<std::chrono::microseconds>(began).count();
            if (options_.lie == DateLie::setBack && framesSent_ >= 8) {
                date -= int64_t{3600} * 1000000;
            } else if (options_.lie == DateLie::frozen) {
                date = firstDate_.value_or(date);
                firstDate_ = date;
            } else if (options_.lie == DateLie::slowing) {
                date -= int64_t{50000} * std::max(0, framesSent_ - 7);
            }
            std::string text = dateObsText(date);
            if (options_.lie == DateLie::noFraction) {
                text.resize(text.find('.'));
            }
            image->header().push_back(dateObsCard(text));
        }
        ASSERT_TRUE(image->saveTo(path.string(), true));
        sent_.push_back({request.number, currentClock()->now()});
        camera_.updated(fake_.blob("CCD1.CCD1", path.string()));
        if (options_.lie == DateLie::duplicate && !again && framesSent_ == 6) {
            after(300ms, [this, request] { sendFrame(request, true); });
        }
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
    std::mt19937_64 random_;
    int requests_ = 0;
    int runs_ = 0;
    std::deque<Request> queue_;
    std::optional<Request> exposing_;
    bool readingOut_ = false;
    // An abort came during the read-out, to be answered after its frame.
    bool answerAfterReadOut_ = false;
    int framesSent_ = 0;
    std::optional<int64_t> firstDate_;
    std::vector<Sent> sent_;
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
        exposures_.push_back({clock_.now(), seconds, false, std::nullopt, std::nullopt});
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
        if (inFlight_ > 0) {
            exposures_.back().aborted = true;
        }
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
            this->ended(std::nullopt);
        }
    }
    void cameraNotificationImage(const std::shared_ptr<PXCamera>& camera,
                                 const std::shared_ptr<FITSImage>& image) override {
        RecordingCameraEvents::cameraNotificationImage(camera, image);
        stamp(image ? "image " + std::to_string(image->width()) : "image none");
        ended(image ? std::optional<int>(image->width()) : std::nullopt);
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

    // Each exposure asked for (the n-th made request n), in order: when, for
    // how long, whether the user aborted it while it was in flight, and when
    // it ended, with the width of its image, if any.
    struct Exposure {
        Clock::TimePoint started{};
        double seconds = 0;
        bool aborted = false;
        std::optional<Clock::TimePoint> ended;
        std::optional<int> width;
    };
    const std::vector<Exposure>& exposures() const { return exposures_; }

  private:
    void stamp(const std::string& line) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f ",
                      std::chrono::duration<double>(clock_.now() - start_).count());
        lines_.push_back(seconds + line);
    }
    // The exposures end in the order they were asked for, one at a time.
    void ended(std::optional<int> width) {
        for (Exposure& exposure : exposures_) {
            if (!exposure.ended) {
                exposure.ended = clock_.now();
                exposure.width = width;
                break;
            }
        }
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
    std::vector<Exposure> exposures_;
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

// Plays the user's steps against the server, lets everything settle, and
// checks what the user got and what the server sent.
void playServer(const ServerOptions& options, const std::vector<UserStep>& steps,
                const std::function<void(const LoopUser&, const ScriptedCCD&)>& check) {
    TestEnvironment environment;
    TemporaryDirectory folder;
    FakeINDIDevice fake;
    const auto camera = std::make_shared<INDICamera>(fake.device());
    if (options.canAbort) {
        camera->defined(fake.onOff("CCD_ABORT_EXPOSURE.ABORT", false));
    }
    {
        ScriptedCCD server(fake, *camera, options, folder.path());
        const auto user = std::make_shared<LoopUser>(environment.clock(), camera);
        camera->connect(user);
        const auto begun = environment.clock().now();
        for (const UserStep& step : steps) {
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
        check(*user, server);
        camera->disconnect();
        environment.loop().runFor(1h);
    }
}

class INDICameraServerTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(INDICameraServerTest, EachExposureTakesItsOwnFrameOrEndsSoonWithATrueMessage) {
    const ServerCase& test = GetParam();
    playServer(test.server, test.steps, [&](const LoopUser& user, const ScriptedCCD&) {
        EXPECT_EQ(user.lines(), test.reported);
    });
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

// What a device that is healthy, or whose dates lie, may cost at most: the
// exposures that wait (end later than their own frame came, or without it,
// though the user did not abort them), with none: any; the messages that tell
// of frames held back, and the messages, and as many log lines, that call a
// frame an earlier exposure's, each beyond one per frame that came once a
// later request was made (truly an earlier exposure's); and, where given, how
// long after its time each exposure of the last loop (the one after the
// user's last abort) may end with its frame.
struct Bounds {
    std::optional<int> waits;
    std::optional<int> heldMessages;
    int earlierMessages = 0;
    std::optional<std::chrono::milliseconds> lastLoopSlack;
};

struct PropertyCase {
    const char* name;
    ServerOptions server;
    std::vector<UserStep> steps;
    Bounds bounds;
};

void PrintTo(const PropertyCase& test, std::ostream* out) {
    *out << test.name;
}

// An abort that long into a loop, and the loop again (Preview) that long
// after the abort.
struct Pair {
    std::chrono::milliseconds loopFor;
    std::chrono::milliseconds preview;
};
// A loop of that exposure time from the start, then each pair; the last loop
// runs for `last`, and stops.
std::vector<UserStep> pairs(double seconds, const std::vector<Pair>& pairs,
                            std::chrono::milliseconds last) {
    std::vector<UserStep> steps{{0ms, UserStep::loop, seconds}};
    std::chrono::milliseconds at = 0ms;
    for (const Pair& pair : pairs) {
        at += pair.loopFor;
        steps.push_back({at, UserStep::abort});
        at += pair.preview;
        steps.push_back({at, UserStep::loop, seconds});
    }
    steps.push_back({at + last, UserStep::stop});
    return steps;
}

// That many pairs at moments drawn from the seed: each abort 1-6 s into a
// loop, each Preview 0.05-2 s after it.
std::vector<Pair> seededPairs(uint64_t seed, int count) {
    // The engine's output is the same everywhere; a distribution's may not be.
    std::mt19937_64 random(seed);
    const auto between = [&](uint64_t low, uint64_t high) {
        return std::chrono::milliseconds(static_cast<int64_t>(low + random() % (high - low + 1)));
    };
    std::vector<Pair> drawn;
    for (int pair = 0; pair < count; ++pair) {
        const auto loopFor = between(1000, 6000);
        drawn.push_back({loopFor, between(50, 2000)});
    }
    return drawn;
}

// Counts the lines that hold the text.
int counted(const std::vector<std::string>& lines, std::string_view text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return line.find(text) != std::string::npos;
    }));
}

double secondsOf(Clock::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

class INDICameraServerBounds : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(INDICameraServerBounds, EachExposureTakesItsOwnFrameWithinTheWaitsAndMessagesBound) {
    const PropertyCase& test = GetParam();
    const Bounds& bounds = test.bounds;
    LogCapture log;
    playServer(test.server, test.steps, [&](const LoopUser& user, const ScriptedCCD& server) {
        // When the device first sent each request's frame.
        std::map<int, Clock::TimePoint> sentAt;
        for (const ScriptedCCD::Sent& sent : server.sent()) {
            sentAt.emplace(sent.request, sent.at);
        }
        const auto& exposures = user.exposures();
        size_t lastLoop = 0;
        for (size_t index = 0; index < exposures.size(); ++index) {
            if (exposures[index].aborted) {
                lastLoop = index + 1;
            }
        }
        std::vector<std::string> wrong;
        std::vector<std::string> waited;
        double longest = 0;
        for (size_t index = 0; index < exposures.size(); ++index) {
            const auto& exposure = exposures[index];
            const int request = static_cast<int>(index) + 1;
            const std::string name = "exposure " + std::to_string(request);
            if (!exposure.ended) {
                wrong.push_back(name + " never ended");
                continue;
            }
            const double ended = secondsOf(*exposure.ended - exposure.started);
            if (exposure.width && *exposure.width != 10 + request) {
                wrong.push_back(name + " took request " + std::to_string(*exposure.width - 10) +
                                "'s frame");
            }
            if (exposure.aborted) {
                continue;
            }
            longest = std::max(longest, ended - exposure.seconds);
            const auto sent = sentAt.find(request);
            if (!exposure.width || sent == sentAt.end() || *exposure.ended > sent->second) {
                char text[96];
                std::snprintf(text, sizeof text, " ended %.3f s after its request", ended);
                waited.push_back(name + text);
            }
            if (bounds.lastLoopSlack && index >= lastLoop &&
                ended > exposure.seconds + secondsOf(*bounds.lastLoopSlack)) {
                char text[128];
                std::snprintf(text, sizeof text,
                              " of the last loop ended %.3f s after its request, for %g s", ended,
                              exposure.seconds);
                wrong.push_back(name + text);
            }
        }
        EXPECT_EQ(wrong, std::vector<std::string>{}) << ::testing::PrintToString(user.lines());
        // The frames that came once a later request was made.
        int trulyEarlier = 0;
        for (const ScriptedCCD::Sent& sent : server.sent()) {
            const auto requestsMade = std::count_if(
                exposures.begin(), exposures.end(),
                [&](const LoopUser::Exposure& exposure) { return exposure.started <= sent.at; });
            if (requestsMade > sent.request) {
                ++trulyEarlier;
            }
        }
        if (bounds.waits) {
            EXPECT_LE(waited.size(), static_cast<size_t>(*bounds.waits))
                << ::testing::PrintToString(waited) << "\n"
                << ::testing::PrintToString(user.lines());
        }
        const int held = counted(user.lines(), ": held back");
        if (bounds.heldMessages) {
            EXPECT_LE(held, *bounds.heldMessages + trulyEarlier)
                << ::testing::PrintToString(user.lines());
        }
        const auto logged = log.lines();
        const int earlierTold = counted(user.lines(), "earlier exposure's");
        const int earlierLogged = counted(logged, "earlier exposure's");
        EXPECT_LE(earlierTold, bounds.earlierMessages + trulyEarlier)
            << ::testing::PrintToString(user.lines());
        EXPECT_LE(earlierLogged, bounds.earlierMessages + trulyEarlier)
            << ::testing::PrintToString(logged);
        std::printf(
            "%zu exposures, %zu waited, longest %.3f s past its time; %d frames came once a later "
            "request was made; %d told as held back, %d told and %d logged as an earlier "
            "exposure's\n",
            exposures.size(), waited.size(), longest, trulyEarlier, held, earlierTold,
            earlierLogged);
    });
}

// The device that begins 0.3 s after the request, with 1 s exposures and a
// read-out of 0.5 s, runs one loop in 1.811 s (the camera starts again 10 ms
// after each frame): an abort so far into a loop meets the read-out of its
// third exposure.
constexpr auto kInTheThirdReadOut = 2 * 1811ms + 1301ms + 250ms;

// A device whose DATE-OBS lies in that way, in a Preview of 40 s.
PropertyCase lyingDates(const char* name, DateLie lie) {
    return {name,
            {.canAbort = true, .dated = true, .lie = lie},
            {{0ms, UserStep::loop, 1}, {40s, UserStep::stop}},
            {.waits = 1, .heldMessages = 1, .earlierMessages = 1}};
}

INSTANTIATE_TEST_SUITE_P(
    Devices, INDICameraServerBounds,
    ::testing::Values(
        // A device that begins 0.3 s after each request, and answers an abort
        // in its read-out just after that read-out's frame. Abort, then
        // Preview 50 ms later, five times in the read-out, and ten times at
        // seeded moments: no exposure waits, each takes its own frame at once,
        // and only a frame that came once a later request was made is told as
        // held back or called an earlier exposure's.
        PropertyCase{"AnAbortInTheReadOutAnsweredJustAfterItsFrame",
                     {.canAbort = true,
                      .busy = BusyAnswers::countdown,
                      .readout = 500ms,
                      .startDelay = 300ms,
                      .answersAfterReadOut = true},
                     pairs(1, std::vector<Pair>(5, Pair{kInTheThirdReadOut, 50ms}), 10s),
                     {.waits = 0, .heldMessages = 0}},
        PropertyCase{"AnAbortInTheReadOutAnsweredJustAfterItsFrameAtSeededMoments",
                     {.canAbort = true,
                      .busy = BusyAnswers::countdown,
                      .readout = 500ms,
                      .startDelay = 300ms,
                      .answersAfterReadOut = true},
                     pairs(2, seededPairs(3, 10), 10s),
                     {.waits = 0, .heldMessages = 0}},
        PropertyCase{"AnAbortInTheReadOutAnsweredJustAfterItsFrameAtSeededMomentsDated",
                     {.canAbort = true,
                      .busy = BusyAnswers::countdown,
                      .readout = 500ms,
                      .dated = true,
                      .deviceAhead = 3h,
                      .startDelay = 300ms,
                      .answersAfterReadOut = true},
                     pairs(2, seededPairs(3, 10), 10s),
                     {.waits = 0, .heldMessages = 0}},
        // Start delays that vary by 0.3 s on a device whose clock is right:
        // a Preview of 15 s right after connecting, and a minute's Preview.
        PropertyCase{"StartDelaysVaryingBy300msAPreviewOf15s",
                     {.canAbort = true, .dated = true, .startSpread = 300ms, .seed = 7},
                     {{0ms, UserStep::loop, 1}, {15s, UserStep::stop}},
                     {.waits = 0, .heldMessages = 0}},
        PropertyCase{"StartDelaysVaryingBy300msAPreviewOfAMinute",
                     {.canAbort = true,
                      .dated = true,
                      .deviceAhead = -17s,
                      .startSpread = 300ms,
                      .seed = 11},
                     {{0ms, UserStep::loop, 2}, {60s, UserStep::stop}},
                     {.waits = 0, .heldMessages = 0}},
        // A device that cannot abort and restarts for each request, dated:
        // 2 s exposures, 20 Abort/Preview pairs at seeded moments. The last
        // loop takes each frame within its time and 1.5 s of the request.
        PropertyCase{"ARestartingDeviceWithoutAbortTwentyPairs",
                     {.restarts = true, .dated = true, .deviceAhead = 3h},
                     pairs(2, seededPairs(3, 20), 20s),
                     {.lastLoopSlack = 1500ms}},
        // Without a header, the burst of aborts costs one wait, after the
        // last of them.
        PropertyCase{"ARestartingDeviceWithoutAbortTwentyPairsUndated",
                     {.restarts = true},
                     pairs(2, seededPairs(3, 20), 20s),
                     {.waits = 1}},
        // Dates that lie: at most one exposure waits, with at most one
        // message of each kind, and none takes another request's frame.
        lyingDates("AClockSetBackAnHour", DateLie::setBack),
        lyingDates("EveryFrameWithTheSameDate", DateLie::frozen),
        lyingDates("AClockFalling50msBehindEachFrame", DateLie::slowing),
        lyingDates("AFrameSentTwice", DateLie::duplicate),
        lyingDates("DatesWithoutAFraction", DateLie::noFraction)),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
