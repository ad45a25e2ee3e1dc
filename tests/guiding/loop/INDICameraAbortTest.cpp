// An INDI camera whose server answers an abort late, after the loop has
// started the next exposure (Abort, then Preview within the server's answer
// time): a script on a loopback socket against the real INDI client, the INDI
// camera and the camera controller.
#include <chrono>
#include <functional>
#include <string>

#include "tests/guiding/loop/INDICameraScript.h"

namespace {

std::string defineAbort(const std::string& name) {
    return "<defSwitchVector device='" + name +
           "' name='CCD_ABORT_EXPOSURE' group='Main' state='Idle' perm='rw' rule='AtMostOne'>"
           "<defSwitch name='ABORT'>Off</defSwitch></defSwitchVector>\n";
}

// The server's answer to an abort.
std::string abortAnswered(const std::string& name) {
    return "<setSwitchVector device='" + name +
           "' name='CCD_ABORT_EXPOSURE' state='Ok'><oneSwitch name='ABORT'>Off</oneSwitch>"
           "</setSwitchVector>\n";
}

class INDICameraAbortTest : public INDICameraScriptTest {
  protected:
    void exposeFor(const std::string& shown, std::chrono::milliseconds time) {
        play(exposing(camera_, shown));
        environment.loop().runFor(time);
    }
};

}  // namespace

TEST_F(INDICameraAbortTest, ALateAbortAnswerLeavesTheNextExposureRunning) {
    connectCamera();
    play(defineAbort(camera_));
    settle();
    const struct {
        const char* what;
        // Ends with the loop stopped, the server's answers still to come.
        std::function<void()> stop;
        int lateAnswers;
    } cases[] = {
        {"the frame before the answer",
         [&] {
             controller->previewAction();
             settle();
             exposeFor("0.5", std::chrono::milliseconds(500));
             controller->abort();
             settle();
             play(framePushed());
             settle();
         },
         1},
        // Asked before the exposure's time has passed: no read-out is under
        // way, whose frame the next exposure would wait for.
        {"a double abort",
         [&] {
             controller->previewAction();
             settle();
             exposeFor("0.5", std::chrono::milliseconds(250));
             controller->abort();
             controller->abort();
             play(abortAnswered(camera_));
             settle();
         },
         1},
        {"an abort while the loop is stopped",
         [&] {
             controller->abort();
             settle();
         },
         1},
    };
    for (const auto& [what, stop, lateAnswers] : cases) {
        SCOPED_TRACE(what);
        stop();
        EXPECT_FALSE(controller->capturing());
        const int painted = graphs->painted;
        controller->previewAction();
        settle();
        const size_t requested = exposuresRequested();
        for (int late = 0; late < lateAnswers; ++late) {
            play(abortAnswered(camera_));
        }
        settle();
        // The new exposure runs on and brings its frame; the loop goes round.
        EXPECT_TRUE(controller->capturing());
        exposeFor("0.5", std::chrono::milliseconds(500));
        play(framePushed());
        settle();
        EXPECT_EQ(graphs->painted, painted + 1);
        EXPECT_EQ(exposuresRequested(), requested + 1);
        // Its own abort's answer ends the next one.
        controller->abort();
        play(abortAnswered(camera_));
        settle();
        EXPECT_FALSE(controller->capturing());
    }
}

// A countdown the server sends after Abort, before the abort's answer, is of an
// exposure no longer under way: the camera's light does not show it exposing.
TEST_F(INDICameraAbortTest, ACountdownBeforeTheAbortsAnswerDoesNotShowTheCameraExposing) {
    connectCamera();
    play(defineAbort(camera_));
    settle();
    controller->previewAction();
    settle();
    exposeFor("0.5", std::chrono::milliseconds(100));
    settle();
    ASSERT_EQ(statusImage.status(), PXStatusLight::PartiallyAvailable);

    controller->abort();
    settle();
    ASSERT_EQ(statusImage.status(), PXStatusLight::Unavailable);
    play(exposing(camera_, "0.4"));
    settle();
    EXPECT_EQ(statusImage.status(), PXStatusLight::Unavailable)
        << "the countdown after Abort shows the camera exposing";
    EXPECT_TRUE(controller->capturing());

    play(abortAnswered(camera_));
    settle();
    EXPECT_FALSE(controller->capturing());
    EXPECT_NE(statusImage.status(), PXStatusLight::PartiallyAvailable);
}
