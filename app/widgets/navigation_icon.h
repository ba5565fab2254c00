#pragma once

// The side rail's four icons, drawn as thin strokes in one colour on a 24-unit grid.

#include "core/theme/icons.h"

#include <QColor>
#include <QWidget>

namespace nalvo {

enum class NalvoNavigationIconKind { messages, contacts, groups, settings };

namespace detail {
// What one paint of the icon draws; a new one is made for every change of kind or colour.
struct NavigationIconPainter {
    NalvoNavigationIconKind kind;
    QColor color;

    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const NavigationIconPainter& old) const { return old.kind != kind || old.color != color; }
};
} // namespace detail

class NalvoNavigationIcon final : public QWidget {
    Q_OBJECT
public:
    NalvoNavigationIcon(NalvoNavigationIconKind kind, QColor color, int size = 22, QWidget* parent = nullptr);

    // Repaints only when the kind or the colour differs.
    void setKind(NalvoNavigationIconKind kind);
    void setColor(QColor color);
    NalvoNavigationIconKind kind() const { return painter_.kind; }
    QColor color() const { return painter_.color; }
    int repaintRequests() const { return repaints_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void replace(detail::NavigationIconPainter next);

    detail::NavigationIconPainter painter_;
    int repaints_ = 0;
};

} // namespace nalvo
