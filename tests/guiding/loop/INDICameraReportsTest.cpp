// What the user learns of an INDI camera whose frames cannot be read, or whose
// server leaves it waiting: a script on a loopback socket against the real
// INDI client, the INDI camera and the camera controller, down to the status
// line and the log.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/guiding/loop/INDICameraScript.h"
#include "tests/image/EndFormFiles.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/image/LibraryViewFiles.h"
#include "tests/indi/client/CompressedTestSupport.h"

namespace {

class INDICameraReportsTest : public INDICameraScriptTest {
  protected:
    INDICameraReportsTest() : INDICameraScriptTest(smallBLOBs()) {}

    static INDILimits smallBLOBs() {
        INDILimits limits;
        limits.blobTextBytes = size_t{1} << 20;
        return limits;
    }

    // The camera's name, its server's address in it.
    std::string cameraName() const { return cameraPopup.itemText(1).toStdString(); }

    // The log lines that hold the text.
    long logged(const std::string& text) const {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

    // A FITS file as a camera might send it: an empty primary HDU, then a
    // Rice-compressed image whose block size parameter is a parenthesis with
    // another far behind it, which made CFITSIO abort the process as soon as it
    // moved to that HDU.
    std::string hostileFITS() const {
        const auto path = environment.folder() / "hostile.fits";
        EXPECT_TRUE(fitstest::writeCompressedShorts(path, 8, 4, std::vector<short>(32, 7)));
        EXPECT_TRUE(fitstest::setCardValue(path, "ZVAL2", "(" + std::string(47, ' ') + ")"));
        std::ifstream file(path, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(file), {}};
    }

    // The loop has stopped, and its controls say so.
    void expectStopped() {
        EXPECT_FALSE(controller->capturing());
        EXPECT_FALSE(abortButton.isEnabled());
        EXPECT_TRUE(previewMenu.isEnabled());
        EXPECT_TRUE(cameraPopup.isEnabled());
    }
};

}  // namespace

TEST_F(INDICameraReportsTest, AFrameThatCannotBeReadEndsTheLoopWithItsReason) {
    connectCamera();
    const std::string frame(3000, 'f');
    const std::string packed = base64Encoded(compressed(frame));
    const std::string hostile = hostileFITS();
    struct Case {
        std::string what;
        std::string sent;
        // The reason, or its beginning when it is the FITS reader's.
        std::string reason;
    };
    std::vector<Case> cases = {
        {"content that is no base64", frameBLOB(camera_, "!!!!" + base64Encoded(frame), 3000),
         "its content is not base64"},
        {"content shorter than its size", frameBLOB(camera_, base64Encoded(frame), 3001),
         "its content is 3000 bytes, not the 3001 declared"},
        {"zlib content that inflates past its size",
         "<setBLOBVector device='" + camera_ +
             "' name='CCD1' state='Ok'><oneBLOB name='CCD1' size='2999' format='.fits.z'>" +
             packed + "</oneBLOB></setBLOBVector>\n",
         "it inflates to more than the 2999 bytes declared"},
        {"a frame over the limit",
         frameBLOB(camera_, base64Encoded(std::string(800000, 'x')), 800000),
         "its base64 text is larger than 1 MiB"},
        {"a file that is no FITS file", frameBLOB(camera_, base64Encoded(frame), 3000), ""},
        {"a FITS file that CFITSIO cannot be handed",
         frameBLOB(camera_, base64Encoded(hostile), hostile.size()),
         "refused: header of HDU 1: a malformed card of ZVAL2: ( is no integer"},
    };
    // Files whose first header the library ends at a card other than a plain
    // END: it read the next header, which the check had taken for part of the
    // first, and aborted the process on its ZVAL2.
    for (const auto& form : fitstest::endForms()) {
        const std::string file = fitstest::endFormFile(form.card);
        cases.push_back({std::string("a first header ending in ") + form.name,
                         frameBLOB(camera_, base64Encoded(file), file.size()),
                         "refused: primary header: card " + std::to_string(fitstest::kEndFormCard) +
                             " (\"" + form.excerpt + "\") ends the header for the library"});
    }
    // Files that the library would read otherwise than the check: it aborted
    // the process on a header the check never read, or decoded what the check
    // did not check as that.
    for (const auto& file : fitstest::libraryViewFiles()) {
        cases.push_back({file.name,
                         frameBLOB(camera_, base64Encoded(file.bytes), file.bytes.size()),
                         "refused: "});
    }
    for (const auto& [what, sent, reason] : cases) {
        SCOPED_TRACE(what);
        log.clear();
        controller->previewAction();
        settle();
        EXPECT_EQ(statusLine(), "Preview...");
        play(exposing(camera_, "0.5"));
        environment.loop().runFor(std::chrono::milliseconds(500));
        play(sent);
        settle();
        passStatusHold();
        const std::string told = "Frame from " + cameraName() + " could not be read: " + reason;
        EXPECT_TRUE(statusLine().starts_with(told)) << statusLine();
        EXPECT_GT(statusLine().size(), told.size() - reason.size());
        // Once, by the status line: nothing below it logs it, nor its reason.
        EXPECT_EQ(logged("could not be read"), 1);
        if (!reason.empty()) {
            EXPECT_EQ(logged(reason), 1);
        }
        expectStopped();
        EXPECT_EQ(graphs->painted, 0);
    }
    // The program goes on: the next exposure's frame is read and shown.
    controller->previewAction();
    settle();
    play(exposing(camera_, "0.5"));
    environment.loop().runFor(std::chrono::milliseconds(500));
    play(framePushed());
    settle();
    ASSERT_NE(image.controller->current(), nullptr);
    EXPECT_EQ(image.controller->current()->width(), 64);
}

TEST_F(INDICameraReportsTest, WhatTheCameraTellsOfASilentServerIsLoggedOnce) {
    connect();
    play(defineCamera(camera_));
    run();
    ASSERT_EQ(cameraPopup.count(), 2);
    // The server never answers the connect.
    select(1);
    environment.loop().runFor(std::chrono::seconds(30));
    settle();
    const std::string noAnswer =
        "No answer from " + cameraName() + " 30 seconds after it was asked to connect";
    EXPECT_EQ(statusLine(), noAnswer);
    EXPECT_EQ(logged(noAnswer), 1);

    // It answers at last; then an exposure's frame never comes.
    play(confirmConnection(camera_));
    environment.loop().runFor(std::chrono::seconds(1));
    ASSERT_TRUE(controller->cameraConnected());
    durationCombo.setEditText("0.5");
    controller->previewAction();
    settle();
    play(exposing(camera_, "0.5"));
    environment.loop().runFor(std::chrono::seconds(31));
    settle();
    const std::string noFrame =
        "No frame from " + cameraName() + " 30 seconds after the exposure should have ended";
    EXPECT_EQ(statusLine(), noFrame);
    EXPECT_EQ(logged(noFrame), 1);
    expectStopped();
}

TEST_F(INDICameraReportsTest, ADriverThatNeverSaysItExposesIsToldWhatItDidAndTheLoopGoesOn) {
    connectCamera();
    log.clear();
    controller->previewAction();
    settle();
    // The frame comes once the exposure can have ended, but the server never
    // put "CCD_EXPOSURE" in state Busy: the frame cannot be told from an
    // earlier exposure's, and is held back.
    environment.loop().runFor(std::chrono::milliseconds(500));
    play(framePushed());
    settle();
    passStatusHold();
    const std::string heldBack = "Frame from " + cameraName() +
                                 " came 0.50 s after the request for a 0.5 s exposure, before the "
                                 "server reported the exposure busy: held back";
    EXPECT_EQ(statusLine(), heldBack);
    EXPECT_EQ(logged(heldBack), 1);
    EXPECT_EQ(graphs->painted, 0);
    // No other frame comes by 5 s after it: it was the exposure's own, and the
    // loop goes on with it.
    EXPECT_TRUE(controller->capturing());
    environment.loop().runFor(std::chrono::seconds(5));
    settle();
    EXPECT_EQ(logged(cameraName() + ": the frame held back is taken: no other came"), 1);
    EXPECT_EQ(logged(heldBack), 1);
    EXPECT_EQ(logged("No frame from"), 0);
    EXPECT_EQ(graphs->painted, 1);
    EXPECT_EQ(exposuresRequested(), 2u);
    EXPECT_TRUE(controller->capturing());
    controller->abort();
    settle();
}
