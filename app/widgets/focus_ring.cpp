/*
 * Draws the ring over finished widgets by filtering their paint events: the filter sends the event
 * on to the widget itself, then paints on top and swallows the original. Both filters ask
 * showsFocusRing at each paint, so no focus state is stored here. The tab-stop helpers below walk
 * Qt's focus chain and are independent of the painting.
 */
#include "widgets/focus_ring.h"

#include "core/theme/input_modality.h"
#include "core/theme/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace nalvo {

namespace {

// A child of the widget it filters, so it goes when the widget does. The owner is held as a plain
// pointer and must stay alive for as long as the widget can paint.
class RingPainter final : public QObject {
public:
    RingPainter(QWidget* widget, qreal radius, const QWidget* owner)
        : QObject(widget), radius_(radius), owner_(owner ? owner : widget)
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || inside_)
            return false;
        auto* w = static_cast<QWidget*>(watched);
        inside_ = true;
        // This comes back through the same filter, where inside_ lets it pass to the widget.
        // Without the flag it would recurse forever.
        QCoreApplication::sendEvent(w, event);
        inside_ = false;
        if (showsFocusRing(owner_)) {
            QPainter p(w);
            paintFocusRing(p, w, QRectF(w->rect()), radius_);
        }
        // The widget has already painted; letting the event through would paint it again, over the
        // ring.
        return true;
    }

private:
    qreal radius_;
    const QWidget* owner_;
    bool inside_ = false;
};

// Paints after the view's own paint of its viewport.
class RowRingPainter final : public QObject {
public:
    RowRingPainter(QAbstractItemView* view, qreal radius, int inset)
        : QObject(view), view_(view), radius_(radius), inset_(inset)
    {
        // The view repaints its current row as it changes and as the focus comes and goes.
        view->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || inside_ || watched != view_->viewport())
            return false;
        inside_ = true;
        QCoreApplication::sendEvent(watched, event);
        inside_ = false;
        const QModelIndex current = view_->currentIndex();
        if (showsFocusRing(view_) && current.isValid()) {
            QPainter p(view_->viewport());
            const QRect row = view_->visualRect(current);
            // With inset 4, a 200 by 40 row gives a 192 by 36 box, in viewport coordinates like
            // the painter's.
            paintFocusRing(p, view_, QRectF(row).adjusted(inset_, 2, -inset_, -2), radius_);
        }
        return true;
    }

private:
    QAbstractItemView* view_;
    qreal radius_;
    int inset_;
    bool inside_ = false;
};

} // namespace

bool showsFocusRing(const QWidget* widget)
{
    return widget && widget->hasFocus() && keyboardInUse();
}

void paintFocusRing(QPainter& p, const QWidget* widget, const QRectF& box, qreal radius)
{
    paintFocusRing(p, widget, box, radius, Theme::of(widget).accent);
}

void paintFocusRing(QPainter& p, const QWidget*, const QRectF& box, qreal radius, const QColor& colour)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2));
    p.setBrush(Qt::NoBrush);
    // The 2 px pen is centred on its path, so moving the path in by 1 keeps the stroke's outer
    // edge on the box.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
    p.restore();
}

void paintFocusRingIfShown(QPainter& p, const QWidget* widget, qreal radius)
{
    if (showsFocusRing(widget))
        paintFocusRing(p, widget, QRectF(widget->rect()), radius);
}

void addFocusRing(QWidget* widget, qreal radius, const QWidget* owner)
{
    new RingPainter(widget, radius, owner);
}

void addCurrentRowRing(QAbstractItemView* view, qreal radius, int inset)
{
    new RowRingPainter(view, radius, inset);
}

QWidget* firstTabStop(QWidget* root)
{
    if (!root)
        return nullptr;
    // The chain is a circle through the whole window, so the walk ends on returning to root and
    // must skip widgets outside it.
    for (QWidget* w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        if (!root->isAncestorOf(w))
            continue;
        // Visibility is judged relative to root, so this also works before root itself is shown.
        // Widgets that hand their focus to a proxy are passed over.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isVisibleTo(root) && w->isEnabled())
            return w;
    }
    return nullptr;
}

bool focusFirstTabStop(QWidget* root, Qt::FocusReason reason)
{
    QWidget* first = firstTabStop(root);
    if (first)
        first->setFocus(reason);
    return first != nullptr;
}

} // namespace nalvo
