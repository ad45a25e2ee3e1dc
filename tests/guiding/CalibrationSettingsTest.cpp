// The calibration panel's stored values, defaults, labels and locale, and the
// validity of a calibration.
#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "guiding/VPCalibrationSettings.h"
#include "guiding/VPGuiderController.h"
#include "tests/guiding/CalibrationPanel.h"
#include "tests/guiding/DefaultLocale.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

// gtest builds a new fixture for each test, so each test has its own environment, settings store
// and panel, and starts with no keys.
class CalibrationSettingsTest : public ::testing::Test {
  protected:
    Settings& settings() { return environment.settings(); }

    TestEnvironment environment;
    std::shared_ptr<VPGuiderController> guider = std::make_shared<VPGuiderController>();
    // statusText comes before status, which holds its address, and both come before panel, so the
    // controller gets a working status line.
    QLabel statusText;
    std::shared_ptr<PXStatusController> status =
        std::make_shared<PXStatusController>(&statusText, nullptr);
    CalibrationPanel panel{guider, status};
};

}  // namespace

TEST_F(CalibrationSettingsTest, AnEmptyStoreGetsEveryKeyWithItsDefault) {
    // initialize on a store with no keys writes every calibration key with its default.
    panel.controller->initialize();

    const std::vector<std::pair<std::string, double>> doubles = {
        {"calibrationStep", 0.2},           {"calibrationAngle", 0},
        {"calibrationRASpeed", 0},          {"calibrationDecSpeed", 0},
        {"calibrationDecBacklash", 0},      {"calibrationRAMinError", 0.05},
        {"calibrationDecMinError", 0.05},   {"calibrationRAMaxPulse", 1.0},
        {"calibrationDecMaxPulse", 1.0},    {"calibrationRAAggresivity", 0.4},
        {"calibrationDecAggresivity", 0.4}, {"solarNoiseTreshold", 0.2},
        {"solarDiscDiameter", 0},
    };
    for (const auto& [key, value] : doubles) {
        EXPECT_TRUE(settings().hasKey(key)) << key;
        // No key defaults to -1, so a key read back as -1 would mean it was never stored.
        EXPECT_DOUBLE_EQ(settings().doubleForKey(key, -1), value) << key;
    }
    for (const char* key : {"calibrationDecMode", "solarEclipseMode"}) {
        EXPECT_TRUE(settings().hasKey(key)) << key;
        // Both popups store their index, and index 0 is their first item.
        EXPECT_EQ(settings().integerForKey(key, -1), 0) << key;
    }
    // The labels and the ranges the Preferences sheet would set.
    EXPECT_EQ(panel.raAggresivityText.text(), "40%");
    EXPECT_EQ(panel.decMinText.text(), "0.05px");
    EXPECT_EQ(panel.raMaxText.text(), "1s");
    EXPECT_DOUBLE_EQ(panel.raMaxPulse.minValue(), 0.1);
    EXPECT_DOUBLE_EQ(panel.raMaxPulse.maxValue(), 5.0);
    EXPECT_DOUBLE_EQ(panel.decAggresivity.maxValue(), 1.0);
    EXPECT_DOUBLE_EQ(panel.noise.minValue(), 0.2);
    EXPECT_DOUBLE_EQ(panel.noise.maxValue(), 0.95);
    // Solar guiding is off by default, so the solar panel starts hidden.
    EXPECT_TRUE(panel.solarPanel.isHidden());
    // With the decimal point of this locale, fields are listed with commas.
    EXPECT_EQ(panel.controller->listSeparator(), ",");
}

TEST_F(CalibrationSettingsTest, LabelsTruncatePercentagesAndRoundErrorsAndPulses) {
    struct Case {
        double aggresivity, minError, maxPulse;
        const char *percent, *pixels, *seconds;
    };
    // 0.29 * 100 is 28.999999999999996 as a double, so the truncated percentage is 28; 0.055
    // rounds up to 0.06 at two decimals, and exactly 1.25 gives 1.3 at one decimal; 2.0 and 0.5
    // lose trailing zeros.
    const Case cases[] = {
        {0.29, 0.055, 1.25, "28%", "0.06px", "1.3s"},
        {0.4, 0.05, 2.0, "40%", "0.05px", "2s"},
        {1.0, 0.5, 0.1, "100%", "0.5px", "0.1s"},
    };
    panel.controller->initialize();
    for (const Case& c : cases) {
        panel.raAggresivity.setDoubleValue(c.aggresivity);
        panel.raMinError.setDoubleValue(c.minError);
        panel.raMaxPulse.setDoubleValue(c.maxPulse);
        // updated reads the sliders, stores them and rewrites the labels; what is stored is the
        // slider value, not the truncated or rounded text.
        panel.controller->updated();
        EXPECT_EQ(panel.raAggresivityText.text().toStdString(), c.percent);
        EXPECT_EQ(panel.raMinText.text().toStdString(), c.pixels);
        EXPECT_EQ(panel.raMaxText.text().toStdString(), c.seconds);
        EXPECT_DOUBLE_EQ(settings().doubleForKey("calibrationRAAggresivity", 0), c.aggresivity);
    }
}

