#include "ui/PXElidedLabel.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <algorithm>

namespace {

// Characters painted at most: more than the widest screen shows on one line,
// so that a long text is never laid out whole to be elided.
constexpr int kLongestShown = 2048;

// A run of this many characters without a space gets a place to wrap in a
// tooltip.
constexpr int kLongestRun = 64;

constexpr QChar kEllipsis(0x2026);
constexpr QChar kZeroWidthSpace(0x200B);

// At most `limit` characters of the text, never half a surrogate pair.
QString leftPart(const QString& text, int limit) {
    if (text.size() <= limit) {
        return text;
    }
    const int end = text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
    return text.left(end) + kEllipsis;
}

bool breaksLine(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\t' || c == u'\v' || c == u'\f' ||
           c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == QChar(0x85);
}

QString oneLine(QString text) {
    for (QChar& c : text) {
        if (breaksLine(c)) {
            c = u' ';
        }
    }
    return text;
}

}  // namespace

PXElidedLabel::PXElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QRect PXElidedLabel::textRect() const {
    const int m = margin();
    QRect rect = contentsRect().adjusted(m, m, -m, -m);
    int inset = indent();
    if (inset < 0 && frameWidth() > 0) {
        inset = fontMetrics().horizontalAdvance(u'x') / 2 - m;
    }
    if (inset > 0) {
        const Qt::Alignment shown = QStyle::visualAlignment(layoutDirection(), alignment());
        if (shown & Qt::AlignLeft) {
            rect.setLeft(rect.left() + inset);
        } else if (shown & Qt::AlignRight) {
            rect.setRight(rect.right() - inset);
        }
    }
    return rect;
}

QString PXElidedLabel::shownText() const {
    return fontMetrics().elidedText(oneLine(leftPart(text(), kLongestShown)), Qt::ElideRight,
                                    std::max(textRect().width(), 0));
}

QSize PXElidedLabel::minimumSizeHint() const {
    // The frame, margins and indent around one line, with no room for text.
    const QSize chrome = size() - textRect().size();
    return QSize(chrome.width(), chrome.height() + fontMetrics().height());
}

QSize PXElidedLabel::sizeHint() const {
    return minimumSizeHint();
}

void PXElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, textRect(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

QString plainToolTip(const QString& text) {
    const QString shown = leftPart(text, kLongestToolTip);
    QString broken;
    broken.reserve(shown.size() + shown.size() / kLongestRun);
    int run = 0;
    for (const QChar c : shown) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestRun && !c.isLowSurrogate()) {
            broken += kZeroWidthSpace;
            run = 1;
        }
        broken += c;
    }
    return Qt::convertFromPlainText(broken, Qt::WhiteSpaceNormal);
}

void setTextAndToolTip(QLabel& label, const QString& text) {
    label.setText(text);
    label.setToolTip(text.isEmpty() ? QString() : plainToolTip(text));
}
