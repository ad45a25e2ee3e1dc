// The frame rule against modelled INDI camera drivers. A capture loop drives
// the rule as the INDI camera does: it starts an exposure whenever one ends
// with a frame, and at random moments aborts (starting again soon, or a while
// later) or starts anew while an exposure is in flight. A modelled device
// answers as its driver would, on the rule's time, which only the run moves:
// each run is decided by its seed alone.
//
// Whatever the driver does with aborts and with requests that come while it
// exposes or reads out, how it says it is busy and when its frames come, the
// loop never stops on its own, every exposure ends once, and none waits longer
// than its time and 5 s after the last frame came, or, once aborted, longer
// than its abort takes to be answered. Where the frames say when they began
// (DATE-OBS, on a device clock the same as ours, 3 hours ahead or 17 s
// behind, drifting), no exposure takes another request's frame, unless the
// device never exposed its own; where they do not, a wrong guess lasts at most
// two exposures.
//
// Healthy devices (each request begun after a start delay that varies, its
// frame after the exposure and a read-out that varies, aborts answered Ok)
// that count down from when they begin to the end of the exposure make the
// rule neither hold a frame back nor call one an earlier exposure's when the
// loop previews, aborts and previews again, or guides for hundreds of
// exposures: each exposure takes its own frame as it comes, with DATE-OBS or
// without. Of one that answers Busy only as it reads each request, the next
// two exposures' frames may each be held back once after an abort asked once
// the exposure's time had passed by the request and answered with no frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "indi/devices/INDIFrame.h"
#include "indi/devices/INDIFrameRule.h"

namespace modelled_drivers {

using Micros = int64_t;
constexpr Micros kMillisecond = 1000;
constexpr Micros kSecond = 1000 * kMillisecond;

Micros micros(double seconds) {
    return std::llround(seconds * kSecond);
}

std::string seconds(Micros at) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(at) / kSecond);
    return text;
}

// What the device does with an abort.
enum class AbortReply {
    // It has no "CCD_ABORT_EXPOSURE": the camera ends the exposure itself.
    none,
    // It stops, and answers Ok at once (a read-out under way still sends its
    // frame), or seconds later.
    okAtOnce,
    okLate,
    // It exposes on, and never answers.
    never,
    // It answers in state Alert, and exposes on, or stops all the same.
    alertExposingOn,
    alertStopped,
    // It stops, sends what it has as a frame, and answers Ok.
    frameThenOk,
    // It stops, and answers Ok at once; a read-out under way sends its frame
    // first, just before the answer, or just after it (within 0.1 s), as the
    // device makes the frame while it reads the abort.
    readOutFrameThenOk,
    okThenReadOutFrame,
};
// What a request that comes while the device exposes or reads out does: the
// device takes it up once it has sent the frame of the exposure it runs,
// drops that exposure for the new one, or refuses it (its exposure property
// stays Busy). One sensor: the latest request waits, and begins once the
// exposure under way and its read-out are done. Overlapping exposures: the
// latest request waits for the exposure under way, and begins while that one
// is read out, the read-outs following one another. An abort the device
// carries out drops the requests waiting too.
enum class NewRequest { runsOn, restarts, refused, oneSensor, overlapping };
// How the device says it exposes: "CCD_EXPOSURE" Busy with the time asked as
// it reads each request; a countdown from when it begins to expose, every
// second, and Busy 0 when the exposure ends; or never.
enum class BusyAnswers { once, countdown, never };
// When its frame comes: after its time and a short read-out, up to 15 %
// early, seconds late, or after a read-out of about a second.
enum class FrameTiming { onTime, early, late, slowReadOut };
// Whether its frames say when they began (DATE-OBS, to the millisecond, with
// EXPTIME), and on what clock: ours, 3 hours ahead and gaining 40 ppm, 17 s
// behind and losing 25 ppm.
enum class DeviceClock { none, same, ahead, behind };

struct Driver {
    AbortReply abort;
    NewRequest request;
    BusyAnswers busy;
    FrameTiming timing;
    DeviceClock clock = DeviceClock::none;
    // Seconds, at most, that the device takes to begin a request once it can
    // (drawn for each request), and that a frame's read-out takes on top of
    // the timing's (drawn for each frame; the frames stay in order).
    double startDelay = 0;
    double jitter = 0;
};

