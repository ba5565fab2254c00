/*
 * Fixes the height and looks the border colour up afresh at each paint.
 */
#include "widgets/divider.h"

#include "core/theme/theme.h"

#include <QPainter>

namespace nalvo {

Divider::Divider(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(1);
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).border);
}

} // namespace nalvo