TEST_F(CalibrationSettingsTest, ACommaLocaleSeparatesFieldsWithSemicolons) {
    // The locale object lives to the end of the test, so initialize and every text below use a
    // comma as decimal separator.
    const DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    panel.controller->initialize();
    panel.raMinError.setDoubleValue(0.055);
    panel.controller->updated();
    EXPECT_EQ(panel.raMinText.text(), "0,06px");
    // The comma being the decimal separator, list fields are separated by semicolons.
    EXPECT_EQ(panel.controller->listSeparator(), ";");

    std::tm local{};
    local.tm_year = 2016 - 1900;
    // tm_mon counts from 0, so 4 is the fifth month, as the expected text shows.
    local.tm_mon = 4;
    local.tm_mday = 1;
    local.tm_hour = 21;
    local.tm_min = 3;
    local.tm_sec = 7;
    // tm_isdst -1 lets mktime settle daylight saving, so the local time reads back as set in any
    // zone.
    local.tm_isdst = -1;
    const auto time = std::chrono::system_clock::from_time_t(std::mktime(&local)) +
                      std::chrono::milliseconds(250);
    // The 250 milliseconds follow the seconds after the locale's decimal separator.
    EXPECT_EQ(timestampText(time, panel.controller->decimalSeparator()), "2016-05-01 21:03:07,250");
}

TEST_F(CalibrationSettingsTest, StoredValuesAreShownAndFieldsThatHoldNoNumberKeepThem) {
    settings().setDouble("calibrationRASpeed", 2.5);
    settings().setDouble("calibrationStep", 0.5);
    settings().setInteger("calibrationDecMode", 2);
    settings().setInteger("solarEclipseMode", 7);  // no such item
    panel.controller->initialize();
    EXPECT_EQ(panel.raSpeed.text(), "2.5");
    EXPECT_EQ(panel.decMode.currentIndex(), 2);
    // An index past the popup's items falls back to item 0.
    EXPECT_EQ(panel.eclipseMode.currentIndex(), 0);

    panel.step.setText("fast");
    panel.raSpeed.setText("1e999");
    // "fast" is no number and 1e999 lies beyond any double, so both keys keep their values and the
    // step field shows the stored 0.5 again.
    panel.controller->updated();
    EXPECT_DOUBLE_EQ(settings().doubleForKey("calibrationStep", 0), 0.5);
    EXPECT_DOUBLE_EQ(settings().doubleForKey("calibrationRASpeed", 0), 2.5);
    EXPECT_EQ(panel.step.text(), "0.5");

    // A step the calibration cannot use is refused on the status line, and the
    // last good one shows again.
    for (const char* step : {"-1", "0", "1e9"}) {
        panel.step.setText(step);
        panel.controller->updated();
        EXPECT_DOUBLE_EQ(settings().doubleForKey("calibrationStep", 0), 0.5) << step;
        EXPECT_EQ(panel.step.text(), "0.5") << step;
        EXPECT_EQ(statusText.text(),
                  "Calibration step must be a number of seconds from 0.02 to 2.5");
    }
    panel.step.setText("1.5");
    panel.controller->updated();
    // A step inside 0.02 to 2.5 is stored as typed.
    EXPECT_DOUBLE_EQ(settings().doubleForKey("calibrationStep", 0), 1.5);
}

