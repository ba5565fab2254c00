#include "data/api/message_api.h"

#include "core/network/api_endpoints.h"
#include "core/network/retry.h"
#include "core/utils/json_readers.h"
#include "data/api/api_support.h"
#include "libs/async/worker.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace nalvo {

using namespace std::chrono_literals;

namespace {

bool isTokenChar(QChar c)
{
    if (c.unicode() > 0x7f)
        return false;
    const char a = static_cast<char>(c.unicode());
    return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(a);
}

bool isToken(QStringView s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

// "type/subtype" with optional "; name=value" parameters (a value a token or a quoted
// string). The form's part header is built from it, so nothing else may get through.
bool isMediaType(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(';'));
    const QString essence = parts.front().trimmed();
    const auto slash = essence.indexOf(QLatin1Char('/'));
    if (slash < 0 || !isToken(QStringView(essence).left(slash)) || !isToken(QStringView(essence).mid(slash + 1)))
        return false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString p = parts[i].trimmed();
        const auto eq = p.indexOf(QLatin1Char('='));
        if (eq < 0 || !isToken(QStringView(p).left(eq).trimmed()))
            return false;
        const QStringView value = QStringView(p).mid(eq + 1).trimmed();
        const bool quoted = value.size() >= 2 && value.front() == QLatin1Char('"') && value.back() == QLatin1Char('"')
            && !value.mid(1, value.size() - 2).contains(QLatin1Char('"'));
        if (!quoted && !isToken(value))
            return false;
    }
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); });
}

ApiException accountSwitched()
{
    return ApiException(QString::fromUtf8(MessageApi::kAccountSwitchedSendText), std::nullopt, std::nullopt, true);
}

// One attempt of a send. Everything it needs is passed by value: it runs again after the
// retry's waits, when the API object may be gone.
QCoro::Task<Json> sendAttempt(DioClient* client, std::weak_ptr<bool> alive, int generation, Json body,
                              std::function<bool()> stillWanted)
{
    if (alive.expired() || client->sessionGeneration() != generation)
        throw accountSwitched();
    if (stillWanted && !stillWanted())
        throw ApiException(QString::fromUtf8(MessageApi::kSendCancelledText), std::nullopt, std::nullopt, true);
    PostOptions options;
    options.receiveTimeout = 12s;
    options.expectedSessionGeneration = generation;
    const QString path = QStringLiteral("/api/messages");
    co_return co_await client->post(path, std::move(body), std::move(options));
}

// Passes the attempt's outcome through, noting a failure after which the service may still
// have stored the message.
QCoro::Task<Json> noteUnknownOutcome(QCoro::Task<Json> attempt, std::shared_ptr<bool> mayBeStored)
{
    try {
        co_return co_await std::move(attempt);
    } catch (const ApiException& e) {
        if (e.outcomeUnknown())
            *mayBeStored = true;
        throw;
    }
}

} // namespace

MessageApi::MessageApi(DioClient& client, TimeSource& time) : client_(client), time_(time)
{
}

MessageApi::~MessageApi() = default;

// Both take their value, so an answer that is not needed any more is moved through, not copied.
Json MessageApi::_asList(Json value)
{
    if (value.is_array())
        return value;
    if (value.is_object()) {
        for (const char* key : {"list", "items", "records", "data"}) {
            if (Json* v = member(value, key); v && v->is_array())
                return std::move(*v);
        }
    }
    return Json::array();
}

Json MessageApi::_asMap(Json value)
{
    return value.is_object() ? std::move(value) : Json::object();
}

QString MessageApi::newClientMessageId(TimeSource& time)
{
    static std::atomic<std::int64_t> previous{0};
    const std::int64_t now = time.nowUs();
    std::int64_t last = previous.load();
    std::int64_t next = 0;
    do {
        next = std::max(now, last + 1);
    } while (!previous.compare_exchange_weak(last, next));
    return QStringLiteral("c") + QString::number(next);
}

