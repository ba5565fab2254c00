#pragma once

// The keyboard focus ring every painted control shares: a 2 px ring in the accent colour,
// shown on the widget holding the focus while the keyboard is in use (core/theme/input_modality.h).

#include "core/theme/input_modality.h"

#include <QColor>
#include <Qt>
#include <QRectF>

class QAbstractItemView;
class QPainter;
class QWidget;

namespace nalvo {

// The widget holds the focus and the keyboard is in use.
bool showsFocusRing(const QWidget* widget);
// The ring just inside box, in the accent colour of the widget's theme (or in colour, over
// what the accent would not stand out on).
void paintFocusRing(QPainter& painter, const QWidget* widget, const QRectF& box, qreal radius);
void paintFocusRing(QPainter& painter, const QWidget* widget, const QRectF& box, qreal radius, const QColor& colour);
// Paints the ring over the widget's whole rectangle when it shows one (call at the end of a
// paint event).
void paintFocusRingIfShown(QPainter& painter, const QWidget* widget, qreal radius);
// Paints a ring over a widget that paints nothing of its own for it (a stock widget): the
// ring is drawn after each of its paints while it shows one, or while owner does (a button
// around the widget, which the widget covers).
void addFocusRing(QWidget* widget, qreal radius, const QWidget* owner = nullptr);
// Paints the ring round an item view's current row (inset from the row's edges) while the
// view has the focus and the keyboard is in use, for delegates that show no focus of their own.
void addCurrentRowRing(QAbstractItemView* view, qreal radius, int inset = 4);

// The first widget inside root that Tab stops at (shown, enabled, taking the focus by Tab),
// in the focus chain's order; null when there is none.
QWidget* firstTabStop(QWidget* root);
// Gives the focus to root's first Tab stop; false when there is none.
bool focusFirstTabStop(QWidget* root, Qt::FocusReason reason = Qt::OtherFocusReason);

} // namespace nalvo