TEST_F(CalibrationSettingsTest, ResultsReadRoundedWhileTheFullValuesAreKept) {
    // Fields show values rounded and in the locale's separator: angles at one decimal, so -179.96
    // shows -180 and -0.04 shows 0, not -0; disc diameters at whole pixels, 1234.5678 giving 1235.
    struct Case {
        const char* key;
        double stored;
        QLineEdit CalibrationPanel::*field;
        const char *shown, *german;
    };
    const Case cases[] = {
        {"calibrationAngle", 155.61382899194342, &CalibrationPanel::angle, "155.6", "155,6"},
        {"calibrationAngle", -179.96, &CalibrationPanel::angle, "-180", "-180"},
        {"calibrationAngle", -0.04, &CalibrationPanel::angle, "0", "0"},
        {"calibrationRASpeed", 1.0123456789, &CalibrationPanel::raSpeed, "1.01", "1,01"},
        {"solarDiscDiameter", 1234.5678, &CalibrationPanel::discDiameter, "1235", "1235"},
        {"calibrationDecSpeed", -0.99512345, &CalibrationPanel::decSpeed, "-0.995", "-0,995"},
        {"calibrationDecSpeed", 2.5, &CalibrationPanel::decSpeed, "2.5", "2,5"},
        {"calibrationDecBacklash", 0.16196219320147398, &CalibrationPanel::decBacklash, "0.162",
         "0,162"},
        {"calibrationDecBacklash", 0.0000012, &CalibrationPanel::decBacklash, "0.000001",
         "0,000001"},
        {"calibrationDecBacklash", 0, &CalibrationPanel::decBacklash, "0", "0"},
        {"solarDiscDiameter", 412.3456, &CalibrationPanel::discDiameter, "412", "412"},
    };
    for (const bool comma : {false, true}) {
        // The locale object is made inside the loop, so the C locale holds for the first pass and
        // the German one for the second.
        const DefaultLocale locale(comma ? QLocale(QLocale::German, QLocale::Germany)
                                         : QLocale::c());
        for (const Case& c : cases) {
            settings().setDouble(c.key, c.stored);
            panel.controller->initialize();
            EXPECT_EQ((panel.*c.field).text().toStdString(), comma ? c.german : c.shown) << c.key;
            // Storing the panel keeps what was measured, not what is shown.
            panel.controller->updated();
            // An exact comparison: storing must write back the double that was read, not the
            // rounded text parsed again.
            EXPECT_EQ(settings().doubleForKey(c.key, -1), c.stored) << c.key;
        }
    }
    // Guiding reads the full values, the text of the fields notwithstanding.
    settings().setDouble("calibrationAngle", 155.61382899194342);
    settings().setDouble("calibrationRASpeed", 1.0123456789);
    panel.controller->initialize();
    // Exact comparisons: guidingParameters reads the stored doubles, not the rounded text in the
    // fields.
    EXPECT_EQ(panel.controller->guidingParameters().angle, 155.61382899194342);
    EXPECT_EQ(panel.controller->guidingParameters().raSpeed, 1.0123456789);
    // A value the user types is taken as typed.
    panel.raSpeed.setText("2");
    panel.controller->updated();
    // A typed value is both what is stored and what guiding reads.
    EXPECT_EQ(settings().doubleForKey("calibrationRASpeed", -1), 2);
    EXPECT_EQ(panel.controller->guidingParameters().raSpeed, 2);
}

