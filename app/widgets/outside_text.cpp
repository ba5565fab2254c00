#include "widgets/outside_text.h"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <QWidget>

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

} // namespace

QString outsideText(QStringView text, Lines lines)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isDirectionControl(c)) {
            // Visible and inert: the control's code between angle quotes.
            out += QStringLiteral("\u2039U+%1\u203A").arg(int(c), 4, 16, QLatin1Char('0')).toUpper();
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
