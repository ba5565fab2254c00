#pragma once

// A value that moves to its target over a fixed time, on the owner's window clock
// (`WindowOverlay::timeOf`), repainting the owner at each step: the hover and active tints of
// rows and chips, the settings' jump to a section. While the owner is hidden there is nothing
// to watch, and the value is at its target at once; the last step comes at the very end, so a
// test on a fake clock sees the end state once it advanced the duration.

#include "libs/async/time_source.h"

#include <QColor>
#include <QEasingCurve>
#include <QObject>

#include <functional>
#include <memory>

class QWidget;

namespace nalvo {

class Transition final : public QObject {
public:
    Transition(QWidget* owner, int durationMs, qreal start = 0, QEasingCurve::Type easing = QEasingCurve::OutQuad);

    // Called after each change of the value (each step, and a jump), besides the repaint.
    void setOnStep(std::function<void()> onStep) { onStep_ = std::move(onStep); }

    void setTarget(qreal target);
    // Stands at v at once (no movement).
    void jumpTo(qreal v);
    qreal target() const { return to_; }
    // Where it is now, between the last start and the target.
    qreal value() const;
    bool running() const { return timer_ != nullptr; }
    // The colour between a (at 0) and b (at 1) for the current value.
    QColor mix(const QColor& a, const QColor& b) const;

private:
    qint64 nowMs() const;
    void armStep();
    void stepped();

    QWidget* owner_;
    int durationMs_;
    qreal from_;
    qreal to_;
    qint64 startMs_ = 0;
    QEasingCurve easing_;
    std::function<void()> onStep_;
    std::unique_ptr<Timer> timer_;
};

} // namespace nalvo
