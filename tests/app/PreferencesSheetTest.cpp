// The Preferences sheet: what it shows, what OK stores and what Cancel leaves.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/VPApplicationDelegate.h"
#include "app/VPINDIServersPanel.h"
#include "app/VPMainInterface.h"
#include "app/VPSerialPorts.h"
#include "guiding/VPGuiderCalibration.h"
#include "support/Log.h"
#include "tests/guiding/DefaultLocale.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui/PXSlider.h"
#include "ui_VPMainWindow.h"

namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, because some device names are nested paths such as
// "serial/by-id/...". It then writes a single newline, so the device exists as an ordinary file
// that a folder listing finds by name.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file).put('\n');
}

// Reads the whole file unchanged, so a test can search the stored text for how a value was written
// (as a number or as a quoted string), not only for what it reads back as.
std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The window, its delegate and a devices folder with serial devices of every
// kind, some that are offered and some that are not.
struct PreferencesFixture {
    // The names are given out of order (ttyUSB10 before ttyUSB2) to check that ports are sorted by
    // number. ttyS0, cu.usbserial and the bare ttyUSB are there to show which kinds are left out.
    PreferencesFixture() {
        for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "cu.usbserial",
                                 "ttyUSB", "serial/by-id/usb-Maker_Mount-if00"}) {
            touch(devices / name);
        }
    }

    // Members are built in the order they are declared. The delegate's initializer reads
    // devices.path() and the interface, and sheet binds to the interface, so those members must
    // stay above the ones that use them.
    TestEnvironment environment;
    TemporaryDirectory devices;
    VPMainInterface interface {
        VPDriverRegistry {}
    };
    VPApplicationDelegate delegate{interface, {.devices = devices.path()}};
    // This reference stays valid only as long as the fixture that owns the interface.
    VPPreferencesSheet& sheet = interface.preferencesSheet();
};

}  // namespace

TEST(SerialPorts, AdaptersAndModemsInNumberOrderThenStableNames) {
    PreferencesFixture fixture;
    const fs::path& dev = fixture.devices.path();
    // Adapters come first in number order (2 before 10, not text order), then modems, then stable
    // by-id names. ttyS0, cu.usbserial and ttyUSB with no number are not offered.
    EXPECT_EQ(supportedSerialPorts(dev),
              (std::vector<std::string>{(dev / "ttyUSB2").string(), (dev / "ttyUSB10").string(),
                                        (dev / "ttyACM0").string(),
                                        (dev / "serial/by-id/usb-Maker_Mount-if00").string()}));
    // A devices folder that does not exist gives an empty list, not a failure.
    EXPECT_TRUE(supportedSerialPorts(dev / "missing").empty());
}

TEST(PreferencesSheet, AFreshStoreShowsTheDefaultsAndOKStoresThemWithTheirTypes) {
    PreferencesFixture fixture;
    fixture.delegate.preferences();
    VPPreferencesSheet& sheet = fixture.sheet;
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    // These are the defaults a fresh store shows. The device port field starts empty.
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
    // The four ports that supportedSerialPorts offers from the fixture's folder. None is selected
    // because no serial port is stored yet.
    EXPECT_EQ(sheet.popup("lxSerialPopup")->count(), 4);
    EXPECT_EQ(sheet.popup("lxSerialPopup")->currentIndex(), -1);

    sheet.accept();
    const Settings& settings = fixture.environment.settings();
    EXPECT_EQ(settings.integerForKey("maxCalibration", 0), 50);
    // maxPulseMax is never edited here. It is stored as its default, 5, because OK stores every
    // value the sheet shows.
    EXPECT_EQ(settings.doubleForKey("maxPulseMax", 0), 5.0);
    EXPECT_TRUE(settings.boolForKey("useSimulator", false));
    EXPECT_FALSE(settings.boolForKey("useRemoteLX", true));
    // Serial ports that were never chosen and an empty device port leave no key at all. No
    // resolution key is written either.
    for (const char* absent : {"lxSerial", "nexStarSerial", "devicePort", "resolution"}) {
        EXPECT_FALSE(settings.hasKey(absent)) << absent;
    }
    // Ports and integer counts are written as integers, not as text or doubles.
    const std::string file = fileText(settings.file());
    // Matching the raw text checks the type written: 4030 must appear as a bare number, not "4030"
    // or 4030.0, while the host appears as a quoted string.
    EXPECT_NE(file.find("\"lxPort\": 4030"), std::string::npos) << file;
    EXPECT_NE(file.find("\"maxCalibration\": 50"), std::string::npos) << file;
    EXPECT_NE(file.find("\"lxHost\": \"localhost\""), std::string::npos) << file;
}

