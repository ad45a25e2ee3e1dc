// Where a floating panel is placed the first time it is shown.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guiding/QtTestApplication.h"
#include "ui/PXFloatingPanel.h"

TEST(FloatingPanel, GoesBesideTheWindowWhereTheScreenHasRoomElseWhereItHidesLeastOfTheImage) {
    struct Case {
        const char* what;
        QRect window, available, image;
        std::vector<QRect> controls;
        QPoint expected;
    };
    const QSize panel(422, 454);
    const QRect wide(0, 0, 1920, 1080);
    const QRect laptop(0, 0, 1366, 768);
    // A window filling the laptop's screen: the side column, the image with the
    // Display box under it, the Calibration box and the status line.
    const std::vector<QRect> laptopControls{
        {17, 60, 273, 375}, {296, 576, 447, 144}, {750, 60, 329, 395}, {17, 727, 1332, 14}};
    const QRect laptopImage(296, 144, 448, 336);
    const Case cases[] = {
        {"room on the right", {0, 0, 1400, 900}, wide, {300, 60, 500, 600}, {}, {1408, 0}},
        {"only on the left", {480, 40, 1400, 900}, wide, {780, 100, 500, 600}, {}, {50, 40}},
        {"a window below the free area's top keeps its level",
         {0, 300, 1400, 700},
         wide,
         {},
         {},
         {1408, 300}},
        {"a window reaching past the bottom lifts the panel",
         {0, 900, 1400, 100},
         wide,
         {},
         {},
         {1408, 626}},
        // Right of the image, as low as it can go above the status line: it
        // hides the least of the Calibration box there.
        {"laptop: none of the image, the least of the controls",
         laptop,
         laptop,
         laptopImage,
         laptopControls,
         {944, 273}},
        // A wide screen with the window in its middle: no room on either side,
        // but right of the Calibration box nothing is hidden at all.
        {"wide, window centred: nothing hidden at the right edge",
         {211, 92, 1500, 930},
         wide,
         {508, 250, 576, 432},
         {{221, 130, 280, 370}, {508, 820, 590, 130}, {1090, 130, 330, 390}, {221, 975, 1470, 20}},
         {1498, 92}},
        // Every place hides 300 columns of an image this wide; of those the one
        // nearest the window's right side.
        {"every place hides some of the image: the least of it",
         {0, 0, 1000, 600},
         {0, 0, 1000, 600},
         {100, 0, 800, 600},
         {},
         {578, 0}},
        {"a panel larger than the screen keeps its top left on it",
         laptop,
         {0, 27, 400, 300},
         laptopImage,
         {},
         {0, 27}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floatingPanelPosition(c.window, panel, c.available, c.image, c.controls),
                  c.expected)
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
