#pragma once

// A chat service that lives in the test: an interceptor in front of the bridge answers the
// client's own /api calls (conversations, pages of history with ETags, sends, uploads with
// progress, the read marker, recalls) from histories held here, each after a delay on the
// fake clock, so that a test decides when every answer lands.

#include "core/network/dio_client.h"
#include "core/utils/json_readers.h"
#include "data/api/friend_api.h"
#include "data/api/message_api.h"
#include "libs/async/time_source.h"
#include "libs/http/http_types.h"

#include "unit/network/fake_token_store.h"

#include <QDateTime>
#include <QUrlQuery>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nalvo::chattest {

using namespace std::chrono_literals;

inline std::string chatOf(bool isGroup, const std::string& target)
{
    return (isGroup ? "group:" : "private:") + target;
}

// A message of chat (isGroup, target) as the history and the socket deliver it.
inline Json messageMap(bool isGroup, const std::string& target, const std::string& id, std::int64_t seq,
                       const std::string& sender, std::int64_t createdMs, const std::string& content = "hi")
{
    Json m = Json::object();
    m["id"] = id;
    m["senderId"] = sender;
    m["chatType"] = isGroup ? "group" : "private";
    m[isGroup ? "groupId" : "receiverId"] = isGroup ? target : (sender == target ? std::string("u1") : target);
    m["messageType"] = "text";
    m["content"] = content;
    m["createdAt"] = QDateTime::fromMSecsSinceEpoch(createdMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    m["serverSequence"] = seq;
    return m;
}

class FakeChatBackend final : public http::Interceptor {
public:
    explicit FakeChatBackend(FakeTimeSource& clock) : clock_(clock) {}

    struct Chat {
        std::vector<Json> messages; // any order; pages go by server sequence
        int version = 1;
    };

    std::map<std::string, Chat> chats;
    std::vector<Json> conversations; // client-form entries
    std::vector<Json> friends; // client-form friend cards
    std::vector<std::string> calls; // "METHOD path?query"
    std::vector<Json> bodies; // of POST and PUT calls, in order
    std::chrono::milliseconds delay = 10ms;
    bool sayHasMore = true; // answer "has_more" with pages
    int failHistory = 0; // the next n history reads fail ...
    int failHistoryAfter = 0; // ... once this many more have been answered
    bool failConversations = false; // the list read fails
    int failSends = 0; // the next n sends fail with a coded failure
    int storeThenTimeOut = 0; // the next n sends are stored, then answered by a gateway's 504
    int refuseSends = 0; // the next n sends find nobody listening (no answer, nothing stored)
    bool sendAnswersNothing = false; // a send answered without a message
    bool holdSends = false; // sends wait until released
    std::vector<std::pair<qint64, qint64>> uploadSteps{{50, 100}, {100, 100}};
    int failUploads = 0; // the next n uploads fail
    std::vector<QByteArray> uploadedBytes; // the file of each upload, in order
    std::vector<std::chrono::milliseconds> uploadDelays; // the k-th upload takes this much longer

    Chat& chat(bool isGroup, const std::string& target) { return chats[chatOf(isGroup, target)]; }

    // n messages of a private chat with peer, sequences first..first+n-1, a second apart.
    void seedPrivate(const std::string& peer, int n, int first = 1, std::int64_t startMs = 1'600'000'000'000)
    {
        auto& c = chat(false, peer);
        for (int i = 0; i < n; ++i) {
            const int seq = first + i;
            c.messages.push_back(messageMap(false, peer, "m" + std::to_string(seq), seq, i % 2 ? "u1" : peer,
                                            startMs + seq * 1000LL, "text " + std::to_string(seq)));
        }
        ++c.version;
    }

    int count(const std::string& prefix) const
    {
        return int(
            std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    void releaseSends() { holdSends = false; }

    QCoro::Task<http::Action> onRequest(http::Request& r) override
    {
        const std::string path = r.encodedPath().toStdString();
        QUrlQuery q;
        for (const auto& [k, v] : r.query)
            q.addQueryItem(k, v);
        calls.push_back(r.method.toStdString() + " " + path
                        + (r.query.empty() ? "" : "?" + q.toString().toStdString()));
        if (const Json* body = http::jsonBody(r.body))
            bodies.push_back(*body);
        auto request = std::make_shared<http::Request>(r);
        std::chrono::milliseconds wait = delay;
        if (path == "/api/upload") {
            if (uploadsAsked_ < uploadDelays.size())
                wait += uploadDelays[uploadsAsked_];
            ++uploadsAsked_;
        }
        co_await sleepFor(clock_, wait);
        while (request->method == "POST" && path == "/api/messages" && holdSends)
            co_await sleepFor(clock_, 1ms);
        co_return answer(*request, q, path);
    }

private:
    static http::Action ok(const std::shared_ptr<http::Request>& r, Json data, const std::string& etag = {})
    {
        http::Response resp;
        resp.statusCode = 200;
        resp.data = Json{{"success", true}, {"data", std::move(data)}};
        resp.request = r;
        if (!etag.empty())
            resp.headers.set("etag", QByteArray::fromStdString(etag));
        return http::Action::resolve(std::move(resp));
    }
    bool storedButTimedOut(const std::shared_ptr<http::Request>&)
    {
        if (storeThenTimeOut <= 0)
            return false;
        --storeThenTimeOut;
        return true;
    }
    static http::Action gatewayTimeout(const std::shared_ptr<http::Request>& r)
    {
        http::Response resp;
        resp.statusCode = 504;
        resp.data = Json("<html><body>504 Gateway Time-out</body></html>");
        resp.request = r;
        return http::Action::reject(http::Error(http::ErrorKind::badResponse, r, QStringLiteral("504"), {}, resp));
    }
    static http::Action failure(const std::shared_ptr<http::Request>& r, const char* message, const char* code)
    {
        http::Response resp;
        resp.statusCode = 200;
        resp.data = Json{{"success", false}, {"message", message}, {"code", code}};
        resp.request = r;
        return http::Action::resolve(std::move(resp));
    }

    http::Action answer(const http::Request& original, const QUrlQuery& q, const std::string& path)
    {
        auto r = std::make_shared<http::Request>(original);
        const QByteArray method = original.method;
        if (method == "GET" && path == "/api/messages/conversations")
            return failConversations ? failure(r, "会话列表暂时不可用", "LIST_DOWN") : ok(r, Json(conversations));
        if (method == "GET" && path == "/api/messages")
            return history(r, q);
        if (method == "GET" && path == "/api/friends")
            return ok(r, Json(friends));
        if (method == "POST" && path == "/api/messages")
            return send(r);
        if (method == "POST" && path == "/api/upload") {
            if (const http::MultipartForm* form = http::formBody(original.body); form && !form->files().empty())
                uploadedBytes.push_back(form->files().front().read());
            if (failUploads > 0) {
                --failUploads;
                return failure(r, "文件太大，服务器拒绝接收", "UPLOAD_FAILED");
            }
            for (const auto& [done, total] : uploadSteps)
                if (original.options.onSendProgress)
                    original.options.onSendProgress(done, total);
            return ok(r, Json{{"url", "/uploads/f-" + std::to_string(++uploads_) + ".png"}});
        }
        if (method == "PUT" || method == "DELETE")
            return ok(r, Json::object());
        return failure(r, "no such call", "NOT_FOUND");
    }

    http::Action history(const std::shared_ptr<http::Request>& r, const QUrlQuery& q)
    {
        if (failHistoryAfter > 0) {
            --failHistoryAfter;
        } else if (failHistory > 0) {
            --failHistory;
            return failure(r, "  历史记录暂时不可用 ", "HISTORY_DOWN");
        }
        const bool isGroup = q.queryItemValue("chatType") == "group";
        Chat& c = chat(isGroup, q.queryItemValue("targetId").toStdString());
        const std::string etag = "\"v" + std::to_string(c.version) + "\"";
        const QString lastId = q.queryItemValue("lastId");
        const auto inm = r->headers.text("If-None-Match");
        if (lastId.isEmpty() && inm && inm->toStdString() == etag) {
            http::Response resp;
            resp.statusCode = 304;
            resp.request = r;
            resp.headers.set("etag", QByteArray::fromStdString(etag));
            return http::Action::resolve(std::move(resp));
        }
        std::vector<Json> ordered = c.messages;
        std::sort(ordered.begin(), ordered.end(), [](const Json& a, const Json& b) {
            return a["serverSequence"].get<std::int64_t>() > b["serverSequence"].get<std::int64_t>();
        });
        if (!lastId.isEmpty()) {
            std::int64_t before = 0;
            for (const auto& m : ordered)
                if (m["id"] == lastId.toStdString())
                    before = m["serverSequence"].get<std::int64_t>();
            std::erase_if(ordered, [&](const Json& m) { return m["serverSequence"].get<std::int64_t>() >= before; });
        }
        const std::size_t limit = std::size_t(q.queryItemValue("limit").toInt());
        Json items = Json::array();
        for (std::size_t i = 0; i < ordered.size() && i < limit; ++i)
            items.push_back(ordered[i]);
        Json data{{"items", items}};
        if (sayHasMore)
            data["has_more"] = ordered.size() > limit;
        return ok(r, std::move(data), lastId.isEmpty() ? etag : std::string());
    }

    http::Action send(const std::shared_ptr<http::Request>& r)
    {
        const Json body = *http::jsonBody(r->body);
        if (refuseSends > 0) {
            --refuseSends;
            return http::Action::reject(
                http::Error(http::ErrorKind::connectionError, r, QStringLiteral("Connection refused")));
        }
        if (failSends > 0) {
            --failSends;
            return failure(r, "内容包含敏感词", "CONTENT_BLOCKED");
        }
        if (sendAnswersNothing)
            return ok(r, Json("sent"));
        const bool isGroup = body["chatType"] == "group";
        const std::string target = body[isGroup ? "groupId" : "receiverId"].get<std::string>();
        Chat& c = chat(isGroup, target);
        // A client message id the chat holds already is that message, not another one.
        for (const auto& held : c.messages)
            if (held.value("clientMessageId", Json()) == body["clientMessageId"])
                return storedButTimedOut(r) ? gatewayTimeout(r) : ok(r, held);
        std::int64_t seq = 0;
        for (const auto& m : c.messages)
            seq = std::max(seq, m["serverSequence"].get<std::int64_t>());
        Json m = messageMap(isGroup, target, "s" + std::to_string(seq + 1), seq + 1, "u1", clock_.nowMs(),
                            body["content"].get<std::string>());
        m["receiverId"] = target;
        m["clientMessageId"] = body["clientMessageId"];
        m["messageType"] = body["messageType"];
        if (body.contains("mediaUrl"))
            m["mediaUrl"] = body["mediaUrl"];
        c.messages.push_back(m);
        ++c.version;
        if (storedButTimedOut(r))
            return gatewayTimeout(r);
        return ok(r, m);
    }

    FakeTimeSource& clock_;
    int uploads_ = 0;
    std::size_t uploadsAsked_ = 0;
};

// A facade whose every request the backend answers.
struct BackendFacade {
    explicit BackendFacade(FakeTimeSource& clock) : backend(std::make_shared<FakeChatBackend>(clock))
    {
        store.access = QStringLiteral("at-valid");
        auto& chain = client.mainClient().interceptors();
        chain.insert(chain.end() - 1, backend);
    }
    test::FakeTokenStore store;
    DioClient client{[] {}, store, DioClientSettings{QUrl("https://service.test"), nullptr}};
    std::shared_ptr<FakeChatBackend> backend;
};

} // namespace nalvo::chattest