TEST(PreferencesSheet, EditedValuesAreStoredAndPortsOnlyWhenChosen) {
    PreferencesFixture fixture;
    Settings& settings = fixture.environment.settings();
    settings.setString("lxSerial", "/dev/ttyUSB7");  // unplugged since
    settings.setString("devicePort", "/dev/ttyUSB0");
    fixture.delegate.preferences();
    VPPreferencesSheet& sheet = fixture.sheet;
    EXPECT_EQ(sheet.textField("devicePortText")->text(), "/dev/ttyUSB0");
    // The stored lxSerial is not among the offered devices, so the popup shows no selection
    // instead of picking another port.
    EXPECT_EQ(sheet.popup("lxSerialPopup")->currentIndex(), -1);

    // Surrounding spaces are trimmed, giving 4031. The next line's "1e2" is read as 100 and then
    // stored as an integer.
    sheet.textField("lxPortText")->setText(" 4031 ");
    sheet.textField("maxCalibrationText")->setText("1e2");
    sheet.textField("minErrorMaxText")->setText("0.75");
    // Clearing the field removes the devicePort key; it does not store an empty string.
    sheet.textField("devicePortText")->setText(QString());
    sheet.radioCell("useRemoteNexStar")->setChecked(true);
    // Index 1 is ttyUSB10, because ttyUSB2 sorts first at index 0.
    sheet.popup("nexStarSerialPopup")->setCurrentIndex(1);
    sheet.accept();

    EXPECT_EQ(settings.integerForKey("lxPort", 0), 4031);
    EXPECT_EQ(settings.integerForKey("maxCalibration", -1), 100);
    EXPECT_DOUBLE_EQ(settings.doubleForKey("minErrorMax", 0), 0.75);
    EXPECT_FALSE(settings.hasKey("devicePort"));
    EXPECT_TRUE(settings.boolForKey("useRemoteNexStar", false));
    // The LX popup was left unselected, so the stored port stays as it was. A port is replaced
    // only when one is chosen.
    EXPECT_EQ(settings.stringForKey("lxSerial", ""), "/dev/ttyUSB7");
    EXPECT_EQ(settings.stringForKey("nexStarSerial", ""), (fixture.devices / "ttyUSB10").string());

    // Reopened: the stored port is selected; a device port that is not ASCII is
    // removed like an empty one.
    fixture.delegate.preferences();
    // On reopening, the popup selects the stored port by its path.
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
    // Made before the interface, so lines logged while the interface is built are captured.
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
        // The label is found through the QFormLayout of the field's parent. labelForField gives
        // the widget paired with the field in that row.
        const auto* form = qobject_cast<QFormLayout*>(field->parentWidget()->layout());
        ASSERT_NE(form, nullptr) << outlet;
        const auto* shown = qobject_cast<QLabel*>(form->labelForField(field));
        ASSERT_NE(shown, nullptr) << outlet;
        EXPECT_EQ(shown->text().toStdString(), label);
    }

    // Without a discovery daemon the port is found here and in the log.
    ASSERT_NE(interface.indiServer(), nullptr);
    // The port is read from the running server, so the test does not depend on a fixed number.
    const std::string port = std::to_string(interface.indiServer()->listeningPort());
    EXPECT_EQ(sheet.ownServerText()->text().toStdString(), "\"VelmoPilot\" on port " + port);
    EXPECT_TRUE(log.contains("INDI server: device \"VelmoPilot\" on port " + port));
}

