/*
 * Creates the widgets and menu items the graphs controller works through and returns pointers to
 * them in a VPGraphViews. Each item gets an object name, and its Qt parent owns it. The caller
 * connects the actions; no signal is connected here.
 */
#include "app/VPGraphViews.h"

#include <QActionGroup>
#include <QBoxLayout>
#include <QGroupBox>
#include <QMenuBar>

namespace {

// The fixed size matters because the controller draws each image at its label's current size.
QLabel* imageView(QWidget* parent, const char* name, QSize size) {
    auto* view = new QLabel(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setFixedSize(size);
    return view;
}

// The group makes its items exclusive, so checking one item unchecks the others.
QAction* checkableItem(QMenu* menu, const char* name, const QString& text, QActionGroup* group) {
    QAction* item = menu->addAction(text);
    item->setObjectName(QString::fromLatin1(name));
    item->setCheckable(true);
    group->addAction(item);
    return item;
}

// A title, named after the chart, over the chart; the graphs controller gives it
// its text (the pair and its unit).
QLabel* chartTitle(QWidget* parent, QBoxLayout* layout, const char* name) {
    auto* title = new QLabel(parent);
    title->setObjectName(QString::fromLatin1(name));
    layout->addWidget(title);
    return title;
}

}  // namespace

VPGraphViews addGraphViews(QMainWindow& window, QMenuBar& menuBar, QBoxLayout& column) {
    VPGraphViews views;
    VPGraphsControllerOutlets& outlets = views.outlets;

    auto* box = new QGroupBox(QStringLiteral("Graph"), &window);
    box->setObjectName(QStringLiteral("graphBox"));
    auto* boxLayout = new QVBoxLayout(box);
    outlets.modeButton = new PXSegmentedControl(box);
    outlets.modeButton->setObjectName(QStringLiteral("modeButton"));
    // The labels follow the same order as the mode menu items, since the controller reads the
    // selected segment as that index.
    outlets.modeButton->setLabels(
        {QStringLiteral("XY"), QStringLiteral("RA/Dec"), QStringLiteral("Pulses")});
    boxLayout->addWidget(outlets.modeButton);
    outlets.graphTitle = chartTitle(box, boxLayout, "graphTitle");
    outlets.graphImage = imageView(box, "graphImage", QSize(kGraphWidth, kGraphHeight));
    // The target label is square, kGraphWidth on each side, matching the square image
    // drawTargetPlot makes from the chart's width.
    outlets.targetImage = imageView(box, "targetImage", QSize(kGraphWidth, kGraphWidth));
    boxLayout->addWidget(outlets.graphImage);
    boxLayout->addWidget(outlets.targetImage);
    // Index 0 puts the box above whatever the column already holds.
    column.insertWidget(0, box);

    QMenu* menu = menuBar.addMenu(QStringLiteral("Graph"));
    menu->setObjectName(QStringLiteral("graphMenu"));
    auto* scales = new QActionGroup(menu);
    outlets.pixelScaleAutoMenu =
        checkableItem(menu, "pixelScaleAutoMenu", QStringLiteral("Automatic Scale"), scales);
    outlets.pixelScale1Menu =
        checkableItem(menu, "pixelScale1Menu", QStringLiteral("Scale 1"), scales);
    outlets.pixelScale2Menu =
        checkableItem(menu, "pixelScale2Menu", QStringLiteral("Scale 2"), scales);
    outlets.pixelScale5Menu =
        checkableItem(menu, "pixelScale5Menu", QStringLiteral("Scale 5"), scales);
    // Automatic scale starts checked, in line with the controller's automatic scale starting on.
    outlets.pixelScaleAutoMenu->setChecked(true);
    menu->addSeparator();
    // No pair item is checked here; the controller's initialize checks the XY item.
    auto* pairs = new QActionGroup(menu);
    outlets.xyModeMenu = checkableItem(menu, "xyModeMenu", QStringLiteral("XY Offsets"), pairs);
    outlets.rdModeMenu = checkableItem(menu, "rdModeMenu", QStringLiteral("RA/Dec Errors"), pairs);
    outlets.pulseModeMenu =
        checkableItem(menu, "pulseModeMenu", QStringLiteral("Guide Pulses"), pairs);
    menu->addSeparator();
    // Clear and Show Graphs are plain actions outside both groups.
    outlets.clearMenu = menu->addAction(QStringLiteral("Clear"));
    outlets.clearMenu->setObjectName(QStringLiteral("clearMenu"));
    views.showGraphsMenu = menu->addAction(QStringLiteral("Show Graphs"));
    views.showGraphsMenu->setObjectName(QStringLiteral("showGraphsMenu"));

    // paintGraph fills these three charts only while the panel is visible.
    outlets.graphsPanel = new PXFloatingPanel(&window);
    outlets.graphsPanel->setObjectName(QStringLiteral("graphsPanel"));
    outlets.graphsPanel->setWindowTitle(QStringLiteral("Graphs"));
    auto* panelLayout = new QVBoxLayout(outlets.graphsPanel);
    // The panel's charts are 400 pixels wide, so each shows up to the newest 200 values.
    const QSize chart(kPanelChartWidth, kGraphHeight);
    outlets.xyTitle = chartTitle(outlets.graphsPanel, panelLayout, "xyTitle");
    outlets.xyImage = imageView(outlets.graphsPanel, "xyImage", chart);
    panelLayout->addWidget(outlets.xyImage);
    outlets.rdTitle = chartTitle(outlets.graphsPanel, panelLayout, "rdTitle");
    outlets.rdImage = imageView(outlets.graphsPanel, "rdImage", chart);
    panelLayout->addWidget(outlets.rdImage);
    outlets.pulseTitle = chartTitle(outlets.graphsPanel, panelLayout, "pulseTitle");
    outlets.pulseImage = imageView(outlets.graphsPanel, "pulseImage", chart);
    panelLayout->addWidget(outlets.pulseImage);
    return views;
}
