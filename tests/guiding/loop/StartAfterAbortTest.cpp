// A start asked while the aborted exposure is still out, and what may happen
// before that exposure ends: its frame comes after all, an error, another
// Abort, a pause, another camera, Make Darks.
#include <functional>
#include <string>

#include "tests/guiding/loop/LoopFixture.h"

class StartAfterAbortTest : public LoopTest {
  protected:
    // A camera that ends an aborted exposure only when the test says so.
    std::shared_ptr<FakeCamera> startHoldingAborts() {
        FakeCameraOptions options;
        options.abortEndsAtOnce = false;
        return startWith(options);
    }

    // Previews, then aborts: the exposure is still out.
    void previewThenAbort(FakeCamera& camera) {
        controller->previewAction();
        settle();
        ASSERT_EQ(camera.exposuresInFlight(), 1);
        controller->abort();
        settle();
        ASSERT_TRUE(controller->capturing());
    }

    // The loop runs, or has stopped, and the controls agree.
    void expectRunning(bool runs) {
        EXPECT_EQ(controller->capturing(), runs);
        EXPECT_EQ(abortButton.isEnabled(), runs);
        EXPECT_EQ(cameraPopup.isEnabled(), !runs);
        EXPECT_EQ(guideButton.selectedSegment(), runs ? 0 : -1);
    }

    // Stops the loop whatever its state, and ends what is still out.
    void stop(FakeCamera& camera) {
        controller->abort();
        while (camera.exposuresInFlight() > 0) {
            camera.deliver(nullptr);
        }
        settle();
        ASSERT_FALSE(controller->capturing());
    }
};

