// The per-frame processing of the guide image without the window: stacking,
// stretch, overlays, and star and sun tracking.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "guiding/VPImagePipeline.h"
#include "support/Log.h"
#include "tests/guiding/GuideFrames.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

// A frame of one value with the header cards of a camera frame.
std::shared_ptr<FITSImage> flat(uint16_t value, int width = 16, int height = 12) {
    // Width times height is computed in size_t, so large frames do not overflow int.
    auto frame = FITSImage::withPixels(
        width, height, FITSImage::Plane(static_cast<size_t>(width) * height, value));
    // The binning cards of 1 make the frame look like a camera frame to the stack checks.
    addCard(*frame, "XBINNING", 1);
    addCard(*frame, "YBINNING", 1);
    return frame;
}

// A flat frame holds one value, so its first sample stands for every pixel.
uint16_t firstSample(const FITSImage& frame) {
    return frame.gray()[0];
}

// Each "Stack reset" log line marks the pipeline starting a new stack.
size_t stackResets(const LogCapture& log) {
    size_t count = 0;
    for (const auto& line : log.lines()) {
        count += line == "Stack reset" ? 1 : 0;
    }
    return count;
}

class ImagePipelineTest : public testing::Test {
  protected:
    // Each call uses the fixture's input, which tests change between calls.
    VPPipelineOutput process(std::shared_ptr<FITSImage> frame) {
        return pipeline.process(std::move(frame), input);
    }

    TestEnvironment environment;
    VPImagePipeline pipeline;
    VPPipelineInput input;
};

}  // namespace

// Frames 0, 100, 200 ... 3100: the shown frame is the mean of the newest N.
TEST_F(ImagePipelineTest, StackShowsTheMeanOfTheNewestFramesUpToThirty) {
    struct Case {
        int64_t stackedImages;
        uint16_t shown;  // after the 32 frames
        size_t stacked;
    };
    // With 0 or 1 there is no stacking, so the last frame, 3100, comes back unchanged. With 2 the
    // result is (3000 + 3100) / 2 = 3050. With 45 the stack is capped at 30 frames, 200 to 3100,
    // whose mean is (200 + 3100) / 2 = 1650.
    for (const Case& c :
         {Case{0, 3100, 0}, Case{1, 3100, 0}, Case{2, 3050, 2}, Case{45, 1650, 30}}) {
        SCOPED_TRACE(c.stackedImages);
        environment.settings().setInteger("stackedImages", c.stackedImages);
        VPImagePipeline fresh;
        VPPipelineOutput output;
        std::shared_ptr<FITSImage> last;
        for (int i = 0; i < 32; ++i) {
            last = flat(static_cast<uint16_t>(100 * i));
            output = fresh.process(last, input);
        }
        EXPECT_EQ(firstSample(*output.frame), c.shown);
        EXPECT_EQ(fresh.stack().size(), c.stacked);
        // Without stacking, the very object passed in is returned; with stacking a new frame is
        // returned.
        EXPECT_EQ(output.frame == last, c.stacked == 0);
    }
    environment.settings().setInteger("stackedImages", 3);
    environment.settings().setBool("averageStackedImages", false);
    // With averaging off the samples are summed: 30000 + 40000 = 70000, which clips to 65535.
    process(flat(30000));
    EXPECT_EQ(firstSample(*process(flat(40000)).frame), 65535);
}