// What no calibration gives and no user means is refused in each number field:
// the status line says what the field takes, the last good value shows again and
// is what guiding reads, also while the bad text is still being typed, and
// nothing is stored.
TEST_F(CalibrationSettingsTest, EachNumberFieldRefusesWhatNoCalibrationGives) {
    struct Case {
        QLineEdit CalibrationPanel::*field;
        const char* key;
        double stored;
        const char* shown;
        std::vector<const char*> refused;
        const char* message;
    };
    // Each case gives a stored value, its text, texts that are out of range or no finite number,
    // and the message; the accepted edge values further down show that the ends of each range are
    // included.
    const Case cases[] = {
        {&CalibrationPanel::raSpeed,
         "calibrationRASpeed",
         0.996,
         "0.996",
         {"-0.996", "-1e-9", "1e308", "1000.5", "nan", "inf", "abc", ""},
         "RA speed must be a number of pixels per second from 0 to 1000"},
        {&CalibrationPanel::decSpeed,
         "calibrationDecSpeed",
         -0.8,
         "-0.8",
         {"1e308", "-1e308", "-1000.5", "-inf", "x"},
         "Dec speed must be a number of pixels per second from -1000 to 1000"},
        {&CalibrationPanel::angle,
         "calibrationAngle",
         155.6,
         "155.6",
         {"360.5", "-1e9", "1e999", "12deg"},
         "Angle must be a number of degrees from -360 to 360"},
        {&CalibrationPanel::decBacklash,
         "calibrationDecBacklash",
         1.5,
         "1.5",
         {"-0.5", "1e6", "nan"},
         "Dec backlash must be a number of pixels from 0 to 1000"},
        {&CalibrationPanel::discDiameter,
         "solarDiscDiameter",
         300,
         "300",
         {"-1", "1e9"},
         "Disc diameter must be a number of pixels from 0 to 20000"},
    };
    for (const Case& c : cases) {
        settings().setDouble(c.key, c.stored);
    }
    panel.controller->initialize();
    // Collects the five values guiding reads, in a fixed order, so they compare as one vector.
    const auto guiding = [this] {
        const VPGuidingParameters read = panel.controller->guidingParameters();
        return std::vector<double>{read.angle, read.raSpeed, read.decSpeed, read.decBacklash,
                                   panel.controller->solarControls().discDiameter};
    };
    const std::vector<double> calibrated = guiding();
    EXPECT_EQ(calibrated, (std::vector<double>{155.6, 0.996, -0.8, 1.5, 300}));
    for (const Case& c : cases) {
        for (const char* text : c.refused) {
            SCOPED_TRACE(std::string(c.key) + " \"" + text + "\"");
            // The controller's last message and the label are both cleared, so the message checked
            // next comes from this text only.
            status->setLastMessage("");
            statusText.clear();
            QLineEdit& field = panel.*c.field;
            field.setText(text);
            // Checked before updated: text merely standing in a field does not reach guiding.
            EXPECT_EQ(guiding(), calibrated);
            panel.controller->updated();
            EXPECT_EQ(statusText.text().toStdString(), c.message);
            EXPECT_EQ(field.text().toStdString(), c.shown);
            // The fallback -7 matches no stored value, so a removed key would show here.
            EXPECT_EQ(settings().doubleForKey(c.key, -7), c.stored);
            EXPECT_EQ(guiding(), calibrated);
        }
    }

    // What a calibration can give is taken as typed: 0 leaves the axis
    // uncorrected, the Dec speed's sign is the handedness, an angle may be
    // counted from 0 to 360.
    status->setLastMessage("");
    statusText.clear();
    // "-0" is stored as +0, as the signbit check below shows.
    panel.raSpeed.setText("-0");
    // -1000 is the low end of the Dec range, taken because the ends are included, while -1000.5
    // was refused.
    panel.decSpeed.setText("-1000");
    // 200 lies within -360 to 360, an angle counted past 180.
    panel.angle.setText("200");
    panel.decBacklash.setText("0");
    panel.controller->updated();
    EXPECT_EQ(statusText.text(), "");
    EXPECT_EQ(guiding(), (std::vector<double>{200, 0, -1000, 0, 300}));
    EXPECT_FALSE(std::signbit(settings().doubleForKey("calibrationRASpeed", -1)));
    EXPECT_EQ(settings().doubleForKey("calibrationRASpeed", -1), 0);
    EXPECT_EQ(settings().doubleForKey("calibrationDecSpeed", 0), -1000);
    // A Dec speed other than zero makes the calibration valid although the RA speed is 0.
    EXPECT_TRUE(panel.controller->isValid());
}