namespace {
// Lists this long are read away from the event loop (a short one reads faster than the hand-over).
constexpr std::size_t kReadAwayConversations = 200;
// Pages whose texts hold this much are read away from the event loop.
constexpr std::size_t kReadAwayTextBytes = 1024 * 1024;
} // namespace

QCoro::Task<std::vector<Conversation>> MessageApi::conversations()
{
    const QString path = QStringLiteral("/api/messages/conversations");
    Json answer = co_await client_.get(path);
    auto list = std::make_shared<Json>(_asList(std::move(answer)));
    // Reads the entries and lets go of the answer.
    const auto read = [list] {
        static const Json noMap = Json::object();
        std::vector<Conversation> out;
        out.reserve(list->size());
        for (const Json& element : *list)
            out.push_back(Conversation::fromJson(element.is_object() ? element : noMap));
        *list = Json();
        return out;
    };
    // A long list is read on a worker thread, so that the window keeps answering meanwhile.
    co_return co_await onWorkerWhenBig(list->size(), kReadAwayConversations, read);
}

QCoro::Task<HistoryResult> MessageApi::historyCached(QString targetId, std::optional<QString> currentUserId,
                                                     bool isGroup, HistoryQuery query)
{
    std::vector<std::pair<QString, QString>> params{
        {QStringLiteral("targetId"), targetId},
        {QStringLiteral("chatType"), api::chatType(isGroup)},
        {QStringLiteral("limit"), QString::number(query.limit)},
    };
    if (query.lastId && !query.lastId->isEmpty())
        params.emplace_back(QStringLiteral("lastId"), *query.lastId);

    CachedResponse r = co_await client_.getCached(query.etag, std::move(params));
    if (r.notModified)
        co_return HistoryResult{std::nullopt, r.etag, std::nullopt};

    Json data = r.data ? std::move(*r.data) : Json();
    std::optional<bool> hasMore;
    if (const Json* v = member(std::as_const(data), "has_more"); v && v->is_boolean())
        hasMore = v->get<bool>();
    // The page is handed over, not copied: each message keeps the map it was read from, less
    // what only the parser reads.
    auto list = std::make_shared<Json>(_asList(std::move(data)));
    const auto read = [list, currentUserId] {
        std::vector<Message> messages;
        messages.reserve(list->size());
        for (Json& element : *list)
            messages.push_back(Message::fromOwnedJson(_asMap(std::move(element)), currentUserId));
        *list = Json();
        return messages;
    };
    // A page of long texts is read on a worker: making their texts touches as much memory as
    // the page holds, which would hold the window.
    std::size_t textBytes = 0;
    for (const Json& element : *list) {
        if (const Json* content = member(element, "content"); content && content->is_string())
            textBytes += content->get_ref<const std::string&>().size();
    }
    std::vector<Message> messages = co_await onWorkerWhenBig(textBytes, kReadAwayTextBytes, read);
    co_return HistoryResult{std::move(messages), r.etag, hasMore};
}