TEST_F(ImagePipelineTest, AFrameOfAnotherExposureSizeOrBinningStartsANewStack) {
    environment.settings().setInteger("stackedImages", 5);
    LogCapture log;
    process(flat(10));
    EXPECT_EQ(stackResets(log), 1u);  // the first frame starts the stack
    process(flat(20));
    EXPECT_EQ(stackResets(log), 1u);  // no exposure card on either: both read 0
    ASSERT_EQ(pipeline.stack().size(), 2u);

    // Each lambda changes one property from the frame before it. They add an EXPOSURE card of 2
    // where there was none, then widen 16 to 20, then grow the height 12 to 14, then set X binning
    // 2, then Y binning 2. Each change must reset the stack to just that frame.
    const std::vector<std::function<std::shared_ptr<FITSImage>()>> changes{
        [] {
            auto frame = flat(30);
            addCard(*frame, "EXPOSURE", 2);
            return frame;
        },
        [] { return flat(30, 20, 12); },
        [] { return flat(30, 20, 14); },
        [] {
            auto frame = flat(30, 20, 14);
            // The header is emptied first so the binning cards added by flat do not stay beside
            // the new ones.
            frame->header() = {};
            addCard(*frame, "XBINNING", 2);
            addCard(*frame, "YBINNING", 1);
            return frame;
        },
        [] {
            auto frame = flat(30, 20, 14);
            frame->header() = {};
            addCard(*frame, "XBINNING", 2);
            addCard(*frame, "YBINNING", 2);
            return frame;
        },
    };
    size_t resets = 1;
    for (const auto& change : changes) {
        const auto frame = change();
        process(frame);
        EXPECT_EQ(stackResets(log), ++resets);
        EXPECT_EQ(pipeline.stack().frames(), std::deque<std::shared_ptr<const FITSImage>>{frame});
    }
}

TEST_F(ImagePipelineTest, WhileCalibratingFramesPassUnstackedAndTheStackStays) {
    environment.settings().setInteger("stackedImages", 4);
    process(flat(100));
    process(flat(300));
    // While calibrating, the frame comes back unchanged and is not added to the stack.
    input.calibrating = true;
    const auto frame = flat(1000);
    EXPECT_EQ(process(frame).frame, frame);
    EXPECT_EQ(pipeline.stack().size(), 2u);
    input.calibrating = false;
    // After calibration the kept stack continues: (100 + 300 + 500) / 3 = 300.
    EXPECT_EQ(firstSample(*process(flat(500)).frame), 300);
}

// Showing the frame on display again puts the stack result back into the stack,
// whose missing header cards start a new stack, and tracks the star once more.
TEST_F(ImagePipelineTest, ReRenderingRestartsTheStackAndAppendsOffsetsAgain) {
    environment.settings().setInteger("stackedImages", 3);
    LogCapture log;
    const auto first = starFrame(200, 150, {{100, 80}});
    // With the binning cards added, starFrame counts as a camera frame, so processing it twice
    // keeps one stack.
    addCard(*first, "XBINNING", 1);
    addCard(*first, "YBINNING", 1);
    process(first);
    // The marker is set only after the first pass, so only the second pass records an offset.
    pipeline.tracking().marker = FITSStar::starWithX(100, 80, 0);
    const auto shown = process(first).frame;  // a camera frame again: same stack
    EXPECT_EQ(pipeline.stack().size(), 2u);
    EXPECT_EQ(pipeline.tracking().xx.size(), 1u);
    EXPECT_EQ(stackResets(log), 1u);

    // The stacked result has no camera cards, so it starts a new stack holding only itself, and
    // the star is tracked a second time.
    const auto again = process(shown).frame;
    EXPECT_EQ(stackResets(log), 2u);
    EXPECT_EQ(pipeline.stack().frames(), std::deque<std::shared_ptr<const FITSImage>>{shown});
    EXPECT_EQ(pipeline.tracking().xx.size(), 2u);
    EXPECT_EQ(pipeline.tracking().yy.size(), 2u);
    EXPECT_NE(again, shown);

    // Going back to the camera frame resets the stack a third time.
    process(first);
    EXPECT_EQ(stackResets(log), 3u);
    EXPECT_EQ(pipeline.stack().size(), 1u);
}

TEST_F(ImagePipelineTest, StretchCrosshairAndSubframeOutline) {
    const auto frame = starFrame(64, 48, {{30, 20}});
    frame->setFrame({3, 4, 10, 10});
    // With automatic stretch, no crosshair and no subframe set, the frame gets its automatic
    // points, and its outline is collapsed to zero size at its origin.
    process(frame);
    EXPECT_EQ(frame->black(), frame->autoBlack());
    EXPECT_EQ(frame->white(), frame->autoWhite());
    EXPECT_FALSE(frame->crosshair());
    EXPECT_EQ(frame->frame(), (ImageRect{3, 4, 0, 0}));  // no outline

    // Manual points, the crosshair and a finished subframe are all applied to the frame on the
    // next pass.
    input.autoStretch = false;
    input.black = 1200;
    input.white = 9000;
    pipeline.setCrosshair(true);
    pipeline.setSubframe(ImageRect{5, 6, 20, 10}, true);
    process(frame);
    EXPECT_EQ(frame->black(), 1200);
    EXPECT_EQ(frame->white(), 9000);
    EXPECT_TRUE(frame->crosshair());
    EXPECT_EQ(frame->frame(), (ImageRect{5, 6, 20, 10}));
}

