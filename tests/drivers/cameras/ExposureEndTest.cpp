// One exposure, one end report, in the simulator and every USB camera family: an
// abort before, during or after the readout of a short exposure, followed at once
// by the next start, leaves exactly one end report per exposure, as does a
// disconnect during the readout; and a frame is only ever reported for the
// exposure that took it. The cameras run over their
// fakes on the fake USB backend, their workers stepped on the test clock while
// the pauses inside the protocols pass at once. A report made under a lock of the
// camera fails its lock check at once, and a hook that calls the camera back from
// such a report stops the program a second or two later (HookedDelegate), not at
// the minute a wait for the report allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/Log.h"
#include "tests/drivers/cameras/ExposureEndFixture.h"

using namespace std::chrono_literals;

// Start, abort at a point of the readout, start again at once (the way Abort and
// then Preview in the window start the next exposure as soon as the abort has been
// reported): each exposure ends once, the aborted one without a frame, and the
// frame that follows is the new exposure's own.
TEST_F(ExposureEndTest, AnAbortOrADisconnectAtAnyPointOfTheReadoutLeavesOneEndPerExposure) {
    struct Family {
        const char* name;
        std::function<void(ExposureEndTest&)> plug;
        bool worker;
    };
    FakeQuickerSensor quicker;
    quicker.busyPolls = 0;
    const Family families[] = {
        {"simulator", [](ExposureEndTest& test) { test.plugSimulator(); }, true},
        {"Starlight Xpress",
         [](ExposureEndTest& test) { test.plug<SXCameraDriver, FakeSXCamera>(FakeSXSensor{}); },
         true},
        {"Atik IC24",
         [](ExposureEndTest& test) {
             test.plug<IC24CameraDriver, FakeIC24Camera>(FakeIC24Sensor{});
         },
         true},
        {"Atik Sci",
         [](ExposureEndTest& test) { test.plug<SciCameraDriver, FakeSciCamera>(FakeSciSensor{}); },
         true},
        {"Atik Quicker",
         [quicker](ExposureEndTest& test) {
             test.plug<QuickerCameraDriver, FakeQuickerCamera>(quicker);
         },
         true},
        {"Atik GP", [](ExposureEndTest& test) { test.plug<GPCameraDriver, FakeGPCamera>(); },
         false},
    };
    struct Point {
        const char* name;
        // Sets the hooks that abort and start again, given whether the camera
        // has a worker.
        std::function<void(ExposureEndTest&, bool)> arrange;
        std::vector<std::string> ends;
        bool connectedAfter = true;  // the worker still ticks
    };
    const Point points[] = {
        {"abort before the readout",
         [](ExposureEndTest& test, bool worker) {
             // The next exposure is aborted while its block still waits behind
             // the readout of the first.
             test.delegate->afterEnd([&test, worker] {
                 test.start(kSecondFrame);
                 test.camera->abortExposure();
                 test.tick(worker);
                 test.start(kThirdFrame);
             });
         },
         {"40x30", "none", "16x12"}},
        {"abort during the readout",
         [](ExposureEndTest& test, bool worker) {
             test.delegate->atReadout([&test, worker] {
                 test.camera->abortExposure();
                 test.tick(worker);
                 test.start(kSecondFrame);
             });
         },
         {"none", "32x24"}},
        {"abort after the readout",
         [](ExposureEndTest& test, bool worker) {
             test.delegate->afterEnd([&test, worker] {
                 test.camera->abortExposure();
                 test.tick(worker);
                 test.start(kSecondFrame);
             });
         },
         {"40x30", "32x24"}},
        {"disconnect during the readout",
         [](ExposureEndTest& test, bool) {
             test.delegate->atReadout([&test] { test.camera->disconnect(); });
         },
         {"none"},
         false},
    };
    for (const Family& family : families) {
        for (const Point& point : points) {
            SCOPED_TRACE(std::string(family.name) + ", " + point.name);
            family.plug(*this);
            connect(family.worker);
            point.arrange(*this, family.worker);
            start(kFirstFrame);
            environment.drainBackground();
            // Nothing is left to report, at the next tick or later.
            tick(family.worker && point.connectedAfter);
            tick(family.worker && point.connectedAfter);
            environment.drainBackground();
            EXPECT_EQ(reportedEnds(delegate->take()), point.ends);
            unplug();
        }
    }
}

