/*
 * Each test gets a camera from the ZlkCameraFixture, opened or also initialised on the fake
 * device. Through `device` it inspects the USB requests the camera sent, sets the replies and
 * injects request faults. Calls that wait on the clock run inside `advancing` or `advanceUntil`,
 * so timeouts and sleeps pass without real waiting. CameraSnapTest rebuilds each expected image
 * from the fake's own frame. It uses the same CImageProc steps, in the order the output applies
 * them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <system_error>

#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/ZlkCameraFixture.h"
#include "zlk/ThermistorTable.h"

// The camera object's lifecycle on a fake camera: opening, gamma tables, the
// capture thread, snaps through the frame output, the thermistor and the guide
// port.

namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;
using zlk_test::kTestColour;
using zlk_test::kTestMono;
using zlk_test::TestModelCamera;

class CameraBaseTest : public ZlkCameraFixture {};

TEST_F(CameraBaseTest, OpenReadsTheHostSpeed) {
    struct Case {
        bool usb3;
        int32_t base;
    };
    // The host speed alone picks the register base: 33 on a USB 3 host, 97 otherwise.
    for (const Case c : {Case{true, 33}, Case{false, 97}}) {
        SCOPED_TRACE(c.usb3);
        Camera& cam = open(kTestMono, c.usb3);
        EXPECT_EQ(cam.fpgaReg0Base, c.base);
        EXPECT_EQ(cam.usb3Host, c.usb3);
        // Open again: connected already, the device is not asked.
        const size_t seen = device->requests().size();
        // An unchanged request count shows the second open returned true without any USB traffic.
        EXPECT_TRUE(cam.OpenCamera(1));
        EXPECT_EQ(device->requests().size(), seen);
    }
}

TEST_F(CameraBaseTest, OpenFailsWithoutTheDeviceOrIds) {
    // Default-constructed, this camera has no device to open, so initialising fails too.
    TestModelCamera noDevice;
    EXPECT_FALSE(noDevice.OpenCamera(1));
    EXPECT_FALSE(noDevice.InitCamera());

    ZlkModelInfo noIds = kTestMono;
    // A zero product id alone is enough to make the open fail.
    noIds.productId = 0;
    TestModelCamera unnamed(noIds);
    EXPECT_FALSE(unnamed.OpenCamera(1));
}

TEST_F(CameraBaseTest, GammaTables) {
    TestModelCamera offline;
    // Without initialisation the tables are not allocated, so the default gamma of 50 is kept.
    EXPECT_FALSE(offline.SetGamma(30));  // no tables before the buffers exist
    EXPECT_EQ(offline.gamma, 50);

    Camera& cam = openAndInit();
    ASSERT_TRUE(cam.SetGamma(50));
    // Gamma 50 gives identity tables for both the 16-bit and 8-bit lookups.
    for (int32_t i = 0; i < 65536; ++i) {
        ASSERT_EQ(cam.lut16[i], i);
    }
    for (int32_t j = 0; j < 256; ++j) {
        ASSERT_EQ(cam.lut8[j], j);
    }

    // Sets a gamma and returns copies of both tables, so that two settings can be compared.
    const auto tables = [&](int32_t g) {
        EXPECT_TRUE(cam.SetGamma(g));
        return std::make_pair(std::vector<uint16_t>(cam.lut16.get(), cam.lut16.get() + 65536),
                              cam.lut8);
    };
    // Out of range acts as the nearest end; 100 brightens the darks, 1 darkens them.
    EXPECT_EQ(tables(0), tables(1));
    EXPECT_EQ(cam.gamma, 1);
    EXPECT_EQ(tables(150), tables(100));
    EXPECT_EQ(cam.gamma, 100);
    EXPECT_EQ(cam.lut8[64], 127);  // (64 / 255)^0.5 x 255
    EXPECT_EQ(cam.lut8[255], 255);
    // At the darkening end, entry 64 maps below itself.
    EXPECT_LT(tables(1).second[64], 64);
}

TEST_F(CameraBaseTest, InitCameraAllocatesOnceAndIsRefusedWhileCapturing) {
    Camera& cam = openAndInit();
    const uint8_t* buffer = cam.procBuf.get();
    const CFrameQueue* queue = cam.frameQueue.get();
    // A second InitCamera succeeds and keeps the same buffer and queue pointers.
    EXPECT_TRUE(cam.InitCamera());
    EXPECT_EQ(cam.procBuf.get(), buffer);
    EXPECT_EQ(cam.frameQueue.get(), queue);

    ASSERT_TRUE(cam.StartCapture(false));
    // Initialisation is refused while a capture runs; the capture is stopped afterwards.
    EXPECT_FALSE(cam.InitCamera());
    EXPECT_TRUE(cam.StopCapture());
}

TEST_F(CameraBaseTest, StartCaptureStartsOneThreadAndReportsAFailedStart) {
    Camera& cam = openAndInit();
    std::atomic<int> launched{0};
    cam.SetThreadLauncher([&](std::function<void()> body) {
        ++launched;
        return std::thread(std::move(body));
    });
    EXPECT_TRUE(cam.StartCapture(false));
    // A second start while running still returns true but launches nothing. Hence the count of 2
    // below: one capture thread plus one automatic-exposure thread.
    EXPECT_TRUE(cam.StartCapture(false));
    EXPECT_TRUE(cam.StopCapture());
    // The capture started the automatic-exposure thread through the launcher too.
    EXPECT_EQ(launched, 2);
    EXPECT_EQ(cam.expStatus, kExpFailed);  // a video capture ends without a snap

    // A launcher that throws makes StartCapture return false, leaving no capture marked as
    // running.
    cam.SetThreadLauncher([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_FALSE(cam.StartCapture(true));
    EXPECT_FALSE(cam.captureRunning);
    EXPECT_EQ(cam.expStatus, kExpFailed);

    // With no working routine set, a capture cannot start.
    cam.workingFunc = nullptr;
    EXPECT_FALSE(cam.StartCapture(true));
}

TEST_F(CameraBaseTest, StopAndCloseWithoutCaptureAreHarmless) {
    TestModelCamera offline;
    EXPECT_TRUE(offline.StopCapture());
    offline.CloseCamera();

    Camera& cam = openAndInit();
    EXPECT_TRUE(cam.StopCapture());
    cam.CloseCamera();
    // After CloseCamera the link is disconnected, so a second close still returns and a new start
    // fails.
    EXPECT_FALSE(cam.fx3.connected);
    cam.CloseCamera();
    EXPECT_FALSE(cam.StartCapture(true));
}

// A snap, then the frame as the camera sent it, processed the way the output
// promises: markers put back from `rowsAway` rows on, gamma, binning, flips.
struct SnapCase {
    // Used as the gtest name suffix.
    const char* name;
    const ZlkModelInfo* model;
    int32_t imgType;
    int32_t bin;
    // Bit value 2 and bit value 1 become the two flip flags passed to CImageProc::Flip.
    int32_t flip;
    // 50 is the identity gamma, so the expected frame skips the lookup.
    int32_t gamma;
};

class CameraSnapTest : public ZlkCameraFixture, public testing::WithParamInterface<SnapCase> {};

TEST_P(CameraSnapTest, SnapReturnsTheCamerasFrame) {
    const SnapCase& c = GetParam();
    Camera& cam = openAndInit(*c.model);
    const bool colour = cam.capabilities.colour;
    // Output size; the sensor frame stays kTestWidth by kTestHeight, which is w and h times bin.
    const int32_t w = zlk_test::kTestWidth / c.bin;
    const int32_t h = zlk_test::kTestHeight / c.bin;
    ASSERT_TRUE(cam.SetResolution(w, h, c.bin, c.imgType));
    ASSERT_EQ(cam.SetControlValue(kCtrlFlip, c.flip, false), 0);
    ASSERT_EQ(cam.SetControlValue(kCtrlGamma, c.gamma, false), 0);
    cam.rawOutput = true;

    const bool is16 = c.imgType == kOutputRaw16;
    // Taken before the capture starts: the size of the frame as the camera sends it, before
    // binning.
    const size_t frameBytes = cam.FrameBytes();
    ASSERT_TRUE(cam.StartCapture(true));
    const size_t outBytes = static_cast<size_t>(w * h) * (is16 ? 2 : 1);
    std::vector<uint8_t> image(outBytes);
    ASSERT_TRUE(snapImage(cam, image.data(), static_cast<int32_t>(outBytes)));
    EXPECT_EQ(cam.expStatus, kExpIdle);
    EXPECT_FALSE(cam.captureRunning);

    // Regenerates the frame the fake numbered framesMade(), the data the snap was built from.
    std::vector<uint8_t> expected = device->frame(device->framesMade(), frameBytes);
    const size_t rowBytes = static_cast<size_t>(zlk_test::kTestWidth) * (is16 ? 2 : 1);
    // The first and last 4 bytes are marker positions. They take the bytes one row away, or two
    // rows away for colour so the Bayer colour matches. For example, 8-bit colour at width 64 uses
    // 128 bytes.
    const size_t away = rowBytes * (colour ? 2 : 1);
    std::memcpy(expected.data(), expected.data() + away, 4);
    std::memcpy(expected.data() + frameBytes - 4, expected.data() + frameBytes - 4 - away, 4);
    const int32_t tw = w * c.bin;
    const int32_t th = h * c.bin;
    auto* expected16 = reinterpret_cast<uint16_t*>(expected.data());
    // The lookup runs over the full tw by th frame before binning, as the output does.
    if (c.gamma != 50) {
        if (is16) {
            CImageProc::ApplyLut16(expected16, cam.lut16.get(), tw, th);
        } else {
            CImageProc::ApplyLut8(expected.data(), cam.lut8.data(), tw, th);
        }
    }
    // Colour binning keeps the mosaic, summing each colour within its block; mono sums whole
    // blocks.
    if (colour) {
        CImageProc::SoftBinBayer(expected.data(), expected16, w, h, c.bin, is16);
    } else {
        CImageProc::SoftBin(expected.data(), expected16, w, h, c.bin, is16);
    }
    CImageProc::Flip(expected.data(), w, h, is16, (c.flip & 2) != 0, (c.flip & 1) != 0);
    // Binning and flipping work in place, so only the first outBytes bytes are the image.
    expected.resize(outBytes);
    EXPECT_EQ(image, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CameraSnapTest,
    testing::Values(SnapCase{"mono8", &kTestMono, kOutput8Bit, 1, 0, 50},
                    SnapCase{"mono16Flipped", &kTestMono, kOutputRaw16, 1, 3, 50},
                    SnapCase{"mono8Bin2Gamma", &kTestMono, kOutput8Bit, 2, 1, 30},
                    SnapCase{"mono16Gamma", &kTestMono, kOutputRaw16, 1, 0, 70},
                    SnapCase{"colourRaw8", &kTestColour, kOutput8Bit, 1, 0, 50},
                    SnapCase{"colour16Flipped", &kTestColour, kOutputRaw16, 1, 2, 50},
                    SnapCase{"colourBin2Gamma", &kTestColour, kOutput8Bit, 2, 3, 30}),
    [](const testing::TestParamInfo<SnapCase>& info) { return info.param.name; });

TEST_F(CameraBaseTest, ColourFramesDemosaicIntoRgb) {
    Camera& cam = openAndInit(kTestColour);
    ASSERT_TRUE(cam.SetResolution(64, 48, 1, kOutputRgb24));
    ASSERT_TRUE(cam.StartCapture(true));
    std::vector<uint8_t> image(64 * 48 * 3);
    ASSERT_TRUE(snapImage(cam, image.data(), static_cast<int32_t>(image.size())));
    std::vector<uint8_t> raw = device->frame(device->framesMade(), 64 * 48);
    // Markers repaired from two rows of 64 bytes away. 132 is 128 plus the 4 marker bytes, so the
    // tail copies the bytes two rows up.
    std::memcpy(raw.data(), raw.data() + 128, 4);
    std::memcpy(raw.data() + raw.size() - 4, raw.data() + raw.size() - 132, 4);
    std::vector<uint8_t> expected(image.size());
    // The camera's own demosaic, run on the repaired raw frame, gives the expected RGB24.
    cam.imageProc.Debayer(raw.data(), expected.data(), 64, 48, CImageProc::kRGB24, false, false);
    EXPECT_EQ(image, expected);
}

TEST_F(CameraBaseTest, SnapStatusAndBoundedRead) {
    Camera& cam = openAndInit();
    std::vector<uint8_t> image(64 * 48);
    // No snap: nothing to read, the status goes back to idle.
    cam.expStatus = kExpFailed;
    EXPECT_FALSE(cam.GetDataAfterExp(image.data(), 64 * 48));
    EXPECT_EQ(cam.expStatus, kExpIdle);
    // A success without a frame in the queue gives up after its limit instead of
    // waiting for ever.
    cam.expStatus = kExpSuccess;
    const auto start = environment.clock().now();
    // The clock advances during the read, so the timeout elapses without a real wait.
    EXPECT_FALSE(advancing([&] { return cam.GetDataAfterExp(image.data(), 64 * 48); }));
    EXPECT_GE(environment.clock().now() - start,
              std::chrono::milliseconds(CCameraBase::kSnapReadTimeoutMs));
    EXPECT_EQ(cam.expStatus, kExpIdle);
}

TEST_F(CameraBaseTest, OpenStreamCloseRepeatedly) {
    // Three rounds on a fresh camera each: mono, colour, mono.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Camera& cam = openAndInit(round % 2 ? kTestColour : kTestMono);
        cam.autoGain = true;
        cam.autoExposure = true;
        cam.autoWhiteBalance = true;
        ASSERT_TRUE(cam.StartCapture(false));
        // Frames flow while the clock moves, so the automatic-exposure thread
        // steps alongside the capture and the caller.
        std::vector<uint8_t> image(64 * 48 * 3);
        EXPECT_TRUE(advancing([&] {
            bool all = true;
            for (int frame = 0; frame < 40; ++frame) {
                // Keeping `all` on the right makes GetImage run for every frame, even after one
                // fails.
                all = cam.GetImage(image.data(), 64 * 48, 1000) && all;
                // Changing the gain while the automatic controls run exercises the caller against
                // both threads.
                cam.SetControlValue(kCtrlGain, 40 + frame % 3, true);
            }
            return all;
        }));
        cam.CloseCamera();
        EXPECT_FALSE(cam.captureRunning);
        EXPECT_FALSE(cam.autoThreadRunning);
        EXPECT_FALSE(cam.CaptureThreadJoinable());
    }
    // Destroyed while streaming: the threads stop before the model goes.
    Camera& cam = openAndInit();
    ASSERT_TRUE(cam.StartCapture(false));
    camera.reset();
}

TEST_F(CameraBaseTest, BackToBackSnapsEachJoinTheLastThread) {
    Camera& cam = openAndInit();
    std::vector<uint8_t> image(64 * 48);
    for (int snap = 0; snap < 5; ++snap) {
        SCOPED_TRACE(snap);
        // The previous snap thread may still be on its way out here.
        ASSERT_TRUE(cam.StartCapture(true));
        EXPECT_TRUE(cam.CaptureThreadJoinable());
        ASSERT_TRUE(snapImage(cam, image.data(), 64 * 48));
    }
    EXPECT_TRUE(cam.StopCapture());
    // Stopping joins the last snap thread.
    EXPECT_FALSE(cam.CaptureThreadJoinable());
}

TEST_F(CameraBaseTest, Reconnect) {
    Camera& cam = open();
    // Reconnecting succeeds while the fake is plugged; after the unplug it fails and leaves the
    // link disconnected.
    EXPECT_TRUE(advancing([&] { return cam.ReConnectCamera(); }));
    EXPECT_TRUE(cam.fx3.connected);
    device->device().unplug();
    EXPECT_FALSE(advancing([&] { return cam.ReConnectCamera(); }));
    EXPECT_FALSE(cam.fx3.connected);
    // Without a handle there is nothing to reconnect.
    EXPECT_FALSE(cam.ReConnectCamera());
}

TEST_F(CameraBaseTest, CloseStopsACaptureWhoseCameraIsGone) {
    Camera& cam = openAndInit();
    ASSERT_TRUE(cam.StartCapture(false));
    device->device().unplug();
    // The capture routine finds the camera gone and fails to reconnect it.
    advanceUntil([&] { return !cam.fx3.connected; });
    // Closing may wait on the clock, so it runs inside `advancing`; the 0 is only a return value
    // for it.
    advancing([&] {
        cam.CloseCamera();
        return 0;
    });
    EXPECT_FALSE(cam.captureRunning);
    EXPECT_FALSE(cam.autoThreadRunning);
    EXPECT_FALSE(cam.CaptureThreadJoinable());
}

TEST_F(CameraBaseTest, ThermistorTable) {
    struct Known {
        int32_t celsius;
        double kiloOhm;
    };
    for (const Known k : {Known{-50, 505.7038}, Known{0, 32.7421}, Known{25, 10.0},
                          Known{50, 3.5893}, Known{75, 1.4703}, Known{113, 0.4654}}) {
        // The table starts at -50 C with one entry per degree, so a temperature indexes it at
        // celsius + 50.
        EXPECT_EQ(kThermistorTable[k.celsius + 50].celsius, k.celsius);
        EXPECT_EQ(kThermistorTable[k.celsius + 50].kiloOhm, k.kiloOhm);
    }
    for (size_t i = 1; i < kThermistorTable.size(); ++i) {
        ASSERT_EQ(kThermistorTable[i].celsius, kThermistorTable[i - 1].celsius + 1);
        // Resistance falls strictly as the temperature rises, which keeps the lookup monotonic.
        ASSERT_LT(kThermistorTable[i].kiloOhm, kThermistorTable[i - 1].kiloOhm);
    }
}

TEST_F(CameraBaseTest, ThermistorReadings) {
    Camera& cam = open();
    // ADC 128 against 10 kOhm: 10 kOhm, 25 C.
    device->setReply(0xC7, {0x00, 0x08});
    EXPECT_FLOAT_EQ(cam.ReadThermistorTemp(), 25.0f);
    // ADC 0 (0 Ohm) and 255 (2550 kOhm) lie outside the table: the last value stays.
    device->setReply(0xC7, {0x00, 0x00});
    EXPECT_FLOAT_EQ(cam.ReadThermistorTemp(), 25.0f);
    device->setReply(0xC7, {0xF0, 0x0F});
    EXPECT_FLOAT_EQ(cam.ReadThermistorTemp(), 25.0f);
    // Between two entries the temperature is interpolated.
    const float between = cam.ThermistorTempFrom(1, (10.0 + 10.4581) / 2 * 255);
    EXPECT_NEAR(between, 24.5f, 1e-3f);
}

TEST_F(CameraBaseTest, GuidePort) {
    Camera& cam = open();
    DebugCapture log;
    for (int32_t direction = 0; direction < 4; ++direction) {
        // Each direction is switched on, then off; the fake's ST4 state follows each request.
        EXPECT_TRUE(cam.pulseGuideOn(direction));
        EXPECT_TRUE(device->st4On(direction));
        EXPECT_TRUE(cam.pulseGuideOff(direction));
        EXPECT_FALSE(device->st4On(direction));
    }
    // On pulses travel as request 0xB0 and off pulses as 0xB1, each with the direction as its
    // value.
    const auto on = requests(0xB0);
    const auto off = requests(0xB1);
    ASSERT_EQ(on.size(), 4u);
    ASSERT_EQ(off.size(), 4u);
    for (uint16_t direction = 0; direction < 4; ++direction) {
        EXPECT_EQ(on[direction].value, direction);
        EXPECT_EQ(off[direction].value, direction);
    }
    // DebugCapture collects the camera's debug lines; the on message names its direction.
    EXPECT_THAT(log.lines(), Contains(HasSubstr("PulseGuide Direction On:2")));

    // Invalid directions send nothing.
    EXPECT_TRUE(cam.pulseGuideOn(4));
    EXPECT_TRUE(cam.pulseGuideOff(-1));
    EXPECT_EQ(requests(0xB0).size(), 4u);

    // A failing request is reported.
    device->faultRequest(0xB1, FakeZlkRequestFault::fail(UsbStatus::stall));
    EXPECT_FALSE(cam.pulseGuideOff(1));
    device->faultRequest(0xB1, FakeZlkRequestFault::fail(UsbStatus::stall));
    // The timed pulse waits on the clock, so it runs inside `advancing`. Its off request fails
    // again, so it returns false.
    EXPECT_FALSE(advancing([&] { return cam.pulseGuide(3, 50); }));
    const auto pulses = device->pulses();
    ASSERT_FALSE(pulses.empty());
    // The fake still recorded a pulse in direction 3, so the on request went out.
    EXPECT_EQ(pulses.back().direction, 3);
}

}  // namespace
