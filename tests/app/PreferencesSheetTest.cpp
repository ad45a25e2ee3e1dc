// The Preferences sheet: what it shows, what OK stores and what Cancel leaves.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "app/VPApplicationDelegate.h"
#include "app/VPMainInterface.h"
#include "app/VPSerialPorts.h"
#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file).put('\n');
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The window, its delegate and a devices folder with serial devices of every
// kind, some that are offered and some that are not.
struct PreferencesFixture {
    PreferencesFixture() {
        for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "cu.usbserial",
                                 "ttyUSB", "serial/by-id/usb-Maker_Mount-if00"}) {
            touch(devices / name);
        }
    }

    TestEnvironment environment;
    TemporaryDirectory devices;
    VPMainInterface interface {
        VPDriverRegistry {}
    };
    VPApplicationDelegate delegate{interface, {.devices = devices.path()}};
    VPPreferencesSheet& sheet = interface.preferencesSheet();
};

}  // namespace

TEST(SerialPorts, AdaptersAndModemsInNumberOrderThenStableNames) {
    PreferencesFixture fixture;
    const fs::path& dev = fixture.devices.path();
    EXPECT_EQ(supportedSerialPorts(dev),
              (std::vector<std::string>{(dev / "ttyUSB2").string(), (dev / "ttyUSB10").string(),
                                        (dev / "ttyACM0").string(),
                                        (dev / "serial/by-id/usb-Maker_Mount-if00").string()}));
    EXPECT_TRUE(supportedSerialPorts(dev / "missing").empty());
}

TEST(PreferencesSheet, AFreshStoreShowsTheDefaultsAndOKStoresThemWithTheirTypes) {
    PreferencesFixture fixture;
    fixture.delegate.preferences();
    VPPreferencesSheet& sheet = fixture.sheet;
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    const std::pair<const char*, const char*> texts[] = {{"aggresivityMaxText", "100"},
                                                         {"minErrorMaxText", "0.5"},
                                                         {"maxPulseMinText", "0.1"},
                                                         {"maxCalibrationText", "50"},
                                                         {"ditheringAggresivityText", "1.5"},
                                                         {"lxHostText", "localhost"},
                                                         {"lxPortText", "4030"},
                                                         {"nexStarPortText", "4030"},
                                                         {"devicePortText", ""}};
    for (const auto& [outlet, text] : texts) {
        EXPECT_EQ(sheet.textField(outlet)->text().toStdString(), text) << outlet;
    }
    EXPECT_TRUE(sheet.checkBox("useSimulator")->isChecked());
    EXPECT_TRUE(sheet.checkBox("hidePanels")->isChecked());
    EXPECT_FALSE(sheet.checkBox("useRawZLK")->isChecked());
    EXPECT_FALSE(sheet.checkBox("solarGuidingMode")->isChecked());
    EXPECT_TRUE(sheet.radioCell("useSerialLX")->isChecked());
    EXPECT_FALSE(sheet.radioCell("useRemoteNexStar")->isChecked());
    EXPECT_EQ(sheet.popup("lxSerialPopup")->count(), 4);
    EXPECT_EQ(sheet.popup("lxSerialPopup")->currentIndex(), -1);

    sheet.accept();
    const Settings& settings = fixture.environment.settings();
    EXPECT_EQ(settings.integerForKey("maxCalibration", 0), 50);
    EXPECT_EQ(settings.doubleForKey("maxPulseMax", 0), 5.0);
    EXPECT_TRUE(settings.boolForKey("useSimulator", false));
    EXPECT_FALSE(settings.boolForKey("useRemoteLX", true));
    for (const char* absent : {"lxSerial", "nexStarSerial", "devicePort", "resolution"}) {
        EXPECT_FALSE(settings.hasKey(absent)) << absent;
    }
    // Ports and integer counts are written as integers, not as text or doubles.
    const std::string file = fileText(settings.file());
    EXPECT_NE(file.find("\"lxPort\": 4030"), std::string::npos) << file;
    EXPECT_NE(file.find("\"maxCalibration\": 50"), std::string::npos) << file;
    EXPECT_NE(file.find("\"lxHost\": \"localhost\""), std::string::npos) << file;
}

