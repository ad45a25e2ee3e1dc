// The guiding graphs: windows, scales, drawing and the controller's histories.
#include <gtest/gtest.h>
#include <QAction>
#include <cmath>

#include "app/VPGraphDrawing.h"
#include "app/VPMainInterface.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

const VPGraphColors kColors{QColor::fromRgbF(0, 0, 0.7f), QColor::fromRgbF(0.7f, 0, 0.7f),
                            QColor::fromRgbF(0, 0.7f, 0), QColor(Qt::black)};

bool isBlue(QRgb pixel) {
    return qBlue(pixel) - qRed(pixel) > 60 && qBlue(pixel) - qGreen(pixel) > 60;
}
bool isGreen(QRgb pixel) {
    return qGreen(pixel) - qRed(pixel) > 60 && qGreen(pixel) - qBlue(pixel) > 60;
}
bool isDark(QRgb pixel) {
    return qRed(pixel) < 60 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}
bool isWhite(QRgb pixel) {
    return qRed(pixel) > 205 && qGreen(pixel) > 205 && qBlue(pixel) > 205;
}

int countPixels(const QImage& image, bool (*test)(QRgb)) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += test(image.pixel(x, y)) ? 1 : 0;
        }
    }
    return count;
}

}  // namespace

TEST(GraphDrawing, TheWindowHoldsTheNewestHalfWidthOfValues) {
    struct Case {
        std::size_t values;
        double width;
        std::size_t start;
        std::size_t count;
    };
    for (const Case& c : {Case{150, 200, 50, 100}, Case{30, 200, 0, 30}, Case{0, 200, 0, 0},
                          Case{5, 0, 5, 0}, Case{5, 3.9, 4, 1}}) {
        const VPGraphWindow window = graphWindow(c.values, c.width);
        EXPECT_EQ(window.start, c.start) << c.values << " values, width " << c.width;
        EXPECT_EQ(window.count, c.count) << c.values << " values, width " << c.width;
    }
}

TEST(GraphDrawing, TheAutomaticScaleFollowsTheLargestValueClampedToOneToTen) {
    struct Case {
        std::vector<double> xs;
        std::vector<double> ys;
        double pixelSize;
    };
    const double nan = std::nan("");
    for (const Case& c :
         {Case{{}, {}, 33}, Case{{0.5}, {-0.2}, 33}, Case{{1, -4}, {2, 3}, 8.25},
          Case{{0, 1}, {-20, 0}, 3.3}, Case{{10}, {0}, 3.3}, Case{{nan, 4}, {0, 0}, 8.25}}) {
        const auto window = graphWindow(c.xs.size(), 200);
        EXPECT_DOUBLE_EQ(automaticPixelSize(c.xs, c.ys, window), c.pixelSize)
            << c.xs.size() << " values";
    }
    // Values left of the window do not count.
    const std::vector<double> xs{50, 2, 2};
    EXPECT_DOUBLE_EQ(automaticPixelSize(xs, xs, graphWindow(3, 4)), 16.5);
}

TEST(GraphDrawing, CurvesNeedTwoValuesAndTheTargetLeavesOutTheOldest) {
    const QSize size(300, 150);
    // No value: grid and the end line at x = 0, no curve; the target has no disc.
    // One value: the end line moves to x = 2, still no curve and no disc.
    for (const std::vector<double>& values : {std::vector<double>{}, std::vector<double>{1}}) {
        const auto window = graphWindow(values.size(), size.width());
        const QImage chart = drawStripChart(values, values, window, size, 16.5, kColors);
        EXPECT_EQ(countPixels(chart, isBlue), 0);
        const int end = 2 * static_cast<int>(values.size());
        EXPECT_TRUE(isWhite(chart.pixel(end, 10))) << values.size();
        EXPECT_FALSE(isWhite(chart.pixel(end + 3, 10))) << values.size();
        const QImage target = drawTargetPlot(values, values, window, size, 16.5, kColors);
        EXPECT_EQ(target.size(), QSize(300, 300));
        EXPECT_EQ(countPixels(target, isGreen) + countPixels(target, isDark), 0);
    }
    // Two values: both curves, and only the newest pair in the target (green).
    const std::vector<double> xs{1, 2};
    const std::vector<double> ys{-1, -2};
    const auto two = graphWindow(2, size.width());
    EXPECT_GT(countPixels(drawStripChart(xs, ys, two, size, 16.5, kColors), isBlue), 0);
    const QImage target = drawTargetPlot(xs, ys, two, size, 16.5, kColors);
    EXPECT_EQ(countPixels(target, isDark), 0);
    // The newest pair (2, -2) at 33 pixels per unit, y up: 150 + 66, 150 + 66 down.
    EXPECT_TRUE(isGreen(target.pixel(216, 216)));
    // Three values: the middle one as a small dark disc.
    const std::vector<double> three{0, 1, 2};
    const QImage more = drawTargetPlot(three, three, graphWindow(3, 300), size, 16.5, kColors);
    EXPECT_TRUE(isDark(more.pixel(183, 117)));
    EXPECT_FALSE(isDark(more.pixel(150, 150)));
}