// An end that a camera's thread has taken but not yet reported when a disconnect
// comes on another thread (the simulator renders a short exposure's frame after
// taking its end; a USB readout reports it from inside the read): the disconnect
// returns at once, and the disconnection follows the end. A connect made before
// that end is reported reports the disconnection first, before the new
// connection's own reports.
TEST_F(ExposureEndTest, AnEndTakenBeforeADisconnectIsReportedBeforeTheDisconnection) {
    using Kind = RecordingCameraDelegate::Kind;
    using Summary = RecordingCameraDelegate::Summary;
    // The connections and ends among the reports so far.
    const auto reportsSoFar = [this](Summary& reports) {
        for (const auto& report : delegate->takeSummary()) {
            if (report.first != Kind::Remaining) {
                reports.push_back(report);
            }
        }
        return reports;
    };
    const std::pair<Kind, double> frame{Kind::Image, 1}, disconnected{Kind::Connected, 0},
        connected{Kind::Connected, 1};
    for (const CameraFamily& family : cameraFamilies(true)) {
        for (const bool connectsAgain : {false, true}) {
            SCOPED_TRACE(std::string(family.name) + (connectsAgain ? ", connected again" : ""));
            family.plug(*this);
            ASSERT_NO_FATAL_FAILURE(disconnectWhileTheFirstFrameIsHeld(family.worker));
            Summary reports;
            if (!connectsAgain) {
                EXPECT_EQ(reportsSoFar(reports), Summary{})
                    << "the disconnection came before the end taken before it";
                delegate->releaseEnd();
                EXPECT_TRUE(eventually([&] { return reportsSoFar(reports).size() >= 2; }))
                    << "the disconnection was not reported";
                EXPECT_EQ(reports, (Summary{frame, disconnected}));
            } else {
                bounded("a connect waited for the end report under way",
                        [this] { camera->connect(delegate); });
                delegate->releaseEnd();
                EXPECT_TRUE(eventually([&] { return reportsSoFar(reports).size() >= 3; }))
                    << "the end or a connection was not reported";
                ASSERT_EQ(reports.size(), 3u);
                EXPECT_EQ(std::count(reports.begin(), reports.end(), frame), 1);
                const auto disconnection = std::find(reports.begin(), reports.end(), disconnected);
                EXPECT_LT(disconnection, std::find(reports.begin(), reports.end(), connected))
                    << "the disconnection came after the new connection's report";
            }
            unplug();
        }
    }
}

// The same from inside an end report that a worker makes itself (an abort that
// its tick reports), in which the delegate waits for a disconnect made on another
// thread: the disconnect does not wait for the worker, which reports the
// disconnection once its end report has returned.
TEST_F(ExposureEndTest, ADisconnectOnAnotherThreadDuringAWorkersEndReportDoesNotWaitForIt) {
    using Kind = RecordingCameraDelegate::Kind;
    using Summary = RecordingCameraDelegate::Summary;
    for (const CameraFamily& family : cameraFamilies(true)) {
        if (!family.worker) {
            continue;
        }
        SCOPED_TRACE(family.name);
        family.plug(*this);
        connect(true);
        delegate->afterEnd([this] {
            bounded("a disconnect on another thread waited for the worker's end report",
                    [this] { camera->disconnect(); });
        });
        camera->startExposure(5, false, false);
        environment.drainBackground();
        camera->abortExposure();
        // The tick that reports the abort.
        environment.clock().advance(1s);
        Summary reports;
        EXPECT_TRUE(eventually([&] {
            for (const auto& report : delegate->takeSummary()) {
                if (report.first != Kind::Remaining) {
                    reports.push_back(report);
                }
            }
            return reports.size() >= 2;
        })) << "the end or the disconnection was not reported";
        environment.drainBackground();
        EXPECT_EQ(reports, (Summary{{Kind::Image, 0}, {Kind::Connected, 0}}));
        unplug();
    }
}

