// The status line while the loop guides: what the user caused stays readable
// against the texts that the steps say with every frame.
#include <chrono>
#include <functional>
#include <string>

#include "image/FITSStar.h"
#include "tests/guiding/loop/LoopFixture.h"

using namespace std::chrono_literals;

namespace {

class StatusLineLoopTest : public LoopTest {
  protected:
    void SetUp() override {
        startWith();
        calibrationPanel.raSpeed.setText("1");
        calibration()->updated();
        calibration()->modes().startGuiding();
        guideAt(30, 20);
    }

    // One guiding step with the star here.
    void guideAt(double x, double y) {
        image.controller->setMarker(FITSStar::starWithX(x, y, 1));
        calibration()->guide();
        run();
    }
};

}  // namespace

TEST_F(StatusLineLoopTest, WhatTheUserCausedOutlastsTheTextsOfTheFramesAfterIt) {
    struct Case {
        const char* name;
        std::function<void()> cause;
        std::string shown;
        std::string afterwards;
    };
    const Case cases[] = {
        {"a calibration field refused",
         [this] {
             calibrationPanel.angle.setText("1000");
             calibration()->updated();
         },
         "Angle must be a number of degrees from -360 to 360", "Guiding..."},
        {"an exposure refused",
         [this] {
             durationCombo.setEditText("-1");
             controller->durationChanged();
         },
         "Exposure must be between 0 and 60 seconds", "Guiding..."},
        // Last: the dither's end comes ten seconds later.
        {"a dither started", [this] { calibration()->dither(); }, "Dithering started",
         "Dithering..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        passStatusReading();
        guideAt(30, 20);
        ASSERT_EQ(statusLine(), "Guiding...");
        c.cause();
        run();
        EXPECT_EQ(statusLine(), c.shown);
        // Frames come in fast: the line keeps what the user has to read.
        for (int frame = 0; frame < 3; ++frame) {
            runStatusLine(environment.loop(), 300ms);
            guideAt(30, 20);
            EXPECT_EQ(statusLine(), c.shown);
        }
        passStatusReading();
        EXPECT_EQ(statusLine(), c.afterwards);
    }
}

// Guide chosen again while guiding, after a refusal whose reading holds the
// frames' "Guiding..." back: the line says "Guiding..." again, and keeps saying
// it with the frames after.
TEST_F(StatusLineLoopTest, GuideAgainAfterARefusalBringsGuidingBack) {
    struct Case {
        const char* name;
        // Whether the next frame comes before Guide is chosen again.
        bool frameBefore;
    };
    const Case cases[] = {{"a frame waiting behind the refusal", true},
                          {"no frame since the refusal", false}};
    controller->guideAction();
    run();
    ASSERT_TRUE(calibration()->isGuiding());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        passStatusReading();
        guideAt(30, 20);
        ASSERT_EQ(statusLine(), "Guiding...");
        calibrationPanel.angle.setText("1000");
        calibration()->updated();
        run();
        ASSERT_EQ(statusLine(), "Angle must be a number of degrees from -360 to 360");
        if (c.frameBefore) {
            guideAt(30, 20);
        }

        controller->guideAction();
        run();
        ASSERT_TRUE(calibration()->isGuiding());
        passStatusReading();
        for (int frame = 0; frame < 5; ++frame) {
            guideAt(30, 20);
            runStatusLine(environment.loop(), 5s);
            EXPECT_EQ(statusLine(), "Guiding...") << "frame " << frame;
        }
    }
}

// The loop's progress text that waits behind a notice goes when its mode
// changes or the loop ends: the line never says "Guiding..." once nothing
// guides.
TEST_F(StatusLineLoopTest, AProgressTextWaitingGoesWithItsModeOrTheLoop) {
    struct Case {
        const char* name;
        std::function<void(FakeCamera&)> then;
    };
    const Case cases[] = {
        {"Make Darks", [this](FakeCamera&) { controller->makeDarks(); }},
        {"Calibrate", [this](FakeCamera&) { controller->calibrateAction(); }},
        {"the exposure ends without a frame", [](FakeCamera& camera) { camera.deliver(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto camera = std::dynamic_pointer_cast<FakeCamera>(controller->device());
        ASSERT_TRUE(camera);
        controller->previewAction();
        run();
        ASSERT_EQ(camera->exposuresInFlight(), 1);
        calibration()->modes().startGuiding();
        passStatusReading();
        calibrationPanel.angle.setText("1000");
        calibration()->updated();
        run();
        guideAt(30, 20);
        ASSERT_EQ(statusLine(), "Angle must be a number of degrees from -360 to 360");

        c.then(*camera);
        run();
        passStatusReading();
        EXPECT_NE(statusLine(), "Guiding...");

        controller->abort();
        while (camera->exposuresInFlight() > 0) {
            camera->deliver(nullptr);
        }
        run();
        ASSERT_FALSE(controller->capturing());
    }
}
