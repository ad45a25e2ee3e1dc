/*
 * Runs the guider calibration panel: it shows and stores the calibration values, refuses typed
 * values that do not suit their field, and drives the calibration, guiding and dithering modes.
 * Each step builds a StepPeer, through which the mount calibration and guiding steps read the
 * marker and lock position, send pulses to the guider controller and report back into the panel.
 * updated() checks the fields, stores the panel to the settings and shows the values again;
 * results() and the steps read the same fields and fall back to the stored values. record() opens
 * the CSV guide log, and each correction adds one line to it.
 */
#include "guiding/VPGuiderCalibration.h"

#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <cmath>
#include <utility>

#include "guiding/VPCameraController.h"
#include "guiding/VPErrorScale.h"
#include "guiding/VPGuiderController.h"
#include "guiding/VPImageController.h"
#include "guiding/VPNumberField.h"
#include "guiding/VPOutlets.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/SettingLimits.h"
#include "support/Settings.h"

namespace {

// Carries the panel's name; each outlet accessor asks it for its outlet by the outlet's own name.
constexpr VPOutlets kCalibrationOutlets("VPGuiderCalibration");

void setRange(PXSlider& slider, double minimum, double maximum) {
    slider.setMinValue(minimum);
    slider.setMaxValue(maximum);
}

// Selects the item; an index the pop-up does not have selects the first one.
void selectItem(QComboBox& popup, int64_t index) {
    // E.g. index 5 on a three-item pop-up, or -1, selects item 0; the cast comes only after the
    // range check, so a large int64_t is never truncated into an index that looks valid.
    popup.setCurrentIndex(index >= 0 && index < popup.count() ? static_cast<int>(index) : 0);
}

}  // namespace

// How the calibration results read: the angle to a tenth of a degree, speeds,
// backlash and the disc diameter to three significant digits.
QString VPGuiderCalibration::angleText(double degrees) {
    return textWithDecimals(degrees, 1);
}

QString VPGuiderCalibration::measureText(double value) {
    return textWithSignificantDigits(value, 3);
}

// The panel, the image controller and the guide-output controller as the
// calibration and guiding steps see them.
class VPGuiderCalibration::StepPeer final : public VPGuidingPeer {
  public:
    // Built anew for each step in calibrate() and guide(); the image and guider controllers are
    // required at construction and held for the length of the step.
    explicit StepPeer(VPGuiderCalibration& owner)
        : owner_(owner),
          image_(kCalibrationOutlets.required(owner.imageController_, "imageController")),
          guider_(kCalibrationOutlets.required(owner.guiderController_, "guiderController")) {}

    std::optional<ImagePoint> marker() const override {
        const auto& marker = image_->marker();
        return marker ? std::optional(marker->point()) : std::nullopt;
    }
    ImagePoint lockPosition() const override { return {image_->xOrigin(), image_->yOrigin()}; }
    void setLockPosition(ImagePoint position) override {
        image_->setOrigin(position.x, position.y);
    }
    void showStatus(std::string_view format, std::vector<PXStatusArgument> arguments) override {
        owner_.showStatus(format, std::move(arguments));
    }
    void showProgress(std::string_view format, std::vector<PXStatusArgument> arguments) override {
        owner_.showStatus(PXStatusRole::progress, format, std::move(arguments));
    }
    // The pulse's RA and Dec parts go to the guider controller unchanged.
    void handOff(VPPulse pulse) override { guider_->guide(pulse.ra, pulse.dec); }

    double sunDiameter() const override { return image_->sunDiameter(); }
    VPCalibrationResults results() const override { return owner_.results(); }
    void showResults(const VPCalibrationResults& results) override { owner_.showResults(results); }
    void showSolarDiscDiameter(double pixels) override {
        // The measured pixels go into the disc-diameter field; they reach the settings only when
        // the panel is next stored.
        owner_.discDiameterShown_.show(owner_.solarDiscDiameter(), pixels);
    }
    // Storing the results stores the whole panel through updated(), which first refuses any
    // unsuitable field.
    void storeResults() override { owner_.updated(); }
    void startGuiding() override { owner_.startGuiding(); }