TEST_F(ImagePipelineTest, StarTrackingFollowsTheMarkerAndRecordsOffsetsInArcseconds) {
    // Offsets are star position minus origin, scaled by the resolution of 2: (100 − 98) × 2 = 4
    // and (200 − 201) × 2 = −2.
    environment.settings().setDouble("resolution", 2.0);
    VPTrackingState& tracking = pipeline.tracking();
    tracking.marker = FITSStar::starWithX(100, 200, 0);
    tracking.xOrigin = 98;
    tracking.yOrigin = 201;

    const auto frame = starFrame(300, 260, {{100, 200}});
    EXPECT_EQ(process(frame).tracking, VPTrackingResult::Found);
    EXPECT_EQ(tracking.xx, std::vector<double>{4.0});
    EXPECT_EQ(tracking.yy, std::vector<double>{-2.0});
    EXPECT_EQ(frame->markers(), std::vector<ImagePoint>{(ImagePoint{100, 200})});

    // The star moved by 3 pixels: the marker follows.
    process(starFrame(300, 260, {{103, 200}}));
    EXPECT_EQ(tracking.marker->x, 103);
    EXPECT_EQ(tracking.xx.back(), 10.0);

    // Lost: the marker stays where it was and nothing is recorded.
    const auto empty = starFrame(300, 260, {{200, 60}});
    EXPECT_EQ(process(empty).tracking, VPTrackingResult::Lost);
    EXPECT_EQ(tracking.marker->point(), (ImagePoint{103, 200}));
    EXPECT_EQ(tracking.xx.size(), 2u);
    EXPECT_TRUE(empty->markers().empty());

    // Nothing tracked: the frame's markers and the histories are cleared.
    tracking.marker.reset();
    // A hand-set marker checks that an untracked pass clears the frame's markers.
    frame->setMarker({1, 1});
    EXPECT_EQ(process(frame).tracking, VPTrackingResult::Untracked);
    EXPECT_TRUE(frame->markers().empty());
    EXPECT_TRUE(tracking.xx.empty());
    EXPECT_TRUE(tracking.yy.empty());
}

TEST_F(ImagePipelineTest, StarPickLocksOnTheNearestStar) {
    const auto frame = starFrame(200, 150, {{60, 70}});
    pipeline.tracking().xx = {1, 2};
    pipeline.tracking().yy = {3, 4};
    frame->setMarker({5, 5});
    // The click at (62, 68) picks the star at (60, 70). The marker and origin move there, and the
    // earlier histories and frame markers are cleared.
    ASSERT_TRUE(pipeline.pickStar(*frame, {62, 68}));
    EXPECT_EQ(pipeline.tracking().marker->point(), (ImagePoint{60, 70}));
    EXPECT_EQ(pipeline.tracking().xOrigin, 60);
    EXPECT_EQ(pipeline.tracking().yOrigin, 70);
    EXPECT_TRUE(pipeline.tracking().xx.empty());
    EXPECT_TRUE(frame->markers().empty());

    // With no star near (150, 120) the pick fails and also drops the marker.
    EXPECT_FALSE(pipeline.pickStar(*frame, {150, 120}));
    EXPECT_FALSE(pipeline.tracking().marker);
}

