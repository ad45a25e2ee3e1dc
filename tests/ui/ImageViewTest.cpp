// The image view's mouse handling and painting, the centring scroll area and the
// segmented control.
#include <gtest/gtest.h>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <memory>
#include <variant>
#include <vector>

#include "tests/guiding/QtTestApplication.h"
#include "ui/PXCenteringClipView.h"
#include "ui/PXClickableImageView.h"
#include "ui/PXSegmentedControl.h"

namespace {

// Each struct records one delegate callback with its arguments, so a test can compare the whole
// sequence of callbacks as one vector of Call.
struct Selected {
    QPointF point;
};
struct Dragged {
    QRectF rect;
    bool finished;
};
struct Deselected {};
struct Moved {
    QPointF point;
};
struct Exited {};
using Call = std::variant<Selected, Dragged, Deselected, Moved, Exited>;

// Comparing the index first makes the std::get calls below safe from a mismatched alternative;
// Deselected and Exited carry no data, so two of the same kind fall through to true.
bool operator==(const Call& a, const Call& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* s = std::get_if<Selected>(&a)) {
        return s->point == std::get<Selected>(b).point;
    }
    if (const auto* d = std::get_if<Dragged>(&a)) {
        const auto& other = std::get<Dragged>(b);
        return d->rect == other.rect && d->finished == other.finished;
    }
    if (const auto* m = std::get_if<Moved>(&a)) {
        return m->point == std::get<Moved>(b).point;
    }
    return true;
}

// These overloads sit beside the types in the anonymous namespace, where gtest finds them, so a
// failed comparison of calls prints each one readably.
void PrintTo(const Selected& call, std::ostream* out) {
    *out << "selected(" << call.point.x() << ", " << call.point.y() << ")";
}
void PrintTo(const Dragged& call, std::ostream* out) {
    *out << "dragged(" << call.rect.x() << ", " << call.rect.y() << ", " << call.rect.width()
         << ", " << call.rect.height() << ", " << call.finished << ")";
}
void PrintTo(const Moved& call, std::ostream* out) {
    *out << "moved(" << call.point.x() << ", " << call.point.y() << ")";
}
void PrintTo(const Deselected&, std::ostream* out) {
    *out << "deselected";
}
void PrintTo(const Exited&, std::ostream* out) {
    *out << "exited";
}

// Appends every callback in the order the view makes it.
class RecordingDelegate : public PXClickableImageViewDelegate {
  public:
    void selected(QPointF point) override { calls.push_back(Selected{point}); }
    void dragged(QRectF rect, bool finished) override { calls.push_back(Dragged{rect, finished}); }
    void deselected() override { calls.push_back(Deselected{}); }
    void moved(QPointF point) override { calls.push_back(Moved{point}); }
    void exited() override { calls.push_back(Exited{}); }

    // Hands back the calls so far and leaves the list empty, so each check sees only what happened
    // since the previous take.
    std::vector<Call> take() { return std::exchange(calls, {}); }
    std::vector<Call> calls;
};

// A picture whose pixel (x, y) has red x and green y.
QImage coordinatePicture(int width, int height, double devicePixelRatio) {
    // Each pixel's colour encodes its coordinates, so a grabbed pixel tells which source pixel
    // painted it; the widths used here stay below 256.
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.setPixel(x, y, qRgb(x, y, 0));
        }
    }
    // The view sizes itself by this ratio: 40 by 30 at 0.25 gives a 160 by 120 view.
    picture.setDevicePixelRatio(devicePixelRatio);
    return picture;
}

class ImageViewTest : public testing::Test {
  protected:
    // A 200 by 100 picture at ratio 1 makes the view 200 by 100, which the y-flip arithmetic in
    // the tests relies on.
    ImageViewTest() {
        view.setImage(coordinatePicture(200, 100, 1));
        view.setDelegate(delegate);
    }

    // Qt's widget coordinates: y down from the top edge.
    void send(QEvent::Type type, QPointF position, Qt::MouseButton button,
              Qt::MouseButtons buttons) {
        // The global position is mapped from the view, so it agrees with the local one.
        QMouseEvent event(type, position, view.mapToGlobal(position), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    }
    void press(QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        send(QEvent::MouseButtonPress, at, button, button);
    }
    // A move reports no changed button, but the left one as held, which is what marks it as a
    // drag.
    void drag(QPointF to) { send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton); }
    // After a release the left button is the one that changed and none is held any more.
    void release(QPointF at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }

