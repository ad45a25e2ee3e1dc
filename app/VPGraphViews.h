#pragma once

#include <QMainWindow>
#include <QMenu>

#include "app/VPGraphsController.h"

class QBoxLayout;
class QMenuBar;

// Builds the graph controls of the main window: a Graph box at the top of the
// given column (mode control, the selected pair's title, strip chart, target
// plot), a Graph menu (scales, pairs, Clear, Show Graphs) and the graphs panel
// with its three titled strip charts. The widgets belong to the window.
struct VPGraphViews {
    VPGraphsControllerOutlets outlets;
    QAction* showGraphsMenu = nullptr;
};

VPGraphViews addGraphViews(QMainWindow& window, QMenuBar& menuBar, QBoxLayout& column);

// The size of the main strip chart; the target plot is as wide and square.
inline constexpr int kGraphWidth = 240;
inline constexpr int kGraphHeight = 120;
// The width of the graphs panel's charts: the panel fits over the image of a
// window that fills a 1366-pixel-wide screen.
inline constexpr int kPanelChartWidth = 400;