    void showRMS(double ra, double dec) override { owner_.showRMS(ra, dec); }
    // Each correction becomes a guide log line while a log is open.
    void corrected(const VPGuidingCorrection& correction) override {
        owner_.logCorrection(correction);
    }

  private:
    VPGuiderCalibration& owner_;
    std::shared_ptr<VPImageController> image_;
    std::shared_ptr<VPGuiderController> guider_;
};

// imageController_ and cameraController_ are not among the outlets taken here.
VPGuiderCalibration::VPGuiderCalibration(VPGuiderCalibrationOutlets outlets)
    : calibrationStep_(outlets.calibrationStep),
      angle_(outlets.angle),
      raSpeed_(outlets.raSpeed),
      decSpeed_(outlets.decSpeed),
      decBacklash_(outlets.decBacklash),
      raMinError_(outlets.raMinError),
      raMinText_(outlets.raMinText),
      decMinError_(outlets.decMinError),
      decMinText_(outlets.decMinText),
      raMaxPulse_(outlets.raMaxPulse),
      raMaxText_(outlets.raMaxText),
      decMaxPulse_(outlets.decMaxPulse),
      decMaxText_(outlets.decMaxText),
      raAggresivity_(outlets.raAggresivity),
      raAggresivityText_(outlets.raAggresivityText),
      decAggresivity_(outlets.decAggresivity),
      decAggresivityText_(outlets.decAggresivityText),
      decModePopup_(outlets.decModePopup),
      recordButton_(outlets.recordButton),
      solarGuidingPanel_(outlets.solarGuidingPanel),
      solarEclipseModePopup_(outlets.solarEclipseModePopup),
      solarNoiseTreshold_(outlets.solarNoiseTreshold),
      solarNoiseText_(outlets.solarNoiseText),
      solarDiscDiameter_(outlets.solarDiscDiameter),
      raRMSE_(outlets.raRMSE),
      decRMSE_(outlets.decRMSE),
      guiderController_(std::move(outlets.guiderController)),
      statusController_(std::move(outlets.statusController)),
      server_(std::move(outlets.server)) {}

void VPGuiderCalibration::initialize() {
    // Loads the stored values and limits once and shows them: the text fields first, then the
    // slider ranges, then the slider values, pop-ups and solar controls.
    const Settings& settings = *standardDefaults();
    const VPCalibrationValues values = VPCalibrationValues::load(settings);
    const VPCalibrationLimits limits = VPCalibrationLimits::load(settings);
    showValues(values);
    applyLimits(limits);
    raMinError().setDoubleValue(values.raMinError);
    decMinError().setDoubleValue(values.decMinError);
    raMaxPulse().setDoubleValue(values.raMaxPulse);
    decMaxPulse().setDoubleValue(values.decMaxPulse);
    raAggresivity().setDoubleValue(values.raAggresivity);
    decAggresivity().setDoubleValue(values.decAggresivity);
    applySelectionsAndSolarControls(values, limits);

    // Taken from the current locale; the guide log's numbers and time stamps and the labels use
    // these separators.
    decimalSeparator_ = QLocale().decimalPoint().toStdString();
    listSeparator_ = listSeparatorFor(decimalSeparator_);
    // Ends by storing the panel, which also refuses any field the loaded values left unsuitable,
    // and writes the labels.
    updated();
}

// After a preferences change, reapplies the limits and the stored pop-up, noise and disc-diameter
// values, then redraws the min-error labels with the current error scale.
void VPGuiderCalibration::savePreferences() {
    const Settings& settings = *standardDefaults();
    const VPCalibrationLimits limits = VPCalibrationLimits::load(settings);
    applyLimits(limits);
    applySelectionsAndSolarControls(VPCalibrationValues::load(settings), limits);
    showMinErrorLabels();
}

