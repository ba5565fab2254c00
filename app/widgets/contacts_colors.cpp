/*
 * Takes the brand pair from the theme when it is dark and from fixed values otherwise; badge and
 * danger never vary.
 */
#include "widgets/contacts_colors.h"

#include "core/theme/theme.h"

namespace nalvo {

ContactsColors ContactsColors::of(const QWidget* widget)
{
    const Theme& t = Theme::of(widget);
    const QColor badge(0xFFF5443C);
    const QColor danger = QColor::fromRgba(kDangerRed);
    if (t.isDark)
        return {t.accent, t.accentSoft, badge, danger};
    return {QColor(0xFF14B8A6), QColor(0xFFE7F7F5), badge, danger};
}

} // namespace nalvo
