#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/testsupport/TestThread.h"
#include "tests/zlk/models/Doz1600Fixture.h"
#include "zlk/models/Doz1600Sensor.h"

namespace doz1600_capture_test {

using namespace std::chrono_literals;
using zlk_model_test::logged;
using Steps = std::vector<std::string>;
using W = ZlkModelFixture::Write;

constexpr size_t kMiB = 1024 * 1024;

// The stream control of a camera as it went over the wire, one word a step:
// "A9" and "AA" the controller's commands, "F<reg>=0x<value>" FPGA writes,
// "S<reg>=0x<value>" 16-bit sensor writes, "halt" the endpoint's halt cleared and
// "reset" a device reset.
Steps streamSteps(const FakeZlkCamera& fake, size_t from) {
    Steps steps;
    const std::vector<FakeUsbEvent> events = fake.sharedDevice()->events();
    for (size_t i = from; i < events.size(); ++i) {
        const FakeUsbEvent& e = events[i];
        if (e.kind == FakeUsbEvent::Kind::clearHalt) {
            steps.emplace_back("halt");
        } else if (e.kind == FakeUsbEvent::Kind::reset) {
            steps.emplace_back("reset");
        } else if (e.kind != FakeUsbEvent::Kind::controlWrite) {
            continue;
        } else if (e.setup.request == 0xA9 || e.setup.request == 0xAA) {
            steps.emplace_back(e.setup.request == 0xA9 ? "A9" : "AA");
        } else if (e.setup.request == 0xBD || e.setup.request == 0xA6) {
            char step[32];
            std::snprintf(step, sizeof step, "%c%u=0x%X", e.setup.request == 0xBD ? 'F' : 'S',
                          e.setup.value, e.setup.index);
            steps.emplace_back(step);
        }
    }
    return steps;
}

// Where `run` stands, step after step, in `steps` from `from` on.
std::optional<size_t> findRun(const Steps& steps, const Steps& run, size_t from = 0) {
    const auto start = steps.begin() + static_cast<std::ptrdiff_t>(std::min(from, steps.size()));
    const auto found = std::search(start, steps.end(), run.begin(), run.end());
    if (found == steps.end()) {
        return std::nullopt;
    }
    return static_cast<size_t>(found - steps.begin());
}

// Where the first step that begins with `prefix` stands, from `from` on.
std::optional<size_t> findStep(const Steps& steps, const std::string& prefix, size_t from = 0) {
    for (size_t i = from; i < steps.size(); ++i) {
        if (steps[i].starts_with(prefix)) {
            return i;
        }
    }
    return std::nullopt;
}

Steps joined(std::initializer_list<Steps> parts) {
    Steps all;
    for (const Steps& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const Steps kPowerUp{"S28=0x0", "S0=0x53",   "S5=0x1000", "S17=0x3C43",
                     "S28=0x8", "S6=0x7C00", "S0=0x173"};
const Steps kWake{"S28=0x0", "S0=0x53", "S5=0x1000", "S17=0x3C43", "S95=0xD",
                  "S97=0x0", "S28=0x8", "S6=0x7C00", "S0=0x173"};
const Steps kSleep{"S95=0x7",   "S97=0x877",  "S5=0x0", "S0=0x0",
                   "S6=0x73FF", "S17=0x3C42", "S28=0x1"};

class Doz1600CaptureTest : public Doz1600Fixture {
  protected:
    // The newest fake camera, and how far its log has come.
    size_t newest() { return devices.size() - 1; }
    size_t eventCount() { return fake(newest()).sharedDevice()->events().size(); }

    // The time of the first request from the `from`-th on whose request, value
    // and index are these.
    std::optional<Clock::TimePoint> timeOf(uint8_t request, uint16_t value, uint16_t index,
                                           size_t from = 0) {
        const std::vector<FakeZlkRequest> log = fake(newest()).requests();
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].request == request && log[i].value == value && log[i].index == index) {
                return log[i].time;
            }
        }
        return std::nullopt;
    }