void VPGuiderCalibration::applyLimits(const VPCalibrationLimits& limits) {
    setRange(raMinError(), limits.minErrorMin, limits.minErrorMax);
    setRange(decMinError(), limits.minErrorMin, limits.minErrorMax);
    setRange(raMaxPulse(), limits.maxPulseMin, limits.maxPulseMax);
    setRange(decMaxPulse(), limits.maxPulseMin, limits.maxPulseMax);
    setRange(raAggresivity(), limits.aggresivityMin, limits.aggresivityMax);
    setRange(decAggresivity(), limits.aggresivityMin, limits.aggresivityMax);
}

// Shared by initialize() and savePreferences(); the solar panel is shown only when the limits turn
// solar guiding mode on.
void VPGuiderCalibration::applySelectionsAndSolarControls(const VPCalibrationValues& values,
                                                          const VPCalibrationLimits& limits) {
    selectItem(decModePopup(), values.decMode);
    setRange(solarNoiseTreshold(), limits.solarNoiseTresholdMin, limits.solarNoiseTresholdMax);
    solarGuidingPanel().setHidden(!limits.solarGuidingMode);
    selectItem(solarEclipseModePopup(), values.solarEclipseMode);
    solarNoiseTreshold().setDoubleValue(values.solarNoiseTreshold);
    discDiameterShown_.show(solarDiscDiameter(), values.solarDiscDiameter);
}

void VPGuiderCalibration::showValues(const VPCalibrationValues& values) {
    // Writes the step, the four calibration results and the disc diameter into their text fields.
    calibrationStep().setText(textFromNumber(values.step));
    showResults({values.angle, values.raSpeed, values.decSpeed, values.decBacklash});
    discDiameterShown_.show(solarDiscDiameter(), values.solarDiscDiameter);
}

void VPGuiderCalibration::showResults(const VPCalibrationResults& results) {
    angleShown_.show(angle(), results.angle);
    raSpeedShown_.show(raSpeed(), results.raSpeed);
    decSpeedShown_.show(decSpeed(), results.decSpeed);
    decBacklashShown_.show(decBacklash(), results.decBacklash);
}

VPCalibrationResults VPGuiderCalibration::results() const {
    // The stored values are read only for a field that holds none to take.
    std::optional<VPCalibrationValues> stored;
    // read takes a suitable typed value and otherwise the stored member the member pointer names;
    // the settings are loaded at most once for all four fields, at the first field that needs
    // them.
    const auto read = [&stored](const QLineEdit& field, const VPShownNumber& shown,
                                const VPCalibrationField& kind,
                                double VPCalibrationValues::*value) {
        if (const std::optional<double> taken = typedValue(field, shown, kind)) {
            return *taken;
        }
        if (!stored) {
            stored = VPCalibrationValues::load(*standardDefaults());
        }
        // Reads that member of the loaded values, e.g. &VPCalibrationValues::angle gives the
        // stored angle.
        return *stored.*value;
    };
    return {read(angle(), angleShown_, kAngleField, &VPCalibrationValues::angle),
            read(raSpeed(), raSpeedShown_, kRASpeedField, &VPCalibrationValues::raSpeed),
            read(decSpeed(), decSpeedShown_, kDecSpeedField, &VPCalibrationValues::decSpeed),
            read(decBacklash(), decBacklashShown_, kDecBacklashField,
                 &VPCalibrationValues::decBacklash)};
}

std::optional<double> VPGuiderCalibration::typedValue(const QLineEdit& field,
                                                      const VPShownNumber& shown,
                                                      const VPCalibrationField& kind) {
    // Nothing when the text does not read as a number or the number is outside what the field kind
    // allows.
    const std::optional<double> value = shown.read(field);
    if (!value || !suitsField(kind, *value)) {
        return std::nullopt;
    }
    return *value + 0.0;  // "-0" reads as 0
}

// Keeps a suitable field; otherwise it logs the text, shows the field's refusal with its limits
// and puts the last good value back.
void VPGuiderCalibration::refuseUnsuitable(QLineEdit& field, VPShownNumber& shown,
                                           const VPCalibrationField& kind, double lastGood) {
    if (typedValue(field, shown, kind)) {
        return;
    }
    logFormat("Calibration value %s \"%s\" refused", std::string(kind.key).c_str(),
              field.text().toUtf8().constData());
    showStatus(kind.refusal, fieldLimits(kind));
    shown.show(field, lastGood);
}

