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
// - Message bodies keep their line breaks (Lines::kept); their direction controls still
//   show as marks.
// - Bounded: what a peer sends may be a megabyte, and measuring or eliding it would hold the
//   window. A one-line text keeps at most kOneLineChars, a text on several lines (a label, a
//   tooltip) kLabelChars; the cut falls between characters and ends in "…". Bubbles choose
//   their own, larger bound.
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

// No line on screen shows more characters than this (a 4K-wide line of the narrowest glyphs
// holds fewer).
inline constexpr qsizetype kOneLineChars = 1024;
// A label or tooltip on several lines: a few screens of text.
inline constexpr qsizetype kLabelChars = 4096;

// The text as it may be shown: direction controls made visible, line breaks turned into
// spaces for Lines::one (CR LF counts as one break), at most kOneLineChars (Lines::one) or
// kLabelChars (Lines::kept) long.
QString outsideText(QStringView text, Lines lines = Lines::one);
// The same within limit characters (at least 2). A cut text ends in "…", so the result is
// never longer than limit and showing it again changes nothing.
QString outsideText(QStringView text, Lines lines, qsizetype limit);

// The last place at or before pos that lies between two characters as a reader sees them (not
// inside a surrogate pair, nor between a letter and its combining marks or an emoji sequence,
// nor between the two halves of a flag); looks back only a little from pos, but over a run of
// flags to its start.
qsizetype characterBoundaryBefore(QStringView text, qsizetype pos);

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
