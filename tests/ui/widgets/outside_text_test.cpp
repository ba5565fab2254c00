// The plain-text path of outside text: what one-line texts and tooltips make of markup,
// direction controls and line breaks.

#include "widgets/outside_text.h"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

// Parses the tip as HTML the way Qt's rich text does and reads the plain text back, so the tests
// compare what a reader would see and not how plainToolTip() escaped it.
QString shownTip(const QString& tip)
{
    QTextDocument d;
    d.setHtml(tip);
    return d.toPlainText();
}

TEST(OutsideText, DirectionControlsShowAsMarksAndLineBreaksAsSpaces)
{
    // Each input is held to both modes. In "two\r\nthree" the pair is one break, so it gives one
    // space or one \n, not two. \v and \f are the difference to watch: they turn into spaces on
    // one line but pass through unchanged when lines are kept.
    const struct {
        const char16_t* in;
        const char16_t* oneLine;
        const char16_t* kept;
    } cases[] = {
        {u"x\u202E.exe", u"x\u2039U+202E\u203A.exe", u"x\u2039U+202E\u203A.exe"},
        {u"\u202A\u202B\u202C\u202D", u"\u2039U+202A\u203A\u2039U+202B\u203A\u2039U+202C\u203A\u2039U+202D\u203A",
         u"\u2039U+202A\u203A\u2039U+202B\u203A\u2039U+202C\u203A\u2039U+202D\u203A"},
        {u"a\u2066b\u2067c\u2068d\u2069",
         u"a\u2039U+2066\u203Ab\u2039U+2067\u203Ac\u2039U+2068\u203Ad\u2039U+2069\u203A",
         u"a\u2039U+2066\u203Ab\u2039U+2067\u203Ac\u2039U+2068\u203Ad\u2039U+2069\u203A"},
        {u"one\ntwo\r\nthree\rfour", u"one two three four", u"one\ntwo\nthree\nfour"},
        {u"a\u2028b\u2029c\u0085d\ve\ff", u"a b c d e f", u"a\nb\nc\nd\ve\ff"},
        {u"\u05E9\u05DC\u05D5\u05DD\u200F 1\u200E", u"\u05E9\u05DC\u05D5\u05DD\u200F 1\u200E",
         u"\u05E9\u05DC\u05D5\u05DD\u200F 1\u200E"}, // the plain marks stay
        {u"Tom & Jerry <b>", u"Tom & Jerry <b>", u"Tom & Jerry <b>"},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        // Without a length fromUtf16() reads up to the terminating zero, so a case here cannot
        // hold a NUL character.
        const QString in = QString::fromUtf16(c.in);
        EXPECT_EQ(outsideText(in), QString::fromUtf16(c.oneLine)) << in.toStdString();
        EXPECT_EQ(outsideText(in, Lines::kept), QString::fromUtf16(c.kept)) << in.toStdString();
    }
}

TEST(OutsideText, TooltipsShowMarkupAndEntitiesLiterally)
{
    for (const QString& text : {QStringLiteral("Tom & Jerry"), QStringLiteral("<img src=\"/etc/passwd\">"),
                                QStringLiteral("<h1>big</h1><table><tr><td>x</td></tr></table>"),
                                QStringLiteral("&lt;not an entity&gt;"), QStringLiteral("  two  spaces ")}) {
        const QString tip = plainToolTip(text);
        EXPECT_TRUE(Qt::mightBeRichText(tip)) << "a tooltip that is not rich text would be guessed at";
        EXPECT_FALSE(tip.contains(QStringLiteral("<img"))) << tip.toStdString();
        EXPECT_FALSE(tip.contains(QStringLiteral("<h1"))) << tip.toStdString();
        // Both sides are simplified because HTML folds runs of spaces and trims the ends. For "
        // two  spaces " this proves the words, not the exact spacing.
        EXPECT_EQ(shownTip(tip).simplified(), text.simplified()) << tip.toStdString();
    }
    EXPECT_EQ(shownTip(plainToolTip(u"a\nb")), QStringLiteral("a b"));
    EXPECT_EQ(shownTip(plainToolTip(u"a\nb", Lines::kept)), QStringLiteral("a\nb"));
    // QString's == takes null and empty as equal, so these two lines ask for an empty tip and not
    // for a null one. Text of nothing but spaces and breaks counts as empty too.
    EXPECT_EQ(plainToolTip(u""), QString()) << "no tooltip at all";
    EXPECT_EQ(plainToolTip(u"  \n "), QString());
}