    PXClickableImageView view;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

}  // namespace

// The delegate's y counts up from the bottom: widget y 40 in a height of 100 becomes 100 - 40 =
// 60.
TEST_F(ImageViewTest, AClickIsReportedWithYCountedFromTheBottom) {
    ASSERT_EQ(view.size(), QSize(200, 100));
    press({30, 40});
    EXPECT_TRUE(delegate->take().empty());
    release({30, 40});
    EXPECT_EQ(delegate->take(), (std::vector<Call>{Selected{{30, 60}}}));
    EXPECT_FALSE(view.downPoint());

    // A release without a press sends nothing.
    release({30, 40});
    EXPECT_TRUE(delegate->take().empty());
}

// Press at view (10, 10) and drag to (5, 30) give x 5, y 10, width 5 and height 20, the same
// whichever corner comes first.
TEST_F(ImageViewTest, ADragReportsItsRectangleWhicheverWayItGoes) {
    // View points (10, 10) to (5, 30).
    press({10, 90});
    drag({5, 70});
    release({5, 70});
    EXPECT_EQ(delegate->take(),
              (std::vector<Call>{Dragged{{5, 10, 5, 20}, false}, Dragged{{5, 10, 5, 20}, true}}));
}

// The press is at view (150, 50). (260, -30) clamps to (200, 100), giving (150, 50, 50, 50); (-40,
// 130) clamps to (0, 0), giving (0, 0, 150, 50).
TEST_F(ImageViewTest, ADragStopsAtTheEdgesOfTheView) {
    press({150, 50});
    drag({260, -30});  // past the right and top edges
    drag({-40, 130});  // past the left and bottom edges
    release({-40, 130});
    EXPECT_EQ(delegate->take(),
              (std::vector<Call>{Dragged{{150, 50, 50, 50}, false}, Dragged{{0, 0, 150, 50}, false},
                                 Dragged{{0, 0, 150, 50}, true}}));
}

// The drag reports (20, 50, 40, 30) while it lasts, but a release at the press point is reported
// as a selection at (20, 80) rather than a finished drag.
TEST_F(ImageViewTest, ADragBackToItsStartIsAClick) {
    press({20, 20});
    drag({60, 50});
    release({20, 20});
    EXPECT_EQ(delegate->take(),
              (std::vector<Call>{Dragged{{20, 50, 40, 30}, false}, Selected{{20, 80}}}));
}

// A right press deselects; a move with no button held is reported unclamped, (250, 10) becoming
// (250, 90); leaving the view is reported as exited.
TEST_F(ImageViewTest, RightClickMovesAndLeavingAreReported) {
    press({20, 20}, Qt::RightButton);
    send(QEvent::MouseMove, {250, 10}, Qt::NoButton, Qt::NoButton);  // not clamped
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(delegate->take(), (std::vector<Call>{Deselected{}, Moved{{250, 90}}, Exited{}}));

    // Without a delegate a press is not even recorded.
    view.setDelegate({});
    press({20, 20});
    EXPECT_FALSE(view.downPoint());
}

