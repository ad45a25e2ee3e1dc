// Abort, then Preview, Calibrate or Guide, while the aborted exposure is still
// out or once it has ended: the simulated camera, a Starlight Xpress camera on
// the fake USB backend and an INDI camera whose server is a script on a
// loopback socket, in the main window on the test clock. Whenever the next
// action comes, the loop goes on in the mode asked last, its first frame
// arrives, and the buttons, the status line and the application's INDI device
// agree that it runs.
#include <gtest/gtest.h>

#include <QPointF>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPINDIController.h"
#include "app/VPMainInterface.h"
#include "indi/client/INDIManualServers.h"
#include "tests/guiding/GuideFrames.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/guiding/loop/INDICameraScript.h"
#include "tests/indi/client/Base64TestSupport.h"
#include "tests/indi/server/ServerTestSupport.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"
#include "tests/usbfake/FakeSXCamera.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "ui_VPMainWindow.h"

using namespace std::chrono_literals;

namespace {

enum class CameraKind { simulator, starlightXpress, indi };

std::ostream& operator<<(std::ostream& out, CameraKind camera) {
    switch (camera) {
        case CameraKind::simulator:
            return out << "simulator";
        case CameraKind::starlightXpress:
            return out << "Starlight Xpress";
        case CameraKind::indi:
            return out << "INDI";
    }
    return out;
}

// The action after the Abort; also the segment of the guide button that shows it.
enum class StartMode { preview, calibrate, guide };

const char* nameOf(StartMode mode) {
    switch (mode) {
        case StartMode::preview:
            return "Preview";
        case StartMode::calibrate:
            return "Calibrate";
        case StartMode::guide:
            return "Guide";
    }
    return "";
}

// Where the Abort falls in the exposure, and when the next action follows it.
enum class AbortMoment {
    // Both right after the exposure started.
    atOnce,
    // The Abort mid-exposure; the action once the camera has answered it, the
    // answer still waiting for the window (asked from the INDI device: half a
    // second later, before the camera answers).
    midExposure,
    // Both while the frame is read; the simulated and the USB camera drop that
    // frame, the INDI server sends it instead of answering the abort.
    duringTheRead,
    // The Abort mid-exposure; the action once the camera's answer has ended
    // the loop.
    afterTheEnd,
};

const char* nameOf(AbortMoment moment) {
    switch (moment) {
        case AbortMoment::atOnce:
            return "at once";
        case AbortMoment::midExposure:
            return "mid-exposure";
        case AbortMoment::duringTheRead:
            return "during the read";
        case AbortMoment::afterTheEnd:
            return "after the end";
    }
    return "";
}

constexpr AbortMoment kAbortMoments[] = {AbortMoment::atOnce, AbortMoment::midExposure,
                                         AbortMoment::duringTheRead, AbortMoment::afterTheEnd};

// The scripted INDI camera: a CCD with a guide port that can abort.
constexpr char kScriptedCamera[] = "Pusher";

std::string abortDefinition(const std::string& name) {
    return "<defSwitchVector device='" + name +
           "' name='CCD_ABORT_EXPOSURE' group='Main' state='Idle' perm='rw' rule='AtMostOne'>"
           "<defSwitch name='ABORT'>Off</defSwitch></defSwitchVector>\n";
}

std::string abortAnswer(const std::string& name) {
    return "<setSwitchVector device='" + name +
           "' name='CCD_ABORT_EXPOSURE' state='Ok'><oneSwitch name='ABORT'>Off</oneSwitch>"
           "</setSwitchVector>\n";
}

std::string guideSwitchRequest(const std::string& item) {
    return "<newSwitchVector device='VelmoPilot' name='GUIDE'><oneSwitch name='" + item +
           "'>On</oneSwitch></newSwitchVector>\n";
}

// Makes the clock current while it is built: the INDI controller's monitor
// keeps the clock current when it is made and sleeps on it between its
// passes, so it gets one of its own, and the camera's worker is the only
// thread asleep on the stepped clock.
struct ClockWhileBuilt {
    explicit ClockWhileBuilt(std::shared_ptr<Clock> clock) { setCurrentClock(std::move(clock)); }
};

class AbortThenStartTest : public testing::TestWithParam<CameraKind> {
  protected:
    AbortThenStartTest() {
        // The INDI controller connects to the script's server at launch.
        if (camera() == CameraKind::indi) {
            listener_.emplace(1);
            storeManualINDIServers(environment.settings(),
                                   {manualINDIServer("127.0.0.1", listener_->port())});
        }
        indi->addDelegate(names_);
    }

