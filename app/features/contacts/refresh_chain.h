#pragma once

// Waiting for another controller's reload, whichever form its refresh takes (a task, or a call
// that starts the reload and returns).

#include <QCoro/QCoroTask>

#include <memory>
#include <type_traits>

namespace nalvo {

template <typename C>
QCoro::Task<> awaitRefresh(std::shared_ptr<C> controller)
{
    if constexpr (std::is_void_v<decltype(controller->refresh())>)
        controller->refresh();
    else
        co_await controller->refresh();
}

// The background reload where the controller has one, else its refresh.
template <typename C>
QCoro::Task<> awaitSilentRefresh(std::shared_ptr<C> controller)
{
    if constexpr (requires { controller->silentRefresh(); }) {
        if constexpr (std::is_void_v<decltype(controller->silentRefresh())>)
            controller->silentRefresh();
        else
            co_await controller->silentRefresh();
    } else {
        co_await awaitRefresh(std::move(controller));
    }
}

} // namespace nalvo
