#include "app/VPPreferencesSheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>

#include "app/VPINDIServersPanel.h"
#include "app/VPST4AdapterChoice.h"
#include "indi/client/INDIManualServers.h"
#include "support/NumberText.h"
#include "support/SettingLimits.h"
#include "support/Settings.h"

namespace {

// Double and Integer rows are line edits checked against their limits, Boolean rows are check
// boxes, and Text rows are line edits stored as typed.
enum class Kind { Double, Integer, Boolean, Text };
// PageCount ends the enum so that it sizes kPageTitles. Page order is tab order, and a Refusal's
// page indexes both pages_ and kPageTitles.
enum Page { Guiding, Display, Cameras, Mounts, Indi, PageCount };
constexpr const char* kPageTitles[PageCount] = {"Guiding", "Display", "Cameras", "Mounts", "INDI"};

// One control of the sheet and its setting. `shown` is the value shown when the
// key is absent: a number, "1"/"0" for a check box, or the text.
struct Row {
    // The control's object name, by which textField() and checkBox() find it again.
    const char* outlet;
    // The settings key; for numeric rows it is also the key looked up in the setting limits and
    // matched against the ends of setting ranges.
    const char* key;
    Kind kind;
    const char* shown;
    const char* label;
    Page page;
};

// Table order is the order of each form's rows and of the refusals. Outlet and key differ for many
// rows, so lookups by control use outlet and lookups by setting use key.
constexpr Row kRows[] = {
    {"aggresivityMinText", "aggresivityMin", Kind::Double, "0", "Aggressiveness minimum (%)",
     Guiding},
    {"aggresivityMaxText", "aggresivityMax", Kind::Double, "100", "Aggressiveness maximum (%)",
     Guiding},
    {"minErrorMinText", "minErrorMin", Kind::Double, "0", "Minimum error from (px)", Guiding},
    {"minErrorMaxText", "minErrorMax", Kind::Double, "0.5", "Minimum error to (px)", Guiding},
    {"maxPulseMinText", "maxPulseMin", Kind::Double, "0.1", "Maximum pulse from (s)", Guiding},
    {"maxPulseMaxText", "maxPulseMax", Kind::Double, "5", "Maximum pulse to (s)", Guiding},
    {"minCalibrationText", "minCalibration", Kind::Double, "5", "Calibration minimum (px)",
     Guiding},
    {"maxCalibrationText", "maxCalibration", Kind::Integer, "50", "Calibration maximum (steps)",
     Guiding},
    {"ditheringAggresivityText", "ditheringAggresivityText", Kind::Double, "1.5", "Dithering (px)",
     Guiding},
    {"focalLengthText", "focalLengthText", Kind::Double, "0", "Guide focal length (mm)", Guiding},
    {"stackedImagesText", "stackedImages", Kind::Integer, "0", "Stacked frames", Display},
    {"averageStackedImages", "averageStackedImages", Kind::Boolean, "1", "Average stacked frames",
     Display},
    {"crosshair", "crosshair", Kind::Boolean, "0", "Crosshair", Display},
    {"hidePanels", "hidePanels", Kind::Boolean, "1", "Hide panels in the background", Display},
    {"solarGuidingMode", "solarGuidingMode", Kind::Boolean, "0", "Solar guiding", Display},
    {"solarNoiseTresholdMinText", "solarNoiseTresholdMin", Kind::Double, "20",
     "Solar noise threshold from (%)", Display},
    {"solarNoiseTresholdMaxText", "solarNoiseTresholdMax", Kind::Double, "95",
     "Solar noise threshold to (%)", Display},
    {"useSimulator", "useSimulator", Kind::Boolean, "1", "Simulated camera", Cameras},
    {"useAtik", "useAtik", Kind::Boolean, "1", "Atik cameras", Cameras},
    {"useSX", "useSX", Kind::Boolean, "1", "Starlight Xpress cameras", Cameras},
    {"useZLK", "useZLK", Kind::Boolean, "1", "Zelkor ZLK cameras", Cameras},
    {"useRawZLK", "useRawZLK", Kind::Boolean, "0", "ZLK raw frames", Cameras},
    {"useVideoZLK", "useVideoZLK", Kind::Boolean, "0", "ZLK video mode", Cameras},
    {"useEQMac", "useEQMac", Kind::Boolean, "1", "EQMac", Mounts},
    {"useCGUSBST4", "useCGUSBST4", Kind::Boolean, "1", "USB ST4 adapter", Mounts},
    {"useLX", "useLX", Kind::Boolean, "1", "LX200 mount", Mounts},
    {"lxHostText", "lxHost", Kind::Text, "localhost", "LX200 host", Mounts},
    {"lxPortText", "lxPort", Kind::Integer, "4030", "LX200 port", Mounts},
    {"useNexStar", "useNexStar", Kind::Boolean, "1", "NexStar mount", Mounts},
    {"nexStarHostText", "nexStarHost", Kind::Text, "localhost", "NexStar host", Mounts},
    {"nexStarPortText", "nexStarPort", Kind::Integer, "4030", "NexStar port", Mounts},
    {"useINDILocalUploadMode", "useINDILocalUploadMode", Kind::Boolean, "1",
     "INDI frames through local files", Indi},
};

// A serial or network choice and its serial pop-up.
struct Connection {
    // serialCell and remoteCell are the object names of the two radio buttons. Only remoteKey is
    // stored, as a Boolean; Serial is its negation.
    const char* serialCell;
    const char* remoteCell;
    const char* remoteKey;
    const char* popup;
    const char* portKey;
    const char* label;
    const char* afterOutlet;  // placed after this row
};

// Each connection row is inserted right after the row whose outlet equals afterOutlet, on that
// row's page.
constexpr Connection kConnections[] = {
    {"useSerialLX", "useRemoteLX", "useRemoteLX", "lxSerialPopup", "lxSerial", "LX200", "useLX"},
    {"useSerialNexStar", "useRemoteNexStar", "useRemoteNexStar", "nexStarSerialPopup",
     "nexStarSerial", "NexStar", "useNexStar"},
};

// Not part of kRows: the INDI mount's device port is text that is never checked and has no shown
// value. store() writes it under "devicePort" only when it is non-empty plain ASCII.
constexpr const char* kDevicePort = "devicePortText";

// With 15 significant digits in 'g' format, trailing zeros are dropped, so 0.5 shows "0.5" and 100
// shows "100".
QString numberShown(double value) {
    return QString::number(value, 'g', 15);
}

bool isNumeric(Kind kind) {
    return kind == Kind::Double || kind == Kind::Integer;
}

// The limits of a numeric row; every numeric setting of the sheet has some.
const SettingLimits& limitsOf(const Row& row) {
    // Dereferences without a check, so a numeric row is only valid when settingLimits knows its
    // key.
    return *settingLimits(row.key);
}

// Linear search by settings key. Returns null for a range end that belongs to no row of this
// sheet; refusals() and load() skip such ranges.
const Row* rowOf(std::string_view key) {
    const auto found = std::find_if(std::begin(kRows), std::end(kRows),
                                    [key](const Row& row) { return row.key == key; });
    return found == std::end(kRows) ? nullptr : &*found;
}

// The decimal separator a typed number may use besides '.'.
std::string decimalSeparator() {
    // Read from the default QLocale on each call, so what the fields accept follows the current
    // default locale; under a ',' locale, "1,5" and "1.5" are both offered to the parser.
    return QLocale().decimalPoint().toStdString();
}

// A refused field has a red frame and says why in its tool tip.
void markField(QLineEdit* field, const QString& problem) {
    // Returning early when the tool tip already holds this problem keeps each keystroke from
    // resetting the style sheet. The tool tip therefore serves as the record of the current mark.
    // An empty problem clears both the tool tip and the frame.
    if (field->toolTip() == problem) {
        return;
    }
    field->setToolTip(problem);
    field->setStyleSheet(problem.isEmpty()
                             ? QString()
                             : QStringLiteral("QLineEdit { border: 2px solid #c62828; "
                                              "background: #fdecea; }"));
}

// Names the port field in the INDI port message; the field itself belongs to the servers panel.
constexpr const char* kINDIPortLabel = "INDI port";

// Checks that every UTF-16 code unit is below 0x80. Empty text passes, and store() tests for that
// separately.
bool isPlainAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// findChild searches all descendants recursively, so controls on every tab and inside connection
// rows are found. It returns null when no child of that type has the name.
template <typename Widget>
Widget* named(const QObject& sheet, const char* outlet) {
    return sheet.findChild<Widget*>(QString::fromLatin1(outlet));
}

// Lays out Serial radio, port pop-up (which takes the stretch) and Network radio in one row. The
// QButtonGroup makes the two radios exclusive, and neither is checked until load() sets one.
QWidget* connectionRow(QWidget* page, const Connection& connection) {
    auto* row = new QWidget(page);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* serial = new QRadioButton(QStringLiteral("Serial"), row);
    serial->setObjectName(QString::fromLatin1(connection.serialCell));
    auto* remote = new QRadioButton(QStringLiteral("Network"), row);
    remote->setObjectName(QString::fromLatin1(connection.remoteCell));
    auto* cells = new QButtonGroup(row);
    cells->addButton(serial);
    cells->addButton(remote);
    auto* popup = new QComboBox(row);
    popup->setObjectName(QString::fromLatin1(connection.popup));
    popup->setMinimumContentsLength(24);
    layout->addWidget(serial);
    layout->addWidget(popup, 1);
    layout->addWidget(remote);
    return row;
}

}  // namespace