// The same with the end held on a caller's own thread, which the new connection's
// open does not wait behind: an IC24 reports an abort still pending from the next
// start, on the thread that starts. A connect made while that report is held
// reports the disconnection, to the delegate of the connection that ended, before
// the new connection reports that it is connected.
TEST_F(ExposureEndTest, AConnectReportsTheDisconnectionLeftToACallersThreadFirst) {
    // The connection reports of both delegates, in the order they came.
    struct Journal {
        std::mutex mutex;
        std::vector<std::string> entries;
    };
    class JournalDelegate final : public HookedDelegate {
      public:
        JournalDelegate(std::string name, std::shared_ptr<Journal> journal)
            : name_(std::move(name)), journal_(std::move(journal)) {}
        void cameraNotificationConnected(const std::shared_ptr<PXCamera>& camera,
                                         bool connected) override {
            {
                std::lock_guard lock(journal_->mutex);
                journal_->entries.push_back(name_ + (connected ? " connected" : " disconnected"));
            }
            HookedDelegate::cameraNotificationConnected(camera, connected);
        }

      private:
        const std::string name_;
        const std::shared_ptr<Journal> journal_;
    };
    const auto journal = std::make_shared<Journal>();
    const auto entries = [&journal] {
        std::lock_guard lock(journal->mutex);
        return journal->entries;
    };
    delegate = std::make_shared<JournalDelegate>("first", journal);
    plug<IC24CameraDriver, FakeIC24Camera>(FakeIC24Sensor{});
    connect(true);
    camera->startExposure(5, false, false);
    environment.drainBackground();
    camera->abortExposure();
    delegate->holdNextEnd();
    TestThread caller([this] { camera->startExposure(kShort, false, false); });
    ASSERT_TRUE(eventually([this] { return delegate->endHeld(); }))
        << "the start did not report the abort";

    bounded("a disconnect waited for the end report under way", [this] { camera->disconnect(); });
    const auto second = std::make_shared<JournalDelegate>("second", journal);
    bounded("a connect waited for the end report under way",
            [this, &second] { ASSERT_TRUE(camera->connect(second)); });
    EXPECT_TRUE(eventually([&entries] {
        const auto now = entries();
        return std::find(now.begin(), now.end(), "second connected") != now.end();
    })) << "the new connection was not reported";
    delegate->releaseEnd();
    caller.join("the start did not return");
    environment.drainBackground();
    EXPECT_EQ(entries(), (std::vector<std::string>{"first connected", "first disconnected",
                                                   "second connected"}));
}

// The same at the readout that ends a counted exposure, on the worker: the abort
// and the next start come while the worker reads. The start ends the aborted
// exposure and runs as its own; the frame of the aborted readout is dropped.
TEST_F(ExposureEndTest, AnAbortDuringACountedReadoutLeavesOneEndPerExposure) {
    struct Family {
        const char* name;
        std::function<void(ExposureEndTest&)> plug;
        double counted;  // the shortest duration the worker counts down
    };
    FakeQuickerSensor quicker;
    quicker.busyPolls = 0;
    const Family families[] = {
        {"simulator", [](ExposureEndTest& test) { test.plugSimulator(); }, 1},
        {"Starlight Xpress",
         [](ExposureEndTest& test) { test.plug<SXCameraDriver, FakeSXCamera>(FakeSXSensor{}); }, 2},
        {"Atik IC24",
         [](ExposureEndTest& test) {
             test.plug<IC24CameraDriver, FakeIC24Camera>(FakeIC24Sensor{});
         },
         1},
        {"Atik Sci",
         [](ExposureEndTest& test) { test.plug<SciCameraDriver, FakeSciCamera>(FakeSciSensor{}); },
         1},
        {"Atik Quicker",
         [quicker](ExposureEndTest& test) {
             test.plug<QuickerCameraDriver, FakeQuickerCamera>(quicker);
         },
         1.3},
    };
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        family.plug(*this);
        connect(true);
        delegate->atReadout([this] {
            camera->abortExposure();
            start(kSecondFrame);
        });
        camera->setFrame(kFirstFrame);
        camera->startExposure(family.counted, false, false);
        environment.drainBackground();
        // The countdown, the readout, and a tick with nothing left to report.
        for (int tick = 0; tick < 4; ++tick) {
            ASSERT_TRUE(clock->step(1s));
        }
        environment.drainBackground();
        EXPECT_EQ(reportedEnds(delegate->take()), (std::vector<std::string>{"none", "32x24"}));
        unplug();
    }
}

