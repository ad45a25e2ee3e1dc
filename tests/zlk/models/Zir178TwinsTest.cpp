/*
 * Checks the four ZIR178 twins: colour and mono, each with and without a cooler. The mono camera
 * must lack the white-balance, kCtrlMonoBin and cooler controls and must turn its frames into grey
 * RGB24. The cooled colour camera must start with its cooler off and the stored target, and two
 * cameras must keep separate readout settings. The tests also check the names, ids and shared
 * limits of the four model rows. Each test opens cameras on fakes through the common fixture and
 * reads back camera state or the fake's request log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/models/Zir178Fixture.h"

namespace {

using namespace std::chrono_literals;

class Zir178TwinsTest : public Zir178Fixture {};

TEST_F(Zir178TwinsTest, MonoHasNoWhiteBalance) {
    auto& camera = openAndInit<CCamera178M>(zir178::kProductMono);
    // BuildControlList returns how many leading entries of controlList are valid, and only those
    // are searched.
    const int32_t count = camera.BuildControlList();
    const std::vector<int32_t> controls(camera.controlList.begin(),
                                        camera.controlList.begin() + count);
    for (const int32_t absent : {kCtrlWbRed, kCtrlWbBlue, kCtrlMonoBin, kCtrlCoolerOn}) {
        EXPECT_EQ(std::count(controls.begin(), controls.end(), absent), 0) << absent;
    }
    EXPECT_FALSE(camera.IsImageTypeSupported(kZlkRgb24));
    EXPECT_TRUE(camera.IsImageTypeSupported(kZlkRaw16));

    const size_t before = requestCount();
    // With auto requested, the stored values still change, to 70 and 90, but automatic white
    // balance stays off and no sensor write is sent.
    camera.SetWB(20, 30, true);
    EXPECT_EQ(camera.wbRed, 70);
    EXPECT_EQ(camera.wbBlue, 90);
    EXPECT_FALSE(camera.autoWhiteBalance);
    EXPECT_TRUE(writes(0, before).empty());
}

// The mono output: row 0 replaced by row 1, the marker pixels restored from one
// row away, each sample written three times for RGB24.
TEST_F(Zir178TwinsTest, MonoRgb24IsGreyFromTheRestoredFrame) {
    auto& camera = openAndInit<CCamera178M>(zir178::kProductMono);
    constexpr int32_t w = 64;
    constexpr int32_t h = 16;
    ASSERT_TRUE(camera.SetResolution(w, h, 1, kOutputRgb24));
    ASSERT_TRUE(camera.SetGamma(50));
    fake().setFrameInterval(50ms);
    ASSERT_TRUE(camera.StartCapture(true));
    ASSERT_EQ(snapOutcome(camera), kExpSuccess);
    std::vector<uint8_t> image(w * h * 3);
    ASSERT_TRUE(camera.GetDataAfterExp(image.data(), static_cast<int32_t>(image.size())));

    bool matched = false;
    // The delivered image may come from any frame the fake made, so each one is rebuilt and
    // compared until one matches.
    for (uint32_t number = 1; number <= fake().framesMade() && !matched; ++number) {
        std::vector<uint8_t> frame = fake().frame(number, w * h);
        // Row 1 is copied over row 0.
        std::memcpy(frame.data(), frame.data() + w, w);
        // The last four bytes take the four bytes one row, w bytes, above them.
        std::memcpy(frame.data() + frame.size() - 4, frame.data() + frame.size() - 4 - w, 4);
        std::vector<uint8_t> grey;
        for (const uint8_t sample : frame) {
            grey.insert(grey.end(), 3, sample);
        }
        matched = grey == image;
    }
    EXPECT_TRUE(matched) << "the image is no frame the camera sent, in grey";
}

TEST_F(Zir178TwinsTest, CooledStartsWithCoolerOffAndTheStoredTarget) {
    // -15 C for the cooled colour camera in the settings file.
    const ConfigFolder folder;
    // Written before InitCamera so the init reads the target from it.
    std::ofstream(folder.file())
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<software><RAR178ER-C>"
           "<TargetTemp type=\"4\">f1ffffff</TargetTemp></RAR178ER-C></software>\n";
    auto& camera = open<CCamera178C_Cool>(zir178::kProductColourCool);
    const size_t before = requestCount();
    ASSERT_TRUE(advancing([&] { return camera.InitCamera(); }));
    EXPECT_FALSE(camera.coolerOn);
    EXPECT_EQ(camera.coolPowerPercent, 0.0f);
    EXPECT_EQ(camera.targetTemp, -15);
    // The temperature thread runs after init even with the cooler off.
    EXPECT_TRUE(camera.TemperatureThreadRunning());
    int64_t value = 0;
    int32_t autoValue = 0;
    ASSERT_EQ(camera.GetControlValue(kCtrlTargetTemp, &value, &autoValue), 0);
    EXPECT_EQ(value, -15);
    // The cooler starts after the FPGA set-up and before the white balance.
    std::vector<FakeZlkRequest> log = fake().requests();
    // Only the init's requests are searched, and containsInOrder allows other requests between the
    // listed ones.
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_TRUE(containsInOrder(
        log, {{0xBD, 0, 48}, {0xBD, 15, 128}, {0xBD, 1, 0}, {0xB2}, {0xBD, 12, 179}}));
    // The cameras are destroyed here while the local settings folder still exists; the fixture
    // would otherwise destroy them after it.
    cameras.clear();
}

TEST_F(Zir178TwinsTest, TwoCamerasKeepTheirOwnReadout) {
    auto& wide = open<CCamera178C>(zir178::kProductColour, 1);
    auto& fast = open<CCamera178C>(zir178::kProductColour, 2);
    ASSERT_TRUE(advancing([&] { return wide.InitCamera() && fast.InitCamera(); }));
    ASSERT_TRUE(wide.SetResolution(1024, 768, 1, kOutputRaw16));
    ASSERT_TRUE(fast.SetHighSpeedMode(true));
    ASSERT_TRUE(fast.SetResolution(1024, 768, 1, kOutput8Bit));
    // Only the wide camera gets an exposure, yet each keeps its own minimum line length, 419 for
    // 16-bit and 210 in high speed, and its own FPGA register 10 on its own fake.
    ASSERT_TRUE(wide.SetExp(20000, false));
    EXPECT_EQ(wide.MinLineLength(), 419);
    EXPECT_EQ(fast.MinLineLength(), 210);
    EXPECT_EQ(fake(0).fpgaRegister(10), 17);
    EXPECT_EQ(fake(1).fpgaRegister(10), 0);
}

TEST_F(Zir178TwinsTest, TwinsDifferInNamesIdsAndBase) {
    struct Case {
        const Zir178Row& row;
        const char* shortName;
        uint16_t productId;
        bool colour;
        bool cooler;
    };
    // Colour sets the output colour and the automatic white-balance trait together, and all four
    // rows share the 3096 maximum width and gain limit 510.
    for (const Case& c : std::vector<Case>{{kRar178ER, "RAR178ER", 0x178A, true, false},
                                           {kRar178ERCool, "RAR178ER-C", 0x178B, true, true},
                                           {kZev178OV, "ZEV178OV", 0x178C, false, false},
                                           {kZev178OVCool, "ZEV178OV-C", 0x178D, false, true}}) {
        EXPECT_STREQ(c.row.info.shortName, c.shortName);
        EXPECT_EQ(c.row.info.productId, c.productId);
        EXPECT_EQ(c.row.info.capabilities.colour, c.colour);
        EXPECT_EQ(c.row.traits.output.colour, c.colour);
        EXPECT_EQ(c.row.traits.capture.autoWhiteBalance, c.colour);
        EXPECT_EQ(c.row.info.capabilities.cooler, c.cooler);
        EXPECT_EQ(c.row.info.maxWidth, 3096);
        EXPECT_EQ(c.row.info.limits.gainMax, 510);
    }
}

}  // namespace
