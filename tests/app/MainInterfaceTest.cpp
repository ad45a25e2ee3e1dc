// The main window from its interface file, with the camera controller on it.
#include <gtest/gtest.h>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <chrono>

#include "app/QtMainQueue.h"
#include "app/VPApplicationDelegate.h"
#include "app/VPMainInterface.h"
#include "tests/guiding/FakeCameras.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/StatusHold.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui_VPMainWindow.h"

namespace {

// A registry whose simulator family is a fake driver with one camera.
VPDriverRegistry fakeDrivers(std::shared_ptr<FakeCamera> camera,
                             std::weak_ptr<FakeCameraDriver>& created) {
    VPDriverRegistry registry;
    // The factory wraps the one given camera in a FakeCameraDriver and stores a weak_ptr to it in
    // created. Tests then check that created has expired, which means no owner kept the driver
    // after close. The caller's weak_ptr must outlive every call of the factory.
    registry.add({"useSimulator", "Fake Cameras",
                  [camera, &created](const std::shared_ptr<PXDriverDelegate>& delegate) {
                      auto driver = PXDriver::create<FakeCameraDriver>(
                          delegate, std::vector<std::shared_ptr<FakeCamera>>{camera});
                      created = driver;
                      return VPDriverRegistry::Drivers{driver};
                  }});
    return registry;
}

std::shared_ptr<FakeCamera> workerCamera() {
    FakeCameraOptions options;
    options.name = "Worker Camera";
    options.worker = true;
    options.guidePort = true;
    return std::make_shared<FakeCamera>(options);
}

}  // namespace

TEST(MainInterface, TheWindowsControlsDriveTheCameraController) {
    TestEnvironment environment;
    const auto camera = workerCamera();
    std::weak_ptr<FakeCameraDriver> driver;
    VPMainInterface interface(fakeDrivers(camera, driver));
    const Ui::VPMainWindow& ui = interface.window().ui();
    // The delegate is a temporary that only runs the launch; everything after this uses the
    // interface and its controllers.
    VPApplicationDelegate(interface).applicationDidFinishLaunching();
    environment.loop().runPending();

    // Index 0 is "No Camera" and index 1 is the one fake camera, so index 1 is what the test
    // selects.
    ASSERT_EQ(ui.cameraPopup->count(), 2);
    EXPECT_EQ(ui.cameraPopup->itemText(0), "No Camera");
    EXPECT_EQ(ui.cameraPopup->itemText(1), "Worker Camera");
    passStatusHold(environment.loop());
    EXPECT_EQ(ui.statusText->text(), "Worker Camera detected");

    // The user picks the camera, then a binning and a duration.
    ui.cameraPopup->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt emits only for user choices, so the test
    // emits it to act like the user.
    emit ui.cameraPopup->activated(1);
    environment.loop().runPending();
    // Connected, and its guide port offered.
    passStatusHold(environment.loop());
    EXPECT_EQ(ui.statusText->text(), "Worker Camera detected");
    EXPECT_EQ(ui.guiderPopup->itemText(1), "Worker Camera");
    EXPECT_TRUE(camera->workerRunning);
    ui.binningPopup->setCurrentIndex(1);
    emit ui.binningPopup->activated(1);
    // Binning index 1 reaches the camera as 2x2.
    EXPECT_EQ(camera->binningsSet.back(), (PXBinning{2, 2}));
    ui.durationCombo->setCurrentIndex(ui.durationCombo->findText("0.5"));
    emit ui.durationCombo->activated(ui.durationCombo->currentIndex());
    // The duration is stored under the camera's name followed by ".duration".
    EXPECT_EQ(environment.settings().stringForKey("Worker Camera.duration", ""), "0.5");

    // Make Darks starts a collection of dark exposures.
    ASSERT_TRUE(ui.makeDarksMenu->isEnabled());
    ui.makeDarksMenu->trigger();
    environment.loop().runPending();
    // Make Darks starts a collection of 10 dark exposures, and the camera's last request is marked
    // as a dark.
    EXPECT_EQ(interface.cameraController()->darkCount(), 10);
    ASSERT_FALSE(camera->darkRequests.empty());
    EXPECT_TRUE(camera->darkRequests.back());
    // The record button starts the guide log in the folder chosen.
    const auto calibration = interface.calibration();
    // The folder chooser is replaced so that no dialog opens and the guide log goes into the
    // test's own folder.
    calibration->setFolderChooser(
        [&environment](const std::filesystem::path&) { return environment.folder().path(); });
    emit ui.recordButton->activated();
    EXPECT_TRUE(calibration->recording());

    // Closing the interface stops the recording and the camera worker, detaches the camera's
    // delegate and releases the driver.
    interface.close();
    EXPECT_FALSE(calibration->recording());
    EXPECT_FALSE(camera->workerRunning);
    EXPECT_EQ(camera->currentDelegate(), nullptr);
    EXPECT_TRUE(driver.expired());
}