TEST(SolarFrameAccepted, NeedsTheDiscNearTheLockAndWithinAFifthOfItsSize) {
    struct Case {
        double dx, dy, diameter, expected;
        bool accepted;
    };
    // Against an expected 100, the diameter must differ by less than a fifth of 100, which is 20,
    // so 119 passes and 120 and 80 fail. An offset of 100 on either axis fails, while 99 on both
    // axes passes.
    for (const Case& c : {
             Case{0, 0, 100, 100, true},
             Case{0, 0, 120, 100, false},  // |d - D| = 20 is not below 20
             Case{0, 0, 119, 100, true},
             Case{0, 0, 80, 100, false},
             Case{99, -99, 100, 100, true},
             Case{100, 0, 100, 100, false},
             Case{0, -100, 100, 100, false},
             Case{0, 0, 0, 0, false},  // no expected diameter: nothing passes
             Case{0, 0, 100, std::nan(""), false},
         }) {
        SCOPED_TRACE(testing::Message()
                     << c.dx << " " << c.dy << " " << c.diameter << " " << c.expected);
        EXPECT_EQ(solarFrameAccepted(c.dx, c.dy, c.diameter, c.expected), c.accepted);
    }
}

TEST_F(ImagePipelineTest, SolarTrackingLocksOnTheDiscAndRejectsWrongDiscsWhileGuiding) {
    environment.settings().setBool("solarGuidingMode", true);
    // Offsets are pixel offsets scaled by 1.5.
    environment.settings().setDouble("resolution", 1.5);
    input.solar = {100, 0.5, 0};
    const VPTrackingState& tracking = pipeline.tracking();

    // The first disc after the histories were emptied is the lock position.
    const auto first = discFrame(400, 300, 200, 150, 100);
    EXPECT_EQ(process(first).tracking, VPTrackingResult::Found);
    EXPECT_EQ(tracking.xOrigin, tracking.marker->x);
    EXPECT_NEAR(tracking.xOrigin, 200, 0.5);
    EXPECT_NEAR(tracking.yOrigin, 150, 0.5);
    EXPECT_EQ(tracking.xx, std::vector<double>{0.0});
    EXPECT_EQ(tracking.yy, std::vector<double>{0.0});
    ASSERT_TRUE(first->sunMarker());
    EXPECT_EQ(first->markers().size(), 1u);

    // Guiding: a disc 10 pixels to the right is accepted, a 120-pixel one is not.
    input.guiding = true;
    // 10 pixels × 1.5 = 15 arcseconds, within the 0.75 tolerance.
    EXPECT_EQ(process(discFrame(400, 300, 210, 150, 100)).tracking, VPTrackingResult::Found);
    EXPECT_NEAR(tracking.xx.back(), 15, 0.75);
    const auto large = discFrame(400, 300, 200, 150, 120);
    // The detector does find the 120-pixel disc, so the rejection comes from the acceptance test:
    // |120 − 100| = 20 is not below 20.
    ASSERT_EQ(large->findSun(100, 0.5, 0)->diameter, 120);
    EXPECT_EQ(process(large).tracking, VPTrackingResult::Rejected);
    // A rejected disc drops the marker but keeps the histories and the lock position.
    EXPECT_FALSE(tracking.marker);
    EXPECT_EQ(tracking.xx.size(), 2u);
    EXPECT_NEAR(tracking.xOrigin, 200, 0.5);

    // With no expected diameter nothing is accepted.
    input.solar.discDiameter = 0;
    EXPECT_EQ(process(discFrame(400, 300, 200, 150, 100)).tracking, VPTrackingResult::Rejected);

    // Calibrating: each disc's diameter is kept and no acceptance test applies.
    input.calibrating = true;
    input.solar.discDiameter = 100;
    // During calibration the 120-pixel disc is accepted, its diameter is kept, and a third offset
    // is recorded.
    EXPECT_EQ(process(large).tracking, VPTrackingResult::Found);
    EXPECT_EQ(tracking.sunDiameter, 120);
    EXPECT_EQ(tracking.xx.size(), 3u);

    // No disc: no marker, the lock position and the histories stay.
    EXPECT_EQ(process(flat(100, 400, 300)).tracking, VPTrackingResult::Lost);
    EXPECT_FALSE(tracking.marker);
    EXPECT_EQ(tracking.xx.size(), 3u);
    EXPECT_NEAR(tracking.xOrigin, 200, 0.5);
}
