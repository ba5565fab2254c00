// A list row's line shaped once: what it shows at a width, where its cut falls, and that what is
// drawn stays within the advance it reports.

#include "core/theme/theme.h"
#include "libs/text/graphemes.h"
#include "core/theme/emoji_text.h"
#include "widgets/outside_text.h"
#include "widgets/shaped_line.h"

#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace nalvo {
namespace {

// Checks each line by its text, its advance and the pixels it paints. A cut text is taken apart as
// a kept prefix plus this ellipsis, which is one UTF-16 unit, so chopped(1) gives the prefix back.
// The prefix must match the start of the input and end where characterBoundaryBefore() puts a
// boundary, and that function is in turn held to Unicode's own break cases. The drawing cases
// paint into images and compare ink bounds, colours or whole pictures.
const QChar kEllipsis(0x2026);

TEST(ShapedLine, ATextThatFitsIsShownWholeAndALongOneIsCutAsLateAsTheWidthAllows)
{
    const QFont font;
    // Five units: a surrogate pair, a joiner and another pair. After "ab" a cut may fall at 2, 7
    // or 12, but not at 4 or 5.
    const QString family = QString::fromUtf16(u"\U0001F469\u200D\U0001F467"); // one sequence
    const struct {
        QString in;
        int width;
        bool cut;
    } cases[] = {
        {QString::fromUtf16(u"Hello 你好 \U0001F600"), 10000, false},
        {QStringLiteral("a  <b>x</b> &amp;"), 10000, false}, // markup is text
        {QString(200, QLatin1Char('w')), 60, true},
        {QStringLiteral("ab") + family.repeated(40), 90, true},
        {QString::fromUtf16(u"今天晚上一起吃饭吗？").repeated(20), 120, true},
        {QString::fromUtf16(u"e\u0301").repeated(100), 50, true},
    };
    for (const auto& c : cases) {
        const ShapedLine line(c.in, font, c.width);
        const QString shown = line.text();
        EXPECT_LE(line.advance(), c.width) << shown.toStdString();
        EXPECT_GT(line.advance(), 0);
        if (!c.cut) {
            // Compared with the cleaned form of the input, since a line shows outside text as
            // outsideText() gives it.
            EXPECT_EQ(shown, outsideText(c.in));
            continue;
        }
        ASSERT_TRUE(shown.endsWith(kEllipsis)) << shown.toStdString();
        const QString kept = shown.chopped(1);
        EXPECT_TRUE(c.in.startsWith(kept)) << shown.toStdString();
        // The function returns the nearest boundary at or before a position, so getting the same
        // position back means it is one.
        EXPECT_EQ(characterBoundaryBefore(c.in, kept.size()), kept.size()) << "cut inside a character";
        // One character more would not have fitted.
        const qsizetype next = kept.size() + 1;
        // Finds where the next character ends, by stepping until a boundary or the end of the
        // text. With the family sequence and 7 units kept, it starts at 8 and stops at 12.
        qsizetype end = next;
        while (end < c.in.size() && characterBoundaryBefore(c.in, end) != end)
            ++end;
        // Shaped with room to spare, so its advance is its natural width. If that fitted, the line
        // was cut too early.
        const ShapedLine longer(c.in.left(end) + kEllipsis, font, 100000);
        EXPECT_GT(longer.advance(), c.width) << "cut earlier than needed: " << shown.toStdString();
    }
}

TEST(ShapedLine, RightToLeftAndDirectionControlsStayReadable)
{
    const QFont font;
    const ShapedLine hebrew(QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD ").repeated(40), font, 80);
    // Asks only that the ellipsis is there; the later right-to-left cases check its place and the
    // kept prefix.
    EXPECT_TRUE(hebrew.text().contains(kEllipsis)) << hebrew.text().toStdString();
    EXPECT_LE(hebrew.advance(), 80);
    // U+202E reverses what follows it, so this name would read as "invoice_exe.pdf" on screen.
    const ShapedLine spoof(QString::fromUtf16(u"invoice_\u202Efdp.exe"), font, 10000);
    EXPECT_EQ(spoof.text(), outsideText(QString::fromUtf16(u"invoice_\u202Efdp.exe")));
    // Checked on its own as well, since the comparison above would still hold if outsideText() let
    // the control through.
    EXPECT_FALSE(spoof.text().contains(QChar(0x202E)));
    // An empty text and a width of 0 both give an empty line, without even an ellipsis.
    EXPECT_TRUE(ShapedLine(u"", font, 100).isEmpty());
    EXPECT_TRUE(ShapedLine(u"abc", font, 0).isEmpty());
}

// Unicode's own cases as Debian's unicode-data installs them, each line and a long run of
// flags before it: every place in the text is cut where the last character before it ends.
std::vector<std::pair<QString, std::vector<qsizetype>>> graphemeBreakCases()
{
    std::vector<std::pair<QString, std::vector<qsizetype>>> cases;
    QFile file(QStringLiteral("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt"));
    // An unreadable file gives no cases; the caller's check on their number turns that into a
    // failure instead of a pass over nothing.
    if (!file.open(QIODevice::ReadOnly))
        return cases;
    while (!file.atEnd()) {
        // Drops the remark after "#", so lines that are only a remark come out empty and are
        // skipped.
        const QString line = QString::fromUtf8(file.readLine()).section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        QString text;
        std::vector<qsizetype> boundaries; // in UTF-16 units, 0 and the end included
        for (const QString& token : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The division sign marks a break and the multiplication sign none. "÷ 0020 × 0308 ÷"
            // gives a text of two units with boundaries 0 and 2.
            if (token == QStringLiteral("÷")) {
                boundaries.push_back(text.size());
            } else if (token != QStringLiteral("×")) {
                // The tokens are hexadecimal code points. One above FFFF adds two units to the
                // text, which is why boundaries are taken from its size and not from a count of
                // tokens.
                const char32_t cp = char32_t(token.toUInt(nullptr, 16));
                text += QString::fromUcs4(&cp, 1);
            }
        }
        cases.emplace_back(text, boundaries);
    }
    return cases;
}

// Two regional indicators of two units each, so one flag is four units long.
const QString kFlagCN = QString::fromUtf16(u"\U0001F1E8\U0001F1F3");

TEST(ShapedLine, CutsFallBetweenCharactersAsUnicodesOwnTestHasThemEvenAfterALongRunOfFlags)
{
    const auto cases = graphemeBreakCases();
    ASSERT_GT(cases.size(), 600u) << "unicode-data is missing (scripts/setup installs it)";
    // 101 flags are 202 indicators, an even number, so an indicator at the start of a case begins
    // a new pair instead of completing an old one.
    const QString flags = kFlagCN.repeated(101);
    int wrong = 0;
    for (const auto& [text, boundaries] : cases) {
        // A mark or joiner at the start would join the last flag: those cases stand alone.
        const auto first = text::breakClassOf(text::codePointAt(text, 0));
        const bool joins = first == text::BreakClass::extend || first == text::BreakClass::zwj
            || first == text::BreakClass::spacingMark;
        for (const QString& before : {QString(), flags}) {
            if (joins && !before.isEmpty())
                continue;
            const QString whole = before + text;
            for (qsizetype pos = 0; pos <= text.size(); ++pos) {
                // The last boundary at or before the position: with boundaries 0 and 2, position 1
                // gives 0 and position 2 gives 2. Stepping back is valid because 0 is in the list.
                const qsizetype expected = *std::prev(std::upper_bound(boundaries.begin(), boundaries.end(), pos));
                // Asked in the whole text's positions and brought back to the case's own, so both
                // runs share one expected value.
                const qsizetype got = characterBoundaryBefore(whole, before.size() + pos) - before.size();
                // Counts each mismatch but reports just the first nine, so that a broken rule does
                // not flood the output.
                if (got != expected && ++wrong < 10)
                    ADD_FAILURE() << text.toStdString() << " at " << pos << " after " << before.size()
                                  << " units of flags: " << got << " for " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ShapedLine, ALongRunOfFlagsIsNeverCutBetweenAFlagsHalves)
{
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"flags only", kFlagCN.repeated(5000)},
        {"after a word", QStringLiteral("旗帜 ") + kFlagCN.repeated(5000)},
        {"after an odd indicator", QString::fromUtf16(u"\U0001F1E8 ") + kFlagCN.repeated(5000)},
    };
    for (const auto& c : cases) {
        // The words or the lone indicator before the run shift it, to 3 in the second and third
        // cases, so whole flags are counted from here and not from 0.
        const qsizetype runStart = c.text.indexOf(kFlagCN);
        // Odd limits such as 1023 and 7777 cannot fall between flags by luck when the run starts
        // at 0.
        for (const qsizetype limit : {qsizetype(64), kOneLineChars, qsizetype(1023), kLabelChars, qsizetype(7777)}) {
            for (const Lines lines : {Lines::one, Lines::kept}) {
                const QString shown = outsideText(c.text, lines, limit);
                ASSERT_TRUE(shown.endsWith(kEllipsis)) << c.what;
                const qsizetype kept = shown.size() - 1;
                // With the run starting at 3, keeping 63 units leaves 60, which is 15 flags;
                // keeping 61 would leave 58 and split one.
                EXPECT_EQ((kept - runStart) % 4, 0) << c.what << " cut at " << kept << " of " << limit;
                EXPECT_TRUE(c.text.startsWith(shown.chopped(1))) << c.what;
            }
        }
        // One line of a list, cut to its width.
        const ShapedLine line(c.text, QFont(), 300);
        ASSERT_TRUE(line.text().endsWith(kEllipsis)) << c.what;
        EXPECT_EQ((line.text().size() - 1 - runStart) % 4, 0) << c.what;
    }
}

// Right to left lines are cut to a prefix of whole characters too, with the joiners of
// Unicode's cases 605 and 606 (a space or an Arabic letter before a zero-width joiner).
TEST(ShapedLine, ARightToLeftLineIsCutToAPrefixOfWholeCharacters)
{
    // A joiner belongs to the space or letter before it, so each three-unit group holds two
    // characters and a cut right before the joiner is wrong.
    const QString cases[] = {
        QString::fromUtf16(u"\u0020\u200D\u0646").repeated(60),
        QString::fromUtf16(u"\u0646\u200D\u0020").repeated(60),
        QString::fromUtf16(u"سلام \u0020\u200D\u0646 ").repeated(30),
        QString::fromUtf16(u"abc \u0646\u200D\u0020xyz ").repeated(30),
    };
    const QFont font;
    for (const QString& in : cases) {
        // Several widths make the cut land at different places within the repeated group.
        for (const int width : {40, 77, 120, 201}) {
            const ShapedLine line(in, font, width);
            const QString shown = line.text();
            ASSERT_TRUE(shown.endsWith(kEllipsis)) << shown.toStdString();
            const QString kept = shown.chopped(1);
            // Compared in the order the text is stored, not as it is seen: the start of the text
            // is kept even where it is read from the right.
            EXPECT_TRUE(in.startsWith(kept)) << width << ": " << shown.toStdString();
            EXPECT_EQ(characterBoundaryBefore(in, kept.size()), kept.size()) << width << ": " << shown.toStdString();
            EXPECT_LE(line.advance(), width) << shown.toStdString();
        }
    }
}

TEST(ShapedLine, WhatIsDrawnLiesInItsBoxWhereAStaticTextWouldBe)
{
    QFont font;
    font.setPixelSize(16);
    const ShapedLine line(QStringLiteral("Wwww www"), font, 10000);
    QImage image(300, 60, QImage::Format_ARGB32_Premultiplied);
    // A new image holds undefined pixels; white also makes the dark pixels counted below come from
    // the text alone.
    image.fill(Qt::white);
    {
        // The painter ends with this block, before the pixels are read.
        QPainter p(&image);
        p.setPen(Qt::black);
        line.draw(p, QPointF(20, 10));
    }
    // The bounds start inside out, so the first dark pixel sets all four; a right edge still at -1
    // means nothing was drawn.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "nothing drawn";
    // One pixel of slack on either side allows for smoothed glyph edges.
    EXPECT_GE(left, 19);
    EXPECT_LE(right, 20 + int(line.advance()) + 1);
    // The point given to draw() is the top left corner of the line and not its baseline, which
    // would put ink above y = 10.
    EXPECT_GE(top, 10);
    EXPECT_LE(bottom, 10 + int(QFontMetricsF(font).height()) + 1);

    // A list preview's emoji after Chinese text is the emoji font's colour picture, not a box
    // drawn in the pen's black.
    const ShapedLine preview(QString::fromUtf16(u"没问题 \U0001F44D"), themeFont(13), 10000);
    QImage listed(200, 40, QImage::Format_ARGB32_Premultiplied);
    listed.fill(Qt::white);
    {
        QPainter p(&listed);
        p.setPen(Qt::black);
        preview.draw(p, QPointF(4, 10));
    }
    // Black text on white gives no strong red and green with little blue, so one such pixel proves
    // the colour picture was used.
    bool colour = false;
    for (int y = 0; y < listed.height() && !colour; ++y)
        for (int x = 0; x < listed.width() && !colour; ++x) {
            const QColor c = listed.pixelColor(x, y);
            colour = c.red() > 180 && c.green() > 120 && c.blue() < 100; // the thumb's yellow
        }
    EXPECT_TRUE(colour);
}

// Each emoji is shaped once and kept for every row; the pieces of a line still land where one
// layout of the whole line puts its glyphs, emoji among text, at the line's one baseline.
TEST(ShapedLine, ALineShapedInPiecesDrawsAsTheWholeLineLaidOutAtOnce)
{
    const QFont font = themeFont(13);
    const QString texts[] = {
        QString::fromUtf16(u"没问题 \U0001F44D"),
        QString::fromUtf16(u"a\U0001F44Db \U0001F1E8\U0001F1F3 ok \U0001F44D\U0001F44D"),
        QString::fromUtf16(u"\U0001F3F3\uFE0F\u200D\U0001F308 1\uFE0F\u20E3 end"),
        QStringLiteral("plain text only"),
    };
    for (const QString& text : texts) {
        const ShapedLine line(text, font, 10000);
        // Both layouts must work on the same string, so the line may not have altered it.
        ASSERT_EQ(line.text(), text);
        QTextLayout whole(text, font);
        // Gives the whole layout the emoji formats too; without them a difference could come from
        // the font and not from the placing.
        whole.setFormats(emojiFormats(text));
        QTextOption option;
        // Keeps the text on a single line, so that the one createLine() below takes all of it.
        option.setWrapMode(QTextOption::NoWrap);
        whole.setTextOption(option);
        whole.beginLayout();
        QTextLine l = whole.createLine();
        // Counts the font's leading in the line's height, which affects where the baseline falls
        // in the picture.
        l.setLeadingIncluded(true);
        l.setPosition(QPointF(0, 0));
        whole.endLayout();
        EXPECT_NEAR(line.advance(), l.naturalTextWidth(), 0.01) << text.toStdString();
        // Paints both versions on the same ground with the same pen, so the way of drawing is the
        // only difference left.
        auto drawn = [](const std::function<void(QPainter&)>& paint) {
            QImage image(400, 40, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter p(&image);
            p.setPen(Qt::black);
            paint(p);
            return image;
        };
        const QImage pieces = drawn([&](QPainter& p) { line.draw(p, QPointF(3, 5)); });
        const QImage once = drawn([&](QPainter& p) { whole.draw(&p, QPointF(3, 5)); });
        // Exact equality of the pictures: a piece placed a pixel off fails here even when the
        // total advance agrees.
        EXPECT_TRUE(pieces == once) << text.toStdString();
    }
}

} // namespace
} // namespace nalvo
