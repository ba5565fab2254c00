#pragma once

#include "libs/http/http_client.h"

#include <QNetworkAccessManager>

#include <memory>

namespace nalvo::http {

// Every QNetworkAccessManager of the client is made here, so that the defaults it relies on
// are pinned in one place rather than left to Qt's:
// - no cookie jar that keeps anything: the service speaks bearer tokens only, and a cookie one
//   account received must not ride along with the next account's requests after a sign-out;
// - no cache: answers depend on the signed-in account;
// - redirects only within the same origin (settings.redirectPolicy): Qt would otherwise carry
//   Authorization to another host;
// - replies are owned by the caller, not deleted by the manager.
// The manager opens at most six connections per host (fixed in this Qt) and queues the rest;
// the client therefore starts its connect time-out only when a connection attempt starts, and
// long transfers (storage uploads) go through a manager of their own.
std::unique_ptr<QNetworkAccessManager>
makeNetworkManager(const ConnectionSettings& settings = ConnectionOverrides::current());

} // namespace nalvo::http
