/*
 * Translates the app's /api/ requests into calls on the service's /v1/ paths and shapes the
 * answers back. onRequest gives uploads and read markers to handlers of their own and the rest to
 * _translate. _remote rewrites a request in place and sets the kind header, by which onResponse
 * knows that the answer needs shaping. It also stamps the session generation, which resetSession
 * raises, so that an answer from before a reset is rejected. The cached latest sequences supply
 * the position a read marker sends.
 */
#include "core/network/nalvo_bridge.h"

#include "core/network/bridge_kinds.h"

#include "core/config/app_config.h"
#include "core/utils/json_readers.h"
#include "core/utils/user_facing_error.h"
#include "libs/async/worker.h"

#include <QRegularExpression>

namespace nalvo {

NalvoBridge::NalvoBridge(CurrentBearer currentBearer, QString deviceId, RefreshBearer refreshBearer,
                         BridgeSettings settings)
    : deviceId_(std::move(deviceId)), currentBearer_(std::move(currentBearer)),
      refreshBearer_(std::move(refreshBearer)), time_(settings.time ? *settings.time : TimeSource::system())
{
    // These two clients get no interceptors here, so the bridge's own calls do not pass through
    // the bridge again and must bring their own authorization.
    http::BaseOptions raw;
    raw.baseUrl = settings.origin.isEmpty() ? AppConfig::serviceOrigin() : settings.origin;
    raw.connectTimeout = std::chrono::seconds(15);
    raw.receiveTimeout = std::chrono::seconds(20);
    raw.responseType = http::ResponseType::json;
    rawClient_ = std::make_unique<http::Client>(raw, time_);
    storageClient_ = std::make_unique<http::Client>(raw, time_);
}

// Both clients are switched together, so that neither goes on using the previous transport.
void NalvoBridge::setTransport(const http::Client::Transport& transport)
{
    rawClient_->setTransport(transport);
    storageClient_->setTransport(transport);
}

NalvoBridge::~NalvoBridge() = default;

// Raising the counter invalidates requests under way: one stamped 3 whose answer arrives when the
// counter is 4 is rejected in onResponse. Fresh caches keep the old session's sequences out of the
// new one.
void NalvoBridge::resetSession()
{
    ++sessionGeneration_;
    caches_ = SessionCaches();
}

// The cancel kind makes toApiException flag the failure as cancelled. The request is copied, so
// the error does not depend on the caller's object.
http::Error NalvoBridge::accountSwitched(const http::Request& request) const
{
    return http::Error(http::ErrorKind::cancel, std::make_shared<http::Request>(request),
                       QString::fromUtf8(kAccountSwitchedText));
}

// Gives the larger of the general JSON limit and the room needed for the items asked for. List
// counts are clamped, so 0 counts as 1 and 5000 as 1000. A kind that is neither a list nor a
// single message counts no items.
qint64 answerBoundFor(const QString& kind, qint64 items)
{
    const bool lists =
        kind == QLatin1String(bridge_kind::messages) || kind == QLatin1String(bridge_kind::conversations);
    const bool one = kind == QLatin1String(bridge_kind::message);
    const qint64 count = lists ? std::clamp<qint64>(items, 1, 1000) : one ? 1 : 0;
    return std::max(http::kMaxJsonAnswerBytes, count * kMaxAnswerItemBytes + kAnswerEnvelopeBytes);
}

// Only message lists get a limit on the number of items: 50 requested allows 50 items and 50 times
// the element allowance plus the envelope's. A single message is limited in elements alone, and
// other kinds, conversations included, get neither limit.
AnswerHolds answerHoldsFor(const QString& kind, qint64 items)
{
    if (kind == QLatin1String(bridge_kind::messages)) {
        const qint64 count = std::clamp<qint64>(items, 1, 1000);
        return {count, count * kMaxAnswerItemElements + kAnswerEnvelopeElements};
    }
    if (kind == QLatin1String(bridge_kind::message))
        return {std::nullopt, kMaxAnswerItemElements + kAnswerEnvelopeElements};
    return {};
}

namespace {

// A translated call's bounds on its answer, from its kind and the count it asks for.
void boundAnswer(http::Options& options, const QString& kind, qint64 items)
{
    options.maxAnswerBytes = answerBoundFor(kind, items);
    const AnswerHolds holds = answerHoldsFor(kind, items);
    options.maxAnswerItems = holds.items;
    options.maxAnswerElements = holds.elements;
}

// An absent key gives nullopt, which the generation checks take as nothing to compare, and the
// request goes on.
std::optional<std::int64_t> intExtra(const Json& extras, const char* key)
{
    const Json* v = present(extras, key);
    if (!v)
        return std::nullopt;
    return asInt(*v);
}

} // namespace

// The checks run in a fixed order: session first, then requests already translated, then the
// special paths, and the general translation last.
QCoro::Task<http::Action> NalvoBridge::onRequest(http::Request& request)
{
    if (const auto expected = intExtra(request.extras, kExpectedSessionGenerationExtra);
        expected && *expected != sessionGeneration_)
        co_return http::Action::reject(accountSwitched(request));

    // A request issued again still carries the mark from its first answer. Left in place, it would
    // make onResponse pass the new answer on unshaped.
    if (request.extras.is_object())
        request.extras.erase(kResponseShapedExtra);
    const QString kind = request.headers.text(kKindHeader).value_or(QString());

    if (!kind.isEmpty()) {
        // Issued again (after a token refresh): judged by the generation of its translation.
        if (const auto stamp = intExtra(request.extras, kSessionGenerationExtra); stamp && *stamp != sessionGeneration_)
            co_return http::Action::reject(accountSwitched(request));
        co_return http::Action::next();
    }

    // The encoded path: ids stay exactly the segments the caller encoded.
    const QString path = request.encodedPath();
    if (!path.startsWith(QLatin1String("/api/")))
        co_return http::Action::next();

    if (path == QLatin1String("/api/upload") && request.method.toUpper() == "POST")
        co_return co_await _upload(request);

    // The id must be one segment and is captured still encoded: for ".../a%2Fb/read" it is
    // "a%2Fb".
    static const QRegularExpression readMarker(QStringLiteral("^/api/messages/conversations/([^/]+)/read$"));
    if (const auto m = readMarker.match(path); m.hasMatch()) {
        EncodedSegment conversationId{m.captured(1)};
        co_return co_await _markRead(request, std::move(conversationId), _bodyMap(request.body));
    }

    // When a name occurs more than once in the query, the last value wins.
    QMap<QString, QString> query;
    for (const auto& [k, v] : request.queryItems())
        query.insert(k, v);
    // A returned response answers the call locally without the network. Otherwise the request goes
    // on, rewritten or as it was.
    if (auto local = _translate(request, path, query, _bodyMap(request.body)))
        co_return http::Action::resolve(std::move(*local));
    co_return http::Action::next();
}

// Shapes the answer of a translated request and leaves others alone. The session is checked before
// and after shaping, because a reset can happen while _shape is suspended.
QCoro::Task<http::Action> NalvoBridge::onResponse(http::Response& response)
{
    const Json extras = response.request ? response.request->extras : Json::object();
    const auto stamp = intExtra(extras, kSessionGenerationExtra);
    if (stamp && *stamp != sessionGeneration_)
        co_return http::Action::reject(accountSwitched(response.request ? *response.request : http::Request{}));

    // A body already shaped must not be shaped again, as _shape expects the service's own format.
    if (const Json* shaped = member(extras, kResponseShapedExtra);
        shaped && shaped->is_boolean() && shaped->get<bool>())
        co_return http::Action::next();

    const QString kind = response.request ? response.request->headers.text(kKindHeader).value_or(QString()) : QString();
    if (kind.isEmpty())
        co_return http::Action::next();

    // The bridge may be destroyed while _shape is suspended. Until this pointer has been checked,
    // no member may be touched, which is also why the error for that case is built without
    // accountSwitched.
    std::weak_ptr<bool> alive = alive_;
    std::optional<Json> shapedBody;
    std::exception_ptr failure;
    try {
        shapedBody = co_await _shape(response, kind);
    } catch (...) {
        // Kept rather than handled at once, so that the check for a destroyed bridge comes first.
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return http::Action::reject(
            http::Error(http::ErrorKind::cancel, response.request, QString::fromUtf8(kAccountSwitchedText)));
    if (failure) {
        // Failure texts reach the user as they are: only a failure that already carries the
        // user's text keeps it; anything else (a time the clock cannot hold, a malformed
        // value) reads as an answer the client could not use.
        QString text = QString::fromUtf8(kShapeFailedText);
        // Rethrown only to sort the failure by its type.
        try {
            std::rethrow_exception(failure);
        } catch (const UserFacingError& e) {
            text = e.text();
        } catch (...) {
            // Any other failure keeps the generic text.
        }
        // For the unknown kind, messageFromDio shows this text unless the cause's wording matches
        // a hint, and outcomeUnknown reports that the request may have been carried out.
        co_return http::Action::reject(http::Error(http::ErrorKind::unknown, response.request, text,
                                                   http::ErrorCause{http::ErrorCause::Kind::other, text, {}, failure},
                                                   response));
    }
    if (stamp && *stamp != sessionGeneration_)
        co_return http::Action::reject(accountSwitched(*response.request));
    // The service's own body, once shaped, is let go of on a worker when it is large: freeing
    // a parsed list of thousands of entries costs about as much as parsing it.
    Json served = std::exchange(response.data, std::move(*shapedBody));
    if (response.raw.size() >= http::kParseAwayBytes)
        releaseOnWorker(std::move(served));
    if (response.request)
        response.request->extras[kResponseShapedExtra] = true;
    co_return http::Action::next();
}

// Turns the request into the service call in place, so the same object continues down the chain.
// Kind, answer limits and generation stamp are set together here, and onResponse depends on the
// kind and the stamp.
void NalvoBridge::_remote(http::Request& request, const QByteArray& method, const QString& path,
                          std::optional<Json> body, const QString& kind, std::vector<std::pair<QString, QString>> query,
                          std::optional<QString> target)
{
    request.method = method;
    request.path = path;
    request.query = std::move(query);
    // Without a new body the old one is cleared; otherwise it would go out with the translated
    // call.
    if (body)
        request.body = std::move(*body);
    else
        request.body = std::monostate{};
    request.headers.set(kKindHeader, kind);
    // One item is assumed when the query has no limit. A limit that is not a number reads as 0,
    // which the bounds for lists raise to 1.
    qint64 items = 1;
    for (const auto& [name, value] : request.query) {
        if (name == QLatin1String("limit"))
            items = value.toLongLong();
    }
    boundAnswer(request.options, kind, items);
    if (!request.extras.is_object())
        request.extras = Json::object();
    request.extras[kSessionGenerationExtra] = sessionGeneration_;
    if (target)
        request.headers.set(kTargetHeader, *target);
}

// Uses the envelope DioClient::_unwrap opens, so the caller receives just the data, as if the
// service had answered.
http::Response NalvoBridge::_okResponse(const http::Request&, Json data) const
{
    http::Response r;
    r.statusCode = 200;
    r.data = Json{{"success", true}, {"data", std::move(data)}};
    return r;
}

// The status is 200, yet "success" being false makes DioClient::_unwrap throw an ApiException with
// this message.
http::Response NalvoBridge::_failResponse(const http::Request&, const QString& message) const
{
    http::Response r;
    r.statusCode = 200;
    r.data = Json{{"success", false}, {"message", message.toStdString()}, {"data", nullptr}};
    return r;
}

// Anything but a JSON object becomes an empty one, so callers can look up keys without checking
// the type.
Json NalvoBridge::_bodyMap(const http::Body& body)
{
    if (const Json* j = http::jsonBody(body); j && j->is_object())
        return *j;
    return Json::object();
}

QString NalvoBridge::_bearer(const http::Request& request)
{
    return request.headers.text("Authorization").value_or(QString());
}

std::int64_t NalvoBridge::_sequenceOf(const Json& value)
{
    return decimalIntOf(value);
}

// The stored sequence only rises: with 12 known, 9 is ignored and 15 replaces it. Values of 0 or
// less are dropped before an entry is created.
void NalvoBridge::_noteSequence(const std::string& conversationId, const Json& value)
{
    const std::int64_t s = _sequenceOf(value);
    if (s <= 0)
        return;
    auto& entry = writableSequences()[conversationId];
    if (s > entry)
        entry = s;
}

// Changes to the map have to go through here; writing to the shared map directly would alter it
// under a reader on another thread.
std::map<std::string, std::int64_t>& NalvoBridge::writableSequences()
{
    // A worker may be reading the map (shaping a long list): it keeps its snapshot.
    if (caches_.latestSequences.use_count() > 1)
        caches_.latestSequences = std::make_shared<std::map<std::string, std::int64_t>>(*caches_.latestSequences);
    return *caches_.latestSequences;
}

// The prefix keeps a group and a private chat with the same id apart, as "group:7" and
// "private:7".
std::string NalvoBridge::_conversationKey(bool isGroup, const std::string& targetId)
{
    return (isGroup ? "group:" : "private:") + targetId;
}

// Marks the conversation read up to the highest sequence known, asking the service for it only
// when the cache has none. The decoded id is the cache key, while the encoded one goes into the
// path.
QCoro::Task<http::Action> NalvoBridge::_markRead(http::Request& request, EncodedSegment conversationId, Json body)
{
    const std::string id = conversationId.raw();
    // The caller's value can only raise the known one: a request for 8 with 12 in the cache sends
    // 12.
    _noteSequence(id, body.contains("throughSequence") ? body["throughSequence"] : Json());
    auto seqOf = [this, &id] {
        const auto it = caches_.latestSequences->find(id);
        return it == caches_.latestSequences->end() ? std::int64_t(0) : it->second;
    };
    std::int64_t s = seqOf();
    if (s < 1) {
        std::weak_ptr<bool> alive = alive_;
        const std::int64_t fetched = co_await _fetchLatestSequence(request, conversationId);
        // seqOf and _noteSequence use members, so the bridge must still exist before either is
        // called again.
        if (alive.expired())
            co_return http::Action::resolve(_okResponse(request, Json::object()));
        _noteSequence(id, fetched);
        // Read back from the cache instead of using the fetched value, because a higher one may
        // have been noted during the wait.
        s = seqOf();
    }
    if (s > 0) {
        _remote(request, "POST",
                QStringLiteral("/v1/conversations/") + conversationId.encoded + QStringLiteral("/read"),
                Json{{"through_sequence", s}}, QString::fromUtf8(bridge_kind::empty));
        co_return http::Action::next();
    }
    // With no known sequence there is nothing to mark, and the caller gets an empty success
    // without a read call being sent.
    co_return http::Action::resolve(_okResponse(request, Json::object()));
}

// Asks for one message and returns the highest sequence in the answer. Failures of the fetch give
// 0, which _markRead treats as nothing to mark.
QCoro::Task<std::int64_t> NalvoBridge::_fetchLatestSequence(const http::Request& request, EncodedSegment conversationId)
{
    http::Request get = rawClient_->newRequest(
        "GET", QStringLiteral("/v1/conversations/") + conversationId.encoded + QStringLiteral("/messages"));
    get.query = {{QStringLiteral("limit"), QStringLiteral("1")}};
    boundAnswer(get.options, QString::fromUtf8(bridge_kind::messages), 1);
    // The raw client does not add a token, so the one on the original request is carried over.
    const QString bearer = _bearer(request);
    if (!bearer.isEmpty())
        get.headers.set("Authorization", bearer);
    // A 4xx answer is accepted as a response; without an "items" list it leaves the result at 0.
    get.options.validateStatus = [](int status) { return status < 500; };
    std::int64_t best = 0;
    try {
        const http::Response r = co_await rawClient_->fetch(std::move(get));
        const Json* items = member(r.data, "items");
        if (items && items->is_array()) {
            for (const Json& item : *items) {
                if (!item.is_object())
                    continue;
                // Either field may hold the number and the larger wins: 41 and 40 give 41.
                for (const char* key : {"server_sequence", "sequence_no"}) {
                    const Json* v = member(item, key);
                    const std::int64_t s = _sequenceOf(v ? *v : Json());
                    if (s > best)
                        best = s;
                }
            }
        }
    } catch (...) {
        best = 0;
    }
    co_return best;
}

} // namespace nalvo