std::string describe(const Driver& driver) {
    static const char* const aborts[] = {"no abort",
                                         "abort Ok at once",
                                         "abort Ok late",
                                         "abort ignored",
                                         "Alert, exposing on",
                                         "Alert, stopped",
                                         "frame, then Ok",
                                         "abort Ok just after a read-out's frame",
                                         "abort Ok just before a read-out's frame"};
    static const char* const requests[] = {"a new request runs after", "a new request restarts",
                                           "a new request refused", "one sensor",
                                           "overlapping exposures"};
    static const char* const busy[] = {"Busy once", "Busy counting down", "never Busy"};
    static const char* const timing[] = {"frames on time", "frames early", "frames late",
                                         "slow read-out"};
    static const char* const clocks[] = {"", ", dated", ", dated 3 h ahead", ", dated 17 s behind"};
    std::string text =
        std::string(aborts[static_cast<int>(driver.abort)]) + ", " +
        requests[static_cast<int>(driver.request)] + ", " + busy[static_cast<int>(driver.busy)] +
        ", " + timing[static_cast<int>(driver.timing)] + clocks[static_cast<int>(driver.clock)];
    if (driver.startDelay > 0 || driver.jitter > 0) {
        char varies[96];
        std::snprintf(varies, sizeof varies, ", start delay up to %g s, read-out up to %g s longer",
                      driver.startDelay, driver.jitter);
        text += varies;
    }
    return text;
}

// What the loop and the user do in a run: preview, and at random moments
// abort and preview again, or start anew while an exposure is in flight
// (mixed); only preview; abort and preview again after 0.05-2 s; or preview
// for hundreds of exposures, as guiding does.
enum class Scenario { mixed, preview, abortThenPreview, guiding };

std::string describe(Scenario scenario) {
    static const char* const names[] = {"mixed", "preview", "abort then preview", "guiding"};
    return names[static_cast<int>(scenario)];
}

// A seeded source of choices, the same on every machine.
class Random {
  public:
    explicit Random(uint64_t seed) : engine_(seed) {}
    double between(double low, double high) { return low + (high - low) * unit(); }
    bool chance(double share) { return unit() < share; }
    int below(int count) { return static_cast<int>(unit() * count); }

  private:
    double unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    std::mt19937_64 engine_;
};

// What the camera makes of the rule's decisions, as INDICamera does.
struct FrameOutcome {
    enum class What { taken, endsWithoutImage, heldBack, dropped } what = What::dropped;
    // Why, for the steps.
    std::string verdict;
    INDIFrameRule::Log log = INDIFrameRule::Log::none;
    uint64_t exposure = 0;
    std::optional<Clock::TimePoint> waitUntil;
};

// Frames are told apart by the request that made them.
INDIFrame frameOf(int request, const INDIFrameHeader& header) {
    INDIFrame frame = INDIFrame::none(std::to_string(request));
    frame.header = header;
    return frame;
}
int requestOf(const INDIFrame& frame) {
    return std::stoi(frame.failure);
}

FrameOutcome offerFrame(INDIFrameRule& rule, Clock::TimePoint now, int request,
                        const INDIFrameHeader& header) {
    using Verdict = INDIFrameRule::Verdict;
    using What = FrameOutcome::What;
    const auto frame = rule.frame(now, false, frameOf(request, header));
    FrameOutcome outcome;
    outcome.exposure = frame.exposure;
    outcome.waitUntil = frame.waitUntil;
    outcome.log = frame.log;
    switch (frame.verdict) {
        case Verdict::taken:
            outcome.what = What::taken;
            outcome.verdict = "taken";
            break;
        case Verdict::stray:
            outcome.verdict = "dropped, none in flight";
            break;
        case Verdict::aborted:
            outcome.what = What::endsWithoutImage;
            outcome.verdict = "the aborted exposure's";
            break;
        case Verdict::held:
            outcome.what = What::heldBack;
            outcome.verdict = "held back";
            break;
    }
    return outcome;
}

// The request whose frame an overdue exposure ends with: none without one.
struct OverdueOutcome {
    bool ends = false;
    std::optional<int> frame;
};
OverdueOutcome overdue(INDIFrameRule& rule, uint64_t exposure, Clock::TimePoint deadline) {
    auto overdue = rule.overdue(exposure, deadline);
    return {overdue.ends,
            overdue.held ? std::optional<int>(requestOf(*overdue.held)) : std::nullopt};
}

const std::string kItsFrameCame = "its frame came";

// One run: the loop, the camera's use of the rule, the device, on one time line.
class LoopRun {
  public:
    // A run decided by the seed; one that shows its steps keeps the last of
    // them (steps). A run of another scenario than the mixed one is of a
    // healthy device, and holds the rule to it: each exposure takes its own
    // frame as it comes; no frame of the exposure in flight's own request is
    // held back or logged as an earlier exposure's; and, where the device
    // sends a read-out's frame before it answers the abort, no frame at all.
    LoopRun(const Driver& driver, uint64_t seed, bool showSteps,
            Scenario scenario = Scenario::mixed)
        : driver_(driver),
          scenario_(scenario),
          healthy_(scenario != Scenario::mixed),
          random_(seed),
          showSteps_(showSteps) {}

