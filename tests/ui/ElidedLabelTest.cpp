// The one-line label for texts from peers: elided to its width, never sized by
// its text, and the whole text in a tooltip that fits the screen.
#include <gtest/gtest.h>
#include <QApplication>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <string>

#include "tests/guiding/QtTestApplication.h"
#include "ui/PXElidedLabel.h"

namespace {

const QChar kEllipsis(0x2026);
// U+1F31F, a surrogate pair in UTF-16.
const QString kStar = QString::fromUcs4(U"\U0001F31F");

QString repeated(const QString& text, int times) {
    QString result;
    for (int index = 0; index < times; ++index) {
        result += text;
    }
    return result;
}

}  // namespace

TEST(ElidedLabel, ShowsOneLineElidedToItsWidthWhateverTheText) {
    struct Case {
        const char* name;
        QString text;
        bool whole;
    };
    const Case cases[] = {
        {"short", "CCD Simulator connected", true},
        {"long", QString(4000, u'W'), false},
        {"many lines", repeated("line\n", 2000), false},
        {"markup", "<b>bold</b> <img src='x'>", true},
        {"a megabyte", QString(1 << 20, u'm'), false},
    };
    PXElidedLabel empty;
    empty.setFrameShape(QFrame::StyledPanel);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PXElidedLabel label;
        label.setFrameShape(QFrame::StyledPanel);
        label.resize(300, empty.sizeHint().height());
        label.setText(c.text);
        // What it asks for does not depend on the text.
        EXPECT_EQ(label.sizeHint(), empty.sizeHint());
        EXPECT_EQ(label.minimumSizeHint(), empty.minimumSizeHint());
        EXPECT_EQ(label.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
        EXPECT_EQ(label.text(), c.text);

        const QString shown = label.shownText();
        EXPECT_FALSE(shown.contains(u'\n'));
        EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), label.contentsRect().width());
        if (c.whole) {
            EXPECT_EQ(shown, c.text);
        } else {
            EXPECT_TRUE(shown.endsWith(kEllipsis)) << shown.toStdString();
            EXPECT_TRUE(QString(c.text).replace(u'\n', u' ').startsWith(shown.chopped(1)))
                << shown.toStdString();
        }
    }
}

TEST(ElidedLabel, TheToolTipShowsTheTextAsItIsAndFitsTheScreen) {
    const QString markup = "<b>not bold</b> & <img src='file:///etc/passwd'>";
    const QString wide(4000, u'W');
    struct Case {
        const char* name;
        QString text;
        // The text the tooltip shows, without its places to wrap.
        QString shown;
    };
    const Case cases[] = {
        {"markup", markup, markup},
        {"one long word", wide, wide},
        {"longer than a tooltip shows", QString(kLongestToolTip + 10, u'x'),
         QString(kLongestToolTip, u'x') + kEllipsis},
    };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLabel label;
        setTextAndToolTip(label, c.text);
        EXPECT_EQ(
            QTextDocumentFragment::fromHtml(label.toolTip()).toPlainText().remove(QChar(0x200B)),
            c.shown);
        // Shown as Qt shows tooltips: no wider than the screen.
        QToolTip::showText(screen.center(), label.toolTip());
        QWidget* tip = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QTipLabel") && widget->isVisible()) {
                tip = widget;
            }
        }
        ASSERT_NE(tip, nullptr);
        EXPECT_LE(tip->width(), screen.width());
        QToolTip::hideText();
    }
    QLabel label;
    setTextAndToolTip(label, "");
    EXPECT_TRUE(label.toolTip().isEmpty());
}

// A character outside the basic plane is two UTF-16 units: the tooltip's cut
// keeps it whole or not at all. (Shown, such a character would make the font
// library keep memory it never frees, so only the text is compared.)
TEST(ElidedLabel, TheToolTipsCutNeverSplitsACharacter) {
    const struct {
        const char* name;
        QString text;
        QString shown;
    } cases[] = {
        {"cut inside a pair", QString(kLongestToolTip - 1, u'x') + repeated(kStar, 3),
         QString(kLongestToolTip - 1, u'x') + kEllipsis},
        {"cut after a pair", QString(kLongestToolTip - 2, u'x') + repeated(kStar, 3),
         QString(kLongestToolTip - 2, u'x') + kStar + kEllipsis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = QTextDocumentFragment::fromHtml(plainToolTip(c.text))
                                  .toPlainText()
                                  .remove(QChar(0x200B));
        EXPECT_EQ(shown.size(), c.shown.size());
        EXPECT_EQ(shown, c.shown);
    }
}
