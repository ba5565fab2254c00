#pragma once

// The compose bar's own small icons, drawn like the theme's on a 24-unit grid.

#include <QColor>
#include <QRectF>

class QPainter;

namespace nalvo {

enum class ComposeIcon { emoji, image, video, file, history, quote, play, arrowUp };

void paintComposeIcon(QPainter& painter, ComposeIcon kind, const QRectF& box, const QColor& color);

} // namespace nalvo
