// The limits of the numeric settings: what a typed text gives and how stored
// values, also hand-edited ones, read.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>

#include "support/SettingLimits.h"
#include "support/Settings.h"
#include "tests/testsupport/TemporaryDirectory.h"

// Each case runs one typed text through typedSetting under a key's limits: blanks around the
// number and an exponent are taken, while trailing letters, non-finite values and values outside
// the key's range give nullopt.
TEST(SettingLimits, ATypedTextIsTakenOnlyAsANumberTheSettingTakes) {
    struct Case {
        const char* key;
        const char* text;
        // The decimal separator the text is read with; with "," a "." is also taken, but with "."
        // a comma is refused, and a grouping mark as in "1.000,5" is refused too.
        const char* separator;
        std::optional<double> taken;
    };
    // The cases show the ranges: maxPulseMax refuses 0 and anything above 10, stackedImages takes
    // only whole numbers up to 30, and lxPort takes 65535 but not 0.
    const Case cases[] = {
        {"maxPulseMax", "2.5", ".", 2.5},
        {"maxPulseMax", " 10 ", ".", 10},
        {"maxPulseMax", "1e1", ".", 10},
        {"maxPulseMax", "0,5", ",", 0.5},
        {"maxPulseMax", "0.5", ",", 0.5},
        {"maxPulseMax", "0,5", ".", std::nullopt},
        {"maxPulseMax", "1.000,5", ",", std::nullopt},
        {"maxPulseMax", "abc", ".", std::nullopt},
        {"maxPulseMax", "12abc", ".", std::nullopt},
        {"maxPulseMax", "", ".", std::nullopt},
        {"maxPulseMax", "nan", ".", std::nullopt},
        {"maxPulseMax", "inf", ".", std::nullopt},
        {"maxPulseMax", "0", ".", std::nullopt},
        {"maxPulseMax", "-5", ".", std::nullopt},
        {"maxPulseMax", "10.01", ".", std::nullopt},
        {"maxPulseMax", "1e308", ".", std::nullopt},
        {"stackedImages", "30", ".", 30},
        {"stackedImages", "-0", ".", 0},
        {"stackedImages", "2.5", ".", std::nullopt},
        {"stackedImages", "31", ".", std::nullopt},
        {"lxPort", "65535", ".", 65535},
        {"lxPort", "0", ".", std::nullopt},
        {"lxPort", "99999999999", ".", std::nullopt},
        {"calibrationStep", "0.02", ".", 0.02},
        {"calibrationStep", "2.51", ".", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " \"" + c.text + "\" " + c.separator);
        const SettingLimits* limits = settingLimits(c.key);
        // Every case key must have limits; a null here would make the dereference below crash.
        ASSERT_NE(limits, nullptr);
        const std::optional<double> taken = typedSetting(*limits, c.text, c.separator);
        EXPECT_EQ(taken, c.taken);
        // EXPECT_EQ counts -0 equal to 0, so signbit checks that "-0" for stackedImages comes back
        // as a plain 0.
        if (taken) {
            EXPECT_FALSE(std::signbit(*taken));
        }
    }
    EXPECT_EQ(limitsText(*settingLimits("stackedImages"), "."), "a whole number from 0 to 30");
    // The limits text follows the separator too: the 0.02 low end of calibrationStep prints as
    // 0,02.
    EXPECT_EQ(limitsText(*settingLimits("calibrationStep"), ","), "a number from 0,02 to 2,5");
    // Every end of a range has limits of its own.
    for (const SettingRange& range : settingRanges()) {
        EXPECT_NE(settingLimits(range.low), nullptr) << range.low;
        EXPECT_NE(settingLimits(range.high), nullptr) << range.high;
    }
}

// A settings file edited by hand: what a field would refuse reads as the
// default, and a range without values between its ends as the default range.
TEST(SettingLimits, AHandEditedFileReadsEveryValueWithinItsLimits) {
    TemporaryDirectory folder;
    // Values of the wrong type or out of range on purpose: text in numeric fields, a boolean,
    // 1e308 and 99999999999.
    std::ofstream(folder / "settings.json") << R"({
        "maxPulseMax": "abc", "minCalibration": "12abc", "stackedImages": -5,
        "lxPort": 99999999999, "focalLengthText": 1e308, "ditheringAggresivityText": true,
        "maxCalibration": 2.7, "nexStarPort": " 11880 ", "calibrationStep": 1e9,
        "minErrorMin": 0.6, "minErrorMax": 0.5,
        "aggresivityMin": 10, "aggresivityMax": "90",
        "solarNoiseTresholdMin": 0, "solarNoiseTresholdMax": 0,
        "calibrationDecMode": 1.5, "solarEclipseMode": 0.5,
        "unlimited": -7.5
    })";
    const Settings settings(folder / "settings.json");
    struct Read {
        const char* key;
        double defaultValue;
        double read;
    };
    // Each read pairs the default passed to boundedSetting with the value expected; a refused
    // value falls back to that default, so lxPort's 99999999999 reads as 4030.
    const Read reads[] = {
        {"maxPulseMax", 5, 5},
        {"minCalibration", 5, 5},
        {"stackedImages", 0, 0},
        {"lxPort", 4030, 4030},
        {"focalLengthText", 0, 0},
        {"ditheringAggresivityText", 1.5, 1.5},
        {"calibrationStep", 0.2, 0.2},
        {"maxCalibration", 50, 2},     // a whole number drops its fraction
        {"calibrationDecMode", 0, 1},  // a pop-up's item, as are the eclipse modes
        {"solarEclipseMode", 1, 0},
        {"nexStarPort", 4030, 11880},  // a text that is one number counts
        {"unlimited", 0, -7.5},        // a key without limits
        {"absent", 42, 42},
    };
    for (const Read& r : reads) {
        EXPECT_EQ(boundedSetting(settings, r.key, r.defaultValue), r.read) << r.key;
    }
    // 0.6 above 0.5 leaves the range with its ends reversed, so the default 0 to 0.5 comes back.
    EXPECT_EQ(boundedRange(settings, {"minErrorMin", "minErrorMax"}, 0, 0.5), std::pair(0.0, 0.5));
    // A high end stored as the text "90" still counts, as it is one number.
    EXPECT_EQ(boundedRange(settings, {"aggresivityMin", "aggresivityMax"}, 0, 100),
              std::pair(10.0, 90.0));
    // Both ends at 0 leave no values between them, so the defaults 20 and 95 are read.
    EXPECT_EQ(boundedRange(settings, {"solarNoiseTresholdMin", "solarNoiseTresholdMax"}, 20, 95),
              std::pair(20.0, 95.0));
}
