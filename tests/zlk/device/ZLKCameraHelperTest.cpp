/*
 * Exercises the camera helper's static calls against the fixture's plugged test model: open and
 * close, exposure regions, refused exposures and control access. Each test plugs a model with plug
 * or plugAndOpen, so that the fixture's handle names a camera the library knows. It then checks
 * what the helper stores on the handle against what the library reports for that camera id,
 * through ZLKGetROIFormat, ZLKGetStartPos and the library's debug log. Failures are read from the
 * helper's log lines, which carry the library call, its arguments and the returned status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "support/Log.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/device/ZLKBridgeFixture.h"
#include "zlk/ZlkInterface.h"

namespace zlk_bridge_test {
namespace {

using namespace std::chrono_literals;

// Copy of a model that reports a USB 2 camera, so the open test can compare bandwidths across
// camera and host speeds.
constexpr ZlkModelInfo usb2Camera(ZlkModelInfo model) {
    model.usb3Camera = false;
    return model;
}

constexpr ZlkModelInfo kUsb2Mono = usb2Camera(kMono);
// A mono sensor large enough for the region cases below, which reach 1003 pixels wide.
constexpr ZlkModelInfo kLargeMono = zlk_test::resized(kMono, 1936, 1096);

using ZLKCameraHelperTest = ZLKBridgeFixture;

TEST_F(ZLKCameraHelperTest, OpenDescribesTheCameraAndSetsItsBandwidth) {
    struct Case {
        const ZlkModelInfo* model;
        bool usb3Host;
        long bandwidth;  // the test model's runs from 40 to 100
        int colorMatrix;
        std::vector<int> modes;
    };
    // Only a USB 3 camera on a USB 2 host is asked for 80. The others, including a USB 2 camera,
    // get 40. Only the colour model has a colour matrix, and it lists two more modes.
    const Case cases[] = {
        {&kMono, false, 80, -1, {0, 2}},
        {&kMono, true, 40, -1, {0, 2}},
        {&kUsb2Mono, false, 40, -1, {0, 2}},
        {&kColour, true, 40, 0, {0, 1, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model->longName << ", USB 3 camera "
                                        << c.model->usb3Camera << ", host " << c.usb3Host);
        // Both captures start before plug and open, so the open's log lines and library calls are
        // caught.
        LogCapture log;
        DebugCapture library;
        RecordingCamera opened;
        plug(*c.model, c.usb3Host);
        ASSERT_TRUE(ZLKCameraHelper::open(*handle, &opened));
        EXPECT_EQ(driver.names, std::vector<std::string>{c.model->longName});
        EXPECT_EQ(handle->delegate(), &opened);
        // The test model keeps no bandwidth: what it was asked for is in the library's log.
        const std::string setBandwidth = "[ZLKSetControlValue]: set: control 6, val " +
                                         std::to_string(c.bandwidth) + ", auto 0\n";
        EXPECT_THAT(library.lines(), testing::Contains(setBandwidth));
        EXPECT_TRUE(log.contains("Gain                 500 0 20")) << "controls are logged";

        const auto params = opened.reportedParams();
        ASSERT_EQ(params.size(), 1u);
        const ZLKCameraParams& p = params[0];
        EXPECT_EQ((std::array{p.params, p.width, p.height, p.bitsPerPixel}),
                  (std::array{0, 64, 48, 16}));
        EXPECT_EQ((std::array{p.pixelWidth, p.pixelHeight}), (std::array{3.75, 3.75}));
        EXPECT_EQ(p.colorMatrix, c.colorMatrix);
        EXPECT_EQ((std::array{p.guiderPort, p.cooler, p.shutter}),
                  (std::array{true, false, false}));
        EXPECT_EQ(p.binnings, (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(p.modes, c.modes);
        EXPECT_EQ((std::array{p.minGain, p.maxGain, p.minGamma, p.maxGamma}),
                  (std::array{0L, 500L, 1L, 100L}));

        ZLKCameraHelper::close(*handle);
        EXPECT_EQ(handle->delegate(), nullptr);
        int width = 0;
        // Once closed, the library no longer gives a region for the id: the call returns 4, not 0.
        EXPECT_EQ(ZLKGetROIFormat(handle->info.cameraId, &width, nullptr, nullptr, nullptr), 4);
        // Drops the handle so the next case's plug starts from a new one.
        handle.reset();
    }
}

TEST_F(ZLKCameraHelperTest, ACameraThatCannotOpenIsForgotten) {
    plug();
    device->device().unplug();
    LogCapture log;
    EXPECT_FALSE(ZLKCameraHelper::open(*handle, &recorder));
    EXPECT_TRUE(log.contains("ZLKCameraHelper.open: ZLKOpenCamera() -> 5"));
    EXPECT_EQ(handle->delegate(), nullptr);
    EXPECT_TRUE(recorder.reportedParams().empty());
}

TEST_F(ZLKCameraHelperTest, RegionsReachTheCameraInBinnedPixels) {
    struct Case {
        std::array<int, 5> request;  // x, y, width, height, bin (unbinned pixels)
        std::array<int, 4> region;   // startX, startY, width, height (binned)
    };
    // Binned values are the request divided by the bin, so 101/2 = 50 and 1001/2 = 500. Sizes are
    // also trimmed: 1003 wide at bin 1 becomes 1000, and 7 rows at bin 2 (3 binned) become 2.
    const Case cases[] = {
        {{101, 51, 1001, 501, 2}, {50, 25, 500, 250}},
        {{0, 0, 1003, 8, 1}, {0, 0, 1000, 8}},
        {{0, 0, 8, 7, 2}, {0, 0, 4, 2}},
    };
    plugAndOpen(kLargeMono);
    const int id = handle->info.cameraId;
    for (const Case& c : cases) {
        const auto [x, y, width, height, bin] = c.request;
        SCOPED_TRACE(testing::Message()
                     << x << ", " << y << ", " << width << " x " << height << " bin " << bin);
        ASSERT_TRUE(
            ZLKCameraHelper::startExposure(*handle, 0.01, false, x, y, width, height, bin, kZlkY8));
        // The handle's stored region must match what the library itself reports below.
        EXPECT_EQ((std::array{handle->startX, handle->startY, handle->width, handle->height}),
                  c.region);
        EXPECT_EQ(handle->bin, bin);
        int w = 0, h = 0, b = 0, type = -1, sx = -1, sy = -1;
        ASSERT_EQ(ZLKGetROIFormat(id, &w, &h, &b, &type), 0);
        ASSERT_EQ(ZLKGetStartPos(id, &sx, &sy), 0);
        EXPECT_EQ((std::array{sx, sy, w, h}), c.region);
        EXPECT_EQ((std::array{b, type}), (std::array{bin, int{kZlkY8}}));
        // Each case's exposure is aborted, with the clock stepped, before the next region is asked
        // for.
        EXPECT_TRUE(stepping([&] { return ZLKCameraHelper::abortExposure(*handle); }));
    }
}

TEST_F(ZLKCameraHelperTest, AnExposureTheCameraRefusesIsReported) {
    plugAndOpen();
    LogCapture log;
    // The test model's sensor is 64 x 48.
    EXPECT_FALSE(ZLKCameraHelper::startExposure(*handle, 1, false, 0, 0, 1001, 501, 2, kZlkY8));
    EXPECT_TRUE(log.contains("ZLKCameraHelper.startExposure: ZLKSetROIFormat(500, 250, 2) -> 8"));
    // A bin of 0 is refused as well.
    EXPECT_FALSE(ZLKCameraHelper::startExposure(*handle, 1, false, 0, 0, 64, 48, 0, kZlkY8));
    EXPECT_FALSE(ZLKCameraHelper::captureSingleFrame(*handle, 1, 0, 0, 64, 48, 1, 7));
    EXPECT_TRUE(
        log.contains("ZLKCameraHelper.captureSingleFrame: ZLKSetROIFormat(64, 48, 1) -> 9"));
}

TEST_F(ZLKCameraHelperTest, ControlsAreReadAndSetWithoutAuto) {
    plugAndOpen();
    LogCapture log;
    EXPECT_TRUE(ZLKCameraHelper::set(*handle, kCtrlGain, 30));
    EXPECT_EQ(ZLKCameraHelper::get(*handle, kCtrlGain), 30);
    EXPECT_FALSE(ZLKCameraHelper::set(*handle, 99, 1));
    EXPECT_EQ(ZLKCameraHelper::get(*handle, 99), 0);
    // Exactly two lines are logged. The successful set and get of gain log nothing, and each of
    // the two calls on unknown control 99 logs its status.
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.contains("set: ZLKSetControlValue(99, 1) -> 3"));
    EXPECT_TRUE(log.contains("set: ZLKGetControlValue(99) -> 3"));
}

}  // namespace
}  // namespace zlk_bridge_test
