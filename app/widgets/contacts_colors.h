#pragma once

// The colours that carry meaning in the contacts and groups screens, over the window's theme.

#include <QColor>

class QWidget;

namespace nalvo {

// Destructive confirmations and menu items, the same in both themes.
inline constexpr QRgb kDangerRed = 0xFFE0483D;

struct ContactsColors {
    QColor brand; // primary buttons, the new-friends icon, a hovered account number
    QColor softBrand; // behind an active entry, a selected friend, a hovered account number
    QColor badge; // the pending count
    QColor danger; // destructive menu items and confirmation buttons

    static ContactsColors of(const QWidget* widget);
};

} // namespace nalvo