// A settings file edited by hand: every calibration key that holds what its field
// or slider would not take, or no number, reads as its default, in the panel and
// in the guiding step; the panel then stores the default over it.
TEST_F(CalibrationSettingsTest, StoredKeysOutOfTheirLimitsReadAsTheirDefaults) {
    struct Case {
        const char* key;
        // A string puts text, numeric or not, where a number is expected.
        std::variant<double, const char*> stored;
        double read;
    };
    // Cases for one key run in order, each overwriting the last; a max error of 0.5 is refused but
    // 35 kept, and the string "0.2" reads as 0.2 while "abc", "nan" and "-inf" give the default.
    const Case cases[] = {
        {"calibrationRAMaxError", -1.0, 20},
        {"calibrationDecMaxError", "abc", 20},
        {"calibrationRAMaxError", 0.5, 20},
        {"calibrationDecMaxError", 1e308, 20},
        {"calibrationRAMaxError", 35.0, 35},
        {"calibrationRAAggresivity", 5.0, 0.4},
        {"calibrationDecAggresivity", -1.0, 0.4},
        {"calibrationDecAggresivity", 0.7, 0.7},
        {"calibrationRAMinError", "abc", 0.05},
        {"calibrationDecMinError", -0.1, 0.05},
        {"calibrationDecMinError", "0.2", 0.2},
        {"calibrationRAMaxPulse", 0.0, 1.0},
        {"calibrationDecMaxPulse", 100.0, 1.0},
        {"calibrationRASpeed", -0.996, 0},
        {"calibrationRASpeed", 1e308, 0},
        {"calibrationDecSpeed", -0.8, -0.8},
        {"calibrationDecSpeed", "-inf", 0},
        {"calibrationAngle", 400.0, 0},
        {"calibrationAngle", "nan", 0},
        {"calibrationDecBacklash", -1.0, 0},
        {"calibrationStep", 0.0, 0.2},
        {"calibrationDecMode", 7.0, 0},
        {"calibrationDecMode", -1.0, 0},
        {"calibrationDecMode", 2.0, 2},
        {"solarEclipseMode", 5.0, 0},
        {"solarNoiseTreshold", 3.0, 0.2},
        {"solarDiscDiameter", -5.0, 0},
    };
    // Reads a key the way guiding does, loading values and limits anew from the store on every
    // call and without the panel.
    const auto readBack = [this](std::string_view key) {
        const VPCalibrationValues values = VPCalibrationValues::load(settings());
        VPGuidingParameters parameters;
        parameters.loadLimits(settings());
        const std::map<std::string_view, double> read = {
            {"calibrationStep", values.step},
            {"calibrationAngle", values.angle},
            {"calibrationRASpeed", values.raSpeed},
            {"calibrationDecSpeed", values.decSpeed},
            {"calibrationDecBacklash", values.decBacklash},
            {"calibrationRAMinError", values.raMinError},
            {"calibrationDecMinError", values.decMinError},
            {"calibrationRAMaxPulse", values.raMaxPulse},
            {"calibrationDecMaxPulse", values.decMaxPulse},
            {"calibrationRAAggresivity", values.raAggresivity},
            {"calibrationDecAggresivity", values.decAggresivity},
            {"calibrationDecMode", static_cast<double>(values.decMode)},
            {"solarEclipseMode", static_cast<double>(values.solarEclipseMode)},
            {"solarNoiseTreshold", values.solarNoiseTreshold},
            {"solarDiscDiameter", values.solarDiscDiameter},
            {"calibrationRAMaxError", parameters.raMaxError},
            {"calibrationDecMaxError", parameters.decMaxError},
        };
        // at throws for a key not in the map, so every key the cases use must be listed here.
        return read.at(key);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        if (const double* number = std::get_if<double>(&c.stored)) {
            settings().setDouble(c.key, *number);
        } else {
            settings().setString(c.key, std::get<const char*>(c.stored));
        }
        EXPECT_DOUBLE_EQ(readBack(c.key), c.read);
    }

    // The panel shows the defaults and stores them over what it could not take;
    // the guiding step corrects again.
    settings().setDouble("calibrationRAMaxError", -1);
    settings().setDouble("calibrationRAAggresivity", 5);
    settings().setDouble("calibrationDecAggresivity", -1);
    settings().setString("calibrationRAMinError", "abc");
    // initialize reads the same bad values, shows the defaults and stores them over the bad ones.
    panel.controller->initialize();
    EXPECT_EQ(panel.raAggresivityText.text(), "40%");
    EXPECT_EQ(panel.decAggresivityText.text(), "40%");
    EXPECT_EQ(panel.raMinText.text(), "0.05px");
    EXPECT_DOUBLE_EQ(settings().doubleForKey("calibrationRAAggresivity", 0), 0.4);
    EXPECT_DOUBLE_EQ(settings().doubleForKey("calibrationDecAggresivity", 0), 0.4);
    EXPECT_DOUBLE_EQ(settings().doubleForKey("calibrationRAMinError", 0), 0.05);
    const VPGuidingParameters parameters = panel.controller->guidingParameters();
    // The max error has no panel field, yet guiding still reads its default 20 for the stored -1.
    EXPECT_EQ(parameters.raMaxError, 20);
    EXPECT_DOUBLE_EQ(parameters.decAggresivity, 0.4);
}

