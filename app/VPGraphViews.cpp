#include "app/VPGraphViews.h"

#include <QActionGroup>
#include <QBoxLayout>
#include <QGroupBox>
#include <QMenuBar>

namespace {

QLabel* imageView(QWidget* parent, const char* name, QSize size) {
    auto* view = new QLabel(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setFixedSize(size);
    return view;
}

QAction* checkableItem(QMenu* menu, const char* name, const QString& text, QActionGroup* group) {
    QAction* item = menu->addAction(text);
    item->setObjectName(QString::fromLatin1(name));
    item->setCheckable(true);
    group->addAction(item);
    return item;
}

QLabel* titledChart(QWidget* panel, QBoxLayout* layout, const QString& title, const char* name) {
    layout->addWidget(new QLabel(title, panel));
    QLabel* view = imageView(panel, name, QSize(2 * kGraphWidth, kGraphHeight));
    layout->addWidget(view);
    return view;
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
    outlets.modeButton->setLabels(
        {QStringLiteral("XY"), QStringLiteral("RA/Dec"), QStringLiteral("Pulses")});
    boxLayout->addWidget(outlets.modeButton);
    outlets.graphImage = imageView(box, "graphImage", QSize(kGraphWidth, kGraphHeight));
    outlets.targetImage = imageView(box, "targetImage", QSize(kGraphWidth, kGraphWidth));
    boxLayout->addWidget(outlets.graphImage);
    boxLayout->addWidget(outlets.targetImage);
    column.addWidget(box);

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
    outlets.pixelScaleAutoMenu->setChecked(true);
    menu->addSeparator();
    auto* pairs = new QActionGroup(menu);
    outlets.xyModeMenu = checkableItem(menu, "xyModeMenu", QStringLiteral("XY Offsets"), pairs);
    outlets.rdModeMenu = checkableItem(menu, "rdModeMenu", QStringLiteral("RA/Dec Errors"), pairs);
    outlets.pulseModeMenu =
        checkableItem(menu, "pulseModeMenu", QStringLiteral("Guide Pulses"), pairs);
    menu->addSeparator();
    outlets.clearMenu = menu->addAction(QStringLiteral("Clear"));
    outlets.clearMenu->setObjectName(QStringLiteral("clearMenu"));
    views.showGraphsMenu = menu->addAction(QStringLiteral("Show Graphs"));
    views.showGraphsMenu->setObjectName(QStringLiteral("showGraphsMenu"));

    outlets.graphsPanel = new PXFloatingPanel(&window);
    outlets.graphsPanel->setObjectName(QStringLiteral("graphsPanel"));
    outlets.graphsPanel->setWindowTitle(QStringLiteral("Graphs"));
    auto* panelLayout = new QVBoxLayout(outlets.graphsPanel);
    outlets.xyImage = titledChart(outlets.graphsPanel, panelLayout,
                                  QStringLiteral("X and Y offset (arcseconds)"), "xyImage");
    outlets.rdImage = titledChart(outlets.graphsPanel, panelLayout,
                                  QStringLiteral("RA and Dec error (arcseconds)"), "rdImage");
    outlets.pulseImage = titledChart(outlets.graphsPanel, panelLayout,
                                     QStringLiteral("RA and Dec pulse (seconds)"), "pulseImage");
    return views;
}