    // Runs the loop for a while, stops it, and lets everything settle; the
    // run ends at the first fault (faults).
    void go() {
        seconds_ = std::round(random_.between(0.1, 4) * 1000) / 1000;
        // Guiding runs for some 300 exposures.
        const double loopSeconds =
            scenario_ == Scenario::guiding ? 300 * (seconds_ + 0.5) : kLoopSeconds;
        at(0, [this] { start(seconds_); });
        int disturbances = 0;
        if (scenario_ == Scenario::mixed) {
            disturbances = 1 + random_.below(4);
        } else if (scenario_ == Scenario::abortThenPreview) {
            disturbances = 1 + random_.below(8);
        }
        for (int disturbance = 0; disturbance < disturbances; ++disturbance) {
            at(micros(random_.between(0.3, loopSeconds - 5)), [this] { disturb(); });
        }
        at(micros(loopSeconds), [this] {
            step([&] { return std::string("the loop is to stop after the exposure in flight"); });
            stopping_ = true;
        });
        while (!queue_.empty() && faults_.empty()) {
            auto next = queue_.extract(queue_.begin());
            now_ = next.key().first;
            next.mapped()();
            if (++events_ > 200000) {
                fault("the run does not settle");
            }
        }
        if (!faults_.empty()) {
            return;
        }
        for (const auto& [number, exposure] : exposures_) {
            if (exposure.ends != 1) {
                fault("exposure " + std::to_string(number) + " ended " +
                      std::to_string(exposure.ends) + " times");
            }
        }
    }

    const std::vector<std::string>& faults() const { return faults_; }
    const std::deque<std::string>& steps() const { return steps_; }
    // Exposures that ended with a frame, and of those, with another request's,
    // and of those, with a frame the device sent while it never exposed
    // the exposure's own request.
    int frames() const { return frames_; }
    int othersFrames() const { return othersFrames_; }
    int neverExposed() const { return neverExposed_; }
    // Frames the rule held back, and aborts the device read while it read out.
    int held() const { return held_; }
    // Of those, the exposure in flight's own after an abort that may have
    // left a read-out's frame to come (Exposure::mayWait).
    int mayWaitHeld() const { return mayWaitHeld_; }
    int abortsInReadOut() const { return abortsInReadOut_; }

  private:
    static constexpr double kLoopSeconds = 40;
    // The steps kept, to show those up to a fault.
    static constexpr size_t kStepsKept = 80;

    // An exposure as the loop and the camera know it.
    struct Exposure {
        int request = 0;
        Micros requested = 0;
        double seconds = 0;
        // The user aborted it while in flight, then; a start replaced it.
        std::optional<Micros> aborted;
        bool replaced = false;
        int ends = 0;
        // The frame of a healthy device that answers Busy once, as it reads
        // each request, and never counts down, may be held back once in the
        // two exposures that end with a frame after an abort asked once the
        // aborted exposure's time had passed by the request and answered with
        // no frame (mayWait): begun late, the device may have been exposing
        // still, or reading out and about to send that frame after the
        // answer; the order of the messages does not tell, nor does a header
        // while the requests were closer together than its start delays
        // vary. Whether it was.
        bool mayWait = false;
        bool waited = false;
    };
    // What the device exposes, and when it began.
    struct Work {
        int request = 0;
        double seconds = 0;
        Micros began = 0;
    };

    void at(Micros when, std::function<void()> event) {
        queue_.emplace(std::pair(std::max(when, now_), ++order_), std::move(event));
    }
    Clock::TimePoint time(Micros at) const {
        return base_ + std::chrono::duration_cast<Clock::Duration>(std::chrono::microseconds(at));
    }
    Micros microsOf(Clock::TimePoint time) const {
        return std::chrono::ceil<std::chrono::microseconds>(time - base_).count();
    }
    // A step, written down only in a run that shows its steps.
    template <class Text>
    void step(Text text) {
        if (!showSteps_) {
            return;
        }
        steps_.push_back(seconds(now_) + " " + std::string(text()));
        if (steps_.size() > kStepsKept) {
            steps_.pop_front();
        }
    }
    void fault(const std::string& what) {
        step([&] { return "FAULT: " + what; });
        faults_.push_back(seconds(now_) + " " + what);
    }
    bool canAbort() const { return driver_.abort != AbortReply::none; }

    // The loop and the user.

    void disturb() {
        if (stopping_) {
            return;
        }
        if (!rule_.exposing()) {
            // Between exposures: the user acts once one is in flight.
            at(now_ + 100 * kMillisecond, [this] { disturb(); });
            return;
        }
        // A wrong guess is counted from here.
        shift_ = 0;
        if (scenario_ == Scenario::abortThenPreview) {
            const double later = random_.between(0.05, 2);
            step([&] {
                return std::string("the user aborts, and previews again " + seconds(micros(later)) +
                                   " s later");
            });
            abort();
            at(now_ + micros(later), [this] { preview(); });
            return;
        }
        if (random_.chance(0.25)) {
            step(
                [&] { return std::string("the user starts anew while an exposure is in flight"); });
            start(seconds_);
            return;
        }
        const double later =
            random_.chance(0.5) ? random_.between(0, 0.1) : random_.between(0.3, 3);
        step([&] {
            return std::string("the user aborts, and starts again " + seconds(micros(later)) +
                               " s later");
        });
        abort();
        at(now_ + micros(later), [this] { preview(); });
    }

