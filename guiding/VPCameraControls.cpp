// The per-camera controls: binning, exposure duration, gain and gamma, each kept in
// the settings under the camera's name, and the exposure progress.
#include <QLineEdit>
#include <cmath>

#include "guiding/VPCameraController.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "support/StringFormat.h"

namespace {

// "2 x 2": the horizontal and the vertical factor.
std::string binningFactors(const PXBinning& binning) {
    return stringPrintf("%lld x %lld", static_cast<long long>(binning.horizontal),
                        static_cast<long long>(binning.vertical));
}

QString binningTitle(const PXBinning& binning) {
    return QString::fromStdString("Binning " + binningFactors(binning));
}

// The value text of a gain or gamma slider: the ends of the range exactly, any
// other value to the nearest tenth.
QString sliderText(const PXSlider& slider) {
    const double value = slider.doubleValue();
    const bool atEnd = value == slider.minValue() || value == slider.maxValue();
    const double shown = atEnd ? value : std::round(value * 10) / 10;
    return QString::fromStdString(stringPrintf("%g", shown));
}

// Shows a reported gain or gamma on its slider. An enabled control restores the
// value stored for the camera, or stores the reported one when there is none.
void showReportedValue(PXSlider& slider, const std::string& key, bool enabled, double value,
                       double min, double max) {
    slider.setMinValue(min);
    slider.setMaxValue(max);
    Settings& settings = *standardDefaults();
    if (enabled && settings.hasKey(key)) {
        slider.setDoubleValue(settings.doubleForKey(key, value));
        return;
    }
    slider.setDoubleValue(value);
    if (enabled) {
        settings.setDouble(key, value);
        settings.synchronize();
    }
}

}  // namespace

std::string VPCameraController::settingsName() const {
    return device_ ? device_->name() : cameraPopup().currentText().toStdString();
}

void VPCameraController::restoreCameraSettings(const std::shared_ptr<PXCamera>& camera) {
    QComboBox& popup = binningPopup();
    popup.clear();
    supportedBinning_ = camera->supportedBinnings();
    for (const PXBinning& binning : supportedBinning_) {
        popup.addItem(binningTitle(binning));
    }
    Settings& settings = *standardDefaults();
    if (!supportedBinning_.empty()) {
        const std::string title =
            settings.stringForKey(settingsName() + ".binning", popup.itemText(0).toStdString());
        popup.setCurrentIndex(popup.findText(QString::fromStdString(title)));
    }
    // A stored duration the field no longer takes gives way to 1 second.
    QComboBox& duration = durationCombo();
    duration.setEditText(
        QString::fromStdString(settings.stringForKey(settingsName() + ".duration", "1")));
    if (!durationEntered()) {
        duration.setEditText(QStringLiteral("1"));
    }
    const int index = popup.currentIndex();
    if (index >= 0 && static_cast<size_t>(index) < supportedBinning_.size()) {
        camera->setBinning(supportedBinning_[static_cast<size_t>(index)]);
    }
}

void VPCameraController::binningSelected() {
    QComboBox& popup = binningPopup();
    const int index = popup.currentIndex();
    if (index >= 0) {
        const std::string title = popup.itemText(index).toStdString();
        Settings& settings = *standardDefaults();
        settings.setString(settingsName() + ".binning", title);
        settings.synchronize();
        if (device_ && static_cast<size_t>(index) < supportedBinning_.size()) {
            const PXBinning binning = supportedBinning_[static_cast<size_t>(index)];
            if (device_->binning() != binning) {
                // A frame pixel is another size now: the marker would sit on
                // whatever lies at its old coordinates.
                forgetGuideStar();
            }
            binningIndex_ = index;
            device_->setBinning(binning);
            // The entry's title begins with "Binning" already.
            showStatus("Binning %@ selected", {binningFactors(binning)});
        }
    }
    setDark();
    server()->setBinning();
}

void VPCameraController::durationChanged() {
    QComboBox& popup = cameraPopup();
    if (popup.currentIndex() < 0) {
        setDark();
        return;
    }
    QComboBox& combo = durationCombo();
    const std::string key = settingsName() + ".duration";
    Settings& settings = *standardDefaults();
    if (!durationEntered()) {
        // The one stored before stays, and shows again.
        combo.setEditText(QString::fromStdString(settings.stringForKey(key, "1")));
        showStatus(PXStatusRole::notice, "Exposure must be between 0 and %g seconds",
                   {kLongestDuration});
        return;
    }
    const std::string text = combo.currentText().toStdString();
    settings.setString(key, text);
    settings.synchronize();
    logFormat("Duration changed to %s", text.c_str());
    resetFrameRate();
    setDark();
}

void VPCameraController::commitDurationEdit() {
    QLineEdit* edit = durationCombo().lineEdit();
    if (edit != nullptr && edit->isModified()) {
        edit->setModified(false);
        durationChanged();
    }
}

void VPCameraController::gainReported(const std::shared_ptr<PXCamera>& camera, bool enabled,
                                      double gain, double min, double max) {
    // A late report of a camera that is no longer selected would set the value on
    // the selected one.
    if (camera != device_) {
        return;
    }
    gainEnabled_ = enabled;
    showReportedValue(gainSlider(), camera->name() + ".gain", enabled, gain, min, max);
    gainChanged();
}

void VPCameraController::gammaReported(const std::shared_ptr<PXCamera>& camera, bool enabled,
                                       double gamma, double min, double max) {
    if (camera != device_) {
        return;
    }
    gammaEnabled_ = enabled;
    showReportedValue(gammaSlider(), camera->name() + ".gamma", enabled, gamma, min, max);
    gammaChanged();
}

void VPCameraController::gainChanged() {
    if (!device_) {
        return;
    }
    const PXSlider& slider = gainSlider();
    const double value = slider.doubleValue();
    // Only a camera that reported its gain enabled can set it.
    if (gainEnabled_) {
        device_->setGain(value);
    }
    gainText().setText(sliderText(slider));
    Settings& settings = *standardDefaults();
    settings.setDouble(device_->name() + ".gain", value);
    settings.synchronize();
}

void VPCameraController::gammaChanged() {
    if (!device_) {
        return;
    }
    const PXSlider& slider = gammaSlider();
    const double value = slider.doubleValue();
    if (gammaEnabled_) {
        device_->setGamma(value);
    }
    gammaText().setText(sliderText(slider));
    Settings& settings = *standardDefaults();
    settings.setDouble(device_->name() + ".gamma", value);
    settings.synchronize();
}

void VPCameraController::remainingTimeReported(double remainingTime) {
    progressIndicator().setDoubleValue(remainingTime);
    // An exposure told to abort is no longer under way, whatever it still counts.
    statusImage().setStatus(remainingTime != 0 && !abort_ ? PXStatusLight::PartiallyAvailable
                                                          : PXStatusLight::Unavailable);
}