// An abort during the readout that ends a counted exposure, and nothing after it:
// the frame read is dropped, and the next tick ends the exposure without image.
TEST_F(ExposureEndTest, AnAbortDuringACountedReadoutAloneEndsTheExposureWithoutImage) {
    for (const CameraFamily& family : cameraFamilies(true)) {
        if (!family.worker) {
            continue;
        }
        SCOPED_TRACE(family.name);
        family.plug(*this);
        connect(true);
        delegate->atReadout([this] { camera->abortExposure(); });
        camera->setFrame(kFirstFrame);
        camera->startExposure(family.counted, false, false);
        environment.drainBackground();
        // The countdown, the readout, and the tick that reports the abort.
        for (int tick = 0; tick < 4; ++tick) {
            ASSERT_TRUE(clock->step(1s));
        }
        environment.drainBackground();
        EXPECT_EQ(reportedEnds(delegate->take()), std::vector<std::string>{"none"});
        unplug();
    }
}

// A readout that fails after an abort that no tick has reported yet: the abort's
// report is the exposure's end, and the failure is only logged, by the camera,
// since no one is told of it.
TEST_F(ExposureEndTest, AReadoutThatFailsAfterAnAbortEndsWithTheAbortsReport) {
    for (const CameraFamily& family : cameraFamilies(false)) {
        if (!family.worker) {
            continue;
        }
        SCOPED_TRACE(family.name);
        family.plug(*this);
        connect(true);
        camera->startExposure(family.counted, false, false);
        environment.drainBackground();
        LogCapture log;
        // The pixel data of the readout under way do not come.
        delegate->atReadout([this, &family] {
            camera->abortExposure();
            device->queueFault(family.dataEndpoint, FakeUsbFault::stall());
        });
        for (int tick = 0; tick < 4; ++tick) {
            ASSERT_TRUE(clock->step(1s));
        }
        environment.drainBackground();
        EXPECT_EQ(reportedEnds(delegate->take()), std::vector<std::string>{"none"});
        const auto lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.find("could not be read") != std::string::npos;
                                }),
                  1);
        unplug();
    }
}

// Starts whose end no one could hear are not left in flight for a later
// connection: one made before the camera is connected starts nothing, so that the
// connection's first exposure ends once; and one made after the device's removal
// ends without image whatever its duration, a refused or aborted one too.
TEST_F(ExposureEndTest, AStartBeforeConnectingOrAfterTheRemovalLeavesNothingInFlight) {
    for (const CameraFamily& family : cameraFamilies(true)) {
        SCOPED_TRACE(family.name);
        family.plug(*this);
        camera->startExposure(kShort, false, false);
        camera->startExposure(5, false, false);
        environment.drainBackground();
        connect(family.worker);
        start(kFirstFrame);
        environment.drainBackground();
        tick(family.worker);
        EXPECT_EQ(reportedEnds(delegate->take()), std::vector<std::string>{"40x30"});
        if (device) {
            device->unplug();
            environment.loop().runPending();
            ASSERT_EQ(driverDelegate->removed.size(), 1u);
            for (const double duration : {kShort, double(NAN), -1.0}) {
                SCOPED_TRACE(duration);
                camera->startExposure(duration, false, false);
                environment.drainBackground();
                EXPECT_EQ(reportedEnds(delegate->take()), std::vector<std::string>{"none"});
            }
            // Aborted before its block has run (which the end report before it
            // holds up), it ends at once: no worker is left to report the abort.
            delegate->afterEnd([this] {
                camera->startExposure(kShort, false, false);
                camera->abortExposure();
            });
            camera->startExposure(kShort, false, false);
            environment.drainBackground();
            EXPECT_EQ(reportedEnds(delegate->take()), (std::vector<std::string>{"none", "none"}));
        }
        unplug();
    }
}

