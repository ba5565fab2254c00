#pragma once

#include "libs/reactive/value_equality.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace nalvo {

// The value of an asynchronous provider: still loading, loaded, or failed. A loading or failed
// state may still carry the value (and a loading state the failure) it had before, so that a
// reload can keep the old list on screen. Copies share the value.
template <typename T>
class AsyncValue {
public:
    using ValueType = T;
    enum class State { loading, data, error };

    AsyncValue() = default; // loading, nothing carried

    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue data(T value)
    {
        AsyncValue v;
        v.state_ = State::data;
        v.value_ = std::make_shared<const T>(std::move(value));
        return v;
    }
    static AsyncValue error(std::exception_ptr failure)
    {
        AsyncValue v;
        v.state_ = State::error;
        v.error_ = std::move(failure);
        return v;
    }

    // This state carrying what `previous` held: a loading state takes its value and failure,
    // a failed state its value when it has none of its own. A loaded state is kept as it is.
    AsyncValue withPrevious(const AsyncValue& previous) const
    {
        AsyncValue v = *this;
        if (state_ == State::loading) {
            v.value_ = previous.value_;
            v.error_ = previous.error_;
        } else if (state_ == State::error && !v.value_) {
            v.value_ = previous.value_;
        }
        return v;
    }

    State state() const { return state_; }
    bool isLoading() const { return state_ == State::loading; }
    bool isData() const { return state_ == State::data; }
    bool isError() const { return state_ == State::error; }
    // Loading again while still showing an earlier value.
    bool isReloading() const { return state_ == State::loading && value_ != nullptr; }

    // The value of a loaded state, or the one carried while loading or after a failure.
    bool hasValue() const { return value_ != nullptr; }
    const T* valuePtr() const { return value_.get(); }
    std::shared_ptr<const T> sharedValue() const { return value_; }
    // Only a loaded state's value: a reload that carries the old value gives nothing.
    const T* dataPtr() const { return state_ == State::data ? value_.get() : nullptr; }
    // The failure of a failed state, or the one a loading state carries.
    std::exception_ptr failure() const { return error_; }

    // The value (carried ones included); otherwise rethrows the failure; otherwise, still
    // loading with nothing to show, throws std::logic_error.
    const T& requireValue() const
    {
        if (value_)
            return *value_;
        if (error_)
            std::rethrow_exception(error_);
        throw std::logic_error("the asynchronous value is still loading");
    }

    // Same state, same failure object, and equal values (the same object for a value type
    // without operator==).
    friend bool operator==(const AsyncValue& a, const AsyncValue& b)
    {
        if (a.state_ != b.state_ || a.error_ != b.error_)
            return false;
        if (a.value_ == b.value_)
            return true;
        if (!a.value_ || !b.value_)
            return false;
        if constexpr (hasValueEquality<T>)
            return static_cast<bool>(*a.value_ == *b.value_);
        else
            return false;
    }

private:
    State state_ = State::loading;
    std::shared_ptr<const T> value_;
    std::exception_ptr error_;
};

} // namespace nalvo