    void preview() {
        if (stopping_) {
            return;
        }
        if (rule_.exposing()) {
            startAfterAbort_ = true;
        } else if (!capturing_) {
            start(seconds_);
        }
    }

    // An exposure ended: the loop goes on, as the user asked last.
    void ended(uint64_t number, std::optional<int> frame, const std::string& why) {
        Exposure& exposure = exposures_[number];
        step([&] {
            return std::string("exposure " + std::to_string(number) + " ends: " + why +
                               (frame ? ", with request " + std::to_string(*frame) + "'s frame"
                                      : ", without image"));
        });
        if (++exposure.ends > 1) {
            fault("exposure " + std::to_string(number) + " ended twice");
        }
        if (exposure.aborted && canAbort()) {
            if (now_ > *exposure.aborted + micros(INDIFrameRule::margin)) {
                fault("the aborted exposure ended after its abort's time");
            }
        } else if (!exposure.aborted && !exposure.replaced) {
            const Micros bound = std::max(exposure.requested, lastFrame_) +
                                 micros(exposure.seconds + INDIFrameRule::afterDropMargin);
            if (now_ > bound) {
                fault("the exposure ended after its time and " +
                      std::to_string(static_cast<int>(INDIFrameRule::afterDropMargin)) +
                      " s after the last frame (" + seconds(bound) + ")");
            }
        }
        capturing_ = false;
        if (frame && mayWaitLeft_ > 0) {
            --mayWaitLeft_;
        }
        if (healthy_ && frame &&
            (*frame != exposure.request || (arriving_ != frame && !exposure.waited))) {
            fault("exposure " + std::to_string(number) + " did not take its own frame as it came");
        }
        if (frame) {
            ++frames_;
            if (*frame == exposure.request) {
                shift_ = 0;
            } else {
                ++othersFrames_;
                if (exposed_.count(exposure.request) == 0) {
                    ++neverExposed_;
                } else if (driver_.clock != DeviceClock::none && why == kItsFrameCame) {
                    // By its header, a frame is never taken at once as another's.
                    fault("exposure " + std::to_string(number) + " took request " +
                          std::to_string(*frame) + "'s frame at once");
                }
                // A guess may be wrong, but not for long.
                if (++shift_ > 2) {
                    fault(
                        "three exposures in a row since the user's last abort or start took "
                        "another request's frame");
                }
            }
            if (!stopping_) {
                // The frame is processed, the guide pulse sent, and the next
                // exposure started.
                capturing_ = true;
                at(now_ + micros(random_.between(0, 0.05)), [this] {
                    if (!stopping_ && !rule_.exposing()) {
                        start(seconds_);
                    }
                });
            }
            return;
        }
        if (exposure.replaced) {
            capturing_ = true;
            return;
        }
        if (exposure.aborted) {
            if (std::exchange(startAfterAbort_, false) && !stopping_) {
                start(seconds_);
            }
            return;
        }
        fault("the loop stopped: " + why);
    }

    // The camera.

    void start(double seconds) {
        capturing_ = true;
        startAfterAbort_ = false;
        const uint64_t latest = rule_.exposure();
        const auto ended = rule_.endForStart(time(now_), canAbort());
        askAbort(ended.abort);
        if (ended.ended) {
            exposures_[latest].replaced = true;
            this->ended(latest, std::nullopt, "a start replaced it");
        }
        const auto begun = rule_.begin(time(now_), seconds, false, canAbort());
        if (begun.replaced.ended) {
            fault("a start ended an exposure twice");
        }
        Exposure& exposure = exposures_[begun.exposure];
        exposure.mayWait = mayWaitLeft_ > 0;
        exposure.request = ++requests_;
        exposure.requested = now_;
        exposure.seconds = seconds;
        step([&] {
            return std::string("exposure " + std::to_string(begun.exposure) + " starts: request " +
                               std::to_string(exposure.request) + " for " +
                               std::to_string(seconds) + " s");
        });
        const Work work{exposure.request, seconds};
        toServer([this, work] { requestRead(work); });
        watch(begun.exposure, begun.deadline);
    }

    void abort() {
        const uint64_t latest = rule_.exposure();
        if (rule_.exposing() && !exposures_[latest].aborted) {
            exposures_[latest].aborted = now_;
        }
        const auto ended = rule_.abortAsked(time(now_), canAbort(), true);
        if (canAbort()) {
            if (ended.abort != 0) {
                const uint64_t abort = ended.abort;
                at(now_ + micros(INDIFrameRule::margin), [this, abort] { lapsed(abort); });
            }
            toServer([this] { abortRead(); });
        } else if (ended.ended) {
            this->ended(latest, std::nullopt, "aborted here");
        }
    }

    void askAbort(uint64_t abort) {
        if (abort != 0) {
            at(now_ + micros(INDIFrameRule::margin), [this, abort] { lapsed(abort); });
            toServer([this] { abortRead(); });
        }
    }