// Every number field takes only a number its setting takes. Anything else marks
// the field, says why above the buttons, disables OK, and OK pressed anyway
// keeps the sheet open and stores nothing; a good value is taken again.
TEST(PreferencesSheet, ANumberFieldRefusesWhatItsSettingDoesNotTake) {
    PreferencesFixture fixture;
    // Under the C locale the decimal separator is a point, so "0,5" must be refused.
    const DefaultLocale c(QLocale::c());
    Settings& settings = fixture.environment.settings();
    VPPreferencesSheet& sheet = fixture.sheet;
    // stored is the value read back as a double. tooLarge is just past what the setting takes.
    // whole marks fields that take only integers.
    struct Field {
        const char* outlet;
        const char* key;
        const char* label;
        const char* good;
        double stored;
        const char* tooLarge;
        bool whole;
    };
    const Field fields[] = {
        {"aggresivityMinText", "aggresivityMin", "Aggressiveness minimum (%)", "10", 10, "101",
         false},
        {"aggresivityMaxText", "aggresivityMax", "Aggressiveness maximum (%)", "90", 90, "150",
         false},
        {"minErrorMinText", "minErrorMin", "Minimum error from (px)", "0.1", 0.1, "11", false},
        {"minErrorMaxText", "minErrorMax", "Minimum error to (px)", "2", 2, "1e308", false},
        {"maxPulseMinText", "maxPulseMin", "Maximum pulse from (s)", "0.2", 0.2, "11", false},
        {"maxPulseMaxText", "maxPulseMax", "Maximum pulse to (s)", "3", 3, "1e9", false},
        {"minCalibrationText", "minCalibration", "Calibration minimum (px)", "8", 8, "500", false},
        {"maxCalibrationText", "maxCalibration", "Calibration maximum (steps)", "60", 60, "100000",
         true},
        {"ditheringAggresivityText", "ditheringAggresivityText", "Dithering (px)", "3", 3, "1000",
         false},
        {"focalLengthText", "focalLengthText", "Guide focal length (mm)", "900", 900, "1e6", false},
        {"stackedImagesText", "stackedImages", "Stacked frames", "5", 5, "31", true},
        {"solarNoiseTresholdMinText", "solarNoiseTresholdMin", "Solar noise threshold from (%)",
         "30", 30, "101", false},
        {"solarNoiseTresholdMaxText", "solarNoiseTresholdMax", "Solar noise threshold to (%)", "90",
         90, "200", false},
        {"lxPortText", "lxPort", "LX200 port", "4031", 4031, "65536", true},
        {"nexStarPortText", "nexStarPort", "NexStar port", "11880", 11880, "99999999999", true},
    };
    for (const Field& f : fields) {
        // Reopened on each round, because a good value accepted at the end of the round closes the
        // sheet.
        fixture.delegate.preferences();
        QLineEdit* field = sheet.textField(f.outlet);
        // Letters, trailing letters, a comma under the C locale, a negative value, too large a
        // value and an empty field. Whole-number fields also refuse a fraction.
        std::vector<const char*> refused = {"abc", "12abc", "0,5", "-5", f.tooLarge, ""};
        if (f.whole) {
            refused.push_back("2.5");
        }
        for (const char* text : refused) {
            SCOPED_TRACE(std::string(f.outlet) + " \"" + text + "\"");
            field->setText(QString::fromUtf8(text));
            EXPECT_FALSE(field->toolTip().isEmpty());
            EXPECT_FALSE(field->styleSheet().isEmpty());
            EXPECT_FALSE(sheet.okButton()->isEnabled());
            EXPECT_TRUE(sheet.refusalText()->text().contains(QString::fromUtf8(f.label)))
                << sheet.refusalText()->text().toStdString();
            // Pressing OK while a field is refused must keep the sheet open and write none of its
            // keys.
            sheet.accept();
            EXPECT_TRUE(sheet.isVisible());
            EXPECT_FALSE(settings.hasKey(f.key));
        }
        SCOPED_TRACE(f.outlet);
        field->setText(QString::fromUtf8(f.good));
        EXPECT_TRUE(field->toolTip().isEmpty());
        EXPECT_TRUE(field->styleSheet().isEmpty());
        EXPECT_TRUE(sheet.okButton()->isEnabled());
        EXPECT_TRUE(sheet.refusalText()->text().isEmpty());
        sheet.accept();
        EXPECT_FALSE(sheet.isVisible());
        // Integer settings are read back as doubles too, so a single stored value per row covers
        // both kinds.
        EXPECT_EQ(settings.doubleForKey(f.key, -1), f.stored);
        // Only what the sheet shows goes in; the next field starts from a fresh store.
        for (const Field& other : fields) {
            // OK stores every shown value. Without this cleanup, the next field's hasKey check
            // would already find its key from this round.
            settings.removeObjectForKey(other.key);
        }
    }

    // The ends of a range must leave values between them: both ends are marked.
    fixture.delegate.preferences();
    // 0.6 is above the default upper end of 0.5, so the range would hold no values.
    sheet.textField("minErrorMinText")->setText("0.6");
    EXPECT_EQ(sheet.refusalText()->text(),
              "Guiding: Minimum error from (px) must be below Minimum error to (px)");
    EXPECT_FALSE(sheet.textField("minErrorMaxText")->toolTip().isEmpty());
    EXPECT_FALSE(sheet.okButton()->isEnabled());
    // Raising the upper end above 0.6 clears the refusal on both fields.
    sheet.textField("minErrorMaxText")->setText("0.7");
    EXPECT_TRUE(sheet.okButton()->isEnabled());

    // The INDI port takes a TCP port, or nothing for the standard one.
    QLineEdit* indiPort = sheet.indiServersPanel()->portText();
    // 65536 is one past the largest TCP port, 65535.
    for (const char* text : {"abc", "12abc", "-7", "65536"}) {
        SCOPED_TRACE(text);
        indiPort->setText(QString::fromUtf8(text));
        EXPECT_FALSE(sheet.okButton()->isEnabled());
        EXPECT_TRUE(sheet.refusalText()->text().startsWith("INDI: INDI port takes"));
        sheet.accept();
        EXPECT_TRUE(sheet.isVisible());
        // The sheet shows the page of the field to mend.
        EXPECT_TRUE(indiPort->isVisibleTo(&sheet));
    }
    // An empty INDI port is taken and stands for the standard port.
    indiPort->setText("");
    EXPECT_TRUE(sheet.okButton()->isEnabled());
    indiPort->setText("7625");
    sheet.accept();
    EXPECT_FALSE(sheet.isVisible());
    // The INDI port is stored as a string, unlike the LX200 and NexStar ports.
    EXPECT_EQ(settings.stringForKey("indiPort", ""), "7625");
    // The 0.7 typed earlier is stored too, since the sheet stayed open through the INDI checks.
    EXPECT_DOUBLE_EQ(settings.doubleForKey("minErrorMax", 0), 0.7);
}