std::optional<double> VPGuiderCalibration::typedStep() const {
    const std::optional<double> step = numberFromText(calibrationStep().text());
    // The step must read as a number that isCalibrationStep accepts.
    if (!step || !isCalibrationStep(*step)) {
        return std::nullopt;
    }
    return step;
}

void VPGuiderCalibration::refuseStep(double lastGood) {
    logFormat("Calibration step \"%s\" refused", calibrationStep().text().toUtf8().constData());
    showStatus(kCalibrationStepRefused, calibrationStepLimits());
    calibrationStep().setText(textFromNumber(lastGood));
}

// Sliders and pop-ups are taken as they stand; the step and each text field fall back to the
// stored value when their text is refused, so an unsuitable entry is replaced by the stored one.
VPCalibrationValues VPGuiderCalibration::panelValues(const VPCalibrationValues& stored) const {
    VPCalibrationValues values;
    values.decMode = decModePopup().currentIndex();
    values.step = typedStep().value_or(stored.step);
    values.raAggresivity = raAggresivity().doubleValue();
    values.decAggresivity = decAggresivity().doubleValue();
    values.raMinError = raMinError().doubleValue();
    values.decMinError = decMinError().doubleValue();
    values.raMaxPulse = raMaxPulse().doubleValue();
    values.decMaxPulse = decMaxPulse().doubleValue();
    values.angle = typedValue(angle(), angleShown_, kAngleField).value_or(stored.angle);
    values.raSpeed = typedValue(raSpeed(), raSpeedShown_, kRASpeedField).value_or(stored.raSpeed);
    values.decSpeed =
        typedValue(decSpeed(), decSpeedShown_, kDecSpeedField).value_or(stored.decSpeed);
    values.decBacklash = typedValue(decBacklash(), decBacklashShown_, kDecBacklashField)
                             .value_or(stored.decBacklash);
    values.solarEclipseMode = solarEclipseModePopup().currentIndex();
    values.solarNoiseTreshold = solarNoiseTreshold().doubleValue();
    values.solarDiscDiameter =
        typedValue(solarDiscDiameter(), discDiameterShown_, kDiscDiameterField)
            .value_or(stored.solarDiscDiameter);
    return values;
}

// Order matters: refusing first rewrites each unsuitable field with its stored value, so
// panelValues reads good text; then the values are stored, synchronized and shown again, and the
// labels follow.
void VPGuiderCalibration::updated() {
    Settings& settings = *standardDefaults();
    const VPCalibrationValues stored = VPCalibrationValues::load(settings);
    if (!typedStep()) {
        refuseStep(stored.step);
    }
    refuseUnsuitable(angle(), angleShown_, kAngleField, stored.angle);
    refuseUnsuitable(raSpeed(), raSpeedShown_, kRASpeedField, stored.raSpeed);
    refuseUnsuitable(decSpeed(), decSpeedShown_, kDecSpeedField, stored.decSpeed);
    refuseUnsuitable(decBacklash(), decBacklashShown_, kDecBacklashField, stored.decBacklash);
    refuseUnsuitable(solarDiscDiameter(), discDiameterShown_, kDiscDiameterField,
                     stored.solarDiscDiameter);
    const VPCalibrationValues values = panelValues(stored);
    values.store(settings);
    settings.synchronize();
    showValues(values);
    showLabels();
}

void VPGuiderCalibration::showLabels() {
    using namespace VPCalibrationLabels;
    const auto show = [](QLabel& label, const std::string& text) {
        label.setText(QString::fromStdString(text));
    };
    show(raAggresivityText(), percent(raAggresivity().doubleValue()));
    show(decAggresivityText(), percent(decAggresivity().doubleValue()));
    show(raMaxText(), maxPulse(raMaxPulse().doubleValue(), decimalSeparator_));
    show(decMaxText(), maxPulse(decMaxPulse().doubleValue(), decimalSeparator_));
    // The noise label is updated only while the solar panel is visible.
    if (!solarGuidingPanel().isHidden()) {
        show(solarNoiseText(), percent(solarNoiseTreshold().doubleValue()));
    }
    showMinErrorLabels();
}

