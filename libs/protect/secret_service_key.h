#pragma once

// The protector key as held by the desktop's Secret Service. Kept apart from Qt: the GLib
// headers behind it do not mix with Qt's keywords.

#include <chrono>
#include <string>

namespace nalvo::protect_detail {

enum class ServiceAnswer {
    Found, // the service holds a key for us
    NotFound, // the service answered and holds none
    Unavailable, // no bus, no service, or an error answer
    NoAnswer // no answer in time: a locked keyring waiting on its prompt, a slow start.
             // The service may hold a key all the same.
};

struct ServiceLookup {
    ServiceAnswer answer = ServiceAnswer::Unavailable;
    std::string secret; // the stored text when found
};

// True when a session bus can be reached at all; without one there is nothing to ask.
bool sessionBusConfigured();

// Each waits at most `limit`, then gives up (the operation is cancelled).
ServiceLookup lookupServiceKey(std::chrono::milliseconds limit);
// Found: stored. Unavailable: refused or failed. NoAnswer: given up on in time; the service
// may still complete the store afterwards.
ServiceAnswer storeServiceKey(const std::string& secret, std::chrono::milliseconds limit);

} // namespace nalvo::protect_detail
