#pragma once

// Drags the slide check's knob with real mouse events: press on the knob, one move per dx with
// a step of the fake clock between moves (the sampler's period), release.

#include "features/auth/slide_captcha_dialog.h"
#include "libs/async/time_source.h"

#include <QApplication>
#include <QMouseEvent>

#include <functional>
#include <initializer_list>

namespace nalvo::signintest {

inline void sendMouse(QWidget* w, QEvent::Type type, double x, double y, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// step(): lets 30 ms pass (the caller's clock and loop).
inline void dragKnob(SlideCaptchaDialog* d, std::initializer_list<double> moves, const std::function<void()>& step,
                     bool release = true)
{
    QWidget* track = d->track();
    double x = d->track()->knobRect().center().x();
    const double y = 20;
    sendMouse(track, QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton);
    for (double dx : moves) {
        step();
        x += dx;
        sendMouse(track, QEvent::MouseMove, x, y, Qt::NoButton, Qt::LeftButton);
    }
    if (release)
        sendMouse(track, QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton);
}

// Uneven moves that end at 120.
inline const std::initializer_list<double> kHandMoves{3, 5, 8, 12, 15, 18, 20, 17, 13, 9};

} // namespace nalvo::signintest