void VPGuiderCalibration::showMinErrorLabels() {
    // One scale is read and used for both labels.
    const VPErrorScale scale = errorScale();
    raMinText().setText(QString::fromStdString(
        VPCalibrationLabels::minError(raMinError().doubleValue(), scale, decimalSeparator_)));
    decMinText().setText(QString::fromStdString(
        VPCalibrationLabels::minError(decMinError().doubleValue(), scale, decimalSeparator_)));
}

VPErrorScale VPGuiderCalibration::errorScale() const {
    // The image controller's scale while it exists, and the stored scale otherwise.
    if (const auto image = imageController_.lock()) {
        return image->errorScale();
    }
    return VPErrorScale::load(*standardDefaults());
}

// Judged on the results as read, so a refused field counts with its stored value.
bool VPGuiderCalibration::isValid() const {
    const VPCalibrationResults shown = results();
    return isValidCalibration(shown.raSpeed, shown.decSpeed);
}

VPSolarControls VPGuiderCalibration::solarControls() const {
    VPSolarControls controls;
    // Same fallback as results(): the stored diameter when the field's text is unsuitable.
    const std::optional<double> diameter =
        typedValue(solarDiscDiameter(), discDiameterShown_, kDiscDiameterField);
    controls.discDiameter =
        diameter ? *diameter : VPCalibrationValues::load(*standardDefaults()).solarDiscDiameter;
    controls.noiseTreshold = solarNoiseTreshold().doubleValue();
    controls.eclipseMode = solarEclipseModePopup().currentIndex();
    return controls;
}

// Modes.

void VPGuiderCalibration::startCalibration() {
    if (!typedStep()) {
        // Refused before the mode changes: no pulse is sent, the mode stays.
        refuseStep(VPCalibrationValues::load(*standardDefaults()).step);
        // The camera controller redraws its controls even though the mode stayed the same.
        postControlUpdate();
        return;
    }
    modes_.startCalibration();
    // A new calibration starts with empty histories.
    postHistoryReset();
}

void VPGuiderCalibration::startGuiding() {
    // Guiding never starts without valid RA and Dec speeds; the mode and the histories stay as
    // they are.
    if (!isValid()) {
        return;
    }
    modes_.startGuiding();
    postHistoryReset();
}

void VPGuiderCalibration::stopGuiding() {
    modes_.clear();
    // The histories are kept; only the camera controls are refreshed.
    postControlUpdate();
}

void VPGuiderCalibration::postHistoryReset() {
    // Runs later on the main queue, and the captured shared pointer keeps the panel alive until
    // then; shared_from_this needs the panel to be owned by a shared_ptr. The image, statistics
    // and guider histories are cleared before the camera controls update.
    runOnMainQueue([self = shared_from_this()] {
        kCalibrationOutlets.required(self->imageController_, "imageController")->clearHistories();
        self->statistics_.clearHistories();
        kCalibrationOutlets.required(self->guiderController_, "guiderController")->clearHistories();
        kCalibrationOutlets.required(self->cameraController_, "cameraController")->updateControls();
    });
}

void VPGuiderCalibration::postControlUpdate() {
    // The camera controller is looked up now, not when the block runs.
    runOnMainQueue([camera = kCalibrationOutlets.required(cameraController_, "cameraController")] {
        camera->updateControls();
    });
}

// The steps.

