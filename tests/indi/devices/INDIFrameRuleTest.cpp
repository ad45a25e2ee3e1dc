#include "indi/devices/INDIFrameRule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

namespace {

// One event of a case, at that second: "start" (that many seconds), "abort",
// "busy" (showing that many seconds), "frame", "dated" (a frame whose header
// says it began at that second, on a device clock 3 hours and 250 ms ahead),
// "learn" (exposures whose dated frames teach the rule the device's clock,
// at a start delay of 2 ms),
// "upload" (a file in the upload folder), "answer", "alert" (an abort's
// answer in state Alert), "lapse" (of the abort so numbered), "deadline" (the
// exposure's first), "soon" (the deadline a frame held back moved last),
// "wait" (the deadline at that second), "let go". A frame is named after the
// second it came.
struct Step {
    double at;
    std::string what;
    double value = 0;
};

struct RuleCase {
    const char* what;
    bool canAbort;
    std::vector<Step> steps;
    // What each step did, one line each.
    Lines did;
};

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

class RuleScript {
  public:
    explicit RuleScript(bool canAbort) : canAbort_(canAbort) {}

    std::string run(const Step& step) {
        const auto now = at(step.at);
        if (step.what == "start") {
            const auto begun = rule_.begin(now, step.value, false, canAbort_);
            deadline_ = begun.deadline;
            soon_.reset();
            return "exposure " + std::to_string(begun.exposure) + ended(begun.replaced);
        }
        if (step.what == "abort") {
            return "abort" + ended(rule_.abortAsked(now, canAbort_, true));
        }
        if (step.what == "busy") {
            rule_.busy(now, step.value);
            return "busy";
        }
        if (step.what == "frame" || step.what == "upload" || step.what == "dated") {
            INDIFrame frame = INDIFrame::none(seconds(step.at));
            if (step.what == "dated") {
                const auto began = at(step.value) + kDeviceAhead;
                frame.header.began =
                    std::chrono::duration_cast<std::chrono::microseconds>(began.time_since_epoch())
                        .count();
            }
            return this->frame(rule_.frame(now, step.what == "upload", std::move(frame)));
        }
        if (step.what == "answer" || step.what == "alert") {
            return rule_.abortAnswered(now, step.what == "alert", true) ? "ends" : "-";
        }
        if (step.what == "lapse") {
            return rule_.abortLapsed(static_cast<uint64_t>(step.value), true) ? "ends" : "-";
        }
        if (step.what == "deadline" || step.what == "soon" || step.what == "wait") {
            const auto deadline = step.what == "soon"   ? soon_
                                  : step.what == "wait" ? std::optional(at(step.value))
                                                        : deadline_;
            if (!deadline) {
                return "no such deadline";
            }
            const auto overdue = rule_.overdue(rule_.exposure(), *deadline);
            if (!overdue.ends) {
                return "-";
            }
            if (!overdue.held) {
                return "overdue";
            }
            return "overdue, takes the frame of " + overdue.held->failure +
                   (overdue.beganBefore ? ", begun " + seconds(*overdue.beganBefore) + " before"
                                        : "");
        }
        if (step.what == "let go") {
            return rule_.letGo() ? "ended" : "-";
        }
        if (step.what == "learn") {
            // Exposures of 1 s, 1.5 s apart, each frame begun 2 ms after its
            // request and taken, until the device's clock is trusted.
            std::string learnt = "learnt";
            for (size_t exposure = 0; exposure < INDIDeviceClock::several; ++exposure) {
                const double second = step.at + 1.5 * static_cast<double>(exposure);
                for (const Step& learning : {Step{second, "start", 1}, Step{second, "busy", 1},
                                             Step{second + 1.1, "dated", second + 0.002}}) {
                    const std::string did = run(learning);
                    if (learning.what == "dated" && did != "taken") {
                        learnt = "not learnt: " + did;
                    }
                }
            }
            return learnt;
        }
        return "unknown step " + step.what;
    }

  private:
    Clock::TimePoint at(double second) const {
        return base_ +
               std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(second));
    }
    double second(Clock::TimePoint time) const {
        return std::chrono::duration<double>(time - base_).count();
    }
    static std::string ended(const INDIFrameRule::Ended& ended) {
        std::string text = ended.ended ? " ended" : "";
        if (ended.abort != 0) {
            text += " asks " + std::to_string(ended.abort);
        }
        return text;
    }
    std::string frame(const INDIFrameRule::Frame& frame) {
        using Verdict = INDIFrameRule::Verdict;
        using Held = INDIFrameRule::Held;
        using Log = INDIFrameRule::Log;
        const std::string logged = frame.log == Log::aborted ? ", logged as the aborted exposure's"
                                   : frame.log == Log::stray ? ", logged"
                                                             : "";
        std::string text;
        switch (frame.verdict) {
            case Verdict::taken:
                return "taken";
            case Verdict::stray:
                return "stray" + logged;
            case Verdict::aborted:
                return "ends the aborted exposure" + logged;
            case Verdict::held:
                switch (frame.why) {
                    case Held::begunBefore:
                        text = "begun " + seconds(frame.beganBefore) + " before";
                        break;
                    case Held::ranOn:
                        text = "ran on";
                        break;
                    case Held::readOut:
                        text = "read-out";
                        break;
                    case Held::aborting:
                        text = "abort unanswered";
                        break;
                    case Held::beforeBusy:
                        text = "before busy";
                        break;
                    case Held::early:
                        text = "early, after " + seconds(frame.after);
                        break;
                }
                break;
        }
        if (frame.tell) {
            text += ", told";
        }
        if (frame.log == Log::begunBefore) {
            text += ", logged";
        }
        if (frame.waitUntil) {
            soon_ = frame.waitUntil;
            text += ", until " + seconds(second(*frame.waitUntil));
        }
        return text;
    }