QCoro::Task<std::optional<Message>> MessageApi::send(QString content, std::optional<QString> currentUserId,
                                                     bool isGroup, QString targetId, SendOptions options)
{
    const QString clientMessageId = options.clientMessageId ? *options.clientMessageId : newClientMessageId(time_);
    DioClient* client = &client_;
    TimeSource* time = &time_;
    const int generation = client->sessionGeneration();

    Json body = Json::object();
    body["chatType"] = api::chatType(isGroup).toStdString();
    body[isGroup ? "groupId" : "receiverId"] = targetId.toStdString();
    body["content"] = content.toStdString();
    body["messageType"] = options.type.toStdString();
    body["clientMessageId"] = clientMessageId.toStdString();
    if (options.replyToId && !options.replyToId->isEmpty())
        body["reply_to_message_id"] = options.replyToId->toStdString();
    if (options.mediaUrl)
        body["mediaUrl"] = options.mediaUrl->toStdString();
    if (options.thumbnailUrl)
        body["thumbnailUrl"] = options.thumbnailUrl->toStdString();

    std::weak_ptr<bool> alive = alive_;
    // Whether any attempt may have been stored: then the last one's failure cannot say the
    // message was not sent, whatever it was (a retry refused at the door after a gateway's 504).
    auto mayBeStored = std::make_shared<bool>(false);
    // Named rather than a temporary of the awaited expression: GCC 12 destroys such
    // temporaries twice.
    std::function<QCoro::Task<Json>()> attempt = [client, alive, generation, body, mayBeStored,
                                                  stillWanted = options.stillWanted] {
        return noteUnknownOutcome(sendAttempt(client, alive, generation, body, stillWanted), mayBeStored);
    };
    QCoro::Task<Json> sending = retryOnNetworkError<Json>(std::move(attempt), *time);
    std::optional<Json> sent;
    std::optional<ApiException> failure;
    try {
        sent.emplace(co_await std::move(sending));
    } catch (const ApiException& e) {
        if (!*mayBeStored || e.outcomeUnknown() || e.cancelled())
            throw;
        failure.emplace(e.message(), e.statusCode(), e.data(), false, true);
    }
    if (failure)
        throw *failure;
    const Json answer = std::move(*sent);
    if (!answer.is_object())
        co_return std::nullopt;
    co_return Message::fromJson(answer, currentUserId);
}

QCoro::Task<QString> MessageApi::upload(QByteArray bytes, QString fileName, QString contentType,
                                        http::Progress progress)
{
    if (!isMediaType(contentType))
        throw FormatError(QStringLiteral("文件类型无效"));

    auto form = std::make_shared<http::MultipartForm>();
    http::FormFile file;
    file.field = QStringLiteral("file");
    file.filename = std::move(fileName);
    file.contentType = contentType.trimmed();
    file.bytes = std::move(bytes);
    form->addFile(std::move(file));

    PostOptions options;
    options.onSendProgress = std::move(progress);
    options.sendTimeout = 600s;
    options.receiveTimeout = 600s;
    const QString path = QStringLiteral("/api/upload");
    const Json answer = co_await client_.post(path, std::move(form), std::move(options));
    const auto url = firstText(_asMap(answer), {"url", "path"});
    if (url && !url->isEmpty())
        co_return *url;
    throw UserFacingError(QString::fromUtf8(kNoFileUrlText));
}

QCoro::Task<> MessageApi::markConversationRead(QString conversationId, std::int64_t throughSequence)
{
    Json body = Json::object();
    body["throughSequence"] = throughSequence;
    const QString path = ApiEndpoints::conversationRead(conversationId);
    co_await client_.put(path, std::move(body));
}

QCoro::Task<> MessageApi::deleteForMe(bool isGroup, std::vector<QString> messageIds, QString targetId)
{
    if (messageIds.empty())
        co_return;
    Json ids = Json::array();
    for (const QString& id : messageIds)
        ids.push_back(id.toStdString());
    Json body = Json::object();
    body["targetId"] = targetId.toStdString();
    body["chatType"] = api::chatType(isGroup).toStdString();
    body["messageIds"] = std::move(ids);
    const QString path = QStringLiteral("/api/messages/delete-for-me");
    co_await client_.post(path, std::move(body));
}

QCoro::Task<> MessageApi::revoke(QString messageId)
{
    const QString path = QStringLiteral("/api/messages/") + encodePathSegment(messageId) + QStringLiteral("/revoke");
    co_await client_.del(path);
}

QCoro::Task<> MessageApi::clear(QString targetId, bool isGroup)
{
    Json body = Json::object();
    body["targetId"] = targetId.toStdString();
    body["chatType"] = api::chatType(isGroup).toStdString();
    const QString path = QStringLiteral("/api/messages/clear");
    co_await client_.post(path, std::move(body));
}

} // namespace nalvo