void VPGuiderCalibration::calibrate() {
    const Settings& settings = *standardDefaults();
    // The mount calibration refuses a step it cannot use and ends; the field then
    // shows the last step that was good.
    const std::optional<double> step = typedStep();
    if (!step) {
        // Only the field is reset here; the NAN step passed below is what makes the calibration
        // refuse and end.
        calibrationStep().setText(textFromNumber(VPCalibrationValues::load(settings).step));
    }
    StepPeer peer(*this);
    // The step settings get the typed step, or NAN when the field is refused.
    mountCalibration_.step(peer, modes_, statistics_,
                           VPCalibrationStepSettings::load(settings, step.value_or(NAN)));
}

void VPGuiderCalibration::guide() {
    StepPeer peer(*this);
    // The parameters are read from the panel on each call, so a moved slider takes effect at the
    // next step.
    guidingStep_.step(peer, modes_, statistics_, guidingParameters());
}

VPGuidingParameters VPGuiderCalibration::guidingParameters() const {
    VPGuidingParameters parameters;
    const VPCalibrationResults shown = results();
    parameters.angle = shown.angle;
    parameters.raSpeed = shown.raSpeed;
    parameters.decSpeed = shown.decSpeed;
    parameters.decBacklash = shown.decBacklash;
    parameters.raAggresivity = raAggresivity().doubleValue();
    parameters.decAggresivity = decAggresivity().doubleValue();
    parameters.raMinError = raMinError().doubleValue();
    parameters.decMinError = decMinError().doubleValue();
    parameters.raMaxPulse = raMaxPulse().doubleValue();
    parameters.decMaxPulse = decMaxPulse().doubleValue();
    parameters.decMode = decModePopup().currentIndex();
    // Limits from the settings are added to the panel's values.
    parameters.loadLimits(*standardDefaults());
    // The errors of this frame are measured in its own pixels.
    parameters.resolution = errorScale().perPixel;
    return parameters;
}

void VPGuiderCalibration::showRMS(double ra, double dec) {
    // The server gets the raw values; the labels get two decimals in the locale's format and the
    // unit of the error scale.
    kCalibrationOutlets.required(server_, "server")->setError(ra, dec);
    const QLocale locale;
    const QString unit = QString::fromStdString(" " + errorScale().abbreviation());
    raRMSE().setText(locale.toString(ra, 'f', 2) + unit);
    decRMSE().setText(locale.toString(dec, 'f', 2) + unit);
}

void VPGuiderCalibration::showStatus(std::string_view format,
                                     std::vector<PXStatusArgument> arguments) {
    // Plain status messages take the notice role; progress messages go through the other overload
    // with the progress role.
    showStatus(PXStatusRole::notice, format, std::move(arguments));
}

void VPGuiderCalibration::showStatus(PXStatusRole role, std::string_view format,
                                     std::vector<PXStatusArgument> arguments) {
    kCalibrationOutlets.required(statusController_, "statusController")
        ->showMessage(role, format, std::move(arguments));
}

// Dithering.

void VPGuiderCalibration::dither() {
    // Dithering is available only while guiding.
    if (!modes_.isGuiding) {
        return;
    }
    // The amplitude comes from the setting, with 1.5 as its default.
    const double amplitude = boundedSetting(*standardDefaults(), "ditheringAggresivityText", 1.5);
    const auto image = kCalibrationOutlets.required(imageController_, "imageController");
    const ImagePoint origin{image->xOrigin(), image->yOrigin()};
    // A refused dither leaves the lock position and the mode untouched.
    if (const auto refusal = ditherRefusal(origin, amplitude)) {
        showStatus(*refusal);
        return;
    }
    modes_.isDithering = true;
    const ImagePoint lock = ditheredPosition(origin, amplitude, random_);
    image->setOrigin(lock.x, lock.y);
    showStatus("Dithering started");
    // The RMS is reset here and again when the period ends, so the period's errors are not mixed
    // into the RMS shown after it.
    statistics_.resetRMS();
    // Each dither gets a new ticket, and only the latest ticket ends dithering.
    const uint64_t ticket = ditherPeriods_.start();
    // Holds the panel weakly: a panel destroyed during the period is neither kept alive nor
    // called.
    runOnMainQueueAfter(
        [weak = weak_from_this(), ticket] {
            if (const auto self = weak.lock()) {
                self->endDithering(ticket);
            }
        },
        kDitheringPeriod);
    kCalibrationOutlets.required(cameraController_, "cameraController")->updateControls();
}