TEST_F(StartAfterAbortTest, WhatEndsTheAbortedExposureDecidesWhetherThePreviewAskedSinceRuns) {
    const auto camera = startHoldingAborts();
    const auto frame = starFrame(64, 48, {{32, 24}});
    struct Case {
        const char* what;
        // After Abort and Preview, before the aborted exposure has ended.
        std::function<void()> meanwhile;
        bool runs;
        // Exposures started since the one aborted, and frames shown.
        size_t started;
        int shown;
        std::string status;
    };
    const Case cases[] = {
        {"its end without a frame", [&] { camera->deliver(nullptr); }, true, 1, 0, "Preview..."},
        // The abort came too late: the frame is the new preview's.
        {"the frame of a readout under way", [&] { camera->deliver(frame); }, true, 1, 1,
         "Preview..."},
        {"Abort and Preview again, then its end",
         [&] {
             controller->abort();
             controller->previewAction();
             camera->deliver(nullptr);
         },
         true, 1, 0, "Preview..."},
        {"Abort again, then its end",
         [&] {
             controller->abort();
             camera->deliver(nullptr);
         },
         false, 0, 0, "Aborted"},
        {"an error that ended it", [&] { camera->failWithoutFrame("Failed to read pixels"); },
         false, 0, 0, "Failed to read pixels"},
        {"a failed abort, then its end",
         [&] {
             camera->failLeavingExposure("Failed to abort exposure");
             camera->deliver(nullptr);
         },
         false, 0, 0, "Failed to abort exposure"},
        // The loop stops at the pause instead of exposing, and goes on at Resume.
        {"a pause, then its end",
         [&] {
             controller->suspend("Paused by the test");
             camera->deliver(nullptr);
         },
         true, 0, 0, "Paused by the test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(previewThenAbort(*camera));
        const size_t before = camera->exposures.size();
        const int painted = graphs->painted;
        controller->previewAction();
        settle();
        // Waiting for the aborted exposure's end, the loop runs in preview.
        EXPECT_EQ(camera->exposures.size(), before);
        expectRunning(true);
        EXPECT_EQ(statusLine(), "Preview...");

        c.meanwhile();
        settle();
        passStatusHold();
        EXPECT_EQ(camera->exposures.size(), before + c.started);
        EXPECT_EQ(graphs->painted, painted + c.shown);
        expectRunning(c.runs);
        EXPECT_EQ(statusLine(), c.status);
        EXPECT_EQ(camera->mostExposuresInFlight(), 1);
        if (c.runs && c.started == 0) {
            controller->resume();
            settle();
        }
        if (c.runs) {
            // The first frame of the preview is shown, and the loop goes on.
            deliverFrame(*camera);
            EXPECT_EQ(graphs->painted, painted + c.shown + 1);
            EXPECT_EQ(camera->exposures.size(), before + 2);
            expectRunning(true);
        }
        ASSERT_NO_FATAL_FAILURE(stop(*camera));
    }
}

// An action chosen after Abort says at once what the loop will run, whether the
// aborted exposure is still out or has ended, and the line keeps saying it
// until the first frame of the new mode: "Aborted" no longer holds.
TEST_F(StartAfterAbortTest, AnActionAfterAbortShowsWhatWillRunAtOnce) {
    struct Action {
        const char* what;
        std::function<void()> choose;
        std::string status;
    };
    const Action actions[] = {
        {"Preview", [this] { controller->previewAction(); }, "Preview..."},
        {"Calibrate", [this] { controller->calibrateAction(); }, "Calibrating..."},
        {"Guide", [this] { controller->guideAction(); }, "Guiding..."},
        {"Make Darks", [this] { controller->makeDarks(); },
         "Capturing dark frames - remaining counts 10"},
    };
    const auto camera = startHoldingAborts();
    // A valid calibration: Guide changes the mode.
    calibrationPanel.raSpeed.setText("1");
    calibration()->updated();
    for (const bool stillOut : {true, false}) {
        for (const Action& action : actions) {
            SCOPED_TRACE(std::string(action.what) +
                         (stillOut ? ", the aborted exposure still out" : ", the loop ended"));
            ASSERT_NO_FATAL_FAILURE(previewThenAbort(*camera));
            if (!stillOut) {
                camera->deliver(nullptr);
                settle();
                ASSERT_FALSE(controller->capturing());
            }
            passStatusHold();
            ASSERT_EQ(statusLine(), "Aborted");

            action.choose();
            settle();
            EXPECT_EQ(statusLine(), action.status);
            if (stillOut) {
                camera->deliver(nullptr);
                settle();
            }
            passStatusHold();
            EXPECT_TRUE(controller->capturing());
            EXPECT_EQ(camera->exposuresInFlight(), 1);
            EXPECT_EQ(statusLine(), action.status);
            ASSERT_NO_FATAL_FAILURE(stop(*camera));
        }
    }
}

// An Abort is of the exposure then out alone: a later exposure is no aborted
// one, so a mode chosen while it is out does not wait for its end, and its end
// without a frame ends the loop.
TEST_F(StartAfterAbortTest, AnEarlierAbortMakesNoLaterExposureAnAbortedOne) {
    const struct {
        const char* what;
        std::function<void()> choose;
    } cases[] = {
        {"Calibrate", [this] { controller->calibrateAction(); }},
        {"Make Darks", [this] { controller->makeDarks(); }},
    };
    // Aborts end the exposure at once.
    const auto camera = startWith();
    for (const auto& [what, choose] : cases) {
        SCOPED_TRACE(what);
        controller->previewAction();
        settle();
        controller->abort();
        settle();
        ASSERT_FALSE(controller->capturing());
        controller->previewAction();
        settle();
        ASSERT_EQ(camera->exposuresInFlight(), 1);
        const size_t started = camera->exposures.size();

        choose();
        settle();
        EXPECT_EQ(camera->exposures.size(), started);
        camera->deliver(nullptr);
        settle();
        EXPECT_FALSE(controller->capturing()) << "the loop went on after the failed exposure";
        EXPECT_EQ(camera->exposures.size(), started);
        EXPECT_EQ(camera->exposuresInFlight(), 0);
    }
}

TEST_F(StartAfterAbortTest, MakeDarksAfterAbortCollectsDarksOnceTheAbortedExposureHasEnded) {
    const auto camera = startHoldingAborts();
    ASSERT_NO_FATAL_FAILURE(previewThenAbort(*camera));
    controller->makeDarks();
    settle();
    EXPECT_EQ(camera->exposures.size(), 1u);
    EXPECT_TRUE(controller->capturing());
    EXPECT_TRUE(abortButton.isEnabled());

    camera->deliver(nullptr);
    settle();
    EXPECT_EQ(camera->darkRequests, (std::vector<bool>{false, true}));
    EXPECT_TRUE(controller->capturing());
    EXPECT_EQ(camera->exposuresInFlight(), 1);
}

TEST_F(StartAfterAbortTest, AnotherCameraOrADisconnectionMeanwhileEndsTheLoop) {
    const auto camera = startHoldingAborts();
    const struct {
        const char* what;
        std::function<void()> end;
    } cases[] = {
        {"no camera chosen", [&] { select(0); }},
        {"the camera disconnects",
         [&] { camera->currentDelegate()->cameraNotificationConnected(camera, false); }},
    };
    for (const auto& [what, end] : cases) {
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(previewThenAbort(*camera));
        controller->previewAction();
        settle();
        const size_t started = camera->exposures.size();
        end();
        settle();
        EXPECT_FALSE(controller->capturing());
        EXPECT_EQ(controller->device(), nullptr);
        EXPECT_EQ(camera->exposures.size(), started);
        // The camera let go of its exposure with its connection.
        camera->deliver(nullptr);
        select(1);
        controller->previewAction();
        settle();
        EXPECT_EQ(camera->exposures.size(), started + 1);
        EXPECT_EQ(camera->mostExposuresInFlight(), 1);
        ASSERT_NO_FATAL_FAILURE(stop(*camera));
    }
}