// Where the decimal separator is a comma, a number may be typed with either.
TEST(PreferencesSheet, ACommaLocaleTakesNumbersWithACommaOrAPoint) {
    PreferencesFixture fixture;
    const DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    fixture.delegate.preferences();
    fixture.sheet.textField("minErrorMaxText")->setText("0,75");
    fixture.sheet.textField("maxPulseMaxText")->setText("2.5");
    // Stacked frames must be a whole number, so "2,5" is refused even where the comma is the
    // decimal separator.
    fixture.sheet.textField("stackedImagesText")->setText("2,5");
    EXPECT_FALSE(fixture.sheet.okButton()->isEnabled());
    fixture.sheet.textField("stackedImagesText")->setText("3");
    fixture.sheet.accept();
    EXPECT_DOUBLE_EQ(fixture.environment.settings().doubleForKey("minErrorMax", 0), 0.75);
    EXPECT_DOUBLE_EQ(fixture.environment.settings().doubleForKey("maxPulseMax", 0), 2.5);
}

// A settings file edited by hand: a number its field would refuse shows the
// default, and so do both ends of a range without values between them; OK
// stores what is shown.
TEST(PreferencesSheet, StoredNumbersThatTheFieldsWouldRefuseShowTheDefaults) {
    PreferencesFixture fixture;
    Settings& settings = fixture.environment.settings();
    // Each stored value is one its field refuses: text that is not a number, a value that
    // overflows a double, trailing letters, a negative count, a value past its maximum, ports
    // outside the TCP range, and a range whose lower end is above its upper end.
    settings.setString("ditheringAggresivityText", "nan");
    settings.setString("maxPulseMax", "1e400");
    settings.setString("focalLengthText", "12abc");
    settings.setInteger("stackedImages", -5);
    settings.setDouble("solarNoiseTresholdMax", 250);
    settings.setInteger("lxPort", -1);
    settings.setInteger("nexStarPort", 99999999999);
    settings.setDouble("minErrorMin", 0.6);
    settings.setDouble("minErrorMax", 0.5);
    settings.setString("indiPort", "abc");
    // 7 is a value the field takes, so it is shown as stored rather than replaced.
    settings.setDouble("minCalibration", 7);
    fixture.delegate.preferences();
    const std::pair<const char*, const char*> shown[] = {
        {"ditheringAggresivityText", "1.5"},
        {"maxPulseMaxText", "5"},
        {"focalLengthText", "0"},
        {"stackedImagesText", "0"},
        {"solarNoiseTresholdMaxText", "95"},
        {"lxPortText", "4030"},
        {"nexStarPortText", "4030"},
        {"minErrorMinText", "0"},
        {"minErrorMaxText", "0.5"},
        {"minCalibrationText", "7"},
    };
    for (const auto& [outlet, text] : shown) {
        EXPECT_EQ(fixture.sheet.textField(outlet)->text().toStdString(), text) << outlet;
    }
    // The text "abc" stored for the INDI port gives way to the standard port, 7624.
    EXPECT_EQ(fixture.sheet.indiServersPanel()->portText()->text(), "7624");
    // Every shown value is now one the fields take, so OK is enabled at once.
    EXPECT_TRUE(fixture.sheet.okButton()->isEnabled());
    fixture.sheet.accept();
    EXPECT_EQ(settings.doubleForKey("ditheringAggresivityText", 0), 1.5);
    EXPECT_EQ(settings.doubleForKey("maxPulseMax", 0), 5.0);
    EXPECT_EQ(settings.integerForKey("nexStarPort", 0), 4030);
    EXPECT_EQ(settings.doubleForKey("minErrorMin", -1), 0);
    EXPECT_EQ(settings.stringForKey("indiPort", ""), "7624");
}

