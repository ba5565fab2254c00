/*
 * Keeps one window's full-window layers stacked in order, with a single toast card above them. The
 * static lookups find the overlay as a named direct child of the window, so no separate registry
 * is needed. Adding a layer or setting the card ends in restack, which drops dead entries and
 * raises the rest. The window's resize events, caught through an event filter, refit the layers
 * and place the card again. Layers and card are held by QPointer, so one deleted elsewhere reads
 * as null.
 */
#include "widgets/window_overlay.h"

#include <QEvent>
#include <QLayout>
#include <QVariant>

#include <algorithm>

namespace nalvo {

namespace {
constexpr const char* kOverlayName = "nalvoWindowOverlay";
constexpr int kToastTop = 24;
constexpr int kToastGap = 8;
} // namespace

WindowOverlay::WindowOverlay(QWidget* window) : QObject(window), window_(window), time_(&TimeSource::system())
{
    setObjectName(QString::fromLatin1(kOverlayName));
    window_->installEventFilter(this);
}

WindowOverlay* WindowOverlay::of(QWidget* context)
{
    if (!context)
        return nullptr;
    QWidget* window = context->window();
    if (auto* existing =
            window->findChild<WindowOverlay*>(QString::fromLatin1(kOverlayName), Qt::FindDirectChildrenOnly))
        return existing;
    return new WindowOverlay(window);
}

void WindowOverlay::setTimeSource(QWidget* context, TimeSource& time)
{
    if (auto* overlay = of(context))
        overlay->time_ = &time;
}

TimeSource& WindowOverlay::timeOf(const QWidget* context)
{
    if (!context)
        return TimeSource::system();
    const QWidget* window = context->window();
    if (auto* existing =
            window->findChild<WindowOverlay*>(QString::fromLatin1(kOverlayName), Qt::FindDirectChildrenOnly))
        return *existing->time_;
    return TimeSource::system();
}

void WindowOverlay::addLayer(QWidget* layer)
{
    layer->setParent(window_);
    layer->setGeometry(window_->rect());
    layers_.emplace_back(layer);
    // Changing a widget's parent hides it, so the show has to come after setParent.
    layer->show();
    restack();
}

void WindowOverlay::removeLayer(QWidget* layer)
{
    layers_.erase(std::remove(layers_.begin(), layers_.end(), QPointer<QWidget>(layer)), layers_.end());
}

QWidget* WindowOverlay::topLayer() const
{
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if (*it)
            return *it;
    return nullptr;
}

void WindowOverlay::restack()
{
    layers_.erase(std::remove_if(layers_.begin(), layers_.end(), [](const QPointer<QWidget>& l) { return l.isNull(); }),
                  layers_.end());
    // Each raise puts a layer above its siblings, so going from oldest to newest leaves the last
    // one opened on top.
    for (auto& layer : layers_)
        layer->raise();
    if (toastWidget_)
        toastWidget_->raise();
}

void WindowOverlay::setActiveToast(std::shared_ptr<detail::ToastHandle> toast)
{
    toast_ = std::move(toast);
}

void WindowOverlay::setToastWidget(QWidget* card)
{
    toastWidget_ = card;
    if (card) {
        card->setParent(window_);
        // Placed before it is shown, so that the card does not appear first at its old geometry.
        layoutToast();
        card->show();
    }
    restack();
}

void WindowOverlay::layoutToast()
{
    if (!toastWidget_)
        return;
    // As wide as the message on one line, up to a limit; longer messages wrap within that.
    const int maxWidth = qMax(160, qMin(420, window_->width() - 32));
    // A 400 px window allows 368: a hint of 500 is cut to 368 and a hint of 90 is widened to 160.
    const int width = qMin(maxWidth, qMax(160, toastWidget_->sizeHint().width()));
    QLayout* layout = toastWidget_->layout();
    const int height =
        layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : toastWidget_->sizeHint().height();
    // Near the top of the window; with no dialog open, under the headers that ask for it.
    // A toast raised over a dialog still keeps clear of the window's title bar.
    int top = kToastTop;
    const bool dialogOpen = topLayer() != nullptr;
    for (QWidget* w : window_->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        for (const char* name : {kToastAlwaysClearanceProperty, kToastClearanceProperty}) {
            // This compares pointers, not text, which works because the loop takes its names from
            // these same constants.
            if (dialogOpen && name == kToastClearanceProperty)
                continue;
            const QVariant clearance = w->property(name);
            // The lowest line wins: a header 40 px down with a clearance of 56 puts the toast at
            // 40 + 56 + 8 = 104 instead of 24.
            if (clearance.isValid())
                top = std::max(top, w->mapTo(window_, QPoint(0, 0)).y() + clearance.toInt() + kToastGap);
        }
    }
    toastWidget_->setGeometry((window_->width() - width) / 2, top, width, height);
}

bool WindowOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize) {
        for (auto& layer : layers_)
            if (layer)
                layer->setGeometry(window_->rect());
        layoutToast();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace nalvo
