// An INDI camera whose server sends more than it is asked for (frames of its
// own accord, definitions again and again), a script on a loopback socket,
// against the real INDI client, the INDI camera and the camera controller:
// what waits on the main queue, and what the capture loop makes of it.
#include <string>

#include "tests/guiding/loop/INDICameraScript.h"

namespace {

// A number vector of one item defined with that value, in 0 ... max.
std::string defineNumber(const std::string& name, const std::string& property,
                         const std::string& item, int value, int max = 1000) {
    return "<defNumberVector device='" + name + "' name='" + property +
           "' group='Main' state='Idle' perm='rw'><defNumber name='" + item +
           "' format='%g' min='0' max='" + std::to_string(max) + "' step='1'>" +
           std::to_string(value) + "</defNumber></defNumberVector>\n";
}

class INDICameraFloodTest : public INDICameraScriptTest {
  protected:
    // The server takes the exposure in flight up, showing that many seconds,
    // and those seconds pass.
    void exposeFor(const std::string& shown, std::chrono::milliseconds time) {
        play(exposing(camera_, shown));
        environment.loop().runFor(time);
    }
};

}  // namespace

TEST_F(INDICameraFloodTest, FramesWaitOnTheMainQueueOnlyForAnExposureAndOneAtATime) {
    connectCamera();
    const size_t idle = environment.loop().pendingCount();

    // A server that pushes frames nobody asked for: none waits on the main
    // queue, none is shown, and the run is logged once.
    log.clear();
    play(framesPushed(50));
    EXPECT_LE(environment.loop().pendingCount(), idle);
    settle();
    EXPECT_EQ(image.controller->current(), nullptr);
    EXPECT_EQ(graphs->painted, 0);
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("no exposure asked for") != std::string::npos;
                            }),
              1);

    // While the loop runs, the exposure in flight, once it can have ended,
    // takes the first frame that comes; the others are dropped, and the loop
    // goes round once.
    controller->previewAction();
    settle();
    EXPECT_EQ(exposuresRequested(), 1u);
    exposeFor("0.5", std::chrono::milliseconds(500));
    settle();
    // Its deadline waits on the main queue meanwhile.
    const size_t inFlight = environment.loop().pendingCount();
    play(framesPushed(50));
    EXPECT_LE(environment.loop().pendingCount(), inFlight + 1);
    settle();
    EXPECT_NE(image.controller->current(), nullptr);
    EXPECT_EQ(graphs->painted, 1);
    EXPECT_EQ(exposuresRequested(), 2u);

    // The next exposure takes the next frame.
    exposeFor("0.5", std::chrono::milliseconds(500));
    play(framesPushed(3));
    settle();
    EXPECT_EQ(graphs->painted, 2);
    controller->abort();
    settle();
}

TEST_F(INDICameraFloodTest, FramesPushedDuringPreviewEndNoExposureBeforeItCanHaveEnded) {
    connectCamera();
    controller->previewAction();
    settle();
    // A server that pushes frames all the time while it answers each request:
    // frames before its answer, and before the exposure's time has passed,
    // are an earlier exposure's; the loop asks for one exposure per frame
    // taken, at the rate the exposures take.
    const int exposures = 5;
    for (int exposure = 1; exposure <= exposures; ++exposure) {
        SCOPED_TRACE(exposure);
        play(framesPushed(5));
        exposeFor("0.5", std::chrono::milliseconds(250));
        play(framesPushed(5));
        settle();
        EXPECT_EQ(graphs->painted, exposure - 1);
        environment.loop().runFor(std::chrono::milliseconds(250));
        play(framesPushed(5));
        settle();
        EXPECT_EQ(graphs->painted, exposure);
        EXPECT_EQ(exposuresRequested(), static_cast<size_t>(exposure) + 1);
    }
    controller->abort();
    settle();
}

TEST_F(INDICameraFloodTest, ASecondFrameOfAnExposureNeverEndsTheNext) {
    connectCamera();
    controller->previewAction();
    settle();
    // Each exposure's frame comes twice, the copy once the loop has asked for
    // the next exposure. The copies are of another size, which no frame
    // shown may have.
    const std::string copy = starFrameSent(32, 24);
    const int exposures = 5;
    for (int exposure = 1; exposure <= exposures; ++exposure) {
        SCOPED_TRACE(exposure);
        exposeFor("0.5", std::chrono::milliseconds(500));
        play(framePushed());
        settle();
        EXPECT_EQ(exposuresRequested(), static_cast<size_t>(exposure) + 1);
        play(copy);
        settle();
        EXPECT_EQ(graphs->painted, exposure);
        ASSERT_NE(image.controller->current(), nullptr);
        EXPECT_EQ(image.controller->current()->width(), 64);
        EXPECT_EQ(exposuresRequested(), static_cast<size_t>(exposure) + 1);
    }
    controller->abort();
    settle();
}

TEST_F(INDICameraFloodTest, ADriverThatShortensTheExposureDeliversEveryFrame) {
    connectCamera();
    controller->previewAction();
    settle();
    // Its longest exposure is a fifth of a second: it says so when it takes
    // each request up, and each frame comes that much later.
    const int exposures = 5;
    for (int exposure = 1; exposure <= exposures; ++exposure) {
        SCOPED_TRACE(exposure);
        exposeFor("0.2", std::chrono::milliseconds(200));
        play(framePushed());
        settle();
        EXPECT_EQ(graphs->painted, exposure);
        EXPECT_EQ(exposuresRequested(), static_cast<size_t>(exposure) + 1);
    }
    controller->abort();
    settle();
}

TEST_F(INDICameraFloodTest, GainAndGammaDefinedAgainAndAgainWaitAsTheLatestOnly) {
    connectCamera();
    const size_t idle = environment.loop().pendingCount();

    // No value of the camera is stored yet: the value the one block brings
    // is the one shown.
    const int definitions = 10000;
    const auto flood = [&](const std::string& property, const std::string& item) {
        std::string script;
        for (int value = 1; value <= definitions; ++value) {
            script += defineNumber(camera_, property, item, value, 2 * definitions);
        }
        return script;
    };
    // While the main queue does not run, one block of each kind waits.
    play(flood("CCD_GAIN", "GAIN"));
    EXPECT_LE(environment.loop().pendingCount(), idle + 1);
    play(flood("CCD_GAMMA", "GAMMA"));
    EXPECT_LE(environment.loop().pendingCount(), idle + 2);
    settle();
    // It carries the latest definition, and sets the camera's value once.
    EXPECT_TRUE(controller->gainEnabled());
    EXPECT_TRUE(controller->gammaEnabled());
    EXPECT_EQ(gainSlider.doubleValue(), definitions);
    EXPECT_EQ(gammaSlider.doubleValue(), definitions);
    awaitSent();
    EXPECT_EQ(sentCount("name='CCD_GAIN'"), 1u);
    EXPECT_EQ(sentCount("name='CCD_GAMMA'"), 1u);
}
