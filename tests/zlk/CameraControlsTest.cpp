/*
 * Tests the camera base's control handling on the test model with no device attached. It covers
 * SetControlValue and GetControlValue dispatch and read-out, flip codes, temperature scaling,
 * control descriptions from FillControlCaps and ControlCapsAt, the supported list built from model
 * capabilities, image types and the FillCameraInfo record. Each test builds its own
 * TestModelCamera from kTestMono, kTestColour or an edited copy of their ZlkModelInfo, so no state
 * is shared between tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/zlk/model/TestModelCamera.h"

// The control dispatch, the read-out, the control descriptions and the camera's
// description record, on the test model without a device.

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using zlk_test::kTestColour;
using zlk_test::kTestMono;
using zlk_test::TestModelCamera;

// BuildControlList fills controlList and returns how many leading entries are valid; only that
// prefix is copied, so entries past the count never reach a test.
std::vector<int32_t> supportedList(CCameraBase& camera) {
    const int32_t count = camera.BuildControlList();
    return {camera.controlList.begin(), camera.controlList.begin() + count};
}

TEST(CameraControlsTest, ExposureRequestsAreCachedOnlyWhenTheModelTookThem) {
    TestModelCamera camera;
    EXPECT_EQ(camera.SetControlValue(kCtrlExposure, 5000, false), 0);
    EXPECT_EQ(camera.SetControlValue(kCtrlExposure, 5000, false), 0);
    EXPECT_EQ(camera.SetControlValue(kCtrlExposure, 5000, true), 0);
    EXPECT_EQ(camera.SetControlValue(kCtrlExposure, 5000, false), 0);
    // Four calls give three model calls: the second repeats the cached value and auto flag and is
    // skipped, while the third and fourth each change the auto flag and are sent.
    EXPECT_THAT(camera.exposures(), ElementsAre(5000, 5000, 5000));

    // A refused exposure is asked again on the next request.
    camera.failNextSetExp();
    // The refused request returns 16 and is not cached, so the identical next request reaches the
    // model again; both appear in exposures(), taking the count from 3 to 5.
    EXPECT_EQ(camera.SetControlValue(kCtrlExposure, 7000, false), 16);
    EXPECT_EQ(camera.SetControlValue(kCtrlExposure, 7000, false), 0);
    EXPECT_EQ(camera.exposureUs, 7000u);
    EXPECT_EQ(camera.exposures().size(), 5u);
}

TEST(CameraControlsTest, DispatchAndReadOut) {
    TestModelCamera camera(kTestColour);
    struct Case {
        int32_t type;
        int64_t value;
        int32_t result;
        // Results are 0 for accepted, 16 for a control this model lacks and 3 for a control the
        // base does not handle, including types outside the table such as 22 and -1.
        int64_t readBack;  // -1: no read-out to check
    };
    const Case cases[] = {
        {kCtrlGain, 120, 0, 120},
        {kCtrlBrightness, 10, 16, 0},  // the model has no brightness
        {kCtrlBandwidth, 60, 0, 60},
        {kCtrlOverClock, 10, 16, 0},
        {kCtrlTemperature, 5, 0, 0},
        {kCtrlAutoMaxGain, 300, 0, 300},
        {kCtrlAutoMaxExp, 5, 0, 5},
        {kCtrlAutoTargetBrightness, 120, 0, 120},
        {kCtrlHardwareBin, 1, 16, 0},
        {kCtrlMonoBin, 1, 0, 1},
        {kCtrlWbRed, 60, 0, 60},
        {kCtrlWbBlue, 70, 0, 70},
        {kCtrlCoolerPower, 1, 3, -1},
        {kCtrlCoolerOn, 1, 3, -1},
        {kCtrlFanOn, 1, 3, -1},
        {kCtrlAntiDewHeater, 1, 3, -1},
        {22, 1, 3, -1},
        {-1, 1, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(camera.SetControlValue(c.type, c.value, false), c.result);
        // Sentinels show whether GetControlValue writes its outputs: isAuto must become 0 in every
        // case, but value stays -7 when the read-out fails with 3.
        int64_t value = -7;
        int32_t isAuto = 9;
        const int32_t read = camera.GetControlValue(c.type, &value, &isAuto);
        EXPECT_EQ(isAuto, 0);
        if (c.readBack >= 0) {
            EXPECT_EQ(read, 0);
            EXPECT_EQ(value, c.readBack);
        } else {
            EXPECT_EQ(read, 3);
            EXPECT_EQ(value, -7);
        }
    }
    // Red and blue are recorded as one pair, so the last entry carries both of the values set
    // above.
    EXPECT_THAT(camera.whiteBalances().back(), testing::Pair(60, 70));

    // Auto flags travel with the value.
    EXPECT_EQ(camera.SetControlValue(kCtrlGain, 100, true), 0);
    int64_t value = 0;
    int32_t isAuto = 0;
    camera.GetControlValue(kCtrlGain, &value, &isAuto);
    EXPECT_EQ(isAuto, 1);
    // The low 32 bits are 0x8000'0000, which read as a signed 32-bit value is INT32_MIN.
    camera.exposureUs = 0x1'8000'0000ull;  // the read-out keeps the low 32 bits, signed
    camera.GetControlValue(kCtrlExposure, &value, &isAuto);
    EXPECT_EQ(value, INT32_MIN);
}

TEST(CameraControlsTest, FlipCodes) {
    TestModelCamera camera;
    struct Case {
        int64_t code;
        bool row;
        bool column;
        int64_t readBack;
    };
    // Each code from the state both flips set; 5 and -1 change nothing.
    for (const Case c : {Case{0, false, false, 0}, Case{1, true, false, 1}, Case{2, false, true, 2},
                         Case{3, true, true, 3}, Case{5, true, true, 3}, Case{-1, true, true, 3}}) {
        // Bit 0 of the code flips rows and bit 1 flips columns; 5 and -1 are outside 0 to 3, so
        // both flips stay set and the read-out stays 3.
        SCOPED_TRACE(c.code);
        camera.flipRow = true;
        camera.flipColumn = true;
        EXPECT_EQ(camera.SetControlValue(kCtrlFlip, c.code, false), 0);
        EXPECT_EQ(camera.flipRow, c.row);
        EXPECT_EQ(camera.flipColumn, c.column);
        int64_t value = -1;
        int32_t isAuto = 0;
        EXPECT_EQ(camera.GetControlValue(kCtrlFlip, &value, &isAuto), 0);
        EXPECT_EQ(value, c.readBack);
    }
}

TEST(CameraControlsTest, TemperatureReadOut) {
    TestModelCamera camera;
    int64_t value = -1;
    int32_t isAuto = 0;
    // While the cooler thread is not running, the read-out is 0 whatever sensorTemp holds.
    EXPECT_EQ(camera.GetControlValue(kCtrlTemperature, &value, &isAuto), 0);
    EXPECT_EQ(value, 0);
    camera.coolerThreadRunning = true;
    camera.sensorTemp = 23.46f;
    camera.GetControlValue(kCtrlTemperature, &value, &isAuto);
    // The read-out is in tenths of a degree, truncated toward zero: 23.46 gives 234 and -5.67
    // gives -56, not -57.
    EXPECT_EQ(value, 234);
    camera.sensorTemp = -5.67f;
    camera.GetControlValue(kCtrlTemperature, &value, &isAuto);
    EXPECT_EQ(value, -56);
}

TEST(CameraControlsTest, Descriptions) {
    TestModelCamera camera;
    ZLKControlCaps caps{};
    ASSERT_TRUE(camera.FillControlCaps(kCtrlExposure, &caps));
    EXPECT_STREQ(caps.name, "Exposure");
    EXPECT_STREQ(caps.description, "Exposure Time(us)");
    EXPECT_EQ(caps.maxValue, 2000000000);
    EXPECT_EQ(caps.minValue, 32);
    EXPECT_EQ(caps.autoSupported, 1);

    // The longest exposure offered to the automatic exposure, in seconds.
    struct Case {
        int32_t exposureMax;
        int64_t seconds;
    };
    // The maximum is exposureMax in microseconds divided by 1,000,000 and truncated, capped at 60:
    // 2e9 gives 60 and 59,999,999 gives 59.
    for (const Case c :
         {Case{2000000000, 60}, Case{60000000, 60}, Case{59999999, 59}, Case{1000000, 1}}) {
        camera.limits.exposureMax = c.exposureMax;
        ASSERT_TRUE(camera.FillControlCaps(kCtrlAutoMaxExp, &caps));
        EXPECT_EQ(caps.maxValue, c.seconds) << c.exposureMax;
    }
    EXPECT_TRUE(camera.FillControlCaps(kCtrlAntiDewHeater, &caps));
    EXPECT_STREQ(caps.name, "Anti dew heater");
    EXPECT_FALSE(camera.FillControlCaps(22, &caps));
    EXPECT_FALSE(camera.FillControlCaps(-1, &caps));

    // By position in the supported list: checked before the list is read.
    const int32_t count = 8;
    caps.controlType = -5;
    // Index 8 is refused, as are -1 and 64, and caps is not written on refusal: controlType keeps
    // its -5 sentinel.
    EXPECT_FALSE(camera.ControlCapsAt(count, &caps));
    EXPECT_FALSE(camera.ControlCapsAt(-1, &caps));
    EXPECT_FALSE(camera.ControlCapsAt(64, &caps));
    EXPECT_EQ(caps.controlType, -5);
    ASSERT_TRUE(camera.ControlCapsAt(1, &caps));
    EXPECT_EQ(caps.controlType, kCtrlExposure);
}

TEST(CameraControlsTest, SupportedListsFollowTheCapabilities) {
    TestModelCamera mono(kTestMono);
    // Entries are control indexes, not bit positions: the mono model lacks 3 and 4, which the
    // colour model adds.
    EXPECT_THAT(supportedList(mono), ElementsAre(0, 1, 2, 6, 9, 10, 11, 12));

    TestModelCamera colour(kTestColour);
    EXPECT_THAT(supportedList(colour), ElementsAre(0, 1, 2, 3, 4, 6, 9, 10, 11, 12, 18));

    ZlkModelInfo everything = kTestColour;
    ZlkCapabilities& c = everything.capabilities;
    c.brightness = c.overClock = c.temperature = c.hardwareBin = c.highSpeed = c.cooler =
        c.patternAdjust = c.antiDewHeater = true;
    TestModelCamera full(everything);
    // The order follows a fixed table rather than index value: 9 comes before 7, and 20 and 8 come
    // after 18.
    EXPECT_THAT(supportedList(full), ElementsAre(0, 1, 2, 3, 4, 5, 6, 9, 7, 10, 11, 12, 13, 14, 18,
                                                 20, 8, 15, 16, 17, 21));

    // White balance is offered to colour sensors only.
    ZlkModelInfo monoWithWb = kTestMono;
    monoWithWb.capabilities.wbRed = monoWithWb.capabilities.wbBlue = true;
    TestModelCamera monoWb(monoWithWb);
    // wbRed and wbBlue are set here, yet 3 and 4 are still absent because the model is mono.
    EXPECT_THAT(supportedList(monoWb), ElementsAre(0, 1, 2, 6, 9, 10, 11, 12));

    // By index: 9 maps to the hardware bin, outside the table to the gain.
    EXPECT_EQ(CCameraBase::ControlTypeOfIndex(9), kCtrlHardwareBin);
    EXPECT_EQ(CCameraBase::ControlTypeOfIndex(18), kCtrlGain);
    EXPECT_FALSE(mono.IsControlSupportedAt(9));
    EXPECT_TRUE(full.IsControlSupportedAt(9));
    EXPECT_EQ(mono.ControlMaxAt(0), 500);
    EXPECT_TRUE(mono.ControlAutoSupportedAt(1));
    EXPECT_FALSE(mono.ControlAutoSupportedAt(2));
}

TEST(CameraControlsTest, ImageTypes) {
    TestModelCamera mono(kTestMono);
    TestModelCamera colour(kTestColour);
    for (int32_t type = -1; type <= 4; ++type) {
        const bool common = type == kZlkRaw8 || type == kZlkRaw16;
        // Both sensors accept raw 8 and raw 16; types 1 and 3 are accepted only by the colour
        // sensor.
        EXPECT_EQ(mono.IsImageTypeSupported(type), common) << type;
        EXPECT_EQ(colour.IsImageTypeSupported(type), common || type == 1 || type == 3) << type;
    }
}

TEST(CameraControlsTest, CameraDescription) {
    ZLKCameraInfo info{};
    TestModelCamera colour(kTestColour);
    colour.FillCameraInfo(&info);
    EXPECT_STREQ(info.name, "Zelkor TEST64C");
    EXPECT_EQ(info.maxWidth, 64);
    EXPECT_EQ(info.maxHeight, 48);
    EXPECT_EQ(info.isColor, 1);
    EXPECT_THAT(std::vector<int32_t>(info.supportedBins, info.supportedBins + 5),
                ElementsAre(1, 2, 3, 4, 0));
    EXPECT_THAT(std::vector<int32_t>(info.supportedFormats, info.supportedFormats + 5),
                ElementsAre(0, 1, 3, 2, -1));
    EXPECT_EQ(info.st4Port, 1);
    EXPECT_EQ(info.usb3Camera, 1);
    EXPECT_EQ(info.mechanicalShutter, 0);

    // A model with sixteen factors and an overlong name: the record stays bounded.
    ZlkModelInfo crowded = kTestMono;
    const std::string longName(100, 'N');
    crowded.longName = longName.c_str();
    for (size_t i = 0; i < crowded.supportedBins.size(); ++i) {
        crowded.supportedBins[i] = static_cast<uint8_t>(i + 1);
    }
    TestModelCamera full(crowded);
    // Filling the record with 0x7F first means any field FillCameraInfo leaves unwritten shows up
    // as a wrong value.
    std::memset(&info, 0x7F, sizeof info);
    full.FillCameraInfo(&info);
    // The 100-character name keeps its first 63 characters, leaving room for a terminator.
    EXPECT_EQ(std::string(info.name), longName.substr(0, 63));
    EXPECT_EQ(info.supportedBins[14], 15);
    // With sixteen factors, the fifteenth is kept and the sixteenth slot holds the 0 terminator
    // instead of 16.
    EXPECT_EQ(info.supportedBins[15], 0);
    EXPECT_THAT(std::vector<int32_t>(info.supportedFormats, info.supportedFormats + 3),
                ElementsAre(0, 2, -1));
    EXPECT_EQ(info.isColor, 0);
}

}  // namespace