    std::vector<unsigned> readTimeouts() {
        std::vector<unsigned> timeouts;
        for (const FakeUsbEvent& e :
             fake(newest()).sharedDevice()->events(FakeUsbEvent::Kind::bulkRead)) {
            timeouts.push_back(e.timeoutMs);
        }
        return timeouts;
    }
};

// The race of setters with the capture runs as a suite of its own, a test
// process of its own, beside the other capture tests.
class Doz1600CaptureRaceTest : public Doz1600CaptureTest {};

// A run starts the sleeping sensor without stopping anything first: the
// controller's start, the sensor's power-up, exposure (87), gain (82, 84),
// offset (460) and window start (476, 477) applied again, then the FPGA's
// stream. Frames come in 2 MiB pieces. The run's end stops the FPGA's stream,
// puts the sensor to sleep, stops the controller and clears the endpoint.
TEST_F(Doz1600CaptureTest, RunWakesTheSensorAtItsStartAndSleepsItAtItsEnd) {
    auto& cam = colour();
    // 2048 x 1536 bytes: a piece of 2 MiB and one of 1 MiB.
    ASSERT_TRUE(advancing([&] { return cam.SetResolution(2048, 1536, 1, kOutput8Bit); }));
    ASSERT_TRUE(cam.SetGain(120, false));
    ASSERT_TRUE(cam.SetBrightness(33));
    const size_t from = eventCount();
    EXPECT_TRUE(videoFrame(cam, size_t{2048} * 1536));

    const Steps steps = streamSteps(fake(), from);
    // The start: up to the endpoint's first clearing, which follows it.
    const Steps start(steps.begin(), std::find(steps.begin(), steps.end(), "halt"));
    ASSERT_GE(start.size(), 1 + kPowerUp.size());
    EXPECT_EQ(start.front(), "A9") << "nothing is stopped before the start";
    EXPECT_EQ(findRun(start, kPowerUp), 1u);
    // Gain 120: 120 / 0.9375 + 256 = 0x180.
    std::vector<size_t> applied;
    for (const char* prefix : {"S87=", "S82=0x180", "S84=0x100", "S460=0x21", "S476=", "S477="}) {
        const std::optional<size_t> at = findStep(start, prefix);
        ASSERT_TRUE(at) << prefix;
        applied.push_back(*at);
    }
    EXPECT_TRUE(std::is_sorted(applied.begin(), applied.end()));
    char run[16];
    std::snprintf(run, sizeof run, "F0=0x%X", Doz1600StreamStart(cam));
    EXPECT_EQ(start.back(), run);

    const Steps exit = joined({{"F0=0x31"}, kSleep, {"AA", "halt"}});
    EXPECT_EQ(findRun(steps, exit), steps.size() - exit.size());

    std::vector<size_t> pieces;
    for (const FakeUsbEvent& e : fake().sharedDevice()->events(FakeUsbEvent::Kind::piece)) {
        pieces.push_back(e.requested);
    }
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], 2 * kMiB);
    EXPECT_EQ(pieces[1], 1 * kMiB);
}

