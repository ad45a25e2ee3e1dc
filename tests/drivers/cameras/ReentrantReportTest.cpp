// A delegate may call its camera back from any report. A start, an abort or a
// disconnect made from inside the end report of a frame, an abort, a failed
// readout, a disconnect or the device's removal returns, in the simulator and in
// every USB camera family, and each exposure still ends once: the camera reports
// with no lock of its own held. A start made from the reports of a disconnect
// finds the camera disconnected and starts nothing. Whatever may deadlock runs
// with a limit, so that a deadlock fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/drivers/cameras/ExposureEndFixture.h"
#include "tests/testsupport/Eventually.h"

using namespace std::chrono_literals;

namespace {

using Kind = RecordingCameraDelegate::Kind;

// The end reports, an error that ended an exposure as "error" whatever its text.
std::vector<std::string> endKinds(const std::vector<RecordingCameraDelegate::Event>& events) {
    std::vector<std::string> result = reportedEnds(events);
    for (std::string& end : result) {
        if (end.starts_with("error: ")) {
            end = "error";
        }
    }
    return result;
}

int reportsOf(const std::vector<RecordingCameraDelegate::Event>& events, Kind kind, double value) {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const auto& event) {
        return event.kind == kind && event.value == value;
    }));
}

class ReentrantReportTest : public ExposureEndTest {
  public:
    // Puts a counted exposure in flight (in a family without worker, one whose
    // readout runs), and calls `atIt` while it is: on the test thread, with a
    // limit, or from the readout's first report.
    void whileInFlight(const CameraFamily& family, const char* failure,
                       const std::function<void()>& atIt) {
        camera->setFrame(kFirstFrame);
        if (!family.worker) {
            delegate->atReadout(atIt);
            camera->startExposure(kShort, false, false);
            environment.drainBackground();
            return;
        }
        camera->startExposure(5, false, false);
        environment.drainBackground();
        bounded(failure, atIt);
    }

    // Waits for the first end report and the call made from it, then for what
    // they set going, and lets a worker that still runs tick twice: nothing more
    // is reported for the exposures that have ended.
    void settle(const CameraFamily& family, bool connected) {
        ASSERT_TRUE(eventually([this] { return delegate->endsReported() > 0; }))
            << "no end was reported";
        environment.drainBackground();
        if (family.worker && connected) {
            ASSERT_TRUE(clock->waitForSleepsBeyond(environment.clock().now(), 1, kEventuallyLimit));
            tick(true);
            tick(true);
            environment.drainBackground();
        }
    }
};

enum class Call { start, abort, disconnect };

struct Path {
    const char* name;
    // Sets off the first end report: the hook already set runs from inside it.
    std::function<void(ReentrantReportTest&, const CameraFamily&)> report;
    const char* end;  // that report
    bool disconnects = false;
    bool removes = false;
};

}  // namespace

TEST_F(ReentrantReportTest, ACallFromInsideAnEndReportReturnsAndEachExposureEndsOnce) {
    const Path paths[] = {
        {"frame",
         [](ReentrantReportTest& test, const CameraFamily&) {
             test.start(kFirstFrame);
             test.environment.drainBackground();
         },
         "40x30"},
        {"abort",
         [](ReentrantReportTest& test, const CameraFamily& family) {
             if (!family.worker) {
                 // Reported at once, from inside the readout.
                 test.delegate->atReadout([&test] { test.camera->abortExposure(); });
                 test.start(kFirstFrame);
                 test.environment.drainBackground();
                 return;
             }
             test.camera->startExposure(5, false, false);
             test.environment.drainBackground();
             test.camera->abortExposure();
             // The worker's next tick reports it: the clock moves on once the
             // worker sleeps, so that the move is not lost while it ticks.
             ASSERT_TRUE(test.clock->waitForSleepsBeyond(test.environment.clock().now(), 1,
                                                         kEventuallyLimit));
             test.environment.clock().advance(1s);
         },
         "none"},
        {"failed readout",
         [](ReentrantReportTest& test, const CameraFamily& family) {
             if (test.device) {
                 test.device->queueFault(family.dataEndpoint, FakeUsbFault::stall());
                 test.start(kFirstFrame);
             } else {
                 // The simulator cannot render a subframe off its sensor.
                 test.camera->setFrame({5000, 5000, 10, 10});
                 test.camera->startExposure(kShort, false, false);
             }
             test.environment.drainBackground();
         },
         "error"},
        {"disconnect",
         [](ReentrantReportTest& test, const CameraFamily& family) {
             test.whileInFlight(family, "a disconnect did not return",
                                [&test] { test.camera->disconnect(); });
         },
         "none", true},
        {"removal",
         [](ReentrantReportTest& test, const CameraFamily& family) {
             test.whileInFlight(family, "unplugging the camera did not end",
                                [&test] { test.device->unplug(); });
             bounded("the removal did not end", [&test] { test.environment.loop().runPending(); });
         },
         "none", false, true},
    };
    const Call calls[] = {Call::start, Call::abort, Call::disconnect};
    const char* const callNames[] = {"start", "abort", "disconnect"};
    for (const CameraFamily& family : cameraFamilies(true)) {
        for (const Path& path : paths) {
            if (path.removes && family.dataEndpoint == 0) {
                continue;  // nothing to unplug
            }
            for (const Call call : calls) {
                SCOPED_TRACE(std::string(family.name) + ", " + callNames[static_cast<int>(call)] +
                             " from the report of the " + path.name);
                family.plug(*this);
                connect(family.worker);
                delegate->afterEnd([this, call] {
                    switch (call) {
                        case Call::start:
                            start(kSecondFrame);
                            break;
                        case Call::abort:
                            camera->abortExposure();
                            break;
                        case Call::disconnect:
                            camera->disconnect();
                            break;
                    }
                });
                path.report(*this, family);
                const bool disconnected = path.disconnects || call == Call::disconnect;
                settle(family, !disconnected && !path.removes);

                // A start after the removal ends at once, without image; one
                // after a disconnect has begun starts nothing.
                std::vector<std::string> expected{path.end};
                if (call == Call::start && path.removes) {
                    expected.push_back("none");
                } else if (call == Call::start && !path.disconnects) {
                    expected.push_back("32x24");
                }
                const auto events = delegate->take();
                EXPECT_EQ(endKinds(events), expected);
                EXPECT_EQ(reportsOf(events, Kind::Connected, 0), disconnected ? 1 : 0);
                EXPECT_EQ(reportsOf(events, Kind::Connected, 1), 0);

                // Nothing is left in flight: the next exposure, of a new connection if
                // the last one ended, ends once, with its frame.
                if (!path.removes && !HasFailure()) {
                    if (disconnected) {
                        connect(family.worker);
                    }
                    start(kThirdFrame);
                    environment.drainBackground();
                    tick(family.worker);
                    EXPECT_EQ(reportedEnds(delegate->take()), std::vector<std::string>{"16x12"});
                }
                unplug();
            }
        }
    }
}