// An enlarged frame is painted from the frame-sized picture; every repainted
// part lands on the same grid.
TEST(ImageViewPainting, EnlargedPicturesArePaintedFromTheirOwnPixels) {
    // Each source pixel covers a 4 by 4 block, so (3, 3) still shows source (0, 0) and (4, 3)
    // shows (1, 0); (159, 119) maps to 159 / 4 = 39 and 119 / 4 = 29.
    PXClickableImageView view;
    view.setImage(coordinatePicture(40, 30, 0.25));  // shown 4 times larger
    ASSERT_EQ(view.size(), QSize(160, 120));
    const QImage whole = view.grab().toImage();
    EXPECT_EQ(whole.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(whole.pixel(3, 3), qRgb(0, 0, 0));
    EXPECT_EQ(whole.pixel(4, 3), qRgb(1, 0, 0));
    EXPECT_EQ(whole.pixel(159, 119), qRgb(39, 29, 0));
    // The grab starts at x 41, which is not a multiple of 4, so it would differ from the whole if
    // a partial repaint used a shifted grid.
    const QImage part = view.grab(QRect(41, 22, 30, 20)).toImage();
    for (const QPoint at : {QPoint(0, 0), QPoint(29, 19), QPoint(13, 9)}) {
        EXPECT_EQ(part.pixel(at), whole.pixel(at + QPoint(41, 22))) << at.x() << " " << at.y();
    }

    // A new image at ratio 1 resizes the view to the picture itself.
    view.setImage(coordinatePicture(30, 20, 1));
    EXPECT_EQ(view.size(), QSize(30, 20));
    EXPECT_EQ(view.grab().toImage().pixel(29, 19), qRgb(29, 19, 0));
}

// The 400 by 300 widget is centred in 1000 by 600: (1000 - 400) / 2 = 300 and (600 - 300) / 2 =
// 150.
TEST(CenteringClipView, ASmallPictureIsCentredAndALargeOneScrolls) {
    PXCenteringClipView scroll;
    auto document = std::make_unique<QWidget>();
    QWidget* picture = document.get();
    picture->resize(400, 300);
    scroll.setWidget(document.release());
    scroll.resize(1000, 600);
    scroll.show();
    QApplication::processEvents();
    EXPECT_EQ(scroll.visibleSize(), QSize(1000, 600));
    EXPECT_EQ(picture->pos(), QPoint(300, 150));

    // Once 1500 is wider than the 1000 visible, the widget is scrolled instead of centred, so the
    // scroll bar's 200 moves it to x -200.
    picture->resize(1500, 300);
    QApplication::processEvents();
    scroll.horizontalScrollBar()->setValue(200);
    EXPECT_EQ(picture->x(), -200);
    EXPECT_EQ(scroll.viewport()->cursor().shape(), Qt::CrossCursor);
}

// With SelectOne the last click wins; SelectAny toggles, so clicking 2 twice leaves only 0;
// Momentary keeps nothing selected but still reports the last click as selectedSegment. Every
// click activates once.
TEST(SegmentedControl, SelectionFollowsTheTrackingMode) {
    struct Case {
        PXSegmentedControl::TrackingMode mode;
        std::vector<int> clicks;
        int selected;
        std::vector<bool> selection;
    };
    for (const Case& c : {
             Case{PXSegmentedControl::SelectOne, {2, 0}, 0, {true, false, false}},
             Case{PXSegmentedControl::SelectAny, {2, 0, 2}, 0, {true, false, false}},
             Case{PXSegmentedControl::SelectAny, {1}, 1, {false, true, false}},
             Case{PXSegmentedControl::Momentary, {2, 1}, 1, {false, false, false}},
         }) {
        PXSegmentedControl control;
        control.setTrackingMode(c.mode);
        control.setLabels({"a", "b", "c"});
        int activations = 0;
        QObject::connect(&control, &PXSegmentedControl::activated, [&] { ++activations; });
        for (const int segment : c.clicks) {
            control.button(segment)->click();
        }
        EXPECT_EQ(activations, static_cast<int>(c.clicks.size()));
        EXPECT_EQ(control.selectedSegment(), c.selected);
        for (int segment = 0; segment < 3; ++segment) {
            EXPECT_EQ(control.isSelectedForSegment(segment), c.selection[segment]) << segment;
        }
    }
    // Selecting segment 0 after segment 1 leaves only 0 selected, and disabling one segment leaves
    // the others enabled.
    PXSegmentedControl control;
    control.setLabels({"a", "b"});
    control.setSelected(true, 1);
    control.setSelected(true, 0);
    EXPECT_EQ(control.selectedSegment(), 0);
    EXPECT_FALSE(control.isSelectedForSegment(1));
    control.setEnabled(false, 1);
    EXPECT_FALSE(control.isEnabledForSegment(1));
    EXPECT_TRUE(control.isEnabledForSegment(0));
    control.setSelected(true, 7);  // out of range: ignored
    EXPECT_EQ(control.selectedSegment(), 0);
}