// What an earlier version stored from a field that held letters (every guiding
// range 0 to 0) gives the calibration panel's sliders their default ranges, and
// the values typed next into the sheet set them.
TEST(PreferencesSheet, TheSliderRangesComeBackFromAStoreThatBrokeThem) {
    PreferencesFixture fixture;
    Settings& settings = fixture.environment.settings();
    // Every guiding range is stored as 0 to 0, which leaves no values between its ends.
    for (const char* key : {"minErrorMin", "minErrorMax", "maxPulseMin", "maxPulseMax",
                            "aggresivityMin", "aggresivityMax"}) {
        settings.setDouble(key, 0);
    }
    settings.setDouble("calibrationRAMaxPulse", 1.5);
    settings.setDouble("calibrationRAAggresivity", 0.6);
    const Ui::VPMainWindow& ui = fixture.interface.window().ui();
    const auto range = [](const PXSlider* slider) {
        return std::pair(slider->minValue(), slider->maxValue());
    };
    // With broken ranges the sliders use their defaults: maximum pulse 0.1 to 5 s, aggressiveness
    // 0 to 1 and minimum error 0 to 0.5 px.
    fixture.interface.calibration()->initialize();
    EXPECT_EQ(range(ui.raMaxPulse), std::pair(0.1, 5.0));
    EXPECT_EQ(range(ui.decAggresivity), std::pair(0.0, 1.0));
    EXPECT_EQ(range(ui.raMinError), std::pair(0.0, 0.5));
    // The stored slider values fall inside the default ranges, so they are kept as they are.
    EXPECT_DOUBLE_EQ(ui.raMaxPulse->doubleValue(), 1.5);
    EXPECT_DOUBLE_EQ(ui.raAggresivity->doubleValue(), 0.6);

    fixture.delegate.preferences();
    // A refused value is never applied, so the slider range stays at its default.
    fixture.sheet.textField("maxPulseMaxText")->setText("abc");
    fixture.sheet.accept();
    EXPECT_EQ(range(ui.raMaxPulse), std::pair(0.1, 5.0));
    fixture.sheet.textField("maxPulseMaxText")->setText("3");
    fixture.sheet.textField("aggresivityMaxText")->setText("80");
    // Maximum pulse 3 sets the upper end of both the RA and Dec sliders. Aggressiveness 80 percent
    // becomes an upper end of 0.8.
    fixture.sheet.accept();
    EXPECT_FALSE(fixture.sheet.isVisible());
    EXPECT_EQ(range(ui.raMaxPulse), std::pair(0.1, 3.0));
    EXPECT_EQ(range(ui.decMaxPulse), std::pair(0.1, 3.0));
    EXPECT_EQ(range(ui.raAggresivity), std::pair(0.0, 0.8));
    // Minimum error was not typed again, so it keeps its default range.
    EXPECT_EQ(range(ui.raMinError), std::pair(0.0, 0.5));
    // 1.5 and 0.6 still lie inside the narrower ranges, so the slider values do not change.
    EXPECT_DOUBLE_EQ(ui.raMaxPulse->doubleValue(), 1.5);
    EXPECT_DOUBLE_EQ(ui.raAggresivity->doubleValue(), 0.6);
}