// A disconnect from inside the connected report ends the connection that was just
// reported: the disconnection follows, no worker is left running, and the camera
// connects again.
TEST_F(ReentrantReportTest, ADisconnectFromInsideTheConnectedReportEndsTheConnection) {
    for (const CameraFamily& family : cameraFamilies(true)) {
        SCOPED_TRACE(family.name);
        family.plug(*this);
        delegate->afterConnected([this] { camera->disconnect(); });
        bounded("a connect did not return", [this] { camera->connect(delegate); });
        environment.drainBackground();
        EXPECT_EQ(delegate->takeSummary(),
                  (RecordingCameraDelegate::Summary{{Kind::Connected, 1}, {Kind::Connected, 0}}));
        EXPECT_EQ(environment.clock().sleeperCount(), 0) << "a worker runs for no connection";

        connect(family.worker);
        start(kThirdFrame);
        environment.drainBackground();
        EXPECT_EQ(reportedEnds(delegate->take()), std::vector<std::string>{"16x12"});
        unplug();
    }
}

// One call with several ends to report (an abort of three exposures in flight, a
// counted start that ends the two before it; where a family reports otherwise,
// the same exposures' own reports): a disconnect from inside the first end ends
// the others itself, each exposure ends once, and nothing follows the
// disconnection.
TEST_F(ReentrantReportTest, ADisconnectFromTheFirstOfSeveralEndsLeavesNothingAfterIt) {
    struct Path {
        const char* name;
        // Runs inside the first exposure's readout.
        std::function<void(ReentrantReportTest&)> atReadout;
    };
    const Path paths[] = {
        {"an abort of three exposures",
         [](ReentrantReportTest& test) {
             test.start(kSecondFrame);
             test.start(kThirdFrame);
             test.camera->abortExposure();
         }},
        {"a counted start after two",
         [](ReentrantReportTest& test) {
             test.start(kSecondFrame);
             test.camera->setFrame(kThirdFrame);
             test.camera->startExposure(5, false, false);
         }},
    };
    for (const CameraFamily& family : cameraFamilies(true)) {
        for (const Path& path : paths) {
            SCOPED_TRACE(std::string(family.name) + ", " + path.name);
            family.plug(*this);
            connect(family.worker);
            delegate->atReadout([this, &path] { path.atReadout(*this); });
            delegate->afterEnd([this] { camera->disconnect(); });
            start(kFirstFrame);
            environment.drainBackground();
            // A worker reports an abort by its next tick.
            environment.clock().advance(1s);
            EXPECT_TRUE(eventually([this] { return delegate->endsReported() >= 3; }))
                << "an exposure did not end";
            environment.drainBackground();
            const auto events = delegate->take();
            EXPECT_EQ(reportedEnds(events).size(), 3u);
            EXPECT_EQ(reportsOf(events, Kind::Connected, 0), 1);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().kind, Kind::Connected) << "a report after the disconnection";
            unplug();
        }
    }
}

