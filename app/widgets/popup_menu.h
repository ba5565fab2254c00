#pragma once

// The client's pop-up menu look (message menu, conversation list, profile card): a rounded
// surface card with a light border, rows of a fixed height with a 17 px painted icon and body
// text, a danger row's icon and label in red, and a rounded tint under the row in reach.
//
// The card's corners are transparent where a compositor runs; where none runs (a plain X11
// desktop) a translucent window's transparent pixels come out black, so the menu also carries
// a rounded mask of its shape and the corners are cut out either way (not on Windows, which
// always composites).

#include "core/theme/icons.h"

#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace nalvo {

inline constexpr int kPopupMenuRowHeight = 38;

// An empty menu over parent in the pop-up look, deleted when it closes.
QMenu* makePopupMenu(QWidget* parent, int rowHeight = kPopupMenuRowHeight);
// One row answering value (its action's data); flip mirrors the icon horizontally.
QAction* addPopupMenuItem(QMenu* menu, const QString& value, IconKind icon, const QString& text, bool danger = false,
                          bool flip = false);
// The red of a danger row.
QColor popupMenuDangerColor();

} // namespace nalvo
