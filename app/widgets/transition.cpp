#include "widgets/transition.h"

#include "widgets/window_overlay.h"

#include <QWidget>

#include <chrono>

namespace nalvo {

namespace {
constexpr int kStepMs = 16;
}

Transition::Transition(QWidget* owner, int durationMs, qreal start)
    : QObject(owner), owner_(owner), durationMs_(durationMs), from_(start), to_(start)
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
    if (!owner_->isVisible() || durationMs_ <= 0) {
        timer_.reset();
        from_ = to_ = target;
        owner_->update();
        return;
    }
    from_ = value();
    to_ = target;
    startMs_ = nowMs();
    timer_ = WindowOverlay::timeOf(owner_).every(std::chrono::milliseconds(kStepMs), [this] {
        owner_->update();
        if (nowMs() - startMs_ >= durationMs_) {
            from_ = to_;
            timer_.reset();
        }
    });
    owner_->update();
}

void Transition::jumpTo(qreal v)
{
    timer_.reset();
    from_ = to_ = v;
    owner_->update();
}

qreal Transition::value() const
{
    if (!timer_)
        return to_;
    const qreal t = qBound<qreal>(0, qreal(nowMs() - startMs_) / durationMs_, 1);
    const qreal eased = 1 - (1 - t) * (1 - t); // ease out
    return from_ + (to_ - from_) * eased;
}

QColor Transition::mix(const QColor& a, const QColor& b) const
{
    const qreal v = qBound<qreal>(0, value(), 1);
    auto lerp = [v](float x, float y) { return x + (y - x) * float(v); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}

} // namespace nalvo
