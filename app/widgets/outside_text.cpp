#include "widgets/outside_text.h"

#include "libs/text/graphemes.h"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <array>

namespace nalvo {
namespace {

bool isDirectionControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x000B || c == 0x000C || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

// A direction control as shown: its code between angle quotes, visible and inert.
const QString& markOf(char16_t c)
{
    static const auto marks = [] {
        std::array<QString, 9> all;
        for (char16_t x = 0x202A; x <= 0x202E; ++x)
            all[x - 0x202A] = QStringLiteral("\u2039U+%1\u203A").arg(int(x), 4, 16, QLatin1Char('0')).toUpper();
        for (char16_t x = 0x2066; x <= 0x2069; ++x)
            all[x - 0x2066 + 5] = QStringLiteral("\u2039U+%1\u203A").arg(int(x), 4, 16, QLatin1Char('0')).toUpper();
        return all;
    }();
    return marks[c >= 0x2066 ? c - 0x2066 + 5 : c - 0x202A];
}

// How far back a grapheme boundary is looked for from a cut: clusters longer than this are
// abuse, and cutting one is harmless. Runs of flags are counted from their start whatever
// their length.
constexpr qsizetype kBoundaryWindow = 64;

} // namespace

qsizetype characterBoundaryBefore(QStringView text, qsizetype pos)
{
    return text::characterBoundaryNear(text, std::clamp<qsizetype>(pos, 0, text.size()), kBoundaryWindow);
}

QString outsideText(QStringView text, Lines lines)
{
    return outsideText(text, lines, lines == Lines::one ? kOneLineChars : kLabelChars);
}

QString outsideText(QStringView text, Lines lines, qsizetype limit)
{
    limit = std::max<qsizetype>(limit, 2);
    // Only what can be shown is read: a mark takes more room than its control, never less.
    bool cut = false;
    if (text.size() > limit) {
        text = text.first(characterBoundaryBefore(text, limit - 1));
        cut = true;
    }
    QString out;
    out.reserve(text.size() + (cut ? 1 : 0));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isDirectionControl(c)) {
            out += markOf(c);
        } else if (lines == Lines::one && isLineBreak(c)) {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out += QLatin1Char(' ');
        } else if (lines == Lines::kept && (c == 0x2028 || c == 0x2029 || c == 0x0085)) {
            out += QLatin1Char('\n');
        } else if (lines == Lines::kept && c == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out += QLatin1Char('\n');
        } else {
            out += text[i];
        }
    }
    if (out.size() > limit - 1 && (cut || out.size() > limit)) {
        out.truncate(characterBoundaryBefore(out, limit - 1));
        cut = true;
    }
    if (cut)
        out += QChar(0x2026);
    return out;
}

QString plainToolTip(QStringView text, Lines lines)
{
    const QString shown = outsideText(text, lines);
    if (shown.trimmed().isEmpty())
        return {};
    return Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal);
}

void setOutsideToolTip(QWidget* widget, QStringView text, Lines lines)
{
    if (widget)
        widget->setToolTip(plainToolTip(text, lines));
}

void setOutsideText(QLabel* label, QStringView text, Lines lines)
{
    if (!label)
        return;
    label->setTextFormat(Qt::PlainText);
    label->setText(outsideText(text, lines));
}

void setOutsideWindowTitle(QWidget* window, QStringView text)
{
    if (window)
        window->setWindowTitle(outsideText(text)); // "[*]" aside, a title is plain text
}

void setOutsideMenuText(QAction* action, QStringView text)
{
    if (action)
        action->setText(outsideText(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

QString elidedOneLine(const QFontMetrics& metrics, QStringView text, int width)
{
    return metrics.elidedText(outsideText(text), Qt::ElideRight, width);
}

} // namespace nalvo