TEST(OutsideText, LabelsMenusAndElidedLinesTakeThePlainOneLineText)
{
    QLabel label;
    setOutsideText(&label, u"<b>x</b>\n\u202Ey");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), QString::fromUtf16(u"<b>x</b> \u2039U+202E\u203Ay"));

    QAction action;
    // A single & in an action's text marks the next character as a mnemonic and is not drawn, so
    // it has to be doubled for the menu. The icon text must still read with one &.
    setOutsideMenuText(&action, u"Tom & Jerry");
    EXPECT_EQ(action.text(), QStringLiteral("Tom && Jerry"));
    EXPECT_EQ(action.iconText(), QStringLiteral("Tom & Jerry"));

    const QFontMetrics fm(QFont{});
    // At 10000 pixels nothing needs eliding, so this shows the line break being replaced even when
    // the text fits.
    EXPECT_EQ(elidedOneLine(fm, u"a\nb", 10000), QStringLiteral("a b"));
    const QString cut = elidedOneLine(fm, QString(200, QLatin1Char('w')) + QChar(0x202E), 60);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_FALSE(cut.contains(QChar(0x202E)));
}

// The limit counts UTF-16 units of the finished text, with the "…" among them. At limit 5 four
// units are left for the text: "abc" takes three, and the emoji needs two more, so it is dropped
// whole and the result is "abc…", four units long. The letter with its mark goes the same way, and
// the five-unit family does not fit after "ab".
TEST(OutsideText, LongTextsAreCutBetweenCharactersAndSaySo)
{
    const QString emoji = QString::fromUtf16(u"\U0001F600"); // a surrogate pair
    const QString accented = QString::fromUtf16(u"e\u0301"); // a letter and its mark
    const QString family = QString::fromUtf16(u"\U0001F469\u200D\U0001F467"); // one sequence
    const struct {
        QString in;
        Lines lines;
        qsizetype limit;
        QString kept; // what stays before the "…"
    } cases[] = {
        {QString(5000, QLatin1Char('a')), Lines::one, kOneLineChars, QString(kOneLineChars - 1, QLatin1Char('a'))},
        {QString(9000, QLatin1Char('a')), Lines::kept, kLabelChars, QString(kLabelChars - 1, QLatin1Char('a'))},
        {QStringLiteral("abc") + emoji + QStringLiteral("def"), Lines::one, 5, QStringLiteral("abc")},
        {QStringLiteral("abc") + accented + QStringLiteral("def"), Lines::one, 5, QStringLiteral("abc")},
        {QStringLiteral("ab") + family + QStringLiteral("def"), Lines::one, 5, QStringLiteral("ab")},
        // A mark is longer than the control it shows: the bound holds for what is shown.
        {QString(3000, QChar(0x202E)), Lines::one, kOneLineChars, QString()},
    };
    for (const auto& c : cases) {
        const QString out = outsideText(c.in, c.lines, c.limit);
        EXPECT_LE(out.size(), c.limit);
        EXPECT_TRUE(out.endsWith(QChar(0x2026))) << out.left(40).toStdString();
        // An empty kept means the exact cut is not compared. The row of direction controls uses
        // this: each one grows from one unit to the eight of "‹U+202E›", and the size check above
        // is what matters there.
        if (!c.kept.isEmpty()) {
            EXPECT_EQ(out.chopped(1), c.kept) << out.toStdString();
        }
        // The last unit is the "…" itself; the one before it is where a cut through a surrogate
        // pair would leave its first half.
        EXPECT_FALSE(out.back().isHighSurrogate() || out.at(out.size() - 2).isHighSurrogate());
        // A cut text already fits with its "…", so a second pass must neither shorten it again nor
        // add another "…".
        EXPECT_EQ(outsideText(out, c.lines, c.limit), out) << "shown again, it changes";
    }
    // The default bounds, and a text within them is left as it is.
    EXPECT_EQ(outsideText(QString(5000, QLatin1Char('a'))).size(), kOneLineChars);
    EXPECT_EQ(outsideText(QString(9000, QLatin1Char('a')), Lines::kept).size(), kLabelChars);
    // Three letters and a surrogate pair make exactly five units: a text that just fills the limit
    // needs no room for "…" and stays whole.
    EXPECT_EQ(outsideText(QStringLiteral("abc") + emoji, Lines::one, 5), QStringLiteral("abc") + emoji);
}

} // namespace
} // namespace nalvo