// A delegate may hand a disconnect to another thread from inside the connected
// report and wait for it: the disconnect returns, and the disconnection follows
// the connected report, after the end of an exposure started from that report.
TEST_F(ReentrantReportTest, ADisconnectOnAnotherThreadDuringTheConnectedReportFollowsIt) {
    for (const CameraFamily& family : cameraFamilies(true)) {
        for (const bool exposing : {false, true}) {
            SCOPED_TRACE(std::string(family.name) + (exposing ? ", exposing" : ""));
            family.plug(*this);
            delegate->afterConnected([this, &family, exposing] {
                if (exposing) {
                    // One that cannot end before the disconnect.
                    camera->startExposure(family.worker ? 5 : kShort, false, false);
                }
                bounded("a disconnect on another thread waited for the connected report",
                        [this] { camera->disconnect(); });
            });
            bounded("a connect did not return", [this] { camera->connect(delegate); });
            environment.drainBackground();
            RecordingCameraDelegate::Summary expected{{Kind::Connected, 1}};
            if (exposing) {
                expected.push_back({Kind::Image, 0});
            }
            expected.push_back({Kind::Connected, 0});
            // A worker started by the connect may count the exposure once before the
            // disconnect: its remaining time is no end and no connection.
            auto reports = delegate->takeSummary();
            std::erase_if(reports,
                          [](const auto& report) { return report.first == Kind::Remaining; });
            EXPECT_EQ(reports, expected);
            EXPECT_EQ(environment.clock().sleeperCount(), 0) << "a worker runs for no connection";

            connect(family.worker);
            start(kThirdFrame);
            environment.drainBackground();
            EXPECT_EQ(reportedEnds(delegate->take()), std::vector<std::string>{"16x12"});
            unplug();
        }
    }
}

// Two disconnects at once, one from inside an end report and one on another
// thread: both return, the disconnection is reported once, and no worker is left.
TEST_F(ReentrantReportTest, TwoDisconnectsAtOnceReportTheDisconnectionOnce) {
    for (const CameraFamily& family : cameraFamilies(true)) {
        SCOPED_TRACE(family.name);
        family.plug(*this);
        connect(family.worker);
        delegate->afterEnd([this] {
            TestThread other([this] { camera->disconnect(); });
            camera->disconnect();
            other.join("a disconnect on another thread did not return");
        });
        start(kFirstFrame);
        environment.drainBackground();
        EXPECT_TRUE(eventually([this] { return delegate->endsReported() > 0; }))
            << "no end was reported";
        environment.drainBackground();
        const auto events = delegate->take();
        EXPECT_EQ(reportedEnds(events), std::vector<std::string>{"40x30"});
        EXPECT_EQ(reportsOf(events, Kind::Connected, 0), 1);
        EXPECT_EQ(environment.clock().sleeperCount(), 0) << "a worker runs for no connection";
        unplug();
    }
}

// An abort or the device's removal on one thread and a disconnect on another,
// at the same time, in either order: the exposure in flight ends once, and the
// disconnection is reported once.
TEST_F(ReentrantReportTest, AnAbortOrARemovalBesideADisconnectEndsTheExposureOnce) {
    enum class Beside { abort, removal };
    constexpr int kRounds = 5;
    for (const CameraFamily& family : cameraFamilies(true)) {
        for (const Beside beside : {Beside::abort, Beside::removal}) {
            if (beside == Beside::removal && family.dataEndpoint == 0) {
                continue;  // nothing to unplug
            }
            for (int round = 0; round < kRounds; ++round) {
                SCOPED_TRACE(std::string(family.name) +
                             (beside == Beside::abort ? ", abort" : ", removal") + ", round " +
                             std::to_string(round));
                family.plug(*this);
                connect(family.worker);
                // Both calls go as soon as both threads are ready.
                const auto race = [this, beside] {
                    std::atomic<int> ready = 0;
                    // Spins, for the two calls to go as close together as they
                    // can, within the tests' limit.
                    const auto await = [&ready] {
                        ++ready;
                        const auto giveUp = std::chrono::steady_clock::now() + kEventuallyLimit;
                        while (ready.load() < 2) {
                            if (std::chrono::steady_clock::now() >= giveUp) {
                                ADD_FAILURE() << "the other thread never came to the race";
                                return;
                            }
                            std::this_thread::yield();
                        }
                    };
                    TestThread other([this, &await] {
                        await();
                        camera->disconnect();
                    });
                    if (beside == Beside::removal) {
                        device->unplug();
                    }
                    await();
                    if (beside == Beside::abort) {
                        camera->abortExposure();
                    } else {
                        environment.loop().runPending();
                    }
                    other.join("a disconnect on another thread did not return");
                };
                whileInFlight(family, "the calls did not return", race);
                EXPECT_TRUE(eventually([this] { return delegate->endsReported() > 0; }))
                    << "the exposure did not end";
                environment.drainBackground();
                const auto events = delegate->take();
                EXPECT_EQ(reportedEnds(events).size(), 1u);
                EXPECT_EQ(reportsOf(events, Kind::Connected, 0), 1);
                unplug();
            }
        }
    }
}