    ~AbortThenStartTest() override {
        if (script_) {
            ::shutdown(script_.get(), SHUT_RDWR);
        }
        draining_.join("the reading of the client's requests did not end with the connection");
        script_.reset();
        interface.close();
    }

    CameraKind camera() const { return GetParam(); }

    // Starts the application and selects the camera, connected, with exposures
    // of two seconds and a valid calibration; then previews until a frame has
    // shown the star picked at its centre, and stops. No guide output is chosen:
    // the steps' pulses go nowhere and the loop goes on at once.
    void SetUp() override {
        VPApplicationDelegate(interface).applicationDidFinishLaunching();
        environment.loop().runPending();
        if (camera() == CameraKind::indi) {
            ASSERT_NO_FATAL_FAILURE(connectScript());
        }
        const int index =
            ui.cameraPopup->findText(QString::fromStdString(title()), Qt::MatchStartsWith);
        ASSERT_GT(index, 0) << "not listed: " << title();
        title_ = ui.cameraPopup->itemText(index).toStdString();
        ui.cameraPopup->setCurrentIndex(index);
        emit ui.cameraPopup->activated(index);
        environment.loop().runPending();
        if (camera() == CameraKind::indi) {
            play(confirmConnection(kScriptedCamera));
            // The connection is reported half a second after the server confirmed it.
            advance(1s);
        } else {
            ASSERT_TRUE(clock->waitForSleeps(1, 1));
        }
        ASSERT_TRUE(runUntil([this] { return controller()->cameraConnected(); }));
        if (camera() == CameraKind::simulator) {
            // Binned 2 x 2, a subframe around the brightest star, which sits in
            // the middle of the sensor: small frames.
            ui.binningPopup->setCurrentIndex(1);
            emit ui.binningPopup->activated(1);
            const PXResolution sensor = controller()->device()->resolution();
            controller()->device()->setFrame(
                {sensor.width / 2 - 128, sensor.height / 2 - 128, 256, 256});
        }
        if (camera() == CameraKind::starlightXpress) {
            sx.setReadTime(kReadTime);
        }
        ui.durationCombo->setEditText("2");
        ASSERT_NO_FATAL_FAILURE(calibrated());

        controller()->previewAction();
        settle();
        ASSERT_NO_FATAL_FAILURE(deliverFrame());
        const auto image = interface.imageController();
        const double zoom = image->zoomDivisor();
        image->selected(QPointF(image->current()->width() / 2.0 / zoom,
                                image->current()->height() / 2.0 / zoom));
        ASSERT_TRUE(image->marker());
        ASSERT_NO_FATAL_FAILURE(deliverFrame());
        ASSERT_TRUE(image->tracksStar()) << "the star is not found in the camera's frames";
        ASSERT_NO_FATAL_FAILURE(stop());
    }

    // A valid calibration, as a calibration that ran would leave it (one that
    // starts clears it).
    void calibrated() {
        ui.raSpeed->setText("1");
        ui.decSpeed->setText("1");
        interface.calibration()->updated();
        ASSERT_TRUE(interface.calibration()->isValid());
    }