void VPGuiderCalibration::endDithering(uint64_t ticket) {
    // A later dither ends at the end of its own period.
    if (!ditherPeriods_.isLatest(ticket)) {
        return;
    }
    modes_.isDithering = false;
    kCalibrationOutlets.required(cameraController_, "cameraController")->updateControls();
    statistics_.resetRMS();
    showStatus("Dithering finished");
}

// The CSV guide log.

void VPGuiderCalibration::record() {
    // The same button starts and stops the log.
    if (log_) {
        stopLog();
        return;
    }
    // A cancelled choice starts nothing.
    if (const auto folder = chooseFolder()) {
        startLog(*folder);
    }
}

std::optional<std::filesystem::path> VPGuiderCalibration::chooseFolder() {
    // The choice starts in the last folder chosen, or in the home folder when none has been
    // chosen.
    const std::filesystem::path start =
        lastFolder_ ? *lastFolder_ : std::filesystem::path(QDir::homePath().toStdString());
    std::optional<std::filesystem::path> chosen;
    // When set, folderChooser_ takes the place of the dialog.
    if (folderChooser_) {
        chosen = folderChooser_(start);
    } else {
        const QString folder = QFileDialog::getExistingDirectory(
            recordButton().window(), "Select directory", QString::fromStdString(start.string()),
            QFileDialog::ShowDirsOnly);
        // An empty path means the dialog was cancelled.
        if (!folder.isEmpty()) {
            chosen = std::filesystem::path(folder.toStdString());
        }
    }
    // Only a folder that was actually chosen is remembered.
    if (chosen) {
        lastFolder_ = chosen;
    }
    return chosen;
}

void VPGuiderCalibration::startLog(const std::filesystem::path& folder) {
    std::string error;
    // The file is named after the time now; when a file of the same second exists, a numbered copy
    // of the name is used.
    log_ = VPGuideLog::create(folder, std::chrono::system_clock::now(), error);
    if (!log_) {
        logFormat("Cannot create a guide log in %s: %s", folder.c_str(), error.c_str());
        showStatus("Cannot create the guide log in %@", {folder.string()});
        return;
    }
    logFormat("Guide log %s", log_->path().c_str());
    recordButton().setLabels({"Stop"});
    // The header is the first write; if it fails, writeLog closes the log again and puts the
    // button back to Record.
    writeLog(guideLogHeader(listSeparator_));
}

void VPGuiderCalibration::stopLog() {
    // Destroying the log closes its file.
    log_.reset();
    recordButton().setLabels({"Record"});
}

void VPGuiderCalibration::close() {
    // At quit the window may already be gone: only the file is closed.
    log_.reset();
}

void VPGuiderCalibration::writeLog(std::string_view text) {
    std::string error;
    // With no open log there is nothing to write; a failed write closes the log, so later
    // corrections are dropped rather than retried.
    if (!log_ || log_->write(text, error)) {
        return;
    }
    logFormat("Cannot write the guide log %s: %s", log_->path().c_str(), error.c_str());
    showStatus("Cannot write the guide log %@", {log_->path().string()});
    // Comes last, because the two messages above read the path from the log.
    stopLog();
}

void VPGuiderCalibration::logCorrection(const VPGuidingCorrection& correction) {
    if (!log_) {
        return;
    }
    // The time stamp is taken when the correction is logged and uses the locale's decimal
    // separator.
    const std::string timestamp =
        timestampText(std::chrono::system_clock::now(), decimalSeparator_);
    writeLog(guideLogLine(timestamp, correction, listSeparator_, decimalSeparator_));
}

void VPGuiderCalibration::setCalibrationControlsEnabled(bool enabled) {
    // Only the step field and the record button follow this switch.
    calibrationStep().setEnabled(enabled);
    recordButton().setEnabled(enabled);
}

// Outlets.

