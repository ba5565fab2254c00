#include "core/theme/emoji_text.h"

#include "libs/text/graphemes.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QTextCharFormat>

namespace nalvo {

namespace {

// The colour emoji fonts, most wanted first: the Windows one, then the one scripts/setup
// installs on Linux.
const QStringList& wantedEmojiFamilies()
{
    static const QStringList wanted{QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji")};
    return wanted;
}

// Those of them that are installed, read from the font database once.
const QStringList& installedEmojiFamilies()
{
    static const QStringList installed = [] {
        QStringList out;
        for (const QString& family : wantedEmojiFamilies())
            if (QFontDatabase::hasFamily(family))
                out.push_back(family);
        return out;
    }();
    return installed;
}

bool emojiFontInstalled()
{
    return !installedEmojiFamilies().isEmpty();
}

} // namespace

QStringList emojiFontFamilies()
{
    // Only the installed ones. A run that may not fall back character by character is matched
    // against the first family of its list; one that is not installed there is replaced by the
    // system's fallback for the text's script, which after Chinese text is a Chinese font
    // without emoji: every emoji after a Chinese word came out as a missing-glyph box.
    return emojiFontInstalled() ? installedEmojiFamilies() : wantedEmojiFamilies();
}

QList<QTextLayout::FormatRange> emojiFormats(QStringView text)
{
    QList<QTextLayout::FormatRange> formats;
    const bool oneFont = emojiFontInstalled();
    for (const text::Span& run : text::emojiRuns(text)) {
        QTextLayout::FormatRange f;
        f.start = int(run.start);
        f.length = int(run.length);
        f.format.setFontFamilies(emojiFontFamilies());
        // The whole run in that one font: no character of it goes to another. Without an
        // emoji font the toolkit's fallback stays, to find what some other font draws.
        if (oneFont)
            f.format.setFontStyleStrategy(QFont::NoFontMerging);
        formats.push_back(f);
    }
    return formats;
}

void drawTextWithEmoji(QPainter& p, const QRectF& rect, int flags, const QString& text)
{
    const QList<QTextLayout::FormatRange> formats = emojiFormats(text);
    if (formats.isEmpty()) {
        p.drawText(rect, flags, text);
        return;
    }
    QTextLayout layout(text, p.font());
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(rect.width());
    layout.endLayout();
    if (!line.isValid())
        return;
    // Placed in rect as drawText places one line.
    const qreal width = line.naturalTextWidth();
    qreal x = rect.left();
    if (flags & Qt::AlignRight)
        x = rect.right() - width;
    else if (flags & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - width) / 2;
    qreal y = rect.top();
    if (flags & Qt::AlignBottom)
        y = rect.bottom() - line.height();
    else if (flags & Qt::AlignVCenter)
        y = rect.top() + (rect.height() - line.height()) / 2;
    p.save();
    if (!(flags & Qt::TextDontClip))
        p.setClipRect(rect, Qt::IntersectClip);
    layout.draw(&p, QPointF(x, y));
    p.restore();
}

bool canDrawEmoji(const QString& emoji, const QFont& font)
{
    static QHash<QString, bool> known;
    const QString key = font.key() + QChar(0x1F) + emoji;
    if (const auto hit = known.constFind(key); hit != known.constEnd())
        return *hit;
    QTextLayout layout(emoji, font);
    layout.setFormats(emojiFormats(emoji));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    bool drawn = !emoji.isEmpty();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        // A character no font has comes out as glyph 0, the font's box.
        for (const quint32 glyph : run.glyphIndexes())
            drawn = drawn && glyph != 0;
    }
    known.insert(key, drawn);
    return drawn;
}

} // namespace nalvo