TEST(PreferencesSheet, EditedValuesAreStoredLenientlyAndPortsOnlyWhenChosen) {
    PreferencesFixture fixture;
    Settings& settings = fixture.environment.settings();
    settings.setString("lxSerial", "/dev/ttyUSB7");  // unplugged since
    settings.setString("devicePort", "/dev/ttyUSB0");
    fixture.delegate.preferences();
    VPPreferencesSheet& sheet = fixture.sheet;
    EXPECT_EQ(sheet.textField("devicePortText")->text(), "/dev/ttyUSB0");
    EXPECT_EQ(sheet.popup("lxSerialPopup")->currentIndex(), -1);

    sheet.textField("lxPortText")->setText(" 4031abc");
    sheet.textField("maxCalibrationText")->setText("many");
    sheet.textField("minErrorMaxText")->setText("0.75");
    sheet.textField("devicePortText")->setText(QString());
    sheet.radioCell("useRemoteNexStar")->setChecked(true);
    sheet.popup("nexStarSerialPopup")->setCurrentIndex(1);
    sheet.accept();

    EXPECT_EQ(settings.integerForKey("lxPort", 0), 4031);
    EXPECT_EQ(settings.integerForKey("maxCalibration", -1), 0);
    EXPECT_DOUBLE_EQ(settings.doubleForKey("minErrorMax", 0), 0.75);
    EXPECT_FALSE(settings.hasKey("devicePort"));
    EXPECT_TRUE(settings.boolForKey("useRemoteNexStar", false));
    EXPECT_EQ(settings.stringForKey("lxSerial", ""), "/dev/ttyUSB7");
    EXPECT_EQ(settings.stringForKey("nexStarSerial", ""), (fixture.devices / "ttyUSB10").string());

    // Reopened: the stored port is selected; a device port that is not ASCII is
    // removed like an empty one.
    fixture.delegate.preferences();
    EXPECT_EQ(sheet.popup("nexStarSerialPopup")->currentIndex(), 1);
    EXPECT_TRUE(sheet.radioCell("useRemoteNexStar")->isChecked());
    EXPECT_FALSE(sheet.radioCell("useSerialNexStar")->isChecked());
    settings.setString("devicePort", "x");
    sheet.textField("devicePortText")->setText(QStringLiteral("/dev/tty\u00e9"));
    sheet.accept();
    EXPECT_FALSE(settings.hasKey("devicePort"));
}

TEST(PreferencesSheet, CancelStoresNothingAndReopeningShowsTheStoredValues) {
    PreferencesFixture fixture;
    fixture.delegate.preferences();
    fixture.sheet.textField("lxHostText")->setText("mount.local");
    fixture.sheet.checkBox("crosshair")->setChecked(true);
    fixture.sheet.reject();
    EXPECT_FALSE(fixture.sheet.isVisible());
    EXPECT_FALSE(fixture.environment.settings().hasKey("lxHost"));
    EXPECT_FALSE(fixture.environment.settings().hasKey("crosshair"));
    fixture.delegate.preferences();
    EXPECT_EQ(fixture.sheet.textField("lxHostText")->text(), "localhost");
    EXPECT_FALSE(fixture.sheet.checkBox("crosshair")->isChecked());
    fixture.sheet.reject();
}