TEST(MainInterface, ClosingTheWindowEndsTheEventLoopAndStopsTheCamera) {
    TestEnvironment environment;
    const auto queue = std::make_shared<QtMainQueue>();
    // A QtMainQueue is installed so that blocks posted to the main queue run inside
    // QApplication::exec; the previous queue is restored at the end.
    const auto previousQueue = setMainQueue(queue);
    const auto camera = workerCamera();
    std::weak_ptr<FakeCameraDriver> driver;
    {
        VPMainInterface interface(fakeDrivers(camera, driver));
        VPApplicationDelegate delegate(interface);
        const Ui::VPMainWindow& ui = interface.window().ui();
        interface.window().show();
        // The launch is deferred until exec is running, as it would be in the application.
        QTimer::singleShot(0, [&delegate] { delegate.applicationDidFinishLaunching(); });

        // Selects the camera once it is listed and closes the window once it is connected.
        QTimer user;
        // Polled every millisecond: it first selects the camera once it is listed while "No
        // Camera" is still current, and once the camera is connected it closes the window, which
        // must end exec with 0.
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (ui.cameraPopup->count() == 2 && ui.cameraPopup->currentIndex() == 0) {
                ui.cameraPopup->setCurrentIndex(1);
                emit ui.cameraPopup->activated(1);
            } else if (interface.cameraController()->cameraConnected()) {
                interface.window().close();
            }
        });
        user.start(1);
        // A safety limit for a start that never ends, not a measure of speed.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QApplication::exit(1); });
        // If it fires, exec returns 1 and the EXPECT_EQ below fails.
        limit.start(std::chrono::seconds(60));

        EXPECT_EQ(QApplication::exec(), 0);
        // Ending the loop leaves the camera worker running; the close and drainBackground below
        // stop it before the checks after the scope.
        EXPECT_TRUE(camera->workerRunning);
        interface.close();
        environment.drainBackground();
    }
    EXPECT_FALSE(camera->workerRunning);
    EXPECT_TRUE(driver.expired());
    setMainQueue(previousQueue);
}

TEST(MainInterface, TheWindowFitsALaptopScreenWithEveryControlAndTheStatusLineInIt) {
    TestEnvironment environment;
    // The tallest panel: with the solar controls shown.
    environment.settings().setBool("solarGuidingMode", true);
    VPMainInterface interface(VPDriverRegistry{});
    VPApplicationDelegate(interface).applicationDidFinishLaunching();
    environment.loop().runPending();
    VPMainWindow& window = interface.window();
    const Ui::VPMainWindow& ui = window.ui();
    ASSERT_FALSE(ui.solarGuidingPanel->isHidden());

    // 1366 x 768 less a desktop panel of 27 pixels at the top.
    const QRect available(0, 27, 1366, 741);
    window.fitToScreen(available);
    window.show();
    QApplication::processEvents();
    // The room left for the window's content is the available area less the frame allowance.
    const QSize room = available.size() - VPMainWindow::kFrameAllowance;
    EXPECT_LE(window.minimumSizeHint().width(), room.width());
    EXPECT_LE(window.minimumSizeHint().height(), room.height());
    EXPECT_LE(window.width(), room.width());
    EXPECT_LE(window.height(), room.height());

    // Every control lies whole within the window, none under another box, and
    // the status line at its foot.
    const QRect inside = window.rect();
    // Gives a widget's rectangle in window coordinates, so that boxes and controls can be compared
    // with each other.
    const auto placed = [&window](const QWidget* widget) {
        return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    };
    const QList<QGroupBox*> boxes = window.findChildren<QGroupBox*>();
    ASSERT_GE(boxes.size(), 7);
    for (const QGroupBox* box : boxes) {
        ASSERT_TRUE(box->isVisible()) << box->objectName().toStdString();
        EXPECT_TRUE(inside.contains(placed(box))) << box->objectName().toStdString();
        for (const QGroupBox* other : boxes) {
            // Every pair of distinct boxes must not overlap; a box compared with itself is
            // skipped.
            EXPECT_TRUE(box == other || !placed(box).intersects(placed(other)))
                << box->objectName().toStdString() << " " << other->objectName().toStdString();
        }
        for (const QWidget* control : box->findChildren<QWidget*>()) {
            if (control->isVisible()) {
                // Only visible controls count; hidden ones may lie outside their box.
                EXPECT_TRUE(placed(box).contains(placed(control)))
                    << control->objectName().toStdString();
            }
        }
    }
    ASSERT_TRUE(ui.statusText->isVisible());
    EXPECT_TRUE(inside.contains(placed(ui.statusText)));
    EXPECT_GT(ui.statusText->height(), 0);
    EXPECT_GE(placed(ui.imageScrollView).width(), 320);

    // The calibration results fit their fields whole.
    for (QLineEdit* field : {ui.angle, ui.raSpeed, ui.decSpeed, ui.decBacklash}) {
        for (const char* text : {"-179.9", "-1234", "-0.00123", "0.000001"}) {
            field->setText(text);
            // The field's contents width less its text margins and 8 more pixels for the frame's
            // padding; each sample text must fit whole in what is left.
            const int room = field->contentsRect().width() - field->textMargins().left() -
                             field->textMargins().right() - 8;  // the frame's own padding
            EXPECT_LE(field->fontMetrics().horizontalAdvance(text), room)
                << field->objectName().toStdString() << " " << text;
        }
    }
}