    // The camera's title in the pop-ups, or its beginning until it is listed:
    // the INDI camera's carries its server's address.
    std::string title() const {
        if (!title_.empty()) {
            return title_;
        }
        switch (camera()) {
            case CameraKind::simulator:
                return "CCD Simulator";
            case CameraKind::starlightXpress:
                return "SX LodeStar";
            case CameraKind::indi:
                return kScriptedCamera;
        }
        return {};
    }

    const std::shared_ptr<VPCameraController>& controller() const {
        return interface.cameraController();
    }

    // The script's server: the client connects at launch; the camera is
    // defined, with its abort and a guide port.
    void connectScript() {
        ASSERT_TRUE(listener_);
        script_ = listener_->accept(std::chrono::seconds(60));
        ASSERT_TRUE(script_);
        // What the client sends is read and dropped.
        draining_ = TestThread([socket = script_.get()] {
            char buffer[65536];
            while (readSome(socket, buffer, sizeof buffer) > 0) {
            }
        });
        std::string camera = defineCamera(kScriptedCamera);
        // A guide port (4) beside the CCD (2).
        const std::string ccd = "<defText name='DRIVER_INTERFACE'>2</defText>";
        camera.replace(camera.find(ccd), ccd.size(),
                       "<defText name='DRIVER_INTERFACE'>6</defText>");
        play(camera + abortDefinition(kScriptedCamera));
        environment.loop().runPending();
    }

    // Sends the script and a mark after it; returns once the client has read
    // it all, without running the main queue.
    void play(const std::string& script) {
        const std::string mark = "mark" + std::to_string(++marks_);
        ASSERT_EQ(writeAll(script_.get(), script + defineDevice(mark, 0)), 0);
        ASSERT_TRUE(names_->waitFor(mark));
    }

    // A frame of the INDI camera's, 64 x 48 pixels with a star in the middle, as
    // its server sends it.
    const std::string& framePushed() {
        if (frameText_.empty()) {
            const auto path = environment.folder() / "star.fits";
            EXPECT_TRUE(starFrame(64, 48, {{32, 24}})->saveTo(path.string(), true));
            std::ifstream file(path, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(file), {}};
            frameText_ = frameBLOB(kScriptedCamera, base64Encoded(bytes), bytes.size());
        }
        return frameText_;
    }

    // Runs the main queue and the background queue until neither has work.
    void settle() {
        do {
            ASSERT_TRUE(environment.drainBackground());
        } while (environment.loop().runPending() > 0);
    }