TEST(GraphDrawing, TargetRingsAreOneUnitApartAtTheGraphsScale) {
    // 300 by 150 at 16.5 pixels per unit: the square target has 33 pixels per unit.
    const QImage target = drawTargetPlot({}, {}, {}, QSize(300, 150), 16.5, kColors);
    // On the diagonal, the first ring passes at 33 / sqrt(2) = 23.3 from the centre,
    // the gap between the first and second ring at 35.
    EXPECT_TRUE(qRed(target.pixel(173, 173)) > 200);
    EXPECT_FALSE(qRed(target.pixel(185, 185)) > 200);
    EXPECT_TRUE(qRed(target.pixel(196, 196)) > 200);
}

TEST(GraphsController, DrawingKeepsTheNewestThousandValuesOfThePairs) {
    TestEnvironment environment;
    VPMainInterface interface(VPDriverRegistry{});
    const auto& graphs = *interface.graphsController();
    const auto& guider = *interface.guiderController();
    for (int i = 0; i < 1200; ++i) {
        interface.guiderController()->guide(i, -i);
    }
    interface.graphsController()->initialize();
    // XY is selected: the pulses are not drawn and keep their length.
    EXPECT_TRUE(interface.graphViews().outlets.xyModeMenu->isChecked());
    EXPECT_EQ(guider.raValues().size(), 1200u);
    interface.graphsController()->pulseGraph();
    EXPECT_EQ(interface.graphViews().outlets.modeButton->selectedSegment(), 2);
    interface.graphsController()->paintGraph();
    ASSERT_EQ(guider.raValues().size(), 1000u);
    ASSERT_EQ(guider.decValues().size(), 1000u);
    EXPECT_EQ(guider.raValues().front(), 200);
    EXPECT_EQ(guider.decValues().back(), -1199);
    EXPECT_FALSE(interface.graphViews().outlets.graphImage->pixmap().isNull());
    // Values beyond 10 give the finest automatic scale.
    EXPECT_DOUBLE_EQ(graphs.pixelSize(), 3.3);

    interface.graphsController()->clearGraph();
    EXPECT_TRUE(guider.raValues().empty());
    environment.loop().runPending();
}

TEST(GraphsController, ScaleAndModeChoices) {
    TestEnvironment environment;
    VPMainInterface interface(VPDriverRegistry{});
    auto& graphs = *interface.graphsController();
    const VPGraphsControllerOutlets& outlets = interface.graphViews().outlets;
    graphs.initialize();
    EXPECT_DOUBLE_EQ(graphs.pixelSize(), 33);  // automatic, no values

    outlets.pixelScale2Menu->trigger();
    EXPECT_DOUBLE_EQ(graphs.pixelSize(), 16.5);
    EXPECT_FALSE(graphs.autoPixelSize());
    EXPECT_TRUE(outlets.pixelScale2Menu->isChecked());
    EXPECT_FALSE(outlets.pixelScaleAutoMenu->isChecked());
    outlets.pixelScale5Menu->trigger();
    EXPECT_DOUBLE_EQ(graphs.pixelSize(), 6.6);
    outlets.pixelScaleAutoMenu->trigger();
    EXPECT_TRUE(graphs.autoPixelSize());
    EXPECT_DOUBLE_EQ(graphs.pixelSize(), 33);

    // The mode control and the menu items stay in step.
    outlets.modeButton->setSelected(true, 1);
    emit outlets.modeButton->activated();
    EXPECT_TRUE(outlets.rdModeMenu->isChecked());
    EXPECT_FALSE(outlets.xyModeMenu->isChecked());
    outlets.xyModeMenu->trigger();
    EXPECT_EQ(outlets.modeButton->selectedSegment(), 0);

    // The colours come from the settings, read when the controller is made.
    environment.settings().setColor("xGraphColor", {1, 0, 0});
    const VPGraphsController recoloured(outlets);
    EXPECT_EQ(recoloured.colors().x, QColor(Qt::red));
    EXPECT_EQ(recoloured.colors().target, QColor(Qt::black));
}
