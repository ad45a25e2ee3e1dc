#pragma once

#include <QLabel>
#include <QRect>
#include <QSize>
#include <QString>

// A label for one line of text that may come from a peer: it paints the text on
// one line (line breaks and tabs as spaces), elided at the right to the width
// it is given, and never asks for the width of its text, so that its width
// follows the window and not the other way round. text() stays the whole text;
// setTextAndToolTip also puts it in the tooltip for the user to read.
class PXElidedLabel : public QLabel {
  public:
    explicit PXElidedLabel(QWidget* parent = nullptr);

    // The text as painted at the label's width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect textRect() const;
};

// Characters of a text that a tooltip shows; beyond, it ends with an ellipsis
// (the log keeps the text).
inline constexpr int kLongestToolTip = 4096;

// Sets the label's text and, when there is one, a tooltip with the text as
// plainToolTip gives it.
void setTextAndToolTip(QLabel& label, const QString& text);

// The text as a tooltip shows it literally: markup escaped, line breaks kept,
// long runs without a space given places to wrap and the whole cut to
// kLongestToolTip characters, so that the tooltip fits the screen.
QString plainToolTip(const QString& text);