// A failed open reports nothing and starts no worker: an exposure started then
// ends once all the same, with the error of its start or its read, or, aborted before its block has
// run (which the end report before it holds up), with the abort's report, since
// no tick is left to make it.
TEST_F(ExposureEndTest, AnAbortAfterAFailedOpenEndsTheExposureOnce) {
    for (const CameraFamily& family : cameraFamilies(false)) {
        SCOPED_TRACE(family.name);
        family.plug(*this);
        device->failNext(FakeUsbStep::open, UsbStatus::error);
        {
            LogCapture log;
            ASSERT_TRUE(camera->connect(delegate));
            environment.drainBackground();
            EXPECT_TRUE(log.contains("Failed to open USB device (error)"));
        }
        ASSERT_EQ(delegate->takeSummary(), RecordingCameraDelegate::Summary{})
            << "a failed open reported something";
        delegate->afterEnd([this] {
            camera->startExposure(kShort, false, false);
            camera->abortExposure();
        });
        camera->startExposure(kShort, false, false);
        environment.drainBackground();
        // The first ends with the error of its start or its read, as the family has it.
        const auto ends = reportedEnds(delegate->take());
        EXPECT_EQ(ends.size(), 2u) << "not one end for each exposure";
        if (ends.size() == 2) {
            EXPECT_TRUE(ends[0].starts_with("error: ")) << ends[0];
            EXPECT_EQ(ends[1], "none");
        }
        unplug();
    }
}

// Disconnected while the command queue still reports a frame of the connection,
// then connected again with an open that fails, started and aborted at once: the
// worker of the connection that ended still stops behind that report, and none
// runs for the new one, so the abort ends its exposure at once. Each exposure ends
// once, the one aborted without image.
TEST_F(ExposureEndTest, AnAbortAfterAFailedReopenEndsTheExposureOnce) {
    for (const CameraFamily& family : cameraFamilies(false)) {
        SCOPED_TRACE(family.name);
        family.plug(*this);
        ASSERT_NO_FATAL_FAILURE(disconnectWhileTheFirstFrameIsHeld(family.worker));
        device->failNext(FakeUsbStep::open, UsbStatus::error);
        bounded("a connect waited for the end report under way",
                [this] { ASSERT_TRUE(camera->connect(delegate)); });
        camera->startExposure(kShort, false, false);
        camera->abortExposure();
        delegate->releaseEnd();
        environment.drainBackground();
        // No tick is left to report anything.
        environment.clock().advance(5s);
        environment.drainBackground();
        std::vector<std::string> ends = reportedEnds(delegate->take());
        std::sort(ends.begin(), ends.end());
        EXPECT_EQ(ends, (std::vector<std::string>{"40x30", "none"}));
        unplug();
    }
}

// An exposure aborted during its readout reports no more of its countdown: the
// remaining times that the read still reports after the abort are dropped, as its
// frame is, and the abort's report ends it.
TEST_F(ExposureEndTest, AnAbortedReadoutReportsNoMoreRemainingTime) {
    // The remaining-time report of a short exposure, counted from its start, that
    // its read makes before it is done (GP's read makes one only, at its end).
    const std::map<std::string, int> abortAt = {
        {"Starlight Xpress", 1}, {"Atik IC24", 1}, {"Atik Sci", 2}, {"Atik Quicker", 1}};
    for (const CameraFamily& family : cameraFamilies(false)) {
        const auto at = abortAt.find(family.name);
        if (at == abortAt.end()) {
            continue;
        }
        SCOPED_TRACE(family.name);
        family.plug(*this);
        connect(family.worker);
        std::atomic<int> reported = 0;
        delegate->onRemainingTime([this, &reported, at] {
            if (++reported == at->second) {
                camera->abortExposure();
            }
        });
        start(kFirstFrame);
        environment.drainBackground();
        tick(family.worker);
        environment.drainBackground();
        const auto events = delegate->take();
        EXPECT_EQ(reportedEnds(events), std::vector<std::string>{"none"});
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const auto& event) {
                                    return event.kind == RecordingCameraDelegate::Kind::Remaining;
                                }),
                  at->second)
            << "a remaining time was reported after the abort";
        delegate->onRemainingTime({});
        unplug();
    }
}
