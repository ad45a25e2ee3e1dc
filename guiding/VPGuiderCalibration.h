#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guiding/VPCalibrationSettings.h"
#include "guiding/VPCalibrationState.h"
#include "guiding/VPDithering.h"
#include "guiding/VPGraphHistories.h"
#include "guiding/VPGuideLog.h"
#include "guiding/VPGuidingModes.h"
#include "guiding/VPGuidingStatistics.h"
#include "guiding/VPGuidingStep.h"
#include "guiding/VPMountCalibration.h"
#include "guiding/VPNumberField.h"
#include "guiding/VPServerInterface.h"
#include "ui/PXSegmentedControl.h"
#include "ui/PXSlider.h"
#include "ui/PXStatusController.h"

class VPCameraController;
class VPGuiderController;
class VPImageController;

// Asks the user for the folder of a new guide log, starting in `start`; nothing
// when cancelled.
using VPFolderChooser =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& start)>;

// The calibration panel's controls and the controller's peers, set up by the main
// window. Weak references; one that the controller needs and finds missing is a
// programming error and stops the program.
struct VPGuiderCalibrationOutlets {
    QLineEdit* calibrationStep = nullptr;  // seconds per calibration pulse
    QLineEdit* angle = nullptr;            // calibration results
    QLineEdit* raSpeed = nullptr;
    QLineEdit* decSpeed = nullptr;
    QLineEdit* decBacklash = nullptr;
    PXSlider* raMinError = nullptr;  // per-axis guiding parameters, with their labels
    QLabel* raMinText = nullptr;
    PXSlider* decMinError = nullptr;
    QLabel* decMinText = nullptr;
    PXSlider* raMaxPulse = nullptr;
    QLabel* raMaxText = nullptr;
    PXSlider* decMaxPulse = nullptr;
    QLabel* decMaxText = nullptr;
    PXSlider* raAggresivity = nullptr;
    QLabel* raAggresivityText = nullptr;
    PXSlider* decAggresivity = nullptr;
    QLabel* decAggresivityText = nullptr;
    QComboBox* decModePopup = nullptr;           // Dec guiding mode, items 0 to 3
    PXSegmentedControl* recordButton = nullptr;  // the CSV log
    QWidget* solarGuidingPanel = nullptr;        // shown only in solar guiding mode
    QComboBox* solarEclipseModePopup = nullptr;
    PXSlider* solarNoiseTreshold = nullptr;
    QLabel* solarNoiseText = nullptr;
    QLineEdit* solarDiscDiameter = nullptr;
    QLabel* raRMSE = nullptr;  // RMS guiding errors, with the error unit (VPErrorScale)
    QLabel* decRMSE = nullptr;
    std::weak_ptr<VPGuiderController> guiderController;
    std::weak_ptr<PXStatusController> statusController;
    std::weak_ptr<VPServerInterface> server;  // receives the RMS errors
};

