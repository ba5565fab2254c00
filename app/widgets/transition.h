#pragma once

// A value that moves to its target over a fixed time, on the owner's window clock
// (`WindowOverlay::timeOf`), repainting the owner at each step: the hover and active tints of
// rows and chips. While the owner is hidden there is nothing to watch, and the value is at its
// target at once; a test on a fake clock sees the end state once it advanced the duration.

#include "libs/async/time_source.h"

#include <QColor>
#include <QObject>

#include <memory>

class QWidget;

namespace nalvo {

class Transition final : public QObject {
public:
    Transition(QWidget* owner, int durationMs, qreal start = 0);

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

    QWidget* owner_;
    int durationMs_;
    qreal from_;
    qreal to_;
    qint64 startMs_ = 0;
    std::unique_ptr<Timer> timer_;
};

} // namespace nalvo