TEST(PreferencesSheet, RowsNameTheUnitOfTheirValuesAndTheINDIPageTellsTheOwnPort) {
    TestEnvironment environment;
    LogCapture log;
    VPMainInterface interface {
        VPDriverRegistry {}
    };
    const VPPreferencesSheet& sheet = interface.preferencesSheet();
    // The minimum-error range holds pixels, as the calibration panel's sliders do.
    const std::pair<const char*, const char*> rows[] = {
        {"minErrorMinText", "Minimum error from (px)"},
        {"minErrorMaxText", "Minimum error to (px)"},
        {"ditheringAggresivityText", "Dithering (px)"},
        {"maxPulseMaxText", "Maximum pulse to (s)"},
    };
    for (const auto& [outlet, label] : rows) {
        QWidget* field = sheet.textField(outlet);
        const auto* form = qobject_cast<QFormLayout*>(field->parentWidget()->layout());
        ASSERT_NE(form, nullptr) << outlet;
        const auto* shown = qobject_cast<QLabel*>(form->labelForField(field));
        ASSERT_NE(shown, nullptr) << outlet;
        EXPECT_EQ(shown->text().toStdString(), label);
    }

    // Without a discovery daemon the port is found here and in the log.
    ASSERT_NE(interface.indiServer(), nullptr);
    const std::string port = std::to_string(interface.indiServer()->listeningPort());
    EXPECT_EQ(sheet.ownServerText()->text().toStdString(), "\"VelmoPilot\" on port " + port);
    EXPECT_TRUE(log.contains("INDI server: device \"VelmoPilot\" on port " + port));
}

// A number field keeps only a finite number within range: anything else shows the
// number it held before again, when the user leaves the field and when OK is
// pressed, and leaves its key as it was. A text with no number is still 0.
TEST(PreferencesSheet, ANumberFieldTakesOnlyAFiniteNumberWithinRange) {
    PreferencesFixture fixture;
    Settings& settings = fixture.environment.settings();
    struct Case {
        const char* outlet;
        const char* typed;
        const char* shownAfter;
        double stored;
    };
    const Case cases[] = {
        {"ditheringAggresivityText", "nan", "2.5", 2.5},
        {"ditheringAggresivityText", "inf", "2.5", 2.5},
        {"ditheringAggresivityText", "-inf", "2.5", 2.5},
        {"ditheringAggresivityText", "1e400", "2.5", 2.5},
        {"ditheringAggresivityText", "-0", "-0", 0},
        {"ditheringAggresivityText", "", "", 0},
        {"ditheringAggresivityText", "0.75", "0.75", 0.75},
        {"maxCalibrationText", "99999999999999999999", "40", 40},
        {"maxCalibrationText", "-0", "-0", 0},
        {"maxCalibrationText", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outlet) + " " + c.typed);
        settings.setDouble("ditheringAggresivityText", 2.5);
        settings.setInteger("maxCalibration", 40);
        const std::string key = std::string(c.outlet) == "maxCalibrationText"
                                    ? "maxCalibration"
                                    : "ditheringAggresivityText";
        fixture.delegate.preferences();
        QLineEdit* field = fixture.sheet.textField(c.outlet);

        // Leaving the field.
        field->setText(QString::fromUtf8(c.typed));
        emit field->editingFinished();
        EXPECT_EQ(field->text().toStdString(), c.shownAfter);
        // Pressing OK straight after typing.
        field->setText(QString::fromUtf8(c.typed));
        fixture.sheet.accept();
        EXPECT_EQ(field->text().toStdString(), c.shownAfter);
        EXPECT_EQ(settings.doubleForKey(key, -1), c.stored);
        EXPECT_FALSE(std::signbit(settings.doubleForKey(key, -1)));
    }
}

// A number stored as no finite number is shown, and stored again, as the default.
TEST(PreferencesSheet, AStoredNumberThatIsNotFiniteShowsTheDefault) {
    PreferencesFixture fixture;
    Settings& settings = fixture.environment.settings();
    settings.setString("ditheringAggresivityText", "nan");
    settings.setString("maxPulseMax", "1e400");
    fixture.delegate.preferences();
    EXPECT_EQ(fixture.sheet.textField("ditheringAggresivityText")->text(), "1.5");
    EXPECT_EQ(fixture.sheet.textField("maxPulseMaxText")->text(), "5");
    fixture.sheet.accept();
    EXPECT_EQ(settings.doubleForKey("ditheringAggresivityText", 0), 1.5);
    EXPECT_EQ(settings.doubleForKey("maxPulseMax", 0), 5.0);
}
