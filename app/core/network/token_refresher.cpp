/*
 * Trades the stored refresh token for new tokens over HTTP and reports one of three outcomes.
 * Callers of refresh() share one _run(), which reads the stored token, posts it, picks the new
 * tokens out of the answer and saves them. disable() raises an epoch that _run() compares once the
 * answer is in, so an answer that arrives after sign-out is not stored.
 */
#include "core/network/token_refresher.h"

#include "core/utils/json_readers.h"

namespace nalvo {

QString toString(RefreshOutcome outcome)
{
    switch (outcome) {
    case RefreshOutcome::success:
        return QStringLiteral("RefreshOutcome.success");
    case RefreshOutcome::invalid:
        return QStringLiteral("RefreshOutcome.invalid");
    case RefreshOutcome::transient:
        return QStringLiteral("RefreshOutcome.transient");
    }
    return {};
}

namespace {

// The access and refresh tokens of a refresh answer (inside "data" when that is a map); none
// when the answer is not a map.
std::optional<std::pair<QString, std::optional<QString>>> tokensOf(const Json& body)
{
    if (!body.is_object())
        return std::nullopt;
    const Json* inner = member(body, "data");
    const Json& source = inner && inner->is_object() ? *inner : body;
    const Json* access = firstPresent(source, {"accessToken", "access_token"});
    const Json* refresh = firstPresent(source, {"refreshToken", "refresh_token"});
    // The bridge gives "" for an answer without one: that keeps the stored token too.
    std::optional<QString> refreshText;
    if (refresh && !qTextOf(*refresh).isEmpty())
        refreshText = qTextOf(*refresh);
    // A map without an access token gives an empty string rather than none, so _run() ends invalid
    // for it but transient for a body that is no map.
    return std::pair{access ? qTextOf(*access) : QString(), refreshText};
}

} // namespace

TokenRefresher::TokenRefresher(TokenStore& storage, http::Client& refreshClient)
    : storage_(storage), client_(refreshClient)
{
}

TokenRefresher::~TokenRefresher() = default;

QCoro::Task<RefreshOutcome> TokenRefresher::refresh()
{
    // The slot is read and set with no wait in between: that is what makes it single flight.
    SharedResult<RefreshOutcome> flight;
    if (inFlight_.valid() && !inFlight_.done()) {
        flight = inFlight_;
    } else {
        flight = SharedResult<RefreshOutcome>::start(_run());
        inFlight_ = flight;
        std::weak_ptr<bool> alive = alive_;
        flight.whenDone([this, alive, flight] {
            // A flight detached by disable() can finish after a newer one has started; the
            // comparison keeps it from emptying the newer one's slot.
            if (!alive.expired() && inFlight_ == flight)
                inFlight_ = {};
        });
    }
    // Never fails: anything unexpected counts as a passing problem.
    std::optional<RefreshOutcome> outcome;
    try {
        outcome = co_await flight.wait();
    } catch (...) {
        outcome.reset();
    }
    co_return outcome.value_or(RefreshOutcome::transient);
}

void TokenRefresher::disable()
{
    // The flag alone would not do: if enable() runs before the old answer arrives, disabled_ is
    // false again, and only the epoch, now 1 against the 0 that run remembered, shows it is stale.
    ++refreshEpoch_;
    inFlight_ = {};
    disabled_ = true;
}

void TokenRefresher::enable()
{
    disabled_ = false;
}

QCoro::Task<RefreshOutcome> TokenRefresher::_run()
{
    if (disabled_)
        co_return RefreshOutcome::invalid;
    const int epoch = refreshEpoch_;
    const auto refreshToken = storage_.refreshToken();
    if (!refreshToken || refreshToken->isEmpty())
        co_return RefreshOutcome::invalid;

    std::weak_ptr<bool> alive = alive_;
    std::optional<int> failedStatus;
    bool failed = false;
    http::Response response;
    Json body = Json::object();
    body["refreshToken"] = refreshToken->toStdString();
    const QString path = QStringLiteral("/api/auth/refresh");
    try {
        response = co_await client_.post(path, std::move(body));
    } catch (const http::Error& e) {
        failed = true;
        if (e.response())
            failedStatus = e.response()->statusCode;
    } catch (...) {
        failed = true;
    }
    // The refresher may be gone after the wait, so this comes before any further use of its
    // members.
    if (alive.expired())
        co_return RefreshOutcome::transient;
    if (failed) {
        // Only these statuses count as a refused token; a 429, a 500 or no answer at all stays
        // transient.
        if (failedStatus && (*failedStatus == 400 || *failedStatus == 401 || *failedStatus == 403))
            co_return RefreshOutcome::invalid;
        co_return RefreshOutcome::transient;
    }

    const auto tokens = tokensOf(response.data);
    if (!tokens)
        co_return RefreshOutcome::transient;
    const QString accessToken = tokens->first;
    const std::optional<QString> newRefresh = tokens->second;
    if (accessToken.isEmpty())
        co_return RefreshOutcome::invalid;
    if (disabled_ || refreshEpoch_ != epoch)
        co_return RefreshOutcome::invalid; // signed out meanwhile: keep nothing

    bool saveFailed = false;
    try {
        // Nothing after this wait reads a member, so the alive check is not repeated; code added
        // below that does would need it.
        co_await storage_.save(accessToken, newRefresh);
    } catch (...) {
        saveFailed = true;
    }
    co_return saveFailed ? RefreshOutcome::transient : RefreshOutcome::success;
}

} // namespace nalvo
