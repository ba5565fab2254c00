#pragma once

// A controller whose state is one value loaded from the service: loading at first, then the
// value or the failure. Built anew for each account (the provider is invalidated at sign-out),
// so a controller only ever shows what it loaded for the session it was made in.

#include "libs/reactive/async_value.h"
#include "libs/reactive/providers.h"
#include "libs/async/detach.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <utility>

namespace nalvo {

template <typename T>
class RemoteValueController : public Notifier<AsyncValue<T>> {
public:
    using Fetch = std::function<QCoro::Task<T>()>;

    explicit RemoteValueController(Fetch fetch)
        : Notifier<AsyncValue<T>>(AsyncValue<T>::loading()), fetch_(std::move(fetch))
    {
    }

    // Loads again, keeping the current value visible while it loads. Never throws; a load
    // that a newer one overtook, or that ends after the controller was disposed, is dropped.
    void refresh() { detach(load(), "remote value: loading the value"); }

    // The builders call this once the controller is owned by its shared pointer.
    template <typename C>
    static std::shared_ptr<C> started(std::shared_ptr<C> controller)
    {
        controller->refresh();
        return controller;
    }

private:
    QCoro::Task<> load()
    {
        auto self = std::static_pointer_cast<RemoteValueController>(this->shared_from_this());
        const quint64 ticket = ++loads_;
        if (this->state().hasValue() || this->state().failure())
            this->setState(AsyncValue<T>::loading().withPrevious(this->state()));
        std::optional<T> value;
        std::exception_ptr failure;
        try {
            value.emplace(co_await fetch_());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self->mounted() || self->loads_ != ticket)
            co_return;
        self->setState(failure ? AsyncValue<T>::error(failure).withPrevious(self->state())
                               : AsyncValue<T>::data(std::move(*value)));
    }

    Fetch fetch_;
    quint64 loads_ = 0;
};

} // namespace nalvo