    void watch(uint64_t exposure, Clock::TimePoint deadline) {
        at(microsOf(deadline), [this, exposure, deadline] {
            const uint64_t latest = rule_.exposure();
            const auto outcome = overdue(rule_, exposure, deadline);
            if (outcome.ends) {
                ended(latest, outcome.frame,
                      outcome.frame ? "no other frame came" : "no frame came in time");
            }
        });
    }

    void lapsed(uint64_t abort) {
        const uint64_t latest = rule_.exposure();
        if (rule_.abortLapsed(abort, true)) {
            ended(latest, std::nullopt, "its abort went unanswered");
        }
    }

    void busyCame(double shown) {
        step([&] { return std::string("Busy " + std::to_string(shown)); });
        rule_.busy(time(now_), shown);
    }

    void frameCame(const Work& work) {
        const int request = work.request;
        lastFrame_ = now_;
        const uint64_t latest = rule_.exposure();
        const bool own = rule_.exposing() && exposures_[latest].request == request;
        const auto outcome = offerFrame(rule_, time(now_), request, headerOf(work));
        // An exposure that may wait does so once.
        const bool mayBeHeld = own && outcome.what == FrameOutcome::What::heldBack &&
                               exposures_[latest].mayWait &&
                               !std::exchange(exposures_[latest].waited, true);
        if (mayBeHeld) {
            ++mayWaitHeld_;
        }
        step([&] {
            return std::string("request " + std::to_string(request) +
                               "'s frame: " + outcome.verdict);
        });
        if (outcome.what == FrameOutcome::What::heldBack) {
            ++held_;
        }
        if (healthy_) {
            checkHealthy(request, own, mayBeHeld, outcome);
        }
        if (outcome.waitUntil) {
            watch(outcome.exposure, *outcome.waitUntil);
        }
        arriving_ = request;
        if (outcome.what == FrameOutcome::What::taken) {
            ended(latest, request, kItsFrameCame);
        } else if (outcome.what == FrameOutcome::What::endsWithoutImage) {
            ended(latest, std::nullopt, "asked to abort, the device sent a frame");
        }
        arriving_.reset();
    }

    // A healthy device's frame: never held back (unless it may be, once) nor
    // told as an earlier exposure's when it is the exposure in flight's own;
    // nor at all when the device sends no frame after it answered an abort.
    void checkHealthy(int request, bool own, bool mayBeHeld, const FrameOutcome& outcome) {
        const bool held = outcome.what == FrameOutcome::What::heldBack;
        const bool begunBefore = outcome.log == INDIFrameRule::Log::begunBefore;
        if ((!held || mayBeHeld) && !begunBefore) {
            return;
        }
        const std::string what = held ? "held back" : "logged as an earlier exposure's";
        if (own) {
            fault("the exposure in flight's own frame (request " + std::to_string(request) +
                  ") was " + what);
        } else if (driver_.abort != AbortReply::okThenReadOutFrame) {
            fault("request " + std::to_string(request) + "'s frame was " + what +
                  ", though no earlier frame can come");
        }
    }

    void answerCame(bool alert) {
        step([&] {
            return std::string(alert ? "the abort is answered in state Alert"
                                     : "the abort is answered");
        });
        const uint64_t latest = rule_.exposure();
        if (rule_.abortAnswered(time(now_), alert, true)) {
            const Exposure& aborted = exposures_[latest];
            const double early =
                std::max(INDIFrameRule::earlySeconds, aborted.seconds * INDIFrameRule::earlyShare);
            if (healthy_ && driver_.busy == BusyAnswers::once && aborted.aborted &&
                *aborted.aborted >= aborted.requested + micros(aborted.seconds - early)) {
                mayWaitLeft_ = 2;
            }
            ended(latest, std::nullopt, "its abort was answered");
        }
    }

    // The device. It reads what the camera sends a millisecond later, in the
    // order sent; what it sends the camera gets at once.

    void toServer(std::function<void()> read) { at(now_ + kMillisecond, std::move(read)); }

    // What a frame's header says of the work: when it began, on the device's
    // clock (to the millisecond), and the time asked.
    INDIFrameHeader headerOf(const Work& work) const {
        INDIFrameHeader header;
        if (driver_.clock == DeviceClock::none) {
            return header;
        }
        // Our clock's time in microseconds, as the rule sees it.
        const int64_t ours = std::chrono::duration_cast<std::chrono::microseconds>(
                                 time(work.began).time_since_epoch())
                                 .count();
        int64_t device = ours;
        if (driver_.clock == DeviceClock::ahead) {
            device = ours + ours / 25000 + int64_t{3} * 3600 * kSecond;
        } else if (driver_.clock == DeviceClock::behind) {
            device = ours - ours / 40000 - 17 * kSecond;
        }
        header.began = device / kMillisecond * kMillisecond;
        header.seconds = work.seconds;
        return header;
    }

    bool occupied() const { return exposing_ || readingOut_ > 0; }

