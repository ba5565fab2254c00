// A list row's line shaped once: what it shows at a width, where its cut falls, and that what is
// drawn stays within the advance it reports.

#include "core/theme/theme.h"
#include "widgets/outside_text.h"
#include "widgets/shaped_line.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

const QChar kEllipsis(0x2026);

TEST(ShapedLine, ATextThatFitsIsShownWholeAndALongOneIsCutAsLateAsTheWidthAllows)
{
    const QFont font;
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
            EXPECT_EQ(shown, outsideText(c.in));
            continue;
        }
        ASSERT_TRUE(shown.endsWith(kEllipsis)) << shown.toStdString();
        const QString kept = shown.chopped(1);
        EXPECT_TRUE(c.in.startsWith(kept)) << shown.toStdString();
        EXPECT_EQ(characterBoundaryBefore(c.in, kept.size()), kept.size()) << "cut inside a character";
        // One character more would not have fitted.
        const qsizetype next = kept.size() + 1;
        qsizetype end = next;
        while (end < c.in.size() && characterBoundaryBefore(c.in, end) != end)
            ++end;
        const ShapedLine longer(c.in.left(end) + kEllipsis, font, 100000);
        EXPECT_GT(longer.advance(), c.width) << "cut earlier than needed: " << shown.toStdString();
    }
}

TEST(ShapedLine, RightToLeftAndDirectionControlsStayReadable)
{
    const QFont font;
    const ShapedLine hebrew(QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD ").repeated(40), font, 80);
    EXPECT_TRUE(hebrew.text().contains(kEllipsis)) << hebrew.text().toStdString();
    EXPECT_LE(hebrew.advance(), 80);
    const ShapedLine spoof(QString::fromUtf16(u"invoice_\u202Efdp.exe"), font, 10000);
    EXPECT_EQ(spoof.text(), outsideText(QString::fromUtf16(u"invoice_\u202Efdp.exe")));
    EXPECT_FALSE(spoof.text().contains(QChar(0x202E)));
    EXPECT_TRUE(ShapedLine(u"", font, 100).isEmpty());
    EXPECT_TRUE(ShapedLine(u"abc", font, 0).isEmpty());
}

TEST(ShapedLine, WhatIsDrawnLiesInItsBoxWhereAStaticTextWouldBe)
{
    QFont font;
    font.setPixelSize(16);
    const ShapedLine line(QStringLiteral("Wwww www"), font, 10000);
    QImage image(300, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setPen(Qt::black);
        line.draw(p, QPointF(20, 10));
    }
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
    EXPECT_GE(left, 19);
    EXPECT_LE(right, 20 + int(line.advance()) + 1);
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
    bool colour = false;
    for (int y = 0; y < listed.height() && !colour; ++y)
        for (int x = 0; x < listed.width() && !colour; ++x) {
            const QColor c = listed.pixelColor(x, y);
            colour = c.red() > 180 && c.green() > 120 && c.blue() < 100; // the thumb's yellow
        }
    EXPECT_TRUE(colour);
}

} // namespace
} // namespace nalvo
