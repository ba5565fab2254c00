#pragma once

// The pieces of a theme switch that moves (`widgets/theme_switch.h`): the themes in between,
// and the one a tree passes through while it moves.

#include "core/theme/theme.h"

namespace nalvo {

// A theme part of the way from one to another: every colour t of the way (0: from, 1: to);
// the dark flag, which picks whole palettes such as the chat bubbles', turns at the half.
Theme mixThemes(const Theme& from, const Theme& to, qreal t);

// While a switch moves root's tree between themes, Theme::of answers passing there (its owner
// keeps it alive until it clears it with null).
void setPassingTheme(QWidget* root, const Theme* passing);

} // namespace nalvo