TEST(MainInterface, TheExposureFieldTakesWhatIsTypedWithinItsLimitsAndRefusesTheRest) {
    TestEnvironment environment;
    const auto camera = std::make_shared<FakeCamera>();
    std::weak_ptr<FakeCameraDriver> driver;
    VPMainInterface interface(fakeDrivers(camera, driver));
    const Ui::VPMainWindow& ui = interface.window().ui();
    VPApplicationDelegate(interface).applicationDidFinishLaunching();
    environment.loop().runPending();
    ui.cameraPopup->setCurrentIndex(1);
    emit ui.cameraPopup->activated(1);
    environment.loop().runPending();
    ASSERT_TRUE(ui.durationCombo->isEnabled());
    // Typed into the field of the active window, as the user types.
    interface.window().show();
    interface.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&interface.window()));
    QLineEdit& edit = *ui.durationCombo->lineEdit();
    // Focuses the field and selects all its text, so that what is typed replaces the old text
    // instead of adding to it.
    const auto type = [&edit](const char* text) {
        edit.setFocus();
        edit.selectAll();
        QTest::keyClicks(&edit, text);
    };
    const auto stored = [&environment] {
        return environment.settings().stringForKey("Fake Camera.duration", "");
    };
    // The message shown when a typed duration is outside the accepted range.
    const std::string refusal = "Exposure must be between 0 and 60 seconds";

    struct Case {
        const char* typed;
        const char* kept;  // shown and stored afterwards
        bool refused;
    };
    // An accepted value becomes what is kept, and a refused one puts back the last accepted value.
    // For example, "60.5" comes after "2.5" was accepted, so "2.5" is shown and stored again.
    const Case cases[] = {
        // 0 stays 0, the camera's shortest exposure, not the listed 0.001.
        {"0", "0", false},       {"60", "60", false}, {"2.5", "2.5", false}, {"60.5", "2.5", true},
        {"100000", "2.5", true}, {"-1", "2.5", true}, {"soon", "2.5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Resets the status line to "Ready" each time, so a refusal can be told apart from an
        // accepted value.
        interface.statusController()->showMessage("Ready");
        type(c.typed);
        // Return commits the typed text.
        QTest::keyClick(&edit, Qt::Key_Return);
        EXPECT_EQ(ui.durationCombo->currentText().toStdString(), c.kept);
        EXPECT_EQ(stored(), c.kept);
        EXPECT_EQ(ui.statusText->text().toStdString(), c.refused ? refusal : "Ready");
    }

    // A duration typed but not yet committed is committed by the action that
    // starts the loop: the exposure taken is the one shown and stored.
    type("5");
    ui.previewMenu->trigger();
    environment.loop().runPending();
    ASSERT_FALSE(camera->exposures.empty());
    EXPECT_EQ(camera->exposures.back(), 5);
    EXPECT_EQ(stored(), "5");
    // The aborted exposure ends the loop.
    interface.cameraController()->abort();
    environment.loop().runPending();
    ASSERT_FALSE(interface.cameraController()->capturing());
    // A refused value at Preview start shows the refusal, puts back "5" in the field and in the
    // settings, and the last exposure stays at 5.
    type("100000");
    ui.previewMenu->trigger();
    environment.loop().runPending();
    EXPECT_EQ(ui.statusText->text().toStdString(), refusal);
    EXPECT_EQ(ui.durationCombo->currentText().toStdString(), "5");
    EXPECT_EQ(camera->exposures.back(), 5);
    EXPECT_EQ(stored(), "5");
    // Closes the interface, ending the camera and the other controllers before the test ends.
    interface.close();
}