    // Runs the queues until the condition holds, or a bound of real time passes.
    bool runUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + kEventuallyLimit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            settle();
            if (!condition()) {
                std::this_thread::sleep_for(1ms);
            }
        }
        return true;
    }

    // Runs the main queue alone until the condition holds, or a bound of real
    // time passes: for a client's requests, which reach it from the server's
    // threads while the background queue may wait for the camera (an abort sent
    // while a frame is read).
    bool runMainQueueUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + kEventuallyLimit;
        while (environment.loop().runPending(), !condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Moves the test clock on and waits until the camera's worker, when there is
    // one, sleeps again.
    void advance(Clock::Duration step) {
        environment.clock().advance(step);
        if (camera() != CameraKind::indi) {
            ASSERT_TRUE(clock->waitForSleepsBeyond(environment.clock().now(), 1));
        }
    }

    // Moves the test clock on until the camera's worker has woken and gone to
    // sleep again: one tick, or the end of a readout. The main queue does not run.
    void wake() {
        const uint64_t begun = clock->sleepsBegun();
        for (int step = 0; step < 50 && clock->sleepsBegun() == begun; ++step) {
            ASSERT_NO_FATAL_FAILURE(advance(100ms));
        }
        ASSERT_GT(clock->sleepsBegun(), begun) << "the camera's worker does not wake";
    }

    // The window has just asked for an exposure: the INDI server takes it up.
    void exposureStarted() {
        if (camera() == CameraKind::indi) {
            play(exposing(kScriptedCamera, "2"));
        }
    }

    // One second of the exposure's two has passed.
    void toMid() {
        if (camera() == CameraKind::indi) {
            advance(1s);
            play(exposing(kScriptedCamera, "1"));
        } else {
            wake();
        }
    }

    // The exposure has been counted down and its frame is being read.
    void toRead() {
        if (camera() == CameraKind::indi) {
            advance(2s);
            play(exposing(kScriptedCamera, "0"));
        } else {
            const int reads = sx.readsBegun();
            wake();
            wake();
            if (camera() == CameraKind::starlightXpress) {
                ASSERT_EQ(sx.readsBegun(), reads + 1) << "no frame is being read";
            }
        }
        reading_ = true;
    }

    // The camera reports the end of the aborted exposure, from where it stood;
    // the main queue does not run. A frame being read is dropped, or sent by
    // the INDI server instead of its answer.
    void answerAbort() {
        if (camera() == CameraKind::indi) {
            play(reading_ ? framePushed() + abortAnswer(kScriptedCamera)
                          : abortAnswer(kScriptedCamera));
        } else {
            if (reading_) {
                wake();
            }
            wake();
        }
        reading_ = false;
    }

    // The exposure in flight runs to its end, and the window shows its frame.
    void deliverFrame() {
        const auto image = interface.imageController();
        const auto shown = image->current();
        if (camera() == CameraKind::indi) {
            play(exposing(kScriptedCamera, "2"));
            advance(2s);
            play(framePushed());
            ASSERT_TRUE(runUntil([&] { return image->current() != shown; }));
            return;
        }
        for (int tick = 0; tick < 10 && image->current() == shown; ++tick) {
            ASSERT_NO_FATAL_FAILURE(wake());
            settle();
        }
        ASSERT_NE(image->current(), shown) << "no frame arrives";
    }

    // Abort, and the camera's answer ends the loop.
    void stop() {
        controller()->abort();
        settle();
        if (camera() == CameraKind::indi) {
            play(abortAnswer(kScriptedCamera));
            ASSERT_TRUE(runUntil([this] { return !controller()->capturing(); }));
            return;
        }
        for (int tick = 0; tick < 10 && controller()->capturing(); ++tick) {
            ASSERT_NO_FATAL_FAILURE(wake());
            settle();
        }
        ASSERT_FALSE(controller()->capturing());
    }

    void act(StartMode mode) {
        switch (mode) {
            case StartMode::preview:
                controller()->previewAction();
                break;
            case StartMode::calibrate:
                controller()->calibrateAction();
                break;
            case StartMode::guide:
                controller()->guideAction();
                break;
        }
    }

    // The loop runs in the mode, and the window's controls, its status line
    // and the application's INDI device say so.
    void expectRunning(StartMode mode) {
        const auto calibration = interface.calibration();
        EXPECT_TRUE(controller()->capturing());
        EXPECT_FALSE(controller()->abortRequested());
        EXPECT_EQ(calibration->isCalibrating(), mode == StartMode::calibrate);
        EXPECT_EQ(calibration->isGuiding(), mode == StartMode::guide);
        EXPECT_TRUE(ui.abortButton->isEnabled());
        EXPECT_TRUE(ui.abortMenu->isEnabled());
        EXPECT_FALSE(ui.cameraPopup->isEnabled());
        EXPECT_FALSE(ui.binningPopup->isEnabled());
        EXPECT_EQ(ui.guideButton->selectedSegment(), static_cast<int>(mode));
        EXPECT_NE(ui.statusImage->status(), PXStatusLight::Available);
        EXPECT_NE(ui.statusImage->status(), PXStatusLight::None);
        const std::string status = ui.statusText->text().toStdString();
        switch (mode) {
            case StartMode::preview:
                EXPECT_EQ(status, "Preview...");
                break;
            case StartMode::calibrate:
                EXPECT_EQ(status, "Calibrating...");
                break;
            case StartMode::guide:
                EXPECT_EQ(status, "Guiding...");
                break;
        }
        const auto& server = interface.indiServer();
        ASSERT_TRUE(server);
        const std::lock_guard lock(server->modelLock());
        const VPServerDevice& device = server->model();
        EXPECT_EQ(device.cameraProperty->state(), INDIState::OK);
        EXPECT_EQ(device.guideItem->value(), mode == StartMode::guide);
        EXPECT_FALSE(device.abortItem->value());
        EXPECT_FALSE(device.ditherItem->value());
        EXPECT_EQ(device.guideProperty->state(),
                  mode == StartMode::guide ? INDIState::BUSY : INDIState::OK);
    }

    // Abort was asked and nothing since: whether or not the aborted exposure
    // has ended yet, nothing shows a running loop, in the window or in the
    // application's INDI device.
    void expectStopped() {
        environment.loop().runPending();
        EXPECT_FALSE(ui.abortButton->isEnabled());
        EXPECT_FALSE(ui.abortMenu->isEnabled());
        EXPECT_EQ(ui.guideButton->selectedSegment(), -1);
        EXPECT_NE(ui.statusImage->status(), PXStatusLight::PartiallyAvailable);
        const auto& server = interface.indiServer();
        ASSERT_TRUE(server);
        const std::lock_guard lock(server->modelLock());
        const VPServerDevice& device = server->model();
        EXPECT_TRUE(device.abortItem->value());
        EXPECT_FALSE(device.guideItem->value());
    }

    // After the action: the loop runs in its mode, the aborted exposure's end
    // (or its frame) is taken, and the first frame of the new mode arrives.
    void expectTheNewModeRuns(StartMode mode) {
        {
            SCOPED_TRACE("before its first frame");
            expectRunning(mode);
        }
        exposureStarted();
        ASSERT_NO_FATAL_FAILURE(deliverFrame());
        SCOPED_TRACE("after its first frame");
        expectRunning(mode);
    }

    static constexpr auto kReadTime = 500ms;

    TestEnvironment environment;
    FakeUsbEnvironment fake;
    FakeSXCamera sx{fake, FakeSXSensor{}};
    std::optional<LoopbackListener> listener_;
    ClockWhileBuilt monitorClock_{std::make_shared<ManualClock>()};
    std::shared_ptr<VPINDIController> indi = std::make_shared<VPINDIController>(nullptr);
    VPMainInterface interface {
        indi, applicationCameraDrivers(indi), VPDriverRegistry {}
    };
    std::shared_ptr<SteppingClock> clock = installSteppingClock(environment.clock());
    const Ui::VPMainWindow& ui = interface.window().ui();
    std::shared_ptr<DeviceNames> names_ = std::make_shared<DeviceNames>();
    UniqueDescriptor script_;
    TestThread draining_;
    int marks_ = 0;
    std::string frameText_;
    bool reading_ = false;
    std::string title_;
};

}  // namespace