// Four reads that bring nothing reset the device and restart the stream: the
// sensor's stream is stopped and the sensor put to sleep, the controller
// stopped, and 10 ms later started again with the sensor.
TEST_F(Doz1600CaptureTest, StallResetSleepsAndStartsTheSensorAgain) {
    DebugCapture log;
    auto& cam = colour();
    ASSERT_TRUE(advancing([&] { return cam.SetResolution(640, 480, 1, kOutput8Bit); }));
    fake().queueFrames({FakeZlkFrameScript::failing(FakeZlkFrameScript::Fault::stall)});
    const size_t from = eventCount();
    const size_t requestsFrom = requestCount();
    ASSERT_TRUE(cam.StartCapture(false));
    capture.advanceUntil([&] { return logged(log, "no frame more than 5, reset!"); });
    const uint32_t made = fake().framesMade();
    capture.advanceUntil([&] { return fake().framesMade() > made; });
    EXPECT_TRUE(advancing([&] { return cam.StopCapture(); }));

    const Steps steps = streamSteps(fake(), from);
    const std::optional<size_t> reset = findStep(steps, "reset");
    ASSERT_TRUE(reset);
    const Steps restart = joined({{"reset", "F0=0x31"}, kSleep, {"AA", "A9"}, kPowerUp});
    EXPECT_EQ(findRun(steps, restart, *reset), *reset);

    // The reset's stop is the run's first 0xAA (a run does not stop before it
    // starts); its start is the 0xA9 after it.
    const std::vector<FakeZlkRequest> requests = fake().requests();
    const auto first = requests.begin() + static_cast<std::ptrdiff_t>(requestsFrom);
    const auto stop = std::find_if(first, requests.end(),
                                   [](const FakeZlkRequest& r) { return r.request == 0xAA; });
    ASSERT_NE(stop, requests.end());
    const auto restarted = std::find_if(stop, requests.end(),
                                        [](const FakeZlkRequest& r) { return r.request == 0xA9; });
    ASSERT_NE(restarted, requests.end());
    EXPECT_EQ(restarted->time - stop->time, 10ms);
}

struct LongCase {
    const char* name;
    uint64_t exposureUs;
    // A window of 640 x 1000 with this line length, else 640 x 480 with the
    // camera's own.
    uint16_t tallWindowLine;
    // The exposure is changed this long after the sensor is held.
    std::optional<std::chrono::milliseconds> changeAfter;
    // From the trigger's rise to its fall: 10 ms, the wait, the wake-up's 1 ms and
    // 10 ms.
    std::chrono::milliseconds triggered;
    unsigned readTimeoutMs;
    const char* waitLine;
};

// A long exposure on the manual clock: readied (sensor 96), triggered (FPGA
// 11), the sensor held, the exposure waited out, the sensor woken, the frame read
// with its time-out, and gain, window start and offset applied again.
TEST_F(Doz1600CaptureTest, LongExposureHoldsWaitsWakesAndAppliesTheControlsAgain) {
    const LongCase cases[] = {
        // 1500 - 20 ms in one pause.
        {"below two seconds", 1500000, 0, std::nullopt, 1501ms, 3000, "wait:2000\n"},
        // Two seconds are waited in steps: (2000 + 100) / 200 = 10, not 1980 ms.
        {"at two seconds", 2000000, 0, std::nullopt, 2021ms, 3000, "wait:2000\n"},
        // (3000 + 100) / 200 = 15 steps of 200 ms.
        {"from two seconds", 3000000, 0, std::nullopt, 3021ms, 3000, "wait:2000\n"},
        // (2100 + 100) / 200 = 11 steps: the nearest, not 2100 / 200.
        {"to the nearest step", 2100000, 0, std::nullopt, 2221ms, 3000, "wait:2000\n"},
        // Seen at the end of the third step.
        {"changed during the wait", 5000000, 0, 500ms, 621ms, 3000, "wait:2000\n"},
        // 1199 lines of 65535 / 37.125 us: the wait is the frame's 2116 ms.
        {"frame over two seconds", 5000000, 0xFFFF, std::nullopt, 5021ms, 3116, "wait:2116\n"},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        DebugCapture log;
        auto& cam = colour();
        const bool tall = c.tallWindowLine != 0;
        ASSERT_TRUE(
            advancing([&] { return cam.SetResolution(640, tall ? 1000 : 480, 1, kOutput8Bit); }));
        if (tall) {
            cam.lineLength = c.tallWindowLine;
        }
        ASSERT_TRUE(cam.SetExp(c.exposureUs, false));
        ASSERT_TRUE(cam.longExpMode);
        ASSERT_TRUE(cam.SetGain(450, false));
        ASSERT_TRUE(cam.SetBrightness(21));
        const size_t from = eventCount();
        const size_t requestsFrom = requestCount(newest());
        ASSERT_TRUE(cam.StartCapture(true));
        bool changed = false;
        // Steps of 50 ms: the clock still stops at every pause's end.
        capture.advanceUntil(
            [&] {
                if (c.changeAfter && !changed) {
                    const auto held = timeOf(0xA6, 17, 0x3C40, requestsFrom);
                    if (held && environment.clock().now() - *held >= *c.changeAfter) {
                        cam.exposureUs = c.exposureUs + 1000;
                        changed = true;
                    }
                }
                return cam.ExposureStatus() != kExpWorking;
            },
            50ms);
        EXPECT_EQ(cam.ExposureStatus(), kExpSuccess);

        const auto rise = timeOf(0xBD, 11, 1, requestsFrom);
        const auto fall = timeOf(0xBD, 11, 0, requestsFrom);
        ASSERT_TRUE(rise && fall);
        EXPECT_EQ(*fall - *rise, c.triggered);
        EXPECT_EQ(readTimeouts().back(), c.readTimeoutMs);
        EXPECT_TRUE(logged(log, c.waitLine));
        char begin[40];
        std::snprintf(begin, sizeof begin, "Begin long exp %d\n",
                      static_cast<int>(c.exposureUs / 1000));
        EXPECT_TRUE(logged(log, begin));
        EXPECT_TRUE(logged(log, "Long exp:Get one Frame"));

        const Steps steps = streamSteps(fake(newest()), from);
        const std::optional<size_t> armed =
            findRun(steps, {"S96=0x11", "F11=0x1", "S17=0x3C40", "S0=0x0"});
        ASSERT_TRUE(armed);
        Steps woken = kWake;
        woken.push_back("F11=0x0");
        const std::optional<size_t> read = findRun(steps, woken, *armed);
        ASSERT_TRUE(read);
        // Gain 450: 576 and 150 / 0.9375 + 256 = 0x1A0; then the start; offset 21.
        std::optional<size_t> at = *read;
        for (const char* prefix : {"S82=0x240", "S84=0x1A0", "S476=", "S477=", "S460=0x15"}) {
            at = findStep(steps, prefix, *at);
            ASSERT_TRUE(at) << prefix << " after the read";
        }
    }
}

