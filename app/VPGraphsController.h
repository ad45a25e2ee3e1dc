#pragma once

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <memory>

#include "app/VPGraphDrawing.h"
#include "guiding/VPGraphHistories.h"
#include "ui/PXFloatingPanel.h"
#include "ui/PXSegmentedControl.h"

class VPGuiderCalibration;
class VPGuiderController;
class VPImageController;

// The graph controls: menu items, the mode control, the image views of the
// main window and of the graphs panel. Weak references; only targetImage may be
// missing.
struct VPGraphsControllerOutlets {
    QAction* pixelScaleAutoMenu = nullptr;
    QAction* pixelScale1Menu = nullptr;
    QAction* pixelScale2Menu = nullptr;
    QAction* pixelScale5Menu = nullptr;
    PXSegmentedControl* modeButton = nullptr;  // 0 XY, 1 RA/Dec, 2 pulses
    // The checked one selects the pair of the main graph: the only record of it.
    QAction* xyModeMenu = nullptr;
    QAction* rdModeMenu = nullptr;
    QAction* pulseModeMenu = nullptr;
    QAction* clearMenu = nullptr;
    QLabel* graphTitle = nullptr;  // names the selected pair and its unit
    QLabel* graphImage = nullptr;
    QLabel* targetImage = nullptr;
    PXFloatingPanel* graphsPanel = nullptr;
    QLabel* xyTitle = nullptr;  // each chart of the panel under its title
    QLabel* xyImage = nullptr;
    QLabel* rdTitle = nullptr;
    QLabel* rdImage = nullptr;
    QLabel* pulseTitle = nullptr;
    QLabel* pulseImage = nullptr;
};

// The live guiding graphs. Three pairs of histories belong to other controllers:
// the image controller's offsets of the guide star from the lock position (x, y)
// and the calibration controller's RA and Dec errors, both in the error unit
// (VPErrorScale: pixels, or arcseconds once the image scale is known), and the
// guide-output controller's RA and Dec pulses (seconds). The selected pair is
// drawn as a strip chart and a target plot in the main window under a title
// that names it with its unit; the graphs panel shows all three strip charts,
// each under such a title. The titles follow the unit at each drawing. Drawing keeps each drawn
// history to its newest kGraphHistoryLimit values. The colours are read from the settings once, at
// construction. Main thread only.
class VPGraphsController final : public VPGraphHistories {
  public:
    explicit VPGraphsController(VPGraphsControllerOutlets outlets);

    void setImageController(std::weak_ptr<VPImageController> controller);
    void setCalibration(std::weak_ptr<VPGuiderCalibration> calibration);
    void setGuiderController(std::weak_ptr<VPGuiderController> controller);

    // Start-up: selects the XY pair and draws once.
    void initialize();
    // Draws the selected pair, and all three pairs into the graphs panel when it
    // is visible.
    void paintGraph() override;
    // Empties all six histories, the pairs not shown too. Does not redraw.
    void clearGraph() override;
    void errorScaleChanged() override { showTitles(); }
    // Brings the graphs panel to the front, hiding on deactivation as the
    // setting "hidePanels" says.
    void showGraphs();

    // The scale choices; each draws again.
    void pixelScaleAuto();
    void pixelScale1() { fixedScale(pixelScale1Menu(), kGraphMax); }
    void pixelScale2() { fixedScale(pixelScale2Menu(), kGraphMax / 2); }
    void pixelScale5() { fixedScale(pixelScale5Menu(), kGraphMax / 5); }

    // The pair choices; they show at the next drawing.
    void xyGraph() { selectMode(0); }
    void rdGraph() { selectMode(1); }
    void pulseGraph() { selectMode(2); }
    // The mode control's action: its selected segment chooses; another value
    // changes nothing.
    void mode();

    void loadPreferences() {}
    // Applies "hidePanels" to the graphs panel and names the pairs with the unit
    // the new settings give.
    void savePreferences();

    const VPGraphColors& colors() const { return colors_; }
    double pixelSize() const { return pixelSize_; }
    void setPixelSize(double pixelSize) { pixelSize_ = pixelSize; }
    bool autoPixelSize() const { return autoPixelSize_; }
    void setAutoPixelSize(bool automatic) { autoPixelSize_ = automatic; }

  private:
    // Names the pairs with the unit of the errors now.
    void showTitles();
    void fixedScale(QAction* item, double pixelSize);
    void checkScaleItem(QAction* item);
    void selectMode(int mode);
    // Keeps each history of the owner's pair to its newest values and draws it.
    template <typename Owner>
    void drawPair(const std::shared_ptr<Owner>& owner, QLabel* graphView, QLabel* targetView);
    void drawGraph(const std::vector<double>& xs, const std::vector<double>& ys, QLabel* graphView,
                   QLabel* targetView);
    QAction* pixelScale1Menu() const { return outlets_.pixelScale1Menu; }
    QAction* pixelScale2Menu() const { return outlets_.pixelScale2Menu; }
    QAction* pixelScale5Menu() const { return outlets_.pixelScale5Menu; }

    const VPGraphsControllerOutlets outlets_;
    const VPGraphColors colors_;
    double pixelSize_ = kGraphMax / 2;
    bool autoPixelSize_ = true;
    std::weak_ptr<VPImageController> imageController_;
    std::weak_ptr<VPGuiderCalibration> calibration_;
    std::weak_ptr<VPGuiderController> guiderController_;
};