// Abort, then Preview, Calibrate or Guide from the window, at each moment of the
// aborted exposure.
TEST_P(AbortThenStartTest, TheLoopGoesOnInTheModeAskedAfterTheAbort) {
    for (const AbortMoment moment : kAbortMoments) {
        for (const StartMode mode : {StartMode::preview, StartMode::calibrate, StartMode::guide}) {
            SCOPED_TRACE(std::string("Abort, then ") + nameOf(mode) + " " + nameOf(moment));
            ASSERT_NO_FATAL_FAILURE(calibrated());
            controller()->previewAction();
            settle();
            exposureStarted();
            switch (moment) {
                case AbortMoment::atOnce:
                    controller()->abort();
                    act(mode);
                    answerAbort();
                    break;
                case AbortMoment::midExposure:
                    toMid();
                    controller()->abort();
                    ASSERT_NO_FATAL_FAILURE(expectStopped());
                    answerAbort();
                    act(mode);
                    break;
                case AbortMoment::duringTheRead:
                    toRead();
                    controller()->abort();
                    act(mode);
                    answerAbort();
                    break;
                case AbortMoment::afterTheEnd:
                    toMid();
                    controller()->abort();
                    answerAbort();
                    settle();
                    ASSERT_FALSE(controller()->capturing());
                    act(mode);
                    break;
            }
            settle();
            ASSERT_NO_FATAL_FAILURE(expectTheNewModeRuns(mode));
            ASSERT_NO_FATAL_FAILURE(stop());
            if (HasFailure()) {
                return;
            }
        }
    }
}

