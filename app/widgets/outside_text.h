#pragma once

// The one way text from outside (other users' names, remarks, signatures, group names, file
// names, message bodies, the service's texts) reaches a label, a tooltip, a menu or a window
// title, or is painted on one line.
//
// - Plain text always. A QLabel guesses rich text from the content unless told otherwise, and
//   a tooltip is rich text whenever it looks like HTML: a nickname holding <img src="/some/file">
//   would make the client read a local file on hover. Tooltips are converted from plain text
//   (Qt::convertFromPlainText): "<" and "&" show as themselves, "Tom & Jerry" stays that.
// - One line where one line is drawn: line breaks become spaces, and the directional
//   embeddings, overrides and isolates (U+202A–U+202E, U+2066–U+2069) are shown as visible
//   marks instead of acting, so "x\u202E.exe" cannot pass itself off as "xexe.". The plain
//   marks LRM, RLM and ALM stay: right-to-left names use them, and they reorder no letters.
// - Message bodies keep their line breaks (keepLineBreaks); their direction controls still
//   show as marks.
//
// scripts/check-outside-text fails the build's checks when a tooltip, window title or elided
// line is set any other way.

#include <QString>
#include <QStringView>

class QAction;
class QFontMetrics;
class QLabel;
class QWidget;

namespace nalvo {

enum class Lines { one, kept };

// The text as it may be shown: direction controls made visible, line breaks turned into
// spaces for Lines::one (CR LF counts as one break).
QString outsideText(QStringView text, Lines lines = Lines::one);

// A tooltip showing text literally (rich text made from the plain text); empty stays empty,
// so no tooltip appears.
QString plainToolTip(QStringView text, Lines lines = Lines::one);

void setOutsideToolTip(QWidget* widget, QStringView text, Lines lines = Lines::one);
// Plain text format, then the shown text.
void setOutsideText(QLabel* label, QStringView text, Lines lines = Lines::one);
void setOutsideWindowTitle(QWidget* window, QStringView text);
// A menu entry's text: one line, and "&" shows as itself rather than marking a shortcut key.
void setOutsideMenuText(QAction* action, QStringView text);

// One line of text elided at the right to fit width.
QString elidedOneLine(const QFontMetrics& metrics, QStringView text, int width);

} // namespace nalvo