    void requestRead(const Work& work) {
        step([&] {
            return std::string("the device reads request " + std::to_string(work.request));
        });
        if (occupied() && driver_.request == NewRequest::refused) {
            if (exposing_ && driver_.busy != BusyAnswers::never) {
                busyCame(remaining());
            }
            return;
        }
        if (driver_.busy == BusyAnswers::once) {
            busyCame(work.seconds);
        }
        if (exposing_ && driver_.request == NewRequest::restarts) {
            stopExposing();
        }
        if (driver_.request == NewRequest::oneSensor ||
            driver_.request == NewRequest::overlapping) {
            waiting_.clear();
        }
        waiting_.push_back(work);
        exposeNext();
    }

    void exposeNext() {
        const bool readOutDone = readingOut_ == 0 || driver_.request == NewRequest::overlapping;
        if (exposing_ || !readOutDone || waiting_.empty()) {
            return;
        }
        Work work = waiting_.front();
        waiting_.pop_front();
        // It begins after its start delay (meanwhile it is as good as exposed:
        // an abort stops it).
        const Micros delay =
            driver_.startDelay > 0 ? micros(random_.between(0, driver_.startDelay)) : 0;
        work.began = now_ + delay;
        exposing_ = work;
        exposureStart_ = now_ + delay;
        const int run = ++runs_;
        if (delay == 0) {
            exposed_.insert(work.request);
        } else {
            at(now_ + delay, [this, run, request = work.request] {
                if (run == runs_ && exposing_) {
                    exposed_.insert(request);
                }
            });
        }
        Micros exposes = micros(work.seconds);
        Micros readout = micros(random_.between(0, 0.15));
        if (driver_.timing == FrameTiming::early) {
            exposes -= micros(work.seconds * random_.between(0.005, 0.15));
            readout = 0;
        } else if (driver_.timing == FrameTiming::late) {
            readout += micros(random_.between(0.2, 4));
        } else if (driver_.timing == FrameTiming::slowReadOut) {
            readout = micros(random_.between(0.8, 1.6));
        }
        if (driver_.jitter > 0) {
            readout += micros(random_.between(0, driver_.jitter));
        }
        exposesFor_ = exposes;
        if (driver_.busy == BusyAnswers::countdown && delay == 0) {
            countDown(run);
        } else if (driver_.busy == BusyAnswers::countdown) {
            at(now_ + delay, [this, run] { countDown(run); });
        }
        at(now_ + delay + exposes, [this, run, readout] {
            if (run != runs_ || !exposing_) {
                return;
            }
            const Work done = *exposing_;
            exposing_.reset();
            if (driver_.busy == BusyAnswers::countdown) {
                busyCame(0);
            }
            // One read-out at a time, in the order the exposures ended.
            ++readingOut_;
            readOutFree_ = std::max(readOutFree_, now_) + readout;
            const uint64_t id = ++readOutIds_;
            readOuts_.push_back({done, id});
            at(readOutFree_, [this, id] { readOutEnds(id); });
            exposeNext();
        });
    }

    // The read-out so numbered ends with its frame, unless an abort had it
    // sent already.
    void readOutEnds(uint64_t id) {
        if (readOuts_.empty() || readOuts_.front().id != id) {
            return;
        }
        const Work done = readOuts_.front().work;
        readOuts_.pop_front();
        --readingOut_;
        frameCame(done);
        exposeNext();
    }

    void countDown(int run) {
        if (run != runs_ || !exposing_ || remaining() <= 0) {
            return;
        }
        busyCame(remaining());
        at(now_ + kSecond, [this, run] { countDown(run); });
    }

    double remaining() const {
        return static_cast<double>(exposureStart_ + exposesFor_ - now_) / kSecond;
    }

    void stopExposing() {
        exposing_.reset();
        ++runs_;
    }

    // Stops what it exposes, and the requests waiting.
    void stopForAbort() {
        stopExposing();
        waiting_.clear();
    }

    void abortRead() {
        step([&] { return std::string("the device reads an abort"); });
        switch (driver_.abort) {
            case AbortReply::none:
                fault("an abort was sent to a device without one");
                return;
            case AbortReply::okAtOnce:
                stopForAbort();
                answer(false, 0);
                break;
            case AbortReply::okLate:
                stopForAbort();
                answer(false, micros(random_.between(0.2, 3)));
                break;
            case AbortReply::never:
                return;
            case AbortReply::alertExposingOn:
                answer(true, 0);
                return;
            case AbortReply::alertStopped:
                stopForAbort();
                answer(true, 0);
                break;
            case AbortReply::frameThenOk: {
                const std::optional<Work> work = exposing_;
                stopForAbort();
                if (work) {
                    frameCame(*work);
                }
                answer(false, 0);
                break;
            }
            case AbortReply::readOutFrameThenOk:
                stopForAbort();
                countAbortInReadOut();
                // The frames read out go at once, in order, before the answer.
                while (!readOuts_.empty()) {
                    readOutEnds(readOuts_.front().id);
                }
                readOutFree_ = now_;
                answer(false, 0);
                break;
            case AbortReply::okThenReadOutFrame: {
                stopForAbort();
                countAbortInReadOut();
                answer(false, 0);
                // The frames read out follow the answer within 0.1 s, in order.
                Micros next = now_;
                for (const ReadOut& readOut : readOuts_) {
                    next += micros(random_.between(0, 0.1 / static_cast<double>(readOuts_.size())));
                    at(next, [this, id = readOut.id] { readOutEnds(id); });
                }
                readOutFree_ = std::min(readOutFree_, next);
                break;
            }
        }
        exposeNext();
    }

