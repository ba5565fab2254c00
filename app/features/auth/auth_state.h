#pragma once

#include "data/models/user.h"

#include <optional>

namespace nalvo {

// What the root view decides from: the login page while signed out, the main window while
// signed in. Immutable and without equality of its own: every change is a new value.
struct AuthState {
    bool loading = false; // a login or a logout is under way
    UserPtr user; // the signed-in user; null until known
    bool loggedIn = false; // a session is active

    // Keeps every field left out. It can never clear the user: build a fresh state for that.
    AuthState copyWith(std::optional<bool> loading = std::nullopt, std::optional<bool> loggedIn = std::nullopt,
                       UserPtr user = nullptr) const
    {
        return AuthState{loading.value_or(this->loading), user ? std::move(user) : this->user,
                         loggedIn.value_or(this->loggedIn)};
    }
};

} // namespace nalvo