    static constexpr auto kDeviceAhead = std::chrono::hours(3) + std::chrono::milliseconds(250);

    const bool canAbort_;
    const Clock::TimePoint base_ = Clock::TimePoint{} + std::chrono::hours(1000);
    INDIFrameRule rule_;
    std::optional<Clock::TimePoint> deadline_;
    std::optional<Clock::TimePoint> soon_;
};

const RuleCase kCases[] = {
    {"the frame once the server answered Busy and the time has passed",
     true,
     {{0, "start", 1}, {0.001, "busy", 1}, {0.9, "frame"}, {0.95, "frame"}, {40, "deadline"}},
     {"exposure 1", "busy", "taken", "stray, logged", "-"}},
    {"a frame before that, most likely its own: held back, told; the last held back is its own "
     "5 s after its time",
     true,
     {{0, "start", 2},
      {0.001, "busy", 2},
      {1.7, "frame"},
      {1.79, "frame"},
      {6.999, "deadline"},
      {7, "soon"},
      {32, "deadline"}},
     {"exposure 1", "busy", "early, after 1.700, told, until 7.000", "early, after 1.790", "-",
      "overdue, takes the frame of 1.790", "-"}},
    {"its own frame after one held back",
     true,
     {{0, "start", 1}, {0.5, "frame"}, {0.6, "busy", 1}, {1.6, "frame"}, {6, "soon"}},
     {"exposure 1", "before busy, told, until 6.000", "busy", "taken", "-"}},
    {"a frame late without Busy is its own 5 s after it",
     true,
     {{0, "start", 1}, {3, "frame"}, {8, "soon"}},
     {"exposure 1", "before busy, told, until 8.000", "overdue, takes the frame of 3.000"}},
    {"a device that exposes less than asked; a countdown does not shorten it",
     true,
     {{0, "start", 5}, {0, "busy", 2}, {1, "busy", 1}, {1.8, "frame"}},
     {"exposure 1", "busy", "busy", "taken"}},
    {"no frame: the first deadline",
     true,
     {{0, "start", 2}, {31.999, "soon"}, {32, "deadline"}},
     {"exposure 1", "no such deadline", "overdue"}},
    // The Busy answer while the earlier frame is owed may be that one's
    // countdown: its time does not shorten the exposure's.
    {"cannot abort: the Busy answer while the earlier frame is owed, then both frames",
     false,
     {{0, "start", 2},
      {0, "busy", 2},
      {1, "abort"},
      {1, "start", 2},
      {1.001, "busy", 1},
      {2.1, "frame"},
      {2.79, "frame"},
      {4.2, "frame"}},
     {"exposure 1", "busy", "abort ended", "exposure 2", "busy", "ran on, told, until 9.100",
      "early, after 1.790, until 8.000", "taken"}},
    {"cannot abort: a start ends the exposure in flight, whose frame is owed until its deadline",
     false,
     {{0, "start", 1}, {0.5, "start", 1}, {0.6, "busy", 1}, {31.2, "frame"}},
     {"exposure 1", "exposure 2 ended", "busy", "taken"}},
    {"cannot abort: the earlier frame while nothing is in flight",
     false,
     {{0, "start", 1},
      {0.5, "abort"},
      {1, "frame"},
      {1.5, "start", 1},
      {1.5, "busy", 1},
      {2.5, "frame"}},
     {"exposure 1", "abort ended", "stray, logged as the aborted exposure's", "exposure 2", "busy",
      "taken"}},
    {"can abort: a start asks to abort; the countdown until the answer does not count",
     true,
     {{0, "start", 2},
      {0, "busy", 2},
      {1, "start", 2},
      {1.5, "busy", 0.5},
      {1.6, "answer"},
      {1.6, "busy", 2},
      {2.8, "frame"}},
     {"exposure 1", "busy", "exposure 2 ended asks 1", "busy", "-", "busy", "taken"}},
    {"can abort: the earlier frame instead of the answer, then the own one without its Busy",
     true,
     {{0, "start", 2},
      {0, "busy", 2},
      {1, "start", 2},
      {1.001, "busy", 2},
      {2.1, "frame"},
      {4.2, "frame"},
      {4.3, "answer"}},
     {"exposure 1", "busy", "exposure 2 ended asks 1", "busy",
      "abort unanswered, told, until 9.100", "taken", "-"}},
    {"can abort: the frame of an exposure whose abort is waited for ends that wait",
     true,
     {{0, "start", 1},
      {0, "busy", 1},
      {1.05, "abort"},
      {1.1, "frame"},
      {1.2, "start", 1},
      {1.2, "busy", 1},
      {1.7, "abort"},
      {1.701, "answer"},
      {31.05, "lapse", 1}},
     {"exposure 1", "busy", "abort asks 1", "taken", "exposure 2", "busy", "abort asks 2", "ends",
      "-"}},
    {"can abort: an earlier exposure's answer, late, ends nothing; a repeated one neither",
     true,
     {{0, "start", 1},
      {0.5, "abort"},
      {0.6, "start", 1},
      {0.7, "abort"},
      {0.8, "answer"},
      {0.9, "answer"},
      {1, "answer"}},
     {"exposure 1", "abort asks 1", "exposure 2 ended", "abort asks 2", "-", "ends", "-"}},
    {"can abort: an answer in state Alert ends the exposure, whose frame is then owed",
     true,
     {{0, "start", 2},
      {0, "busy", 2},
      {1, "abort"},
      {1.1, "alert"},
      {1.2, "start", 2},
      {1.2, "busy", 2},
      {2.1, "frame"},
      {3.3, "frame"}},
     {"exposure 1", "busy", "abort asks 1", "ends", "exposure 2", "busy",
      "ran on, told, until 9.100", "taken"}},
    {"can abort: an unanswered abort lapses, and ends the exposure it was asked for",
     true,
     {{0, "start", 1}, {0.5, "abort"}, {0.6, "abort"}, {30.5, "lapse", 1}, {40, "deadline"}},
     {"exposure 1", "abort asks 1", "abort", "ends", "-"}},
    {"an abort with nothing in flight is not waited for",
     true,
     {{0, "abort"}, {0.1, "start", 1}, {0.1, "busy", 1}, {1.1, "frame"}, {1.2, "answer"}},
     {"abort", "exposure 1", "busy", "taken", "-"}},
    {"a file in the upload folder for an exposure that asked for a BLOB",
     true,
     {{0, "start", 1}, {0, "busy", 1}, {1, "upload"}, {1, "upload"}, {1, "frame"}},
     {"exposure 1", "busy", "stray, logged", "stray", "taken"}},
    // A device that cannot abort and drops the exposure it runs for a new
    // request, and one that stops although it answers the abort in state
    // Alert, never send the frame of the exposure before: the frame held back
    // while that one's was owed, which came once the exposure could have
    // ended, is the exposure's own 5 s after it came. One that came sooner is
    // not its own, whose frame may come its time after it.
    {"cannot abort: a device that restarts for the new request",
     false,
     {{0, "start", 1},
      {0, "busy", 1},
      {0.5, "abort"},
      {0.55, "start", 1},
      {0.551, "busy", 1},
      {1.551, "frame"},
      {7.551, "soon"}},
     {"exposure 1", "busy", "abort ended", "exposure 2", "busy", "ran on, told, until 6.551",
      "overdue, takes the frame of 1.551"}},
    {"can abort: a device that stopped, though it answered the abort in state Alert",
     true,
     {{0, "start", 1},
      {0, "busy", 1},
      {0.5, "abort"},
      {0.501, "alert"},
      {0.55, "start", 1},
      {0.551, "busy", 1},
      {1.551, "frame"},
      {7.551, "soon"},
      {31.55, "deadline"}},
     {"exposure 1", "busy", "abort asks 1", "ends", "exposure 2", "busy",
      "ran on, told, until 6.551", "overdue, takes the frame of 1.551", "-"}},
    // Asked to abort, a device sends what it has, at once or after its answer.
    {"can abort: the frame of an exposure asked to abort, before it could have ended",
     true,
     {{0, "start", 2},
      {0, "busy", 2},
      {1, "abort"},
      {1.001, "frame"},
      {1.002, "answer"},
      {1.1, "start", 2},
      {1.1, "busy", 2},
      {3.1, "frame"},
      {31.001, "lapse", 1}},
     {"exposure 1", "busy", "abort asks 1",
      "ends the aborted exposure, logged as the aborted exposure's", "-", "exposure 2", "busy",
      "taken", "-"}},
    {"can abort: the frame of an aborted exposure after the answer",
     true,
     {{0, "start", 1},
      {0, "busy", 1},
      {0.5, "abort"},
      {0.501, "answer"},
      {0.6, "frame"},
      {0.7, "frame"}},
     {"exposure 1", "busy", "abort asks 1", "ends", "stray, logged as the aborted exposure's",
      "stray, logged"}},
    {"let go: nothing earlier is owed any more",
     false,
     {{0, "start", 1},
      {0.5, "abort"},
      {0.6, "let go"},
      {0.7, "start", 1},
      {0.7, "busy", 1},
      {1.7, "frame"},
      {1.8, "let go"}},
     {"exposure 1", "abort ended", "-", "exposure 2", "busy", "taken", "-"}},
    // Aborted once its time has passed, the device answers at once, but the
    // frame of the read-out under way still comes; or it discarded that.
    {"can abort: the frame of a read-out under way when it was aborted is weighed as that one's",
     true,
     {{0, "start", 0.2},
      {0.001, "busy", 0.2},
      {0.3, "abort"},
      {0.301, "answer"},
      {0.35, "start", 0.2},
      {0.351, "busy", 0.2},
      {1.2, "frame"},
      {2.4, "frame"}},
     {"exposure 1", "busy", "abort asks 1", "ends", "exposure 2", "busy",
      "read-out, told, until 6.200", "taken"}},
    {"can abort: a device that discarded the read-out",
     true,
     {{0, "start", 0.2},
      {0.001, "busy", 0.2},
      {0.3, "abort"},
      {0.301, "answer"},
      {0.35, "start", 0.2},
      {0.351, "busy", 0.2},
      {0.6, "frame"},
      {5.6, "soon"}},
     {"exposure 1", "busy", "abort asks 1", "ends", "exposure 2", "busy",
      "read-out, told, until 5.600", "overdue, takes the frame of 0.600"}},
    {"can abort: an abort before the exposure's time leaves no read-out",
     true,
     {{0, "start", 1},
      {0.001, "busy", 1},
      {0.5, "abort"},
      {0.501, "answer"},
      {0.55, "start", 1},
      {0.551, "busy", 1},
      {1.6, "frame"}},
     {"exposure 1", "busy", "abort asks 1", "ends", "exposure 2", "busy", "taken"}},
    // When the exposure ends, and so whether an abort met a read-out, is the
    // device's word: the latest Busy answer's countdown (a device on a slow
    // link begins late), a Busy 0 once it ran out; without one since the
    // request, a device that answers Busy as it begins had not begun; the
    // time asked only for one that has let a frame come with no Busy answer.
    {"can abort: a device that began late still exposes past the time asked",
     true,
     {{0, "start", 1},
      {0.3, "busy", 1},
      {1.1, "abort"},
      {1.101, "answer"},
      {1.15, "start", 1},
      {1.45, "busy", 1},
      {2.45, "busy", 0},
      {2.5, "frame"}},
     {"exposure 1", "busy", "abort asks 1", "ends", "exposure 2", "busy", "busy", "taken"}},
    {"can abort: a countdown that ran out early, then the abort in the read-out",
     true,
     {{0, "start", 1},
      {0.3, "busy", 1},
      {0.8, "busy", 0.45},
      {1.25, "busy", 0},
      {1.27, "abort"},
      {1.271, "answer"},
      {1.3, "start", 1},
      {1.6, "busy", 1},
      {1.62, "frame"},
      {2.7, "frame"}},
     {"exposure 1", "busy", "busy", "busy", "abort asks 1", "ends", "exposure 2", "busy",
      "read-out, told, until 7.620", "taken"}},
    {"can abort: without a Busy answer since the request the device had not begun",
     true,
     {{0, "start", 0.2},
      {0.5, "abort"},
      {0.501, "answer"},
      {0.55, "start", 0.2},
      {1, "busy", 0.2},
      {1.2, "busy", 0},
      {1.3, "frame"}},
     {"exposure 1", "abort asks 1", "ends", "exposure 2", "busy", "busy", "taken"}},
    {"can abort: a device that let a frame come with no Busy answer may not answer one",
     true,
     {{0, "start", 0.2},
      {0.3, "frame"},
      {5.3, "soon"},
      {5.4, "start", 0.2},
      {5.7, "abort"},
      {5.701, "answer"},
      {5.75, "start", 0.2},
      {6, "frame"}},
     {"exposure 1", "before busy, told, until 5.300", "overdue, takes the frame of 0.300",
      "exposure 2", "abort asks 1", "ends", "exposure 3", "read-out, told, until 11.000"}},
    // How late a read-out's frame may come is learnt from how long after the
    // end the device counted down to its frames came (0.1 s here, though it
    // began 0.4 s late every other time): by then and 0.5 s after the answer.
    {"can abort: a read-out is awaited as long as frames came after the device's end",
     true,
     {{0, "start", 1},
      {0.4, "busy", 1},
      {1.5, "frame"},
      {2, "start", 1},
      {2, "busy", 1},
      {3.1, "frame"},
      {4, "start", 1},
      {4.4, "busy", 1},
      {5.5, "frame"},
      {6, "start", 1},
      {6, "busy", 1},
      {7.1, "frame"},
      {8, "start", 1},
      {8, "busy", 1},
      {9.05, "abort"},
      {9.051, "answer"},
      {9.1, "start", 1},
      {9.1, "busy", 1},
      {10.2, "frame"}},
     {"exposure 1", "busy", "taken", "exposure 2", "busy", "taken", "exposure 3", "busy", "taken",
      "exposure 4", "busy", "taken", "exposure 5", "busy", "abort asks 1", "ends", "exposure 6",
      "busy", "taken"}},
    // No wait outlasts the exposure's first deadline.
    {"cannot abort: the wait after a frame held back ends by the first deadline",
     false,
     {{0, "start", 1},
      {0.001, "busy", 1},
      {0.5, "abort"},
      {0.55, "start", 1},
      {0.551, "busy", 1},
      {28, "frame"},
      {31.55, "deadline"}},
     {"exposure 1", "busy", "abort ended", "exposure 2", "busy", "ran on, told",
      "overdue, takes the frame of 28.000"}},
    // Each frame that may be an earlier exposure's puts the wait off: the
    // exposure's own comes after the last of them.
    {"cannot abort: a second earlier exposure's frame moves the wait",
     false,
     {{0, "start", 2},
      {0.001, "busy", 2},
      {0.5, "abort"},
      {0.55, "start", 2},
      {0.6, "abort"},
      {0.65, "start", 2},
      {0.651, "busy", 2},
      {2, "frame"},
      {4.7, "frame"},
      {9, "wait", 9},
      {9.5, "frame"}},
     {"exposure 1", "busy", "abort ended", "exposure 2", "abort ended", "exposure 3", "busy",
      "ran on, told, until 9.000", "ran on, until 9.700", "-", "taken"}},
    // A wrong guess does not last: the exposure that took the exposure
    // before's frame after the wait may still get its own, late, which comes
    // too soon for the next exposure, and is held back while that one takes
    // its own.
    {"cannot abort: the own frame of an exposure that took the one before's comes late",
     false,
     {{0, "start", 1},
      {0.001, "busy", 1},
      {0.5, "abort"},
      {0.55, "start", 1},
      {0.551, "busy", 1},
      {5.5, "frame"},
      {10.5, "soon"},
      {10.51, "start", 1},
      {10.511, "busy", 1},
      {11, "frame"},
      {16.5, "frame"}},
     {"exposure 1", "busy", "abort ended", "exposure 2", "busy", "ran on, told, until 10.500",
      "overdue, takes the frame of 5.500", "exposure 3", "busy", "ran on, told, until 17.000",
      "taken"}},
    // Once the frame of an exposure owed before it has come, the device ran
    // that on: the one that took a frame after the wait is owed as run on,
    // and its own late frame is held back even when it could be the next's.
    // (Here the one owed before it is one whose abort is unanswered: one the
    // device may run on is owed no more once the wait had room for its frame.)
    {"can abort: a late own frame after the frame of one whose abort is unanswered",
     true,
     {{0, "start", 1},
      {0.001, "busy", 1},
      {0.2, "abort"},
      {0.201, "alert"},
      {0.25, "start", 1},
      {0.3, "start", 1},
      {0.351, "busy", 1},
      {1.5, "frame"},
      {6.5, "soon"},
      {6.51, "start", 1},
      {6.511, "busy", 1},
      {7, "frame"},
      {9, "frame"},
      {11, "frame"}},
     {"exposure 1", "busy", "abort asks 1", "ends", "exposure 2", "exposure 3 ended asks 2", "busy",
      "ran on, told, until 6.500", "overdue, takes the frame of 1.500", "exposure 4", "busy",
      "abort unanswered, told, until 13.000", "ran on, until 14.000", "taken"}},
    // A device that cannot abort and restarts for each request, asked again
    // and again: the first frame is weighed as the oldest owed one's, and
    // waited on as long as the next owed one's frame would take, had the
    // device run that on (its time and 5 s). None came: those it may have
    // run on are owed no more, and the next exposure takes its own.
    {"cannot abort: one wait for a burst of aborts",
     false,
     {{0, "start", 1},
      {0.001, "busy", 1},
      {0.2, "abort"},
      {0.25, "start", 1},
      {0.3, "abort"},
      {0.35, "start", 1},
      {0.4, "abort"},
      {0.45, "start", 1},
      {0.451, "busy", 1},
      {1.55, "frame"},
      {7.55, "soon"},
      {7.6, "start", 1},
      {7.601, "busy", 1},
      {8.7, "frame"}},
     {"exposure 1", "busy", "abort ended", "exposure 2", "abort ended", "exposure 3", "abort ended",
      "exposure 4", "busy", "ran on, told, until 7.550", "overdue, takes the frame of 1.550",
      "exposure 5", "busy", "taken"}},
    // The wait ends at the first deadline, before the next owed one's frame
    // could have come: that one is still owed when its frame comes.
    {"cannot abort: a wait too short for the next run-on frame leaves it owed",
     false,
     {{0, "start", 1},
      {0.001, "busy", 1},
      {0.2, "abort"},
      {0.25, "start", 40},
      {0.3, "abort"},
      {0.35, "start", 1},
      {0.351, "busy", 1},
      {1.3, "frame"},
      {31.35, "deadline"},
      {40.5, "start", 1},
      {40.501, "busy", 1},
      {41.5, "frame"}},
     {"exposure 1", "busy", "abort ended", "exposure 2", "abort ended", "exposure 3", "busy",
      "ran on, told", "overdue, takes the frame of 1.300", "exposure 4", "busy",
      "ran on, told, until 46.500"}},
    // Those the device may run on go; one whose abort is unanswered stays
    // owed, and its frame is weighed as its.
    {"can abort: after the wait an exposure whose abort is unanswered is still owed",
     true,
     {{0, "start", 1},
      {0.001, "busy", 1},
      {0.1, "abort"},
      {0.101, "alert"},
      {0.15, "start", 1},
      {0.151, "busy", 1},
      {0.2, "abort"},
      {0.201, "alert"},
      {0.25, "start", 1},
      {0.251, "busy", 1},
      {0.3, "start", 1},
      {0.301, "busy", 1},
      {1.4, "frame"},
      {7.4, "soon"},
      {7.45, "start", 1},
      {7.451, "busy", 1},
      {7.5, "frame"},
      {8.6, "frame"},
      {9.5, "frame"}},
     {"exposure 1", "busy", "abort asks 1", "ends", "exposure 2", "busy", "abort asks 2", "ends",
      "exposure 3", "busy", "exposure 4 ended asks 3", "busy", "ran on, told, until 7.400",
      "overdue, takes the frame of 1.400", "exposure 5", "busy",
      "abort unanswered, told, until 13.500", "ran on, until 13.600", "taken"}},
    // An exposure that took, after the wait, a frame that came too early to
    // be its own took an earlier one's, and its own is owed no more; one that
    // may have been its own leaves it owed as late, and the next frame that
    // comes too soon is weighed as that one's.
    {"cannot abort: a frame too early to be the exposure's own leaves it owed no more",
     false,
     {{0, "start", 1},
      {0.001, "busy", 1},
      {0.5, "abort"},
      {0.55, "start", 1},
      {0.551, "busy", 1},
      {1, "frame"},
      {7, "soon"},
      {7.1, "start", 1},
      {7.101, "busy", 1},
      {7.5, "frame"}},
     {"exposure 1", "busy", "abort ended", "exposure 2", "busy", "ran on, told, until 7.000",
      "overdue, takes the frame of 1.000", "exposure 3", "busy",
      "early, after 0.400, told, until 13.100"}},
    // The frame of an exposure whose abort is unanswered is owed for as long
    // as the abort is waited for, though that be past its time and 30 s; and
    // the lapse of an abort ends the wait for those asked before it.
    {"can abort: an unanswered abort's frame is owed past the exposure's time and 30 s",
     true,
     {{0, "start", 1}, {0.001, "busy", 1}, {5, "start", 1}, {5.001, "busy", 1}, {31.5, "frame"}},
     {"exposure 1", "busy", "exposure 2 ended asks 1", "busy", "abort unanswered, told"}},
    {"can abort: the lapse of an abort ends the wait for those asked before it",
     true,
     {{0, "start", 1},
      {0.5, "start", 1},
      {0.6, "start", 1},
      {0.7, "lapse", 2},
      {0.701, "busy", 1},
      {1.65, "frame"}},
     {"exposure 1", "exposure 2 ended asks 1", "exposure 3 ended asks 2", "-", "busy", "taken"}},
    // A frame weighed as that of a read-out cut by an abort is a guess: it
    // does not show that the exposure before took an earlier one's.
    {"can abort: a read-out's frame does not show a late exposure ran on",
     true,
     {{0, "start", 1},
      {0.001, "busy", 1},
      {0.5, "abort"},
      {0.501, "alert"},
      {0.55, "start", 1},
      {0.551, "busy", 1},
      {2.5, "start", 1},
      {2.501, "busy", 1},
      {3.6, "frame"},
      {8.3, "answer"},
      {8.6, "soon"},
      {8.65, "start", 1},
      {8.651, "busy", 1},
      {8.7, "frame"},
      {9.7, "frame"}},
     {"exposure 1", "busy", "abort asks 1", "ends", "exposure 2", "busy", "exposure 3 ended asks 2",
      "busy", "ran on, told, until 8.600", "-", "overdue, takes the frame of 3.600", "exposure 4",
      "busy", "read-out, told, until 14.700", "taken"}},
    // By the header, once several frames have shown how far the device's
    // clock is off and how much its start varies (by 0 here: a tolerance of
    // 50 ms): a frame begun after the request, or within the tolerance before
    // it, is the exposure's own at once, Busy or not (and its start, 32 ms
    // sooner than the least so far, is the least now); one begun before it by
    // more than twice the tolerance is an owed exposure's, logged, and the
    // exposure waits for its own.
    {"by its header: the read-out's frame of an exposure aborted in it, then the own one",
     true,
     {{0, "learn"},
      {10, "start", 1},
      {11.05, "dated", 9.97},
      {11.1, "start", 0.2},
      {11.101, "busy", 0.2},
      {11.4, "abort"},
      {11.401, "answer"},
      {11.45, "start", 0.2},
      {11.451, "busy", 0.2},
      {12.3, "dated", 11.102},
      {13.5, "dated", 12.302},
      // Begun late, its exposure tells nothing of the device's start delay:
      // the next read-out's frame is as clearly before its request.
      {13.6, "start", 0.2},
      {13.601, "busy", 0.2},
      {13.9, "abort"},
      {13.901, "answer"},
      {13.95, "start", 0.2},
      {13.951, "busy", 0.2},
      {14.8, "dated", 13.602},
      {16, "dated", 14.802}},
     {"learnt", "exposure 5", "taken", "exposure 6", "busy", "abort asks 1", "ends", "exposure 7",
      "busy", "begun 0.318 before, logged, until 17.300", "taken", "exposure 8", "busy",
      "abort asks 2", "ends", "exposure 9", "busy", "begun 0.318 before, logged, until 19.800",
      "taken"}},
    {"by its header: a device that cannot abort restarts for the new request, or runs on",
     false,
     {{0, "learn"},
      {10, "start", 1},
      {10.001, "busy", 1},
      {10.5, "abort"},
      {10.55, "start", 1},
      {10.551, "busy", 1},
      {11.65, "dated", 10.552},
      {12, "start", 1},
      {12.001, "busy", 1},
      {12.5, "abort"},
      {12.55, "start", 1},
      {12.551, "busy", 1},
      {13.1, "dated", 12.002},
      {14.2, "dated", 13.102}},
     {"learnt", "exposure 5", "busy", "abort ended", "exposure 6", "busy", "taken", "exposure 7",
      "busy", "abort ended", "exposure 8", "busy", "begun 0.550 before, logged, until 19.100",
      "taken"}},
    // A frame begun after the request, when the device began as well what it
    // was asked for just before, at its usual start, is held back as that one's
    // may be; and so is one between the two bounds, by the order of the
    // messages.
    {"by its header: the exposure before may have begun then too",
     false,
     {{0, "learn"},
      {10, "start", 1},
      {10.001, "busy", 1},
      {10.02, "abort"},
      {10.03, "start", 1},
      {10.031, "busy", 1},
      {11.1, "dated", 10.002},
      {12.2, "dated", 11.102}},
     {"learnt", "exposure 5", "busy", "abort ended", "exposure 6", "busy",
      "ran on, told, until 16.100", "taken"}},
    {"by its header: a frame begun neither clearly before nor after the request",
     false,
     {{0, "learn"},
      {10, "start", 1},
      {10.001, "busy", 1},
      {10.5, "abort"},
      {10.55, "start", 1},
      {10.551, "busy", 1},
      {11.1, "dated", 10.482},
      {12.2, "dated", 11.452}},
     {"learnt", "exposure 5", "busy", "abort ended", "exposure 6", "busy",
      "ran on, told, until 17.100", "taken"}},
    // The device queues what it cannot run yet: the frame of the exposure
    // asked for while another ran may have begun after the next request.
    {"by its header: a frame that may be a queued exposure's waits for the next",
     false,
     {{0, "learn"},
      {10, "start", 2},
      {10.001, "busy", 2},
      {10.3, "abort"},
      {10.35, "start", 2},
      {10.4, "abort"},
      {10.45, "start", 2},
      {12.1, "dated", 10.002},
      {14.2, "dated", 12.102},
      {16.3, "dated", 14.202}},
     {"learnt", "exposure 5", "busy", "abort ended", "exposure 6", "abort ended", "exposure 7",
      "begun 0.450 before, logged, until 19.100", "ran on, told, until 19.200", "taken"}},
    // By the messages, the frame of a read-out cut by an abort is awaited only
    // as long as this device's frames come after their time (0.1 s here), as
    // that varies, and 0.5 s; 5 s after the answer when the abort came later
    // than that (a read-out longer than any seen so far).
    {"the frame of a read-out is awaited as long as the device's frames take",
     true,
     {{0, "learn"},
      {10, "start", 1},
      {10.001, "busy", 1},
      {11.05, "abort"},
      {11.051, "answer"},
      {11.1, "start", 1},
      {11.101, "busy", 1},
      {11.5, "frame"},
      {12.2, "frame"},
      {13, "start", 1},
      {13.001, "busy", 1},
      {14.05, "abort"},
      {14.051, "answer"},
      {14.1, "start", 1},
      {14.101, "busy", 1},
      {15.2, "frame"}},
     {"learnt", "exposure 5", "busy", "abort asks 1", "ends", "exposure 6", "busy",
      "read-out, told, until 17.500", "taken", "exposure 7", "busy", "abort asks 2", "ends",
      "exposure 8", "busy", "taken"}},
    {"the frame of a read-out longer than the device's frames took so far",
     true,
     {{0, "learn"},
      {10, "start", 1},
      {10.001, "busy", 1},
      {11.15, "abort"},
      {11.151, "answer"},
      {11.2, "start", 1},
      {11.201, "busy", 1},
      {12.3, "frame"},
      {16.2, "frame"}},
     {"learnt", "exposure 5", "busy", "abort asks 1", "ends", "exposure 6", "busy",
      "read-out, told, until 17.300", "taken"}},
    // Asked to abort, a device may send what it has: its own, cut short.
    {"by its header: the frame of an exposure asked to abort, before its time",
     true,
     {{0, "learn"},
      {10, "start", 2},
      {10.001, "busy", 2},
      {11, "abort"},
      {11.001, "dated", 10.002}},
     {"learnt", "exposure 5", "busy", "abort asks 1",
      "ends the aborted exposure, logged as the aborted exposure's"}},
    // A device that restarts for each request never sends the frames of those
    // asked for before: the oldest owed cannot have begun after the request,
    // and one asked for after it could only once the oldest's frame came.
    {"by its header: a device that restarts for each request, asked again and again",
     false,
     {{0, "learn"},
      {10, "start", 2},
      {10.001, "busy", 2},
      {10.3, "abort"},
      {10.35, "start", 2},
      {10.4, "abort"},
      {10.45, "start", 2},
      {12.55, "dated", 10.452}},
     {"learnt", "exposure 5", "busy", "abort ended", "exposure 6", "abort ended", "exposure 7",
      "taken"}},
    // The frame of the owed exposure that began as this one did came: it and
    // those owed before it are owed no more.
    {"by its header: the frame of an owed exposure ends those owed before it",
     false,
     {{0, "learn"},
      {10, "start", 1},
      {10.001, "busy", 1},
      {10.5, "abort"},
      {11, "start", 1},
      {11.001, "busy", 1},
      {11.02, "abort"},
      {11.03, "start", 1},
      {11.031, "busy", 1},
      {12.1, "dated", 11.002},
      {13.2, "frame"}},
     {"learnt", "exposure 5", "busy", "abort ended", "exposure 6", "busy", "abort ended",
      "exposure 7", "busy", "ran on, told, until 17.100", "taken"}},
    // An exposure asked for while an earlier one was owed may be queued
    // behind it, and begin late; once that one's frame came (or one weighed
    // as its), it began by then, if at all: a frame begun later is not its.
    {"by its header: an exposure queued behind one whose frame came began by then",
     false,
     {{0, "learn"},
      {10, "start", 1},
      {10.001, "busy", 1},
      {10.5, "abort"},
      {10.55, "start", 1},
      {10.551, "busy", 1},
      {11.65, "frame"},
      {12, "abort"},
      {12.05, "start", 1},
      {12.051, "busy", 1},
      {13.15, "dated", 12.052}},
     {"learnt", "exposure 5", "busy", "abort ended", "exposure 6", "busy",
      "ran on, told, until 16.650", "abort ended", "exposure 7", "busy", "taken"}},
    // A frame begun before the request with only later exposures owed (a
    // frame sent again long after) is no owed one's: the messages decide.
    {"by its header: a frame begun before the request of every exposure owed",
     false,
     {{0, "learn"},
      {10, "start", 1},
      {10.001, "busy", 1},
      {11.1, "dated", 10.002},
      {11.2, "start", 1},
      {11.201, "busy", 1},
      {11.5, "abort"},
      {11.55, "start", 1},
      {11.551, "busy", 1},
      {12, "dated", 10.002}},
     {"learnt", "exposure 5", "busy", "taken", "exposure 6", "busy", "abort ended", "exposure 7",
      "busy", "ran on, told, until 18.000"}},
    // Held back by the header, the frame of a read-out cut by an abort may
    // come until 5 s after the answer.
    {"by its header: a read-out's frame later than 5 s after the answer",
     true,
     {{0, "learn"},
      {10, "start", 0.2},
      {10.001, "busy", 0.2},
      {10.25, "abort"},
      {10.251, "answer"},
      {10.35, "start", 10},
      {10.351, "busy", 10},
      {16, "dated", 10.002}},
     {"learnt", "exposure 5", "busy", "abort asks 1", "ends", "exposure 6", "busy",
      "early, after 5.650, told, until 25.350"}},
    // Dates that contradict the messages: a clock set back puts a frame before
    // its request with nothing owed, one set forward after it came. The
    // messages decide, and the clock is trusted no more: the next read-out's
    // frame is held back as the order of the messages has it.
    {"by its header: a device clock set back",
     true,
     {{0, "learn"},
      {10, "start", 1},
      {10.001, "busy", 1},
      {11.1, "dated", 8.002},
      {11.2, "start", 0.2},
      {11.201, "busy", 0.2},
      {11.55, "abort"},
      {11.551, "answer"},
      {11.6, "start", 0.2},
      {11.601, "busy", 0.2},
      {12.3, "dated", 9.252},
      {13.5, "dated", 10.452}},
     {"learnt", "exposure 5", "busy", "taken", "exposure 6", "busy", "abort asks 1", "ends",
      "exposure 7", "busy", "read-out, told, until 17.300", "taken"}},
    {"by its header: a clock set back, then an earlier exposure owed",
     false,
     {{0, "learn"},
      {10, "start", 1},
      {10.001, "busy", 1},
      {11.1, "dated", 7.002},
      {11.2, "start", 5},
      {11.201, "busy", 5},
      {15, "abort"},
      {15.05, "start", 1},
      {15.051, "busy", 1},
      {16.15, "dated", 12.052}},
     {"learnt", "exposure 5", "busy", "taken", "exposure 6", "busy", "abort ended", "exposure 7",
      "busy", "ran on, told, until 21.150"}},
    // The clock is trusted again once several frames after the one that
    // showed it off agree.
    {"by its header: a clock set back is learnt anew from the frames after",
     true,
     {{0, "learn"},
      {10, "start", 1},
      {10.001, "busy", 1},
      {11.1, "dated", 8.002},
      {11.2, "start", 1},
      {11.201, "busy", 1},
      {12.3, "dated", 9.202},
      {12.4, "start", 1},
      {12.401, "busy", 1},
      {13.5, "dated", 10.402},
      {13.6, "start", 1},
      {13.601, "busy", 1},
      {14.7, "dated", 11.602},
      {14.8, "start", 1},
      {15.9, "dated", 12.802},
      {20.9, "soon"},
      {21, "start", 1},
      {21.001, "busy", 1},
      {22.1, "dated", 19.002},
      {22.2, "start", 1},
      {23.3, "dated", 20.202}},
     {"learnt",
      "exposure 5",
      "busy",
      "taken",
      "exposure 6",
      "busy",
      "taken",
      "exposure 7",
      "busy",
      "taken",
      "exposure 8",
      "busy",
      "taken",
      "exposure 9",
      "before busy, told, until 20.900",
      "overdue, takes the frame of 15.900",
      "exposure 10",
      "busy",
      "taken",
      "exposure 11",
      "taken"}},
    {"by its header: a device clock set forward",
     true,
     {{0, "learn"},
      {10, "start", 1},
      {10.001, "busy", 1},
      {10.5, "dated", 12.002},
      {11.1, "dated", 12.102}},
     {"learnt", "exposure 5", "busy", "early, after 0.500, told, until 16.000", "taken"}},
};

TEST(INDIFrameRule, DecidesWhichExposureEachFrameAndAnswerBelongsTo) {
    for (const RuleCase& test : kCases) {
        SCOPED_TRACE(test.what);
        RuleScript script(test.canAbort);
        Lines did;
        for (const Step& step : test.steps) {
            did.push_back(script.run(step));
        }
        EXPECT_EQ(did, test.did);
    }
}

}  // namespace