// Builds the tabs first, then the rows in table order, so each form lists its settings as the
// table does. okButton_ stays null until the button box is made near the end. checkFields()
// returns early until then, because text changes during building would reach widgets not yet made.
VPPreferencesSheet::VPPreferencesSheet(std::shared_ptr<INDIController> indiController,
                                       QWidget* parent)
    : QDialog(parent), indiServersPanel_(new VPINDIServersPanel(std::move(indiController), this)) {
    setObjectName(QStringLiteral("preferencesSheet"));
    setWindowTitle(QStringLiteral("Preferences"));
    setWindowModality(Qt::WindowModal);
    tabs_ = new QTabWidget(this);
    for (const char* title : kPageTitles) {
        auto* page = new QWidget(tabs_);
        // The layout takes the page as parent, which makes it page->layout(); the loop below casts
        // it back to QFormLayout.
        new QFormLayout(page);
        tabs_->addTab(page, QString::fromLatin1(title));
        pages_.push_back(page);
    }
    for (const Row& row : kRows) {
        auto* form = static_cast<QFormLayout*>(page(row.page)->layout());
        QWidget* control = nullptr;
        if (row.kind == Kind::Boolean) {
            control = new QCheckBox(QString::fromUtf8(row.label), page(row.page));
            form->addRow(control);
        } else {
            auto* field = new QLineEdit(page(row.page));
            if (isNumeric(row.kind)) {
                // Only numeric fields are rechecked on each edit; Text fields such as the hosts
                // take anything.
                connect(field, &QLineEdit::textChanged, this, [this] { checkFields(); });
            }
            control = field;
            form->addRow(QString::fromUtf8(row.label), control);
        }
        control->setObjectName(QString::fromLatin1(row.outlet));
        // Places a connection row directly under its check box; the table matches "useLX" and
        // "useNexStar".
        for (const Connection& connection : kConnections) {
            if (std::string_view(connection.afterOutlet) == row.outlet) {
                form->addRow(QString::fromLatin1(connection.label),
                             connectionRow(page(row.page), connection));
            }
        }
        // The ST4 adapter choice follows its check box; load() and store() do not touch it.
        if (std::string_view(row.outlet) == "useCGUSBST4") {
            st4AdapterChoice_ = new VPST4AdapterChoice(page(row.page));
            form->addRow(QStringLiteral("USB ST4 adapter port"), st4AdapterChoice_);
        }
    }
    auto* indiForm = static_cast<QFormLayout*>(page(Indi)->layout());
    // Inserted at row 0, so the servers panel heads the INDI page, above the upload-mode check box
    // the table added.
    indiForm->insertRow(0, indiServersPanel_);
    auto* devicePort = new QLineEdit(page(Indi));
    devicePort->setObjectName(QString::fromLatin1(kDevicePort));
    indiForm->addRow(QStringLiteral("INDI mount device port"), devicePort);
    ownServerText_ = new QLabel(page(Indi));
    ownServerText_->setObjectName(QStringLiteral("ownServerText"));
    ownServerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    indiForm->addRow(QStringLiteral("This application's INDI device"), ownServerText_);
    // Shows "not running" until the application reports a port.
    showOwnServerPort(std::nullopt);
    // The port field belongs to the servers panel but is rechecked here like the sheet's own
    // number fields.
    connect(indiServersPanel_->portText(), &QLineEdit::textChanged, this,
            [this] { checkFields(); });

    refusalText_ = new QLabel(this);
    refusalText_->setObjectName(QStringLiteral("refusalText"));
    refusalText_->setWordWrap(true);
    refusalText_->setStyleSheet(QStringLiteral("QLabel { color: #c62828; }"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Once set, okButton_ lets checkFields() run from then on.
    okButton_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addWidget(refusalText_);
    layout->addWidget(buttons);
    resize(520, 440);
}

// The first pass parses each numeric field with its limits: accepted values go into `typed` by
// key, and any other text refuses the field with the limits spelled out. The second pass checks
// ranges with low strictly below high; minimum error from 0.5 and to 0.5 refuses both fields with
// one message. The INDI port comes last.
std::vector<VPPreferencesSheet::Refusal> VPPreferencesSheet::refusals() const {
    std::vector<Refusal> found;
    const std::string separator = decimalSeparator();
    std::map<std::string_view, double> typed;
    for (const Row& row : kRows) {
        if (!isNumeric(row.kind)) {
            continue;
        }
        QLineEdit* field = textField(row.outlet);
        const SettingLimits& limits = limitsOf(row);
        if (const auto value = typedSetting(limits, field->text().toStdString(), separator)) {
            typed[row.key] = *value;
        } else {
            found.push_back({field, row.page,
                             QStringLiteral("%1 takes %2")
                                 .arg(QString::fromUtf8(row.label),
                                      QString::fromStdString(limitsText(limits, separator)))});
        }
    }
    // A range whose ends are each fine must still hold values between them.
    for (const SettingRange& range : settingRanges()) {
        const Row* low = rowOf(range.low);
        const Row* high = rowOf(range.high);
        // A range is skipped when an end is off this sheet or was already refused in the first
        // pass, so an unparsable end is not reported again here.
        if (!low || !high || !typed.contains(range.low) || !typed.contains(range.high) ||
            typed[range.low] < typed[range.high]) {
            continue;
        }
        const QString problem =
            QStringLiteral("%1 must be below %2")
                .arg(QString::fromUtf8(low->label), QString::fromUtf8(high->label));
        found.push_back({textField(low->outlet), low->page, problem});
        found.push_back({textField(high->outlet), high->page, problem});
    }
    QLineEdit* indiPort = indiServersPanel_->portText();
    // The message names defaultINDIPort as what empty text stands for.
    if (!parseINDIPort(indiPort->text().toStdString())) {
        found.push_back(
            {indiPort, Indi,
             QStringLiteral("%1 takes a whole number from 1 to 65535, or nothing for %2")
                 .arg(QString::fromLatin1(kINDIPortLabel))
                 .arg(defaultINDIPort)});
    }
    return found;
}

// A field refused more than once shows only its first problem, the one find_if meets first. Every
// numeric field is marked, refused or not, so a mended field loses its red frame. The line above
// the buttons gives the page title and problem of the first refusal only.
void VPPreferencesSheet::checkFields() {
    if (!okButton_) {
        return;  // still being built
    }
    const std::vector<Refusal> refused = refusals();
    const auto problemOf = [&refused](const QLineEdit* field) {
        const auto found = std::find_if(refused.begin(), refused.end(),
                                        [field](const Refusal& r) { return r.field == field; });
        return found == refused.end() ? QString() : found->problem;
    };
    for (const Row& row : kRows) {
        if (isNumeric(row.kind)) {
            markField(textField(row.outlet), problemOf(textField(row.outlet)));
        }
    }
    markField(indiServersPanel_->portText(), problemOf(indiServersPanel_->portText()));
    okButton_->setEnabled(refused.empty());
    refusalText_->setText(
        refused.empty()
            ? QString()
            : QStringLiteral("%1: %2").arg(QString::fromLatin1(kPageTitles[refused.front().page]),
                                           refused.front().problem));
}

void VPPreferencesSheet::accept() {
    // Refreshes the marks and OK state first, since accept() can be reached with OK disabled, by
    // Return or a direct call.
    checkFields();
    const std::vector<Refusal> refused = refusals();
    if (!refused.empty()) {
        // The sheet stays open on the first field to mend.
        tabs_->setCurrentIndex(refused.front().page);
        refused.front().field->setFocus();
        return;
    }
    QDialog::accept();
}

void VPPreferencesSheet::showOwnServerPort(std::optional<int> port) {
    ownServerText_->setText(port ? QStringLiteral("\"VelmoPilot\" on port %1").arg(*port)
                                 : QStringLiteral("not running"));
}

// `index` is a Page value; pages_ holds one widget per kPageTitles entry, in the same order.
QWidget* VPPreferencesSheet::page(int index) {
    return pages_[static_cast<std::size_t>(index)];
}

QLineEdit* VPPreferencesSheet::textField(const char* outlet) const {
    return named<QLineEdit>(*this, outlet);
}

QCheckBox* VPPreferencesSheet::checkBox(const char* outlet) const {
    return named<QCheckBox>(*this, outlet);
}

QRadioButton* VPPreferencesSheet::radioCell(const char* outlet) const {
    return named<QRadioButton>(*this, outlet);
}

QComboBox* VPPreferencesSheet::popup(const char* outlet) const {
    return named<QComboBox>(*this, outlet);
}

void VPPreferencesSheet::load(const Settings& settings, const std::vector<std::string>& ports) {
    // Numbers as the readers of the settings see them: a stored value that a
    // field would refuse shows the default, and so do both ends of a range that
    // holds no value.
    std::map<std::string_view, double> numbers;
    for (const Row& row : kRows) {
        if (isNumeric(row.kind)) {
            // leadingDouble turns the table's shown text into the fallback, so "4030" becomes 4030
            // and "0.5" becomes 0.5.
            numbers[row.key] = boundedSetting(settings, row.key, leadingDouble(row.shown));
        }
    }
    // Ranges then overwrite both ends with the pair from boundedRange, so the two ends fall back
    // together. A range with an end off this sheet is skipped.
    for (const SettingRange& range : settingRanges()) {
        const Row* low = rowOf(range.low);
        const Row* high = rowOf(range.high);
        if (low && high) {
            std::tie(numbers[range.low], numbers[range.high]) = boundedRange(
                settings, range, leadingDouble(low->shown), leadingDouble(high->shown));
        }
    }
    for (const Row& row : kRows) {
        const std::string_view shown = row.shown;
        switch (row.kind) {
            case Kind::Double:
                textField(row.outlet)->setText(numberShown(numbers[row.key]));
                break;
            // The value is truncated to a whole number for display, so 50.0 shows "50".
            case Kind::Integer:
                textField(row.outlet)
                    ->setText(QString::number(static_cast<qlonglong>(numbers[row.key])));
                break;
            case Kind::Boolean:
                // A shown text of "1" means checked; anything else means unchecked.
                checkBox(row.outlet)->setChecked(settings.boolForKey(row.key, shown == "1"));
                break;
            case Kind::Text:
                textField(row.outlet)
                    ->setText(
                        QString::fromStdString(settings.stringForKey(row.key, std::string(shown))));
                break;
        }
    }
    for (const Connection& connection : kConnections) {
        // With no stored key, remote is false, so the Serial radio is checked.
        const bool remote = settings.boolForKey(connection.remoteKey, false);
        radioCell(connection.remoteCell)->setChecked(remote);
        radioCell(connection.serialCell)->setChecked(!remote);
        QComboBox* ports_ = popup(connection.popup);
        ports_->clear();
        for (const std::string& port : ports) {
            ports_->addItem(QString::fromStdString(port));
        }
        // findText gives -1 when the stored port is empty or not listed, and index -1 leaves the
        // pop-up with no selection.
        ports_->setCurrentIndex(
            ports_->findText(QString::fromStdString(settings.stringForKey(connection.portKey, "")),
                             Qt::MatchExactly));
    }
    textField(kDevicePort)
        ->setText(QString::fromStdString(settings.stringForKey("devicePort", "")));
    // Ends with a check so that the marks and OK state match what was loaded, even when an earlier
    // edit had left a field red.
    checkFields();
}

void VPPreferencesSheet::store(Settings& settings) const {
    // refusals() runs once here. Each numeric row whose field it names is skipped, so the
    // unchecked dereferences of typedSetting below only ever see text it accepted.
    const std::vector<Refusal> refused = refusals();
    const std::string separator = decimalSeparator();
    for (const Row& row : kRows) {
        if (isNumeric(row.kind) &&
            std::any_of(refused.begin(), refused.end(), [&](const Refusal& refusal) {
                return refusal.field == textField(row.outlet);
            })) {
            // A refused field leaves its key as it is.
            continue;
        }
        switch (row.kind) {
            case Kind::Double:
                settings.setDouble(
                    row.key, *typedSetting(limitsOf(row),
                                           textField(row.outlet)->text().toStdString(), separator));
                break;
            case Kind::Integer:
                // The cast truncates the parsed double toward zero.
                settings.setInteger(
                    row.key,
                    static_cast<int64_t>(*typedSetting(
                        limitsOf(row), textField(row.outlet)->text().toStdString(), separator)));
                break;
            case Kind::Boolean:
                settings.setBool(row.key, checkBox(row.outlet)->isChecked());
                break;
            case Kind::Text:
                settings.setString(row.key, textField(row.outlet)->text().toStdString());
                break;
        }
    }
    for (const Connection& connection : kConnections) {
        // Stores false whenever Network is unchecked, which load() reads back as Serial.
        settings.setBool(connection.remoteKey, radioCell(connection.remoteCell)->isChecked());
        const QComboBox* ports = popup(connection.popup);
        if (ports->currentIndex() >= 0) {
            settings.setString(connection.portKey, ports->currentText().toStdString());
        }
    }
    const QString devicePort = textField(kDevicePort)->text();
    // Empty or non-ASCII text removes the key rather than storing it, and load() then shows an
    // empty field again.
    if (devicePort.isEmpty() || !isPlainAscii(devicePort)) {
        settings.removeObjectForKey("devicePort");
    } else {
        settings.setString("devicePort", devicePort.toStdString());
    }
}