    void countAbortInReadOut() {
        if (!readOuts_.empty()) {
            ++abortsInReadOut_;
        }
    }

    // Answers go out in the order the aborts were read.
    void answer(bool alert, Micros after) {
        lastAnswer_ = std::max(lastAnswer_, now_ + after);
        at(lastAnswer_, [this, alert] { answerCame(alert); });
    }

    const Driver driver_;
    const Scenario scenario_;
    const bool healthy_;
    Random random_;
    const bool showSteps_;
    INDIFrameRule rule_;
    const Clock::TimePoint base_ = Clock::TimePoint{} + std::chrono::hours(1000);

    // Events by their time, and in the order they were posted.
    std::map<std::pair<Micros, uint64_t>, std::function<void()>> queue_;
    Micros now_ = 0;
    uint64_t order_ = 0;
    uint64_t events_ = 0;
    std::deque<std::string> steps_;
    std::vector<std::string> faults_;

    // The loop.
    double seconds_ = 1;
    bool capturing_ = false;
    bool startAfterAbort_ = false;
    bool stopping_ = false;
    int frames_ = 0;
    int othersFrames_ = 0;
    int neverExposed_ = 0;
    int held_ = 0;
    int mayWaitHeld_ = 0;
    int abortsInReadOut_ = 0;
    // Exposures to end with a frame that may wait (Exposure::mayWait).
    int mayWaitLeft_ = 0;
    // The request whose frame is being offered, while it is.
    std::optional<int> arriving_;
    // Exposures in a row that took another request's frame, since the user
    // last aborted or started anew.
    int shift_ = 0;

    // The camera.
    std::map<uint64_t, Exposure> exposures_;
    int requests_ = 0;
    Micros lastFrame_ = 0;

    // The device.
    std::optional<Work> exposing_;
    Micros exposureStart_ = 0;
    Micros exposesFor_ = 0;
    int runs_ = 0;
    int readingOut_ = 0;
    Micros readOutFree_ = 0;
    std::deque<Work> waiting_;
    Micros lastAnswer_ = 0;
    // The requests it began to expose.
    std::set<int> exposed_;
    // The read-outs under way, in order, each numbered.
    struct ReadOut {
        Work work;
        uint64_t id = 0;
    };
    std::deque<ReadOut> readOuts_;
    uint64_t readOutIds_ = 0;
};

// The steps up to a fault.
std::string lines(const std::deque<std::string>& steps) {
    std::ostringstream text;
    for (const std::string& step : steps) {
        text << "  " << step << "\n";
    }
    return text.str();
}

// Fails with the count of faulty runs, by the case they ran (each of that
// many runs).
void expectNoFaultyRuns(const std::map<std::string, int>& failed, int runsPerCase, int runs) {
    std::string summary;
    int failedRuns = 0;
    for (const auto& [which, count] : failed) {
        summary += "  " + which + ": " + std::to_string(count) + " of " +
                   std::to_string(runsPerCase) + "\n";
        failedRuns += count;
    }
    EXPECT_TRUE(failed.empty()) << failedRuns << " of " << runs << " runs failed, by case:\n"
                                << summary;
}

