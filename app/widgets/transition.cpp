/*
 * Works out the value from the clock whenever it is asked for; the timer only drives repaints and
 * the onStep_ callback. Holding a timer is what running means: without one, value() is simply the
 * target. setTarget starts a chain of single shots that re-arm themselves until the duration is
 * over.
 */
#include "widgets/transition.h"

#include "widgets/window_overlay.h"

#include <QWidget>

#include <algorithm>
#include <chrono>

namespace nalvo {

namespace {
constexpr int kStepMs = 16;
}

Transition::Transition(QWidget* owner, int durationMs, qreal start, QEasingCurve::Type easing)
    : QObject(owner), owner_(owner), durationMs_(durationMs), from_(start), to_(start), easing_(easing)
{
}

qint64 Transition::nowMs() const
{
    const auto t = WindowOverlay::timeOf(owner_).monotonic().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
}

void Transition::setTarget(qreal target)
{
    if (target == to_)
        return;
    // A duration of zero must not get past here, as value() divides by it.
    if (!owner_->isVisible() || durationMs_ <= 0) {
        jumpTo(target);
        return;
    }
    // Read before to_ and startMs_ change, since value() depends on both; a target changed midway
    // continues from where it stands.
    from_ = value();
    to_ = target;
    startMs_ = nowMs();
    armStep();
    stepped();
}

void Transition::jumpTo(qreal v)
{
    timer_.reset();
    from_ = to_ = v;
    stepped();
}

// A step every 16 ms, the last one at the very end.
void Transition::armStep()
{
    // With a duration of 200 ms, a step at 192 is followed by one 8 ms later, not 16.
    const qint64 left = std::clamp<qint64>(startMs_ + durationMs_ - nowMs(), 0, kStepMs);
    timer_ = WindowOverlay::timeOf(owner_).singleShot(std::chrono::milliseconds(left), [this] {
        if (nowMs() - startMs_ >= durationMs_) {
            from_ = to_;
            timer_.reset();
        } else {
            armStep();
        }
        stepped();
    });
}

void Transition::stepped()
{
    owner_->update();
    if (onStep_)
        onStep_();
}

qreal Transition::value() const
{
    if (!timer_)
        return to_;
    // Halfway through, t is 0.5 and OutQuad gives 0.75, so a move from 0 to 1 stands at 0.75.
    const qreal t = qBound<qreal>(0, qreal(nowMs() - startMs_) / durationMs_, 1);
    return from_ + (to_ - from_) * easing_.valueForProgress(t);
}

QColor Transition::mix(const QColor& a, const QColor& b) const
{
    // Values outside 0 to 1, from a target or an overshooting curve, would give invalid colours.
    const qreal v = qBound<qreal>(0, value(), 1);
    auto lerp = [v](float x, float y) { return x + (y - x) * float(v); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}

} // namespace nalvo
