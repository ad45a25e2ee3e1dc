// An INDI camera whose server sends more than it is asked for (frames of its
// own accord, definitions again and again), a script on a loopback socket,
// against the real INDI client, the INDI camera and the camera controller:
// what waits on the main queue, and what the capture loop makes of it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/guiding/loop/INDIScriptFixture.h"
#include "tests/indi/client/Base64TestSupport.h"

namespace {

// A CCD without a guide port: its connection, its frames and its gain and gamma.
std::string defineCamera(const std::string& name) {
    const std::string device = "device='" + name + "'";
    return defineDevice(name, 2) + "<defSwitchVector " + device +
           " name='CONNECTION' group='Main' state='Idle' perm='rw' rule='OneOfMany'>"
           "<defSwitch name='CONNECT'>Off</defSwitch><defSwitch name='DISCONNECT'>On</defSwitch>"
           "</defSwitchVector>\n<defBLOBVector " +
           device +
           " name='CCD1' group='Image' state='Idle' perm='ro'><defBLOB name='CCD1'/>"
           "</defBLOBVector>\n";
}

std::string confirmConnection(const std::string& name) {
    return "<setSwitchVector device='" + name +
           "' name='CONNECTION' state='Ok'><oneSwitch name='CONNECT'>On</oneSwitch>"
           "<oneSwitch name='DISCONNECT'>Off</oneSwitch></setSwitchVector>\n";
}

// A number vector of one item defined with that value, in 0 ... max.
std::string defineNumber(const std::string& name, const std::string& property,
                         const std::string& item, int value, int max = 1000) {
    return "<defNumberVector device='" + name + "' name='" + property +
           "' group='Main' state='Idle' perm='rw'><defNumber name='" + item +
           "' format='%g' min='0' max='" + std::to_string(max) + "' step='1'>" +
           std::to_string(value) + "</defNumber></defNumberVector>\n";
}

class INDICameraFloodTest : public INDIScriptTest {
  protected:
    INDICameraFloodTest() : INDIScriptTest(true) {}

    // The camera listed, selected and connected, the loop not running.
    void connectCamera() {
        connect();
        play(defineCamera(camera_));
        run();
        ASSERT_EQ(cameraPopup.count(), 2);
        select(1);
        durationCombo.setEditText("0.5");
        play(confirmConnection(camera_));
        environment.loop().runFor(std::chrono::seconds(1));
        ASSERT_TRUE(controller->cameraConnected());
        settle();
    }

    // One frame pushed as the server sends it, a small FITS file in base64.
    std::string framePushed() {
        if (frameText_.empty()) {
            const auto path = environment.folder() / "star.fits";
            EXPECT_TRUE(starFrame(64, 48, {{32, 24}})->saveTo(path.string(), true));
            std::ifstream file(path, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(file), {}};
            frameText_ = "<setBLOBVector device='" + camera_ +
                         "' name='CCD1' state='Ok'><oneBLOB name='CCD1' size='" +
                         std::to_string(bytes.size()) + "' format='.fits'>" + base64Encoded(bytes) +
                         "</oneBLOB></setBLOBVector>\n";
        }
        return frameText_;
    }
    std::string framesPushed(int count) {
        std::string script;
        for (int frame = 0; frame < count; ++frame) {
            script += framePushed();
        }
        return script;
    }

    const std::string camera_ = "Pusher";
    std::string frameText_;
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

    // While the loop runs, the exposure in flight takes the first frame that
    // comes; the others are dropped, and the loop goes round once.
    controller->previewAction();
    settle();
    awaitSent();
    EXPECT_EQ(sentCount("name='CCD_EXPOSURE'"), 1u);
    // Its deadline waits on the main queue meanwhile.
    const size_t exposing = environment.loop().pendingCount();
    play(framesPushed(50));
    EXPECT_LE(environment.loop().pendingCount(), exposing + 1);
    settle();
    EXPECT_NE(image.controller->current(), nullptr);
    EXPECT_EQ(graphs->painted, 1);
    awaitSent();
    EXPECT_EQ(sentCount("name='CCD_EXPOSURE'"), 2u);

    // The next exposure takes the next frame.
    play(framesPushed(3));
    settle();
    EXPECT_EQ(graphs->painted, 2);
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
