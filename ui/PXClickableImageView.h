#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <memory>
#include <optional>

// Receiver of the mouse activity over a PXClickableImageView. Points and
// rectangles are in view coordinates: origin at the bottom-left corner of the view,
// y growing upwards, one unit per point of the picture shown. A rectangle's x and y
// are its bottom-left corner and its width and height are never negative.
class PXClickableImageViewDelegate {
  public:
    virtual ~PXClickableImageViewDelegate() = default;
    // The left button was released exactly where it went down.
    virtual void selected(QPointF point) = 0;
    // The mouse moved with the left button down (finished false), or the button was
    // released elsewhere (finished true). The rectangle spans from where the button
    // went down to the mouse, kept inside the view.
    virtual void dragged(QRectF rect, bool finished) = 0;
    // The right button went down.
    virtual void deselected() = 0;
    // The mouse moved over the view with no button down.
    virtual void moved(QPointF point) = 0;
    // The mouse left the view.
    virtual void exited() = 0;
};

// Conversion between Qt's widget coordinates (y down from the top edge) and view
// coordinates (y up from the bottom edge) of a view `height` units high. The same
// flip serves both directions.
inline QPointF flippedPoint(QPointF point, double height) {
    return {point.x(), height - point.y()};
}

// The drag rectangle from where the button went down to the current point, with
// the current point kept inside a view of the given size; `down` is taken as it is.
QRectF dragRectangle(QPointF down, QPointF current, QSizeF viewSize);

// Shows a picture at its logical size (QImage::deviceIndependentSize(): a picture
// with a device pixel ratio below 1 is enlarged) and turns the mouse into delegate
// calls. Only the part of the picture that needs repainting is drawn, straight
// from the picture, so an enlarged frame is never materialised at its shown size.
// The view takes the picture's logical size, rounded to whole units. Main thread.
class PXClickableImageView : public QWidget {
    Q_OBJECT

  public:
    explicit PXClickableImageView(QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    // Shows the picture (a null one shows nothing) and resizes the view to it.
    void setImage(QImage image);

    std::weak_ptr<PXClickableImageViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<PXClickableImageViewDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // Where the left button went down, in view coordinates; none while no press is
    // under way.
    const std::optional<QPointF>& downPoint() const { return downPoint_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    QPointF viewPoint(QPointF widgetPoint) const;
    QSize logicalSize() const;

    QImage image_;
    std::weak_ptr<PXClickableImageViewDelegate> delegate_;
    std::optional<QPointF> downPoint_;
};