// A snap gives up once exposure x failed reads reaches a second; in a long
// exposure a read that brought nothing is such a failure (a drop), not an
// empty read. A snap's frames come through the asynchronous pieces; only a long
// exposure reads synchronously.
TEST_F(Doz1600CaptureTest, SnapBudgetReachesASecond) {
    struct Case {
        const char* name;
        uint64_t exposureUs;
        std::vector<FakeZlkFrameScript> frames;
        const char* failedLine;
        size_t syncReads;
    };
    const FakeZlkFrameScript bad = FakeZlkFrameScript::marked(true, false, false);
    const Case cases[] = {
        {"two bad frames of half a second", 500000, {bad, bad}, "snap Exp: EXP_FAILED:2\n", 0},
        {"an empty long read",
         1000000,
         {FakeZlkFrameScript::failing(FakeZlkFrameScript::Fault::stall)},
         "snap Exp: EXP_FAILED:1\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugCapture log;
        auto& cam = colour();
        ASSERT_TRUE(advancing([&] { return cam.SetResolution(640, 480, 1, kOutput8Bit); }));
        ASSERT_TRUE(cam.SetExp(c.exposureUs, false));
        fake(newest()).queueFrames(c.frames);
        ASSERT_TRUE(cam.StartCapture(true));
        EXPECT_EQ(snapOutcome(cam), kExpFailed);
        EXPECT_TRUE(logged(log, c.failedLine));
        EXPECT_FALSE(logged(log, "nothing get"));
        EXPECT_EQ(readTimeouts().size(), c.syncReads);
    }
}

// The capture thread applies exposure, gain, offset and window start at every
// stream start and after every long exposure while the application sets them
// too. Hammered from application threads through restarts and long
// exposures, every FPGA hold group stays whole, and once the application stops
// the values it set last are the ones the camera keeps and the sensor holds,
// even after the capture applied them again.
TEST_F(Doz1600CaptureRaceTest, SettersRaceStreamStartsAndLongExposures) {
    DebugCapture log;
    auto& cam = colour();
    ASSERT_TRUE(advancing([&] { return cam.SetResolution(640, 480, 1, kOutput8Bit); }));
    ASSERT_TRUE(cam.SetExp(1000000, false));
    const size_t from = requestCount();
    const auto exposureOf = [](int round) -> uint64_t { return round % 2 ? 1000000 : 1200000; };
    // One application thread a setter, so that none waits behind another's
    // lock. Each runs rounds each time the clock moves, until it moves again or a
    // few have run: the clock moves only while the capture sleeps, so they
    // overlap the setters it runs as it wakes from a pause.
    // (A failed assertion's return stops them too.)
    struct Setter {
        std::function<void(int)> set;
        std::atomic<int> rounds{0};
    };
    Setter setters[] = {
        {[&](int i) { cam.SetStartPos(i % 97 * 4, i % 89 * 2); }},
        {[&](int i) { cam.SetExp(exposureOf(i), false); }},
        {[&](int i) { cam.SetGain(i % 601, false); }},
        {[&](int i) { cam.SetBrightness(i % 61); }},
    };
    {
        const auto application = [&](Setter& setter) {
            return TestThread([&](const std::stop_token& stop) {
                constexpr int kRoundsAWake = 16;
                Clock::TimePoint seen{};
                for (int i = 0; !stop.stop_requested();) {
                    while (environment.clock().now() == seen && !stop.stop_requested()) {
                        std::this_thread::yield();
                    }
                    seen = environment.clock().now();
                    for (int burst = 0; burst < kRoundsAWake && environment.clock().now() == seen &&
                                        !stop.stop_requested();
                         ++burst) {
                        setter.set(i);
                        setter.rounds = ++i;
                    }
                }
            });
        };
        std::vector<TestThread> threads;
        for (Setter& setter : setters) {
            threads.push_back(application(setter));
        }
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            const int before = log.count("Long exp:Get one Frame");
            ASSERT_TRUE(cam.StartCapture(false));
            capture.advanceUntil([&] { return log.count("Long exp:Get one Frame") >= before + 2; });
            ASSERT_TRUE(advancing([&] { return cam.StopCapture(); }));
        }
        // The application stops; the capture starts again and applies what it
        // last set after a long exposure.
        for (TestThread& thread : threads) {
            thread.requestStop();
            thread.join("a setter of the application did not stop");
        }
    }
    for (const Setter& setter : setters) {
        ASSERT_GT(setter.rounds, 0);
    }

    const int before = log.count("Long exp:Get one Frame");
    ASSERT_TRUE(cam.StartCapture(false));
    capture.advanceUntil([&] { return log.count("Long exp:Get one Frame") > before; });
    ASSERT_TRUE(advancing([&] { return cam.StopCapture(); }));

    const int lastExposure = setters[1].rounds - 1;
    const int lastGain = setters[2].rounds - 1;
    const int lastOffset = setters[3].rounds - 1;
    EXPECT_EQ(cam.gain, lastGain % 601);
    EXPECT_EQ(cam.brightness, lastOffset % 61);
    EXPECT_EQ(cam.exposureUs, exposureOf(lastExposure));
    EXPECT_EQ(lastWrite(W::sensor, 460), lastOffset % 61);
    const int32_t gain = lastGain % 601;
    EXPECT_EQ(lastWrite(W::sensor, 82), gain <= 300 ? static_cast<int>(gain / 0.9375) + 256 : 576);
    EXPECT_EQ(lastWrite(W::sensor, 476), cam.startY + 32);

    int depth = 0;
    for (const W& w : sensorAndFpga(0, from)) {
        if (w.kind == W::fpga && w.reg == 1) {
            ASSERT_EQ(w.value, depth == 0 ? 1 : 0) << "a hold group began inside another";
            depth = w.value;
        }
    }
}

}  // namespace doz1600_capture_test
