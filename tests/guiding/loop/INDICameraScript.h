#pragma once

// An INDI camera whose server is a script on a loopback socket (INDIScriptFixture.h),
// against the real INDI client, the INDI camera and the camera controller: the
// texts such a server sends, and the camera listed, selected and connected.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/guiding/loop/INDIScriptFixture.h"
#include "tests/indi/client/Base64TestSupport.h"

// A CCD (without a guide port unless the interface bits say so): its
// connection, its exposure time and its frames.
inline std::string defineCamera(const std::string& name, int interface = 2) {
    const std::string device = "device='" + name + "'";
    return defineDevice(name, interface) + "<defSwitchVector " + device +
           " name='CONNECTION' group='Main' state='Idle' perm='rw' rule='OneOfMany'>"
           "<defSwitch name='CONNECT'>Off</defSwitch><defSwitch name='DISCONNECT'>On</defSwitch>"
           "</defSwitchVector>\n<defNumberVector " +
           device +
           " name='CCD_EXPOSURE' group='Main' state='Idle' perm='rw'><defNumber "
           "name='CCD_EXPOSURE_VALUE' format='%g' min='0' max='3600' step='0'>1</defNumber>"
           "</defNumberVector>\n<defBLOBVector " +
           device +
           " name='CCD1' group='Image' state='Idle' perm='ro'><defBLOB name='CCD1'/>"
           "</defBLOBVector>\n";
}

inline std::string confirmConnection(const std::string& name) {
    return "<setSwitchVector device='" + name +
           "' name='CONNECTION' state='Ok'><oneSwitch name='CONNECT'>On</oneSwitch>"
           "<oneSwitch name='DISCONNECT'>Off</oneSwitch></setSwitchVector>\n";
}

// The server's word that the camera exposes, with the seconds it shows.
inline std::string exposing(const std::string& name, const std::string& seconds) {
    return "<setNumberVector device='" + name +
           "' name='CCD_EXPOSURE' state='Busy'><oneNumber name='CCD_EXPOSURE_VALUE'>" + seconds +
           "</oneNumber></setNumberVector>\n";
}

// A frame as the server sends it: the content in base64, declared as that
// many bytes.
inline std::string frameBLOB(const std::string& name, const std::string& base64, size_t bytes) {
    return "<setBLOBVector device='" + name +
           "' name='CCD1' state='Ok'><oneBLOB name='CCD1' size='" + std::to_string(bytes) +
           "' format='.fits'>" + base64 + "</oneBLOB></setBLOBVector>\n";
}

class INDICameraScriptTest : public INDIScriptTest {
  protected:
    explicit INDICameraScriptTest(INDILimits limits = {}) : INDIScriptTest(true, limits) {}

    // The camera listed, selected and connected, the loop not running, an
    // exposure lasting half a second.
    void connectCamera() {
        connect();
        play(defineCamera(camera_));
        run();
        ASSERT_EQ(cameraPopup.count(), 2);
        select(1);
        play(confirmConnection(camera_));
        environment.loop().runFor(std::chrono::seconds(1));
        ASSERT_TRUE(controller->cameraConnected());
        // After the connection, which restores the camera's stored duration.
        durationCombo.setEditText("0.5");
        settle();
    }

    // A frame of that size with one star, as the server sends it.
    std::string starFrameSent(int width, int height) {
        const auto path = environment.folder() / "star.fits";
        EXPECT_TRUE(
            starFrame(width, height, {{width / 2.0, height / 2.0}})->saveTo(path.string(), true));
        std::ifstream file(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        return frameBLOB(camera_, base64Encoded(bytes), bytes.size());
    }
    // One frame of 64 x 48 pixels, the same each time.
    std::string framePushed() {
        if (frameText_.empty()) {
            frameText_ = starFrameSent(64, 48);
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

    // The exposures the client has asked the server for, once everything it
    // was given to send has come.
    size_t exposuresRequested() {
        awaitSent();
        return sentCount("name='CCD_EXPOSURE'");
    }

    const std::string camera_ = "Pusher";
    std::string frameText_;
};
