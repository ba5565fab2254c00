#pragma once

// Switching a window between the light and the dark theme. A shown window moves there over
// 200 ms on its clock (`WindowOverlay::timeOf`): every colour the screens read from
// `Theme::of` and the palette the stock widgets draw with pass through the colours in
// between. A hidden tree has nothing to watch and takes the new theme at once.

class QWidget;

namespace nalvo {

inline constexpr int kThemeSwitchMs = 200;

// Moves root's tree to the dark or light theme. A switch while one moves starts from where it
// stands; a switch to the theme already applied does nothing.
void switchTheme(QWidget* root, bool dark);

} // namespace nalvo