// ABORT, then GUIDE, from a client of the application's INDI device.
TEST_P(AbortThenStartTest, GuideAfterAbortFromTheINDIDeviceGuides) {
    // Guiding needs a guide output: the camera's own port.
    const int output = ui.guiderPopup->findText(QString::fromStdString(title()));
    ASSERT_GT(output, 0);
    ui.guiderPopup->setCurrentIndex(output);
    emit ui.guiderPopup->activated(output);
    ASSERT_TRUE(runUntil([this] { return interface.guiderController()->guiderConnected(); }));
    RawClient client(interface.indiServer()->listeningPort());
    ASSERT_TRUE(client.connected());
    const auto calibration = interface.calibration();
    const auto aborted = [this] { return controller()->abortRequested(); };
    const auto guiding = [&] { return calibration->isGuiding(); };

    for (const AbortMoment moment : kAbortMoments) {
        SCOPED_TRACE(std::string("ABORT, then GUIDE ") + nameOf(moment));
        controller()->previewAction();
        settle();
        exposureStarted();
        switch (moment) {
            case AbortMoment::atOnce:
                ASSERT_TRUE(client.send(guideSwitchRequest("ABORT") + guideSwitchRequest("GUIDE")));
                ASSERT_TRUE(runMainQueueUntil(guiding));
                answerAbort();
                break;
            case AbortMoment::midExposure:
                toMid();
                ASSERT_TRUE(client.send(guideSwitchRequest("ABORT")));
                ASSERT_TRUE(runMainQueueUntil(aborted));
                ASSERT_NO_FATAL_FAILURE(expectStopped());
                advance(500ms);
                ASSERT_TRUE(client.send(guideSwitchRequest("GUIDE")));
                ASSERT_TRUE(runMainQueueUntil(guiding));
                answerAbort();
                break;
            case AbortMoment::duringTheRead:
                toRead();
                ASSERT_TRUE(client.send(guideSwitchRequest("ABORT") + guideSwitchRequest("GUIDE")));
                ASSERT_TRUE(runMainQueueUntil(guiding));
                answerAbort();
                break;
            case AbortMoment::afterTheEnd:
                toMid();
                ASSERT_TRUE(client.send(guideSwitchRequest("ABORT")));
                ASSERT_TRUE(runMainQueueUntil(aborted));
                ASSERT_NO_FATAL_FAILURE(expectStopped());
                answerAbort();
                settle();
                ASSERT_FALSE(controller()->capturing());
                ASSERT_TRUE(client.send(guideSwitchRequest("GUIDE")));
                ASSERT_TRUE(runMainQueueUntil(guiding));
                break;
        }
        settle();
        ASSERT_NO_FATAL_FAILURE(expectTheNewModeRuns(StartMode::guide));
        ASSERT_NO_FATAL_FAILURE(stop());
        if (HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, AbortThenStartTest,
                         testing::Values(CameraKind::simulator, CameraKind::starlightXpress,
                                         CameraKind::indi),
                         [](const testing::TestParamInfo<CameraKind>& info) {
                             switch (info.param) {
                                 case CameraKind::simulator:
                                     return "Simulator";
                                 case CameraKind::starlightXpress:
                                     return "StarlightXpress";
                                 case CameraKind::indi:
                                     return "INDI";
                             }
                             return "";
                         });
