#include "libs/async/async_fifo.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace nalvo {

namespace {

void resumeLater(std::coroutine_handle<> h)
{
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [h] { h.resume(); }, Qt::QueuedConnection);
        return;
    }
    h.resume();
}

} // namespace

void AsyncFifo::Guard::release()
{
    if (!state_)
        return;
    auto state = std::move(state_);
    state_.reset();
    if (state->waiters.empty()) {
        state->busy = false;
        return;
    }
    // The turn passes straight to the next waiter: busy stays set so nobody can jump the queue.
    auto next = state->waiters.front();
    state->waiters.pop_front();
    resumeLater(next);
}

} // namespace nalvo