// The calibration and guiding controller: the calibration panel with its stored
// values, and the mode of the capture loop, which decides frame by frame whether
// a frame drives a calibration step, a guiding step or neither. Every change of
// mode posts the window's control update to the main queue; clearing the mode is
// one step, and each start also posts the history reset (the graphs' histories
// emptied, then the control update). Main thread only. Always owned by
// std::shared_ptr.
class VPGuiderCalibration final : public VPCalibrationState,
                                  public std::enable_shared_from_this<VPGuiderCalibration> {
  public:
    explicit VPGuiderCalibration(VPGuiderCalibrationOutlets outlets);
    // The camera and image controllers refer to this one, so they are made after
    // it and connected here.
    void setCameraController(std::weak_ptr<VPCameraController> cameraController) {
        cameraController_ = std::move(cameraController);
    }
    void setImageController(std::weak_ptr<VPImageController> imageController) {
        imageController_ = std::move(imageController);
    }

    // Start-up: shows the stored values and the slider ranges, takes the list
    // separator and the time-stamp format from the user's locale, then stores
    // every value (updated), so that each key exists afterwards.
    void initialize();
    void loadPreferences() {}
    // Applies the ranges, selections and solar controls after the Preferences
    // sheet changed them; the labels keep their texts until the next update,
    // but for the minimum errors, which a new focal length may put in another unit.
    void savePreferences();
    // Stores the panel's values and refreshes the labels. A calibration step that
    // the calibration cannot use (isCalibrationStep), and a number field that
    // holds what its setting does not take (VPCalibrationField: no number, a
    // negative RA speed or backlash, a number out of all proportion), is refused
    // on the status line and shows, and keeps, the value stored before.
    void updated();

    // The calibration can guide: one of its speeds is a finite number other than 0.
    // The speeds are read as the steps read them (results).
    bool isValid() const;

    // Mode changes. A calibration step that the calibration cannot use is refused
    // before any pulse: the status line says so, the field shows the last good
    // step again and the mode stays as it is.
    void startCalibration();
    // Only with a valid calibration; otherwise nothing changes.
    void startGuiding();
    void stopGuiding();

    // The steps the capture loop runs on a frame with a tracked star or disc (see
    // VPMountCalibration and VPGuidingStep). Each ends by handing one pulse pair to
    // the guide-output controller, which continues the loop.
    void calibrate();
    void guide();
    // While guiding: moves the lock position by less than "ditheringAggresivityText"
    // pixels (1.5) per axis, resets the RMS and counts as dithering for the next
    // ten seconds of the main queue's clock, at whose end the RMS is reset again.
    // A dither within the period of another gets a full period of its own. Does
    // nothing while not guiding.
    void dither();
    // The numbers the dither draws from; a fixed sequence unless replaced.
    void setRandomSource(VPUniformRandom random) { random_ = std::move(random); }

    // The mode of the loop.
    const VPGuidingModes& modes() const { return modes_; }
    VPGuidingModes& modes() { return modes_; }

    // VPCalibrationState
    bool isCalibrating() const override { return modes_.isCalibrating; }
    bool isGuiding() const override { return modes_.isGuiding; }
    VPSolarControls solarControls() const override;
    void frameScaleChanged() override { showMinErrorLabels(); }
    // The image scale ("resolution") was set or removed: the figures converted
    // from pixels are shown again in the unit it gives.
    void imageScaleChanged() { showMinErrorLabels(); }

    // The scale of the errors of the frame last shown (VPErrorScale): the image
    // controller's; the unbinned one while there is none.
    VPErrorScale errorScale() const;

    // Set by the capture loop's control update: the calibration step and the CSV
    // log button are enabled while no calibration runs.
    void setCalibrationControlsEnabled(bool enabled);

    // The RA and Dec error of every guiding step, in the error unit, for the graphs.
    const std::vector<double>& raValues() const { return statistics_.raValues; }
    const std::vector<double>& decValues() const { return statistics_.decValues; }
    void clearHistories() { statistics_.clearHistories(); }
    void keepNewestHistories(std::size_t limit) {
        keepNewestValues(statistics_.raValues, limit);
        keepNewestValues(statistics_.decValues, limit);
    }
    // The histories and the RMS statistics of guiding.
    const VPGuidingStatistics& statistics() const { return statistics_; }
    const VPMountCalibration& mountCalibration() const { return mountCalibration_; }
    const VPGuidingStep& guidingStep() const { return guidingStep_; }
    // The guiding parameters the panel and the settings hold now.
    VPGuidingParameters guidingParameters() const;

    // The CSV guide log, started and stopped by the record button. Each start asks
    // for a folder and creates a new file there, named after the local time (never
    // replacing one); each guiding step that corrects a frame adds a line. A log
    // that cannot be created or written is reported on the status line, and the
    // log stops; guiding goes on.
    void record();
    bool recording() const { return log_ != nullptr; }
    const std::filesystem::path* logPath() const { return log_ ? &log_->path() : nullptr; }
    // Asks for the folder, starting in the folder chosen last (while the program
    // runs), else the home folder; a folder dialog unless replaced (tests).
    void setFolderChooser(VPFolderChooser chooser) { folderChooser_ = std::move(chooser); }
    // Closes the log; called when the application quits.
    void close();

    // Taken from the locale by initialize: the CSV log's field separator and the
    // decimal separator of its time stamps.
    const std::string& listSeparator() const { return listSeparator_; }
    const std::string& decimalSeparator() const { return decimalSeparator_; }

  private:
    class StepPeer;

    void endDithering(uint64_t ticket);
    void startLog(const std::filesystem::path& folder);
    void stopLog();
    // Writes to the log; a failure is reported once and stops the log.
    void writeLog(std::string_view text);
    void logCorrection(const VPGuidingCorrection& correction);
    std::optional<std::filesystem::path> chooseFolder();
    // Its texts are refusals, errors and awaited events: notices (PXStatusRole).
    void showStatus(std::string_view format, std::vector<PXStatusArgument> arguments = {});
    void showStatus(PXStatusRole role, std::string_view format,
                    std::vector<PXStatusArgument> arguments = {});
    void showRMS(double ra, double dec);
    void applyLimits(const VPCalibrationLimits& limits);
    void applySelectionsAndSolarControls(const VPCalibrationValues& values,
                                         const VPCalibrationLimits& limits);
    // The step typed into its field, when the calibration can use it.
    std::optional<double> typedStep() const;
    // Tells that the typed step is refused and shows the last good one again.
    void refuseStep(double lastGood);
    // The values the panel holds now; a field that holds no number (or a step
    // that typedStep refuses) gives the one in `stored`.
    VPCalibrationValues panelValues(const VPCalibrationValues& stored) const;
    void showValues(const VPCalibrationValues& values);
    // The calibration results, shown rounded for reading; read back at full
    // precision until the user edits a field. A field that holds what it does not
    // take (one being typed into, or refused) reads as the value stored.
    void showResults(const VPCalibrationResults& results);
    VPCalibrationResults results() const;
    // The number the field holds (as `shown` reads it), when the field takes it.
    static std::optional<double> typedValue(const QLineEdit& field, const VPShownNumber& shown,
                                            const VPCalibrationField& kind);
    // Unless the field takes what it holds: says why on the status line and shows
    // the last good value again.
    void refuseUnsuitable(QLineEdit& field, VPShownNumber& shown, const VPCalibrationField& kind,
                          double lastGood);
    void showLabels();
    // The minimum errors, in the unit and at the scale the errors are shown in.
    void showMinErrorLabels();
    void postHistoryReset();
    void postControlUpdate();

    QLineEdit& calibrationStep() const;
    QLineEdit& angle() const;
    QLineEdit& raSpeed() const;
    QLineEdit& decSpeed() const;
    QLineEdit& decBacklash() const;
    PXSlider& raMinError() const;
    QLabel& raMinText() const;
    PXSlider& decMinError() const;
    QLabel& decMinText() const;
    PXSlider& raMaxPulse() const;
    QLabel& raMaxText() const;
    PXSlider& decMaxPulse() const;
    QLabel& decMaxText() const;
    PXSlider& raAggresivity() const;
    QLabel& raAggresivityText() const;
    PXSlider& decAggresivity() const;
    QLabel& decAggresivityText() const;
    QComboBox& decModePopup() const;
    PXSegmentedControl& recordButton() const;
    QWidget& solarGuidingPanel() const;
    QComboBox& solarEclipseModePopup() const;
    PXSlider& solarNoiseTreshold() const;
    QLabel& solarNoiseText() const;
    QLineEdit& solarDiscDiameter() const;
    QLabel& raRMSE() const;
    QLabel& decRMSE() const;

    // Outlets (weak).
    QPointer<QLineEdit> calibrationStep_;
    QPointer<QLineEdit> angle_;
    QPointer<QLineEdit> raSpeed_;
    QPointer<QLineEdit> decSpeed_;
    QPointer<QLineEdit> decBacklash_;
    QPointer<PXSlider> raMinError_;
    QPointer<QLabel> raMinText_;
    QPointer<PXSlider> decMinError_;
    QPointer<QLabel> decMinText_;
    QPointer<PXSlider> raMaxPulse_;
    QPointer<QLabel> raMaxText_;
    QPointer<PXSlider> decMaxPulse_;
    QPointer<QLabel> decMaxText_;
    QPointer<PXSlider> raAggresivity_;
    QPointer<QLabel> raAggresivityText_;
    QPointer<PXSlider> decAggresivity_;
    QPointer<QLabel> decAggresivityText_;
    QPointer<QComboBox> decModePopup_;
    QPointer<PXSegmentedControl> recordButton_;
    QPointer<QWidget> solarGuidingPanel_;
    QPointer<QComboBox> solarEclipseModePopup_;
    QPointer<PXSlider> solarNoiseTreshold_;
    QPointer<QLabel> solarNoiseText_;
    QPointer<QLineEdit> solarDiscDiameter_;
    QPointer<QLabel> raRMSE_;
    QPointer<QLabel> decRMSE_;
    std::weak_ptr<VPGuiderController> guiderController_;
    std::weak_ptr<PXStatusController> statusController_;
    std::weak_ptr<VPServerInterface> server_;
    std::weak_ptr<VPImageController> imageController_;
    std::weak_ptr<VPCameraController> cameraController_;

    static QString angleText(double degrees);
    static QString measureText(double value);
    VPShownNumber angleShown_{angleText};
    VPShownNumber raSpeedShown_{measureText};
    VPShownNumber decSpeedShown_{measureText};
    VPShownNumber decBacklashShown_{measureText};
    VPShownNumber discDiameterShown_{measureText};

    VPGuidingModes modes_;
    VPGuidingStatistics statistics_;
    VPMountCalibration mountCalibration_;
    VPGuidingStep guidingStep_;
    VPDitherPeriods ditherPeriods_;
    VPUniformRandom random_ = seededUniformRandom();
    std::unique_ptr<VPGuideLog> log_;
    VPFolderChooser folderChooser_;
    std::optional<std::filesystem::path> lastFolder_;
    std::string listSeparator_;
    std::string decimalSeparator_ = ".";
};
