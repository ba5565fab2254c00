/*
 * Shows one toast per window and lets its caller wait for the end. raiseToast closes the toast
 * before it, builds the card, registers it with the window's overlay and starts the timer; a
 * ToastHandle ties card, timer and completion together. The close button and the timer both end in
 * ToastHandle::close(), which completes the signal that showAppToast and showAppError await. Their
 * callbacks hold the handle weakly, so they don't keep it alive.
 */
#include "widgets/toast.h"

#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "libs/async/completion.h"
#include "widgets/window_overlay.h"
#include "widgets/outside_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

namespace nalvo {

namespace detail {

// One toast on screen. Closing is idempotent: the timer, the close button and a replacing
// toast may all try.
class ToastHandle {
public:
    // Turns null by itself when the window deletes the card, so close() never reaches a dead
    // widget.
    QPointer<ToastCard> card;
    std::unique_ptr<Timer> timer;
    Completion<bool> closedSignal;
    bool closed = false;

    // The window went away with the toast: its caller's wait ends too.
    ~ToastHandle()
    {
        timer.reset();
        closed = true;
        closedSignal.complete(true);
    }

    void close()
    {
        if (closed)
            return;
        // Set before the rest, so a call that comes back in while closing returns at the check
        // above.
        closed = true;
        timer.reset();
        if (card) {
            card->hide();
            // Deleted later because close() may be running inside the card's own closeRequested
            // signal.
            card->deleteLater();
            card.clear();
        }
        // Completed last, so whoever was waiting finds the card already hidden and the timer
        // stopped.
        closedSignal.complete(true);
    }
};

ToastCard::ToastCard(const QString& message, bool isError, bool dark, QWidget* parent, bool alert)
    : QFrame(parent), isError_(isError), alert_(alert || isError), dark_(dark)
{
    ensureAccessibility();
    // The theme is fixed for the card's lifetime: the palette is set once here, and paintEvent
    // looks up the same dark_ flag.
    const Theme& theme = Theme::get(dark);
    setPalette(theme.palette());
    setFont(themeFont(Theme::fontBody));
    setAccessibleName(message);
    setAccessibleDescription(isError ? QStringLiteral("error") : QStringLiteral("status"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 8, 10);
    row->setSpacing(10);

    auto* icon = new QLabel(this);
    const QColor iconColor = isError ? theme.error : theme.accent;
    icon->setPixmap(
        iconPixmap(isError ? IconKind::errorCircle : IconKind::checkCircle, iconColor, 20, devicePixelRatioF()));
    icon->setFixedSize(20, 20);
    row->addWidget(icon, 0, Qt::AlignTop);

    message_ = new QLabel(this);
    setOutsideText(message_, message, Lines::kept); // failures carry the service's texts
    message_->setWordWrap(true);
    message_->setMinimumWidth(60);
    message_->setTextInteractionFlags(Qt::NoTextInteraction);
    row->addWidget(message_, 1);

    close_ = new QToolButton(this);
    close_->setAutoRaise(true);
    close_->setIcon(themeIcon(IconKind::close, theme.mutedText, 16));
    close_->setIconSize(QSize(16, 16));
    close_->setFixedSize(24, 24);
    close_->setToolTip(QStringLiteral("关闭提示"));
    close_->setAccessibleName(QStringLiteral("关闭提示"));
    close_->setCursor(Qt::PointingHandCursor);
    row->addWidget(close_, 0, Qt::AlignTop);
    connect(close_, &QToolButton::clicked, this, &ToastCard::closeRequested);
}

QAccessibleInterface* ToastCard::makeAccessible()
{
    return new QAccessibleWidget(this, alert_ ? QAccessible::AlertMessage : QAccessible::Notification);
}

QSize ToastCard::sizeHint() const
{
    const QMargins m = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    // The widest of the message's own lines counts, since hard line breaks are kept.
    int line = 0;
    for (const QString& part : message_->text().split(QLatin1Char('\n')))
        line = qMax(line, message_->fontMetrics().horizontalAdvance(part));
    // Mirrors the row built in the constructor: 14 + 20 + 10 + line + 2 + 10 + 24 + 8, so a
    // 200-pixel line asks for 288. The height is then worked out for that width, because the label
    // wraps.
    const int width = m.left() + 20 + spacing + line + 2 + spacing + close_->width() + m.right();
    return {width, layout()->totalHeightForWidth(width)};
}

void ToastCard::paintEvent(QPaintEvent*)
{
    const Theme& theme = Theme::get(dark_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1-pixel pen is centred on its path; half a pixel inward keeps the whole stroke inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(isError_ ? theme.error : theme.border, 1));
    p.setBrush(theme.surface);
    p.drawRoundedRect(r, Theme::radius, Theme::radius);
}

void ToastCard::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // A live region: screen readers announce the message as it appears.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

ToastCard* visibleToast(QWidget* context)
{
    auto* overlay = WindowOverlay::of(context);
    if (!overlay)
        return nullptr;
    // close() doesn't unregister the handle from the overlay, so a closed one may still be found
    // here and has to be ruled out.
    auto handle = overlay->activeToast();
    return handle && !handle->closed ? handle->card.data() : nullptr;
}

namespace {

Completion<bool> raiseToast(QWidget* context, const QString& message, ToastOptions options)
{
    auto handle = std::make_shared<ToastHandle>();
    WindowOverlay* overlay = context ? WindowOverlay::of(context) : nullptr;
    // Runs before the previous toast is closed, so a blank message leaves the one on screen alone.
    // The signal is completed up front and the caller's wait ends at once.
    if (!overlay || message.trimmed().isEmpty()) {
        handle->closedSignal.complete(true);
        return handle->closedSignal;
    }
    if (auto previous = overlay->activeToast())
        previous->close();

    // The toast looks like the screen that raised it.
    auto* card = new ToastCard(message, options.isError, Theme::of(context).isDark, overlay->window(), options.refusal);
    handle->card = card;
    std::weak_ptr<ToastHandle> weak = handle;
    QObject::connect(card, &ToastCard::closeRequested, card, [weak] {
        if (auto h = weak.lock())
            h->close();
    });
    overlay->setActiveToast(handle);
    overlay->setToastWidget(card);
    // The handle owns this timer; a strong reference in the callback would make a cycle that keeps
    // both alive.
    handle->timer = overlay->time().singleShot(options.duration, [weak] {
        if (auto h = weak.lock())
            h->close();
    });
    return handle->closedSignal;
}

} // namespace

} // namespace detail

// The message is taken by value because a coroutine's reference parameter could dangle once it
// suspends.
QCoro::Task<> showAppToast(QWidget* context, QString message, ToastOptions options)
{
    auto closed = detail::raiseToast(context, message, options);
    // Nothing follows the wait, so it doesn't matter if context is gone by then.
    co_await closed.wait();
}

QCoro::Task<> showAppError(QWidget* context, QString message)
{
    ToastOptions options{.duration = std::chrono::milliseconds(5000), .isError = true};
    auto closed = detail::raiseToast(context, message, options);
    co_await closed.wait();
}

} // namespace nalvo
