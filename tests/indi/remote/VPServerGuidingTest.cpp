// Guiding driven over INDI: the statistics each step publishes, dithering and
// stopping.
#include <QPointF>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "simulators/SICamera.h"
#include "tests/indi/remote/RemoteFixture.h"
#include "tests/testsupport/RunQueues.h"

class RemoteGuidingTest : public RemoteTest {
  protected:
    void SetUp() override {
        RemoteTest::SetUp();
        if (!toolsInstalled()) {
            GTEST_SKIP() << "the INDI command line tools are not installed";
        }
        launch();
        ASSERT_NO_FATAL_FAILURE(selectCamera());
        camera = std::dynamic_pointer_cast<SICamera>(interface->cameraController()->device());
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(setprop("VelmoPilot.BINNING.Binning 2 x 2=On"), 0);
        ASSERT_EQ(setprop("VelmoPilot.GUIDER.CCD Simulator=On"), 0);
        ASSERT_TRUE(observer->runUntilVector(loop(), "setSwitchVector", "GUIDER", "Ok"));
        ASSERT_TRUE(observer->runUntilVector(loop(), "setSwitchVector", "BINNING", "Ok"));

        // The simulator's own calibration (its sky is seen mirrored), and a
        // subframe around the brightest star, in the middle of the sensor.
        ui().angle->setText(QString::number(180 - camera->rotation() * 180 / M_PI));
        ui().raSpeed->setText(QString::number(camera->raSpeed()));
        ui().decSpeed->setText(QString::number(-camera->decSpeed()));
        interface->calibration()->updated();
        ASSERT_TRUE(interface->calibration()->isValid());
        const PXResolution sensor = camera->resolution();
        camera->setFrame({(sensor.width - 2 * kSide) / 2, (sensor.height - 2 * kSide) / 2,
                          2 * kSide, 2 * kSide});

        // Preview, then pick the star.
        const auto image = interface->imageController();
        interface->cameraController()->previewAction();
        ASSERT_TRUE(runQueuesUntil(
            loop(), [&] { return image->current() && image->current()->width() == kSide; }));
        const double zoom = image->zoomDivisor();
        image->selected(QPointF(kSide / 2.0 / zoom, kSide / 2.0 / zoom));
        ASSERT_TRUE(image->marker());
    }

    static constexpr int kSide = 128;  // binned pixels
    std::shared_ptr<SICamera> camera;
};

TEST_F(RemoteGuidingTest, EachStepPublishesTheStatisticsInTheOrderMade) {
    const auto calibration = interface->calibration();
    size_t before = observer->vectors().size();
    ASSERT_EQ(setprop("VelmoPilot.GUIDE.GUIDE=On"), 0);
    // Answered Busy, then published Busy with GUIDE On while the loop guides.
    ASSERT_TRUE(observer->runUntilVector(loop(), "setSwitchVector", "GUIDE", "Busy", before));
    EXPECT_TRUE(calibration->modes().isGuiding);
    EXPECT_TRUE(log.contains("Guiding..."));

    // Steps with errors, and starts with time gone by, which give a frame rate.
    before = observer->vectors().size();
    size_t errors = 0;
    for (int second = 0; second < 30 && errors < 3; ++second) {
        environment.clock().advance(std::chrono::seconds(1));
        const auto stats =
            observer->runUntilVector(loop(), "setNumberVector", "STATS", "Idle", before);
        ASSERT_TRUE(stats);
        before = *stats + 1;
        if (observer->vectors()[*stats].item("RA_ERROR") != "0") {
            ++errors;
        }
    }
    EXPECT_GE(errors, 3u);
    const auto all = observer->vectors();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const ReceivedVector& vector) {
        return vector.name == "GUIDE" && vector.state == "Busy" && vector.item("GUIDE") == "On";
    }));

    // Held, the last STATS sent holds the values the window shows.
    interface->cameraController()->suspend("Held");
    ASSERT_TRUE(runQueuesUntilHandedOn(loop(), [&] {
        return backgroundSettlesBy(std::chrono::steady_clock::now() + kEventuallyLimit) &&
               loop().pendingCount() == 0;
    }));
    // Everything handed over has arrived once this definition has.
    const auto definition =
        request("<getProperties version='1.7' property='STATS'/>\n", "defNumberVector", "STATS");
    ASSERT_TRUE(definition);
    const auto held = observer->vectors();
    const ReceivedVector* last = nullptr;
    for (size_t index = 0; index < *definition; ++index) {
        if (held[index].name == "STATS") {
            last = &held[index];
        }
    }
    ASSERT_NE(last, nullptr);
    // The window shows them with their unit: pixels, as no focal length is set.
    EXPECT_TRUE(ui().raRMSE->text().endsWith(" px")) << ui().raRMSE->text().toStdString();
    EXPECT_NEAR(std::stod(last->item("RA_ERROR")),
                ui().raRMSE->text().section(' ', 0, 0).toDouble(), 0.005);
    EXPECT_NEAR(std::stod(last->item("DEC_ERROR")),
                ui().decRMSE->text().section(' ', 0, 0).toDouble(), 0.005);
    EXPECT_GT(std::stod(last->item("FPS")), 0);
    EXPECT_EQ(held[*definition].item("RA_ERROR"), last->item("RA_ERROR"));
    interface->cameraController()->resume();
}

// A suite of its own, run in a process of its own, so that neither suite comes
// near the time a test run allows a suite on a busy machine.
class RemoteDitheringTest : public RemoteGuidingTest {};

TEST_F(RemoteDitheringTest, DitherWhileGuidingAndStopEndsTheLoop) {
    const auto calibration = interface->calibration();
    const auto controller = interface->cameraController();
    ASSERT_EQ(setprop("VelmoPilot.GUIDE.GUIDE=On"), 0);
    ASSERT_TRUE(runQueuesUntil(loop(), [&] { return calibration->modes().isGuiding; }));

    size_t before = observer->vectors().size();
    ASSERT_EQ(setprop("VelmoPilot.GUIDE.DITHER=On"), 0);
    // The next start publishes it: DITHER On, GUIDE Off while the lock moves.
    const auto giveUp = std::chrono::steady_clock::now() + kEventuallyLimit;
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "DITHER On was never published";
        const auto guide = observer->runUntilVector(loop(), "setSwitchVector", "GUIDE", "", before);
        ASSERT_TRUE(guide);
        before = *guide + 1;
        if (observer->vectors()[*guide].item("DITHER") == "On") {
            EXPECT_EQ(observer->vectors()[*guide].state, "Ok");
            EXPECT_EQ(observer->vectors()[*guide].item("GUIDE"), "Off");
            break;
        }
    }
    EXPECT_TRUE(calibration->modes().isDithering);
    EXPECT_TRUE(log.contains("Dithering..."));

    // STOP while guiding stops the loop.
    ASSERT_EQ(setprop("VelmoPilot.GUIDE.STOP=On"), 0);
    ASSERT_TRUE(runQueuesUntil(loop(), [&] { return !controller->capturing(); }));
    EXPECT_FALSE(calibration->modes().isGuiding);
    EXPECT_TRUE(log.contains("Aborted"));
}