QLineEdit& VPGuiderCalibration::calibrationStep() const {
    // Each accessor below fetches its widget through the same outlet lookup, under that outlet's
    // own name.
    return kCalibrationOutlets.required(calibrationStep_, "calibrationStep");
}
QLineEdit& VPGuiderCalibration::angle() const {
    return kCalibrationOutlets.required(angle_, "angle");
}
QLineEdit& VPGuiderCalibration::raSpeed() const {
    return kCalibrationOutlets.required(raSpeed_, "raSpeed");
}
QLineEdit& VPGuiderCalibration::decSpeed() const {
    return kCalibrationOutlets.required(decSpeed_, "decSpeed");
}
QLineEdit& VPGuiderCalibration::decBacklash() const {
    return kCalibrationOutlets.required(decBacklash_, "decBacklash");
}
PXSlider& VPGuiderCalibration::raMinError() const {
    return kCalibrationOutlets.required(raMinError_, "raMinError");
}
QLabel& VPGuiderCalibration::raMinText() const {
    return kCalibrationOutlets.required(raMinText_, "raMinText");
}
PXSlider& VPGuiderCalibration::decMinError() const {
    return kCalibrationOutlets.required(decMinError_, "decMinError");
}
QLabel& VPGuiderCalibration::decMinText() const {
    return kCalibrationOutlets.required(decMinText_, "decMinText");
}
PXSlider& VPGuiderCalibration::raMaxPulse() const {
    return kCalibrationOutlets.required(raMaxPulse_, "raMaxPulse");
}
QLabel& VPGuiderCalibration::raMaxText() const {
    return kCalibrationOutlets.required(raMaxText_, "raMaxText");
}
PXSlider& VPGuiderCalibration::decMaxPulse() const {
    return kCalibrationOutlets.required(decMaxPulse_, "decMaxPulse");
}
QLabel& VPGuiderCalibration::decMaxText() const {
    return kCalibrationOutlets.required(decMaxText_, "decMaxText");
}
PXSlider& VPGuiderCalibration::raAggresivity() const {
    return kCalibrationOutlets.required(raAggresivity_, "raAggresivity");
}
QLabel& VPGuiderCalibration::raAggresivityText() const {
    return kCalibrationOutlets.required(raAggresivityText_, "raAggresivityText");
}
PXSlider& VPGuiderCalibration::decAggresivity() const {
    return kCalibrationOutlets.required(decAggresivity_, "decAggresivity");
}
QLabel& VPGuiderCalibration::decAggresivityText() const {
    return kCalibrationOutlets.required(decAggresivityText_, "decAggresivityText");
}
QComboBox& VPGuiderCalibration::decModePopup() const {
    return kCalibrationOutlets.required(decModePopup_, "decModePopup");
}
PXSegmentedControl& VPGuiderCalibration::recordButton() const {
    return kCalibrationOutlets.required(recordButton_, "recordButton");
}
QWidget& VPGuiderCalibration::solarGuidingPanel() const {
    return kCalibrationOutlets.required(solarGuidingPanel_, "solarGuidingPanel");
}
QComboBox& VPGuiderCalibration::solarEclipseModePopup() const {
    return kCalibrationOutlets.required(solarEclipseModePopup_, "solarEclipseModePopup");
}
PXSlider& VPGuiderCalibration::solarNoiseTreshold() const {
    return kCalibrationOutlets.required(solarNoiseTreshold_, "solarNoiseTreshold");
}
QLabel& VPGuiderCalibration::solarNoiseText() const {
    return kCalibrationOutlets.required(solarNoiseText_, "solarNoiseText");
}
QLineEdit& VPGuiderCalibration::solarDiscDiameter() const {
    return kCalibrationOutlets.required(solarDiscDiameter_, "solarDiscDiameter");
}
QLabel& VPGuiderCalibration::raRMSE() const {
    return kCalibrationOutlets.required(raRMSE_, "raRMSE");
}
QLabel& VPGuiderCalibration::decRMSE() const {
    return kCalibrationOutlets.required(decRMSE_, "decRMSE");
}