TEST_F(CalibrationSettingsTest, SavePreferencesAppliesNewRangesAndLeavesTheLabels) {
    panel.controller->initialize();
    // aggresivityMax is stored in percent: 50 gives both sliders a maximum of 0.5.
    settings().setDouble("aggresivityMax", 50);
    settings().setBool("solarGuidingMode", true);
    panel.controller->savePreferences();
    EXPECT_DOUBLE_EQ(panel.raAggresivity.maxValue(), 0.5);
    EXPECT_DOUBLE_EQ(panel.decAggresivity.maxValue(), 0.5);
    // The label stays at 40% because 0.4 still lies within the new range.
    EXPECT_EQ(panel.raAggresivityText.text(), "40%");
    EXPECT_FALSE(panel.solarPanel.isHidden());
}

// Ranges that an earlier version could store from a field that held no number:
// every end 0, or a low end above the high one. The sliders get the default
// ranges, so no value is lost to a range without values; a good range stored
// afterwards takes effect.
TEST_F(CalibrationSettingsTest,
       AStoredRangeWithoutValuesGivesTheDefaultRangeUntilAGoodOneIsStored) {
    // Ends of 0 leave every range with no value in it, and the noise threshold's low end is no
    // number at all.
    for (const char* key : {"minErrorMin", "minErrorMax", "maxPulseMin", "maxPulseMax",
                            "aggresivityMin", "aggresivityMax"}) {
        settings().setDouble(key, 0);
    }
    settings().setString("solarNoiseTresholdMin", "abc");
    settings().setDouble("solarNoiseTresholdMax", 10);
    settings().setDouble("calibrationRAMaxPulse", 1.5);
    settings().setDouble("calibrationDecAggresivity", 0.7);
    panel.controller->initialize();
    const auto range = [](const PXSlider& slider) {
        return std::pair(slider.minValue(), slider.maxValue());
    };
    // The default ranges: min error 0 to 0.5, max pulse 0.1 to 5, aggresivity 0 to 1, noise 0.2 to
    // 0.95.
    EXPECT_EQ(range(panel.raMinError), std::pair(0.0, 0.5));
    EXPECT_EQ(range(panel.decMaxPulse), std::pair(0.1, 5.0));
    EXPECT_EQ(range(panel.raAggresivity), std::pair(0.0, 1.0));
    EXPECT_EQ(range(panel.noise), std::pair(0.2, 0.95));
    // The stored values are kept, and stored again as they were.
    EXPECT_DOUBLE_EQ(panel.raMaxPulse.doubleValue(), 1.5);
    EXPECT_DOUBLE_EQ(settings().doubleForKey("calibrationDecAggresivity", 0), 0.7);
    // calibrationRAMinError was never set, so initialize stored its default 0.05.
    EXPECT_DOUBLE_EQ(settings().doubleForKey("calibrationRAMinError", 0), 0.05);

    settings().setDouble("maxPulseMin", 0.5);
    settings().setDouble("maxPulseMax", 3);
    settings().setDouble("aggresivityMax", 80);
    // savePreferences reads the new ranges; aggresivityMax 80 gives 0.8, and the stored 0.7 stays
    // inside it.
    panel.controller->savePreferences();
    EXPECT_EQ(range(panel.raMaxPulse), std::pair(0.5, 3.0));
    EXPECT_EQ(range(panel.decAggresivity), std::pair(0.0, 0.8));
    EXPECT_DOUBLE_EQ(panel.decAggresivity.doubleValue(), 0.7);
}

TEST_F(CalibrationSettingsTest, OnlyAFiniteSpeedOtherThanZeroMakesACalibrationValid) {
    struct Case {
        const char *ra, *dec;
        bool valid;
    };
    const Case cases[] = {
        {"0", "0", false},  {"nan", "0", false}, {"inf", "0", false},
        {"abc", "", false}, {"0", "-1", true},   {"0.5", "0", true},
    };
    // isValid reads the field texts directly, with no initialize or updated: text with no number,
    // empty text, 0, nan and inf all count as no speed.
    for (const Case& c : cases) {
        panel.raSpeed.setText(c.ra);
        panel.decSpeed.setText(c.dec);
        EXPECT_EQ(panel.controller->isValid(), c.valid) << c.ra << " " << c.dec;
    }
}

TEST_F(CalibrationSettingsTest, StartGuidingWithoutAValidCalibrationChangesNothing) {
    panel.raSpeed.setText("0");
    panel.decSpeed.setText("0");
    // With both speeds 0 the calibration is not valid, so startGuiding leaves the modes at their
    // defaults and posts nothing to the event loop.
    panel.controller->startGuiding();
    EXPECT_EQ(panel.controller->modes(), VPGuidingModes{});
    EXPECT_EQ(environment.loop().pendingCount(), 0u);
}