// Every driver behaviour, each in that many seeded runs: without a header,
// or with one on each of the device clocks in turn. Fails with the steps of
// the first few runs that fault, and a count of faulty runs by driver.
void runEveryDriver(bool dated, uint64_t seed) {
    const AbortReply aborts[] = {
        AbortReply::none,       AbortReply::okAtOnce,        AbortReply::okLate,
        AbortReply::never,      AbortReply::alertExposingOn, AbortReply::alertStopped,
        AbortReply::frameThenOk};
    const NewRequest requests[] = {NewRequest::runsOn, NewRequest::restarts, NewRequest::refused,
                                   NewRequest::oneSensor, NewRequest::overlapping};
    const BusyAnswers busy[] = {BusyAnswers::once, BusyAnswers::countdown, BusyAnswers::never};
    const FrameTiming timings[] = {FrameTiming::onTime, FrameTiming::early, FrameTiming::late,
                                   FrameTiming::slowReadOut};
    const DeviceClock clocks[] = {DeviceClock::same, DeviceClock::ahead, DeviceClock::behind};
    constexpr int kRunsPerDriver = 20;
    constexpr int kStepsShown = 3;

    int runs = 0;
    int frames = 0;
    int othersFrames = 0;
    int neverExposed = 0;
    int shown = 0;
    std::map<std::string, int> failed;
    for (const AbortReply abort : aborts) {
        for (const NewRequest request : requests) {
            for (const BusyAnswers answers : busy) {
                for (const FrameTiming timing : timings) {
                    for (int run = 0; run < kRunsPerDriver; ++run, ++seed, ++runs) {
                        const Driver driver{abort, request, answers, timing,
                                            dated ? clocks[run % 3] : DeviceClock::none};
                        LoopRun loop(driver, seed, false);
                        loop.go();
                        frames += loop.frames();
                        othersFrames += loop.othersFrames();
                        neverExposed += loop.neverExposed();
                        if (loop.faults().empty()) {
                            continue;
                        }
                        ++failed[describe(Driver{abort, request, answers, timing})];
                        if (shown++ < kStepsShown) {
                            // The same run again, showing its steps.
                            LoopRun again(driver, seed, true);
                            again.go();
                            ADD_FAILURE() << "seed " << seed << ", " << describe(driver) << ": "
                                          << loop.faults().front() << "\n"
                                          << lines(again.steps());
                        }
                    }
                }
            }
        }
    }
    expectNoFaultyRuns(failed, kRunsPerDriver, runs);
    // Frames came and were taken: the runs tested something.
    EXPECT_GT(frames, runs * 5);
    std::printf(
        "%d runs, %d exposures ended with a frame, %d of them with another request's (%d whose "
        "own request the device never exposed)\n",
        runs, frames, othersFrames, neverExposed);
}

TEST(INDIFrameRuleDrivers, NoDriverBehaviourStopsTheLoopNorKeepsAWrongGuess) {
    runEveryDriver(false, 0x1d1f7a3e0000);
}

TEST(INDIFrameRuleDatedDrivers, NoExposureTakesAnotherRequestsFrameByItsHeader) {
    runEveryDriver(true, 0x2d0b5e1c0000);
}

// Healthy devices that answer Busy so, in each scenario but the mixed one,
// on each device clock and without DATE-OBS, with either order of a
// read-out's frame and the abort's answer, each in that many seeded runs.
// Fails with the steps of the first few runs that fault, and a count of
// faulty runs by case.
void runHealthyDevices(BusyAnswers answers, uint64_t seed, int runsPerCase) {
    const Scenario scenarios[] = {Scenario::preview, Scenario::abortThenPreview, Scenario::guiding};
    const DeviceClock clocks[] = {DeviceClock::none, DeviceClock::same, DeviceClock::ahead,
                                  DeviceClock::behind};
    const AbortReply aborts[] = {AbortReply::readOutFrameThenOk, AbortReply::okThenReadOutFrame};
    constexpr int kStepsShown = 3;

    int runs = 0;
    int frames = 0;
    int held = 0;
    int mayWaitHeld = 0;
    int abortsInReadOut = 0;
    int shown = 0;
    std::map<std::string, int> failed;
    for (const Scenario scenario : scenarios) {
        for (const DeviceClock clock : clocks) {
            for (const AbortReply abort : aborts) {
                const Driver driver{
                    abort, NewRequest::oneSensor, answers, FrameTiming::onTime, clock, 0.8, 0.3};
                for (int run = 0; run < runsPerCase; ++run, ++seed, ++runs) {
                    LoopRun loop(driver, seed, false, scenario);
                    loop.go();
                    frames += loop.frames();
                    held += loop.held();
                    mayWaitHeld += loop.mayWaitHeld();
                    abortsInReadOut += loop.abortsInReadOut();
                    if (loop.faults().empty()) {
                        continue;
                    }
                    ++failed[describe(scenario) + ": " + describe(driver)];
                    if (shown++ < kStepsShown) {
                        LoopRun again(driver, seed, true, scenario);
                        again.go();
                        ADD_FAILURE() << "seed " << seed << ", " << describe(scenario) << ", "
                                      << describe(driver) << ": " << loop.faults().front() << "\n"
                                      << lines(again.steps());
                    }
                }
            }
        }
    }
    expectNoFaultyRuns(failed, runsPerCase, runs);
    // Frames came, and aborts met read-outs: the runs tested something.
    EXPECT_GT(frames, runs * 5);
    EXPECT_GT(abortsInReadOut, runsPerCase / 2);
    std::printf(
        "%d runs of healthy devices, %d exposures ended with a frame, %d frames held back (%d "
        "of them after an abort that may have left a read-out's frame to come), %d aborts read "
        "during a read-out\n",
        runs, frames, held, mayWaitHeld, abortsInReadOut);
}

TEST(INDIFrameRuleHealthyDrivers, NoFrameIsHeldBackAndEachExposureTakesItsOwnAsItComes) {
    runHealthyDevices(BusyAnswers::countdown, 0x4f5b02d80000, 50);
}

TEST(INDIFrameRuleHealthyDriversBusyOnce, EachExposureTakesItsOwnAsItComesButAfterSomeAborts) {
    runHealthyDevices(BusyAnswers::once, 0x3e4a91c70000, 50);
}

}  // namespace modelled_drivers
