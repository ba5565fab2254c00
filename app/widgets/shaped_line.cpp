#include "widgets/shaped_line.h"

#include "core/theme/emoji_text.h"
#include "widgets/outside_text.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace nalvo {
namespace {

// Right to left characters reorder what a logical prefix covers on screen: such a line is
// elided by the toolkit's metrics, as before.
bool hasRightToLeft(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::direction(u)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
            return true;
        default:
            break;
        }
    }
    return false;
}

// Laid out as a static text lays out one plain line: leading included, the box's top at 0.
void layOut(QTextLayout& layout, const QString& text, const QFont& font)
{
    layout.setText(text);
    layout.setFont(font);
    layout.setFormats(emojiFormats(text));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLeadingIncluded(true);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
}

} // namespace

ShapedLine::ShapedLine(QStringView text, const QFont& font, int width) : font_(font)
{
    QString shown = outsideText(text);
    if (shown.isEmpty() || width <= 0)
        return;
    const bool rightToLeft = hasRightToLeft(shown);
    if (rightToLeft)
        shown = elidedOneLine(QFontMetrics(font), shown, width);
    QTextLayout layout;
    layOut(layout, shown, font);
    QTextLine line = layout.lineAt(0);
    if (line.isValid() && line.naturalTextWidth() > width && !rightToLeft) {
        // The longest prefix, cut between characters, that leaves room for the ellipsis. The
        // characters so far are left to right, so the prefix's advance is where it ends.
        const QString ellipsis(QChar(0x2026));
        const qreal room = width - QFontMetricsF(font).horizontalAdvance(ellipsis);
        int cut = room > 0 ? line.xToCursor(room, QTextLine::CursorBetweenCharacters) : 0;
        while (cut > 0 && line.cursorToX(cut) > room)
            cut = layout.previousCursorPosition(cut);
        cut = int(characterBoundaryBefore(shown, cut));
        shown = shown.left(cut) + ellipsis;
        layOut(layout, shown, font);
        line = layout.lineAt(0);
    }
    if (!line.isValid())
        return;
    text_ = shown;
    advance_ = line.naturalTextWidth();
    runs_ = layout.glyphRuns();
    baseline_ = line.y() + line.ascent();
}

void ShapedLine::draw(QPainter& p, const QPointF& topLeft) const
{
    if (text_.isEmpty())
        return;
    if (p.paintEngine() && p.paintEngine()->type() == QPaintEngine::Raster) {
        for (const QGlyphRun& run : runs_)
            p.drawGlyphRun(topLeft, run);
        return;
    }
    const QFont before = p.font();
    p.setFont(font_);
    p.drawText(QPointF(topLeft.x(), topLeft.y() + baseline_), text_);
    p.setFont(before);
}

} // namespace nalvo
