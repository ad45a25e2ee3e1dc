/*
 * Keeps the main-window and panel graphs in step with three history owners that it holds only
 * weakly. paintGraph reads which pair the mode menu has checked, trims that pair and draws it into
 * the main views. It then draws all three pairs into the panel when the panel is visible. The menu
 * items and the mode control are the only store of the chosen pair and scale choice.
 */
#include "app/VPGraphsController.h"

#include <QPixmap>
#include <algorithm>

#include "guiding/VPErrorScale.h"
#include "guiding/VPGuiderCalibration.h"
#include "guiding/VPGuiderController.h"
#include "guiding/VPImageController.h"
#include "support/Settings.h"

namespace {

// The components are read from the settings and narrowed to float for QColor.
QColor colorSetting(std::string_view key, Color defaultValue) {
    const Color color = standardDefaults()->colorForKey(key, defaultValue);
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

VPGraphColors storedColors() {
    // The defaults are dark blue for x, purple for y, green for the newest target point and black
    // for older target points.
    return {colorSetting("xGraphColor", {0, 0, 0.7}), colorSetting("yGraphColor", {0.7, 0, 0.7}),
            colorSetting("ZGraphColor", {0, 0.7, 0}), colorSetting("targetGraphColor", {0, 0, 0})};
}

// The pair each owner gives the graphs.
const std::vector<double>& firstHistory(const VPImageController& owner) {
    return owner.xx();
}
const std::vector<double>& secondHistory(const VPImageController& owner) {
    return owner.yy();
}
// For any other owner the template is used; an exact VPImageController argument prefers the plain
// overload above.
template <typename Owner>
const std::vector<double>& firstHistory(const Owner& owner) {
    return owner.raValues();
}
template <typename Owner>
const std::vector<double>& secondHistory(const Owner& owner) {
    return owner.decValues();
}

// A missing item counts as unchecked.
bool isChecked(const QAction* item) {
    return item != nullptr && item->isChecked();
}

}  // namespace

VPGraphsController::VPGraphsController(VPGraphsControllerOutlets outlets)
    : outlets_(outlets), colors_(storedColors()) {}

void VPGraphsController::setImageController(std::weak_ptr<VPImageController> controller) {
    imageController_ = std::move(controller);
}

void VPGraphsController::setCalibration(std::weak_ptr<VPGuiderCalibration> calibration) {
    calibration_ = std::move(calibration);
}

void VPGraphsController::setGuiderController(std::weak_ptr<VPGuiderController> controller) {
    guiderController_ = std::move(controller);
}

void VPGraphsController::initialize() {
    // Selecting XY first gives paintGraph a checked pair; with no pair checked, the main views
    // would stay empty.
    xyGraph();
    paintGraph();
}

void VPGraphsController::showTitles() {
    // The unit is read from the settings at each call, so the titles follow a changed image scale.
    const std::string unit = VPErrorScale::load(*standardDefaults()).name();
    const QString xy = QString::fromStdString("X and Y offset (" + unit + ")");
    const QString rd = QString::fromStdString("RA and Dec error (" + unit + ")");
    const QString pulse = QStringLiteral("RA and Dec pulse (seconds)");
    const auto show = [](QLabel* title, const QString& text) {
        if (title != nullptr) {
            title->setText(text);
        }
    };
    show(outlets_.xyTitle, xy);
    show(outlets_.rdTitle, rd);
    show(outlets_.pulseTitle, pulse);
    // When no pair item is checked, graphTitle keeps its old text.
    if (isChecked(outlets_.xyModeMenu)) {
        show(outlets_.graphTitle, xy);
    } else if (isChecked(outlets_.rdModeMenu)) {
        show(outlets_.graphTitle, rd);
    } else if (isChecked(outlets_.pulseModeMenu)) {
        show(outlets_.graphTitle, pulse);
    }
}

void VPGraphsController::paintGraph() {
    showTitles();
    if (isChecked(outlets_.xyModeMenu)) {
        // lock() gives null once an owner is gone; drawPair then skips the drawing and the label
        // keeps its last image.
        drawPair(imageController_.lock(), outlets_.graphImage, outlets_.targetImage);
    } else if (isChecked(outlets_.rdModeMenu)) {
        drawPair(calibration_.lock(), outlets_.graphImage, outlets_.targetImage);
    } else if (isChecked(outlets_.pulseModeMenu)) {
        drawPair(guiderController_.lock(), outlets_.graphImage, outlets_.targetImage);
    }
    // While the panel is hidden, its three pairs are neither drawn nor trimmed.
    if (outlets_.graphsPanel == nullptr || !outlets_.graphsPanel->isVisible()) {
        return;
    }
    // A null target view means the panel gets strip charts only.
    drawPair(imageController_.lock(), outlets_.xyImage, nullptr);
    drawPair(calibration_.lock(), outlets_.rdImage, nullptr);
    drawPair(guiderController_.lock(), outlets_.pulseImage, nullptr);
}

template <typename Owner>
void VPGraphsController::drawPair(const std::shared_ptr<Owner>& owner, QLabel* graphView,
                                  QLabel* targetView) {
    if (!owner || graphView == nullptr) {
        return;
    }
    // Trimming happens at drawing, so a history is bounded only while something draws it.
    owner->keepNewestHistories(kGraphHistoryLimit);
    drawGraph(firstHistory(*owner), secondHistory(*owner), graphView, targetView);
}

void VPGraphsController::drawGraph(const std::vector<double>& xs, const std::vector<double>& ys,
                                   QLabel* graphView, QLabel* targetView) {
    const QSize size = graphView->size();
    // The two histories of a pair grow together; should one be shorter, only the
    // positions both have are drawn.
    const VPGraphWindow window = graphWindow(std::min(xs.size(), ys.size()), size.width());
    if (autoPixelSize_) {
        // The automatic scale is worked out for each chart in turn. With the panel visible,
        // pixelSize_ ends up holding the scale of the last pair drawn.
        pixelSize_ = automaticPixelSize(xs, ys, window);
    }
    graphView->setPixmap(
        QPixmap::fromImage(drawStripChart(xs, ys, window, size, pixelSize_, colors_)));
    if (targetView != nullptr) {
        // The target plot is given the strip chart's size and becomes a square as wide as that
        // chart.
        targetView->setPixmap(
            QPixmap::fromImage(drawTargetPlot(xs, ys, window, size, pixelSize_, colors_)));
    }
}

void VPGraphsController::clearGraph() {
    if (const auto image = imageController_.lock()) {
        image->clearHistories();
    }
    if (const auto calibration = calibration_.lock()) {
        calibration->clearHistories();
    }
    if (const auto guider = guiderController_.lock()) {
        guider->clearHistories();
    }
}

void VPGraphsController::showGraphs() {
    if (outlets_.graphsPanel == nullptr) {
        return;
    }
    // Saving first brings the panel's hide setting and the titles up to date before the panel
    // shows.
    savePreferences();
    outlets_.graphsPanel->makeKeyAndOrderFront();
}

void VPGraphsController::savePreferences() {
    // A new focal length may have changed the unit of the errors.
    showTitles();
    if (outlets_.graphsPanel != nullptr) {
        outlets_.graphsPanel->setHidesOnDeactivate(
            standardDefaults()->boolForKey("hidePanels", true));
    }
}

void VPGraphsController::pixelScaleAuto() {
    // pixelSize_ reads 0 until a drawing computes the automatic scale.
    pixelSize_ = 0;
    autoPixelSize_ = true;
    checkScaleItem(outlets_.pixelScaleAutoMenu);
    paintGraph();
}

void VPGraphsController::fixedScale(QAction* item, double pixelSize) {
    pixelSize_ = pixelSize;
    autoPixelSize_ = false;
    checkScaleItem(item);
    paintGraph();
}

void VPGraphsController::checkScaleItem(QAction* item) {
    // Checking is done by hand across all four items, so a null item leaves every scale item
    // unchecked.
    for (QAction* scale : {outlets_.pixelScaleAutoMenu, outlets_.pixelScale1Menu,
                           outlets_.pixelScale2Menu, outlets_.pixelScale5Menu}) {
        if (scale != nullptr) {
            scale->setChecked(scale == item);
        }
    }
}

void VPGraphsController::selectMode(int mode) {
    QAction* const items[] = {outlets_.xyModeMenu, outlets_.rdModeMenu, outlets_.pulseModeMenu};
    for (int i = 0; i < 3; ++i) {
        if (items[i] != nullptr) {
            items[i]->setChecked(i == mode);
        }
    }
    if (outlets_.modeButton != nullptr) {
        // The mode control is set to the same index, so the control and the menu agree.
        outlets_.modeButton->setSelected(true, mode);
    }
}

void VPGraphsController::mode() {
    if (outlets_.modeButton == nullptr) {
        return;
    }
    const int segment = outlets_.modeButton->selectedSegment();
    // A segment outside 0 to 2, such as none being selected, leaves the choice as it was.
    if (segment >= 0 && segment <= 2) {
        selectMode(segment);
    }
}
