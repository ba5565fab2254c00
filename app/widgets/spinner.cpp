/*
 * Draws a turning ring and drives its frames. The angle is computed from the window's monotonic
 * time, not from a count of frames, so a late frame does not slow the turn and spinners on the
 * same time source stay in phase. SpinClock only decides when to draw: while its widget is
 * visible, its timer calls a frame callback, which repaints the widget or sets a button's new
 * icon.
 */
#include "widgets/spinner.h"

#include "core/theme/theme.h"
#include "widgets/window_overlay.h"

#include <QAbstractButton>
#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <chrono>

namespace nalvo {

namespace {
constexpr const char* kButtonClockName = "nalvoButtonSpin";

qint64 monotonicMs(const QWidget* widget)
{
    const auto t = WindowOverlay::timeOf(widget).monotonic().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
}
} // namespace

qreal spinAngleAt(qint64 monotonicMs)
{
    // The remainder of a negative time is negative in C++; adding a turn and reducing again brings
    // it into range. A time of -1 gives kSpinTurnMs - 1, so the angle is at least 0 and below 360.
    const qint64 within = ((monotonicMs % kSpinTurnMs) + kSpinTurnMs) % kSpinTurnMs;
    return within * 360.0 / kSpinTurnMs;
}

void paintSpinner(QPainter& p, const QRectF& box, const QColor& color, qreal angle)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = std::max<qreal>(2.0, box.width() / 9.0);
    // Half the pen width is taken off each side so the stroke stays inside the box: a box of 36
    // has a pen of 4 and is inset by 2.
    const QRectF r = box.adjusted(w / 2, w / 2, -w / 2, -w / 2);
    QColor track = color;
    track.setAlphaF(track.alphaF() * 0.2);
    p.setPen(QPen(track, w));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    // The arc starts at the top for angle 0 and its negative span runs 100 degrees clockwise. At
    // angle 90 the start is 0, three o'clock, so a growing angle turns clockwise.
    p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles anticlockwise from three o'clock in sixteenths of a degree.
    p.drawArc(r, qRound((90.0 - angle) * 16), -100 * 16);
    p.restore();
}

QIcon spinnerIcon(const QColor& color, qreal angle, int size)
{
    QPixmap pm(QSize(size, size) * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintSpinner(p, QRectF(0, 0, size, size), color, angle);
    p.end();
    return QIcon(pm);
}

// ---- SpinClock ------------------------------------------------------------------------------

SpinClock::SpinClock(QWidget* watched, std::function<void()> frame)
    : QObject(watched), watched_(watched), frame_(std::move(frame))
{
    if (!frame_)
        frame_ = [w = watched_] { w->update(); };
    watched_->installEventFilter(this);
}

SpinClock::~SpinClock() = default;

qreal SpinClock::angle() const
{
    return spinAngleAt(monotonicMs(watched_));
}

void SpinClock::setRunning(bool running)
{
    running_ = running;
    if (running_)
        arm();
    else
        timer_.reset();
}

void SpinClock::pulse()
{
    // A frame already pending is enough, so repeated calls before it fires do not push it back.
    if (!ticking())
        arm();
}

bool SpinClock::ticking() const
{
    return timer_ && timer_->active();
}

void SpinClock::arm()
{
    // No timer runs for a hidden widget. running_ stays set, so the Show event can arm the clock
    // again.
    if (!watched_->isVisible()) {
        timer_.reset();
        return;
    }
    TimeSource& time = WindowOverlay::timeOf(watched_);
    if (running_) {
        if (!ticking())
            timer_ = time.every(std::chrono::milliseconds(kSpinFrameMs), [this] { frame_(); });
        return;
    }
    timer_ = time.singleShot(std::chrono::milliseconds(kSpinFrameMs), [this] { frame_(); });
}

bool SpinClock::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watched_) {
        if (event->type() == QEvent::Hide)
            timer_.reset();
        else if (event->type() == QEvent::Show && running_)
            arm();
    }
    return false;
}

// ---- Spinner --------------------------------------------------------------------------------

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size), clock_(new SpinClock(this))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The widget is not shown yet, so this only records the wish; the timer starts on Show.
    clock_->setRunning(true);
}

void Spinner::setColor(QColor color)
{
    color_ = std::move(color);
    update();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintSpinner(p, QRectF(rect()), color_.isValid() ? color_ : Theme::of(this).accent, clock_->angle());
}

// ---- buttons --------------------------------------------------------------------------------

void setButtonSpinning(QAbstractButton* button, bool busy, const QColor& color, int size)
{
    if (!button)
        return;
    // The clock is kept as a named child of the button, so repeated calls find the same one and no
    // other state is needed.
    auto* clock = button->findChild<SpinClock*>(QString::fromLatin1(kButtonClockName), Qt::FindDirectChildrenOnly);
    if (!busy) {
        // Deleting the clock ends its timer too, so no later frame can put the icon back.
        delete clock;
        button->setIcon(QIcon());
        return;
    }
    if (!clock) {
        // Each frame sets the icon anew, and a new icon repaints the button.
        clock = new SpinClock(button, [button, color, size] {
            button->setIcon(spinnerIcon(color, spinAngleAt(monotonicMs(button)), size));
        });
        clock->setObjectName(QString::fromLatin1(kButtonClockName));
    }
    // Set at once, so the spinner shows without waiting for the first tick.
    button->setIcon(spinnerIcon(color, clock->angle(), size));
    clock->setRunning(true);
}

} // namespace nalvo
