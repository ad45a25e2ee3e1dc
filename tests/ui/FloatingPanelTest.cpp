// Where a floating panel is placed the first time it is shown.
#include <gtest/gtest.h>

#include "tests/guiding/QtTestApplication.h"
#include "ui/PXFloatingPanel.h"

TEST(FloatingPanel, GoesBesideTheWindowWhereTheScreenHasRoomElseOverTheCoverArea) {
    struct Case {
        const char* what;
        QRect window, cover, available;
        QPoint expected;
    };
    const QSize panel(420, 470);
    const QRect wide(0, 0, 1920, 1040);
    const QRect laptop(0, 27, 1366, 741);
    const Case cases[] = {
        {"room on the right", {0, 0, 1400, 900}, {300, 60, 500, 600}, wide, {1408, 0}},
        {"only on the left", {480, 40, 1400, 900}, {780, 100, 500, 600}, wide, {52, 40}},
        {"no room: over the cover", {0, 27, 1366, 741}, {297, 93, 446, 480}, laptop, {297, 93}},
        {"a cover low down keeps the panel on the screen",
         {0, 27, 1366, 741},
         {297, 600, 446, 100},
         laptop,
         {297, 298}},
        {"a window below the free area's top keeps its level",
         {0, 300, 1400, 700},
         {},
         wide,
         {1408, 300}},
        {"a window reaching past the bottom lifts the panel",
         {0, 900, 1400, 100},
         {},
         wide,
         {1408, 570}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floatingPanelPosition(c.window, panel, c.cover, c.available), c.expected)
            << c.what;
    }
}

TEST(FloatingPanel, IsPlacedOnlyTheFirstTimeItIsShown) {
    QWidget window;
    window.setGeometry(0, 0, 300, 200);
    window.show();
    PXFloatingPanel panel(&window);
    panel.resize(100, 80);
    panel.makeKeyAndOrderFront();
    // Offscreen, the screen has room on the window's right.
    EXPECT_EQ(panel.pos(), QPoint(window.frameGeometry().right() + 1 + 8, 0));
    panel.hide();
    panel.move(20, 30);
    panel.makeKeyAndOrderFront();
    EXPECT_EQ(panel.pos(), QPoint(20, 30));
}
