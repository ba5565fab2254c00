#pragma once

// The translation layer between the client's own /api/... requests and the service's /v1
// calls, as an interceptor of the HTTP client. This file is the frame: generations, stamps,
// dispatch in both directions, local answers, the read marker and the caches. The pieces
// that plug into it live in their own files:
//   bridge_translate.cpp  _translate: the table of request rewrites and local answers
//   bridge_upload.cpp     _upload: the multi-step upload job
//   bridge_shape.cpp      _shape: the per-kind reshaping of answers
// and the kind names both sides share are in bridge_kinds.h.

#include "libs/async/time_source.h"
#include "libs/http/http_client.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QRandomGenerator>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace nalvo {

namespace bridge_kind {
enum class Kind : int; // the shape kinds, bridge_shape.cpp
}

// Per-request markers (extras are never sent; the two headers are).
inline constexpr const char* kSessionGenerationExtra = "nalvo.session_generation";
inline constexpr const char* kExpectedSessionGenerationExtra = "nalvo.expected_session_generation";
inline constexpr const char* kResponseShapedExtra = "nalvo.response_shaped";
inline constexpr const char* kKindHeader = "x-nalvo-kind";
inline constexpr const char* kTargetHeader = "x-nalvo-target";

// What the service may legitimately send. A message's content travels the realtime link in
// one frame of at most 1 MiB; in a JSON answer the same message is that plus its escaping and
// its other fields. Pages of messages and conversation lists (whose entries carry their last
// message) are bounded by their count of such items, every other answer by the client's
// general bound.
inline constexpr qint64 kMaxMessageFrameBytes = 1024 * 1024;
inline constexpr qint64 kMaxAnswerItemBytes = kMaxMessageFrameBytes + kMaxMessageFrameBytes / 4 + 16 * 1024;
inline constexpr qint64 kAnswerEnvelopeBytes = 64 * 1024;
// The bound of an answer of the given shape kind to a request for `items` entries.
qint64 answerBoundFor(const QString& kind, qint64 items);
// Besides its texts a message holds some fifteen values (its fields, its attachment ids, the
// message it answers); a page's envelope a few more. Parsed, each value costs up to 80 bytes
// whatever its text, so a page is bounded by its count of values too, not only by its bytes.
inline constexpr qint64 kMaxAnswerItemElements = 256;
inline constexpr qint64 kAnswerEnvelopeElements = 64;
// What an answer of the given kind to a request for `items` entries may hold once parsed: a
// history page its asked count of messages and that many times a message's values, a single
// message one message's values. Other kinds keep the client's general rule (none here): the
// service may list every conversation whatever count was asked for.
struct AnswerHolds {
    std::optional<qint64> items;
    std::optional<qint64> elements;
};
AnswerHolds answerHoldsFor(const QString& kind, qint64 items);

// The reason a request of a previous session is cancelled with.
inline constexpr const char* kAccountSwitchedText = "账号已切换，请重新操作";
// The failure of an answer that could not be shaped (no text of its own for the user).
inline constexpr const char* kShapeFailedText = "服务器返回的数据无法识别，请稍后重试";
// The answer to a request the bridge does not know.
inline constexpr const char* kUnsupportedText = "当前电脑端暂不支持此操作";

// A path segment as the caller sent it, still percent-encoded: it goes into a service path as
// it stands and is decoded wherever it is a value (cache keys, targets), since the caches
// hold raw ids as the service's answers carry them.
struct EncodedSegment {
    QString encoded;
    std::string raw() const { return QUrl::fromPercentEncoding(encoded.toUtf8()).toStdString(); }
};

struct BridgeSettings {
    QUrl origin; // empty: the built-in service origin
    TimeSource* time = nullptr; // null: the system's
};

class NalvoBridge final : public http::Interceptor {
public:
    // "Bearer <stored access token>", or none without one.
    using CurrentBearer = std::function<std::optional<QString>()>;
    // Runs the single-flight refresh; "Bearer <new token>" on success, else none.
    using RefreshBearer = std::function<QCoro::Task<std::optional<QString>>()>;

    NalvoBridge(CurrentBearer currentBearer, QString deviceId, RefreshBearer refreshBearer,
                BridgeSettings settings = BridgeSettings());
    ~NalvoBridge() override;

    // Starts a new session: the generation moves on and every per-session cache is emptied.
    void resetSession();
    // Bumped by each resetSession; requests stamped with an older one are refused.
    int sessionGeneration() const { return sessionGeneration_; }
    // Replaces the network of the bridge's own calls (lookups, upload steps, storage PUTs), as
    // http::Client::setTransport does, for tests, fuzzing and benchmarks.
    void setTransport(const http::Client::Transport& transport);

    QCoro::Task<http::Action> onRequest(http::Request& request) override;
    QCoro::Task<http::Action> onResponse(http::Response& response) override;

    // Set to true by the one caller that changes the user's avatar; no other upload takes the
    // avatar route, whatever its file is called.
    static constexpr const char* kUploadAvatarExtra = "nalvo.upload_avatar";

    // The request side's table rows and what a row's handler is given; bridge_translate.cpp
    // alone completes them.
    struct Call;
    struct Route;

private:
    // Tests reach the pieces below through this one accessor (tests/support/bridge_test_access.h).
    friend struct NalvoBridgeTestAccess;

    // ---- shared with the translation, upload and shaping files ----

    // Rewrites request in place into a service call of the given shape kind, stamped with the
    // current generation. Everything not named here (headers, extras, origin) stays.
    void _remote(http::Request& request, const QByteArray& method, const QString& path, std::optional<Json> body,
                 const QString& kind, std::vector<std::pair<QString, QString>> query = {},
                 std::optional<QString> target = std::nullopt);
    http::Response _okResponse(const http::Request& request, Json data) const;
    http::Response _failResponse(const http::Request& request, const QString& message) const;
    static Json _bodyMap(const http::Body& body);
    static QString _bearer(const http::Request& request);
    static std::int64_t _sequenceOf(const Json& value);
    // Raises the conversation's latest sequence to value (read with _sequenceOf); 0 or less
    // is ignored.
    void _noteSequence(const std::string& conversationId, const Json& value);
    // "group:<id>" or "private:<id>".
    static std::string _conversationKey(bool isGroup, const std::string& targetId);

    // The request side's table: a local answer, or none after rewriting the request.
    std::optional<http::Response> _translate(http::Request& request, const QString& path,
                                             const QMap<QString, QString>& query, const Json& body);
    // Its rows, tried in order: the first whose method and path match decides.
    static const std::vector<Route>& _routes();
    std::optional<http::Response> _messagesPage(Call& c);
    // The upload job: answers locally, or cancels when the session changed while it ran.
    QCoro::Task<http::Action> _upload(http::Request& request);
    // The response side: the value that replaces the answer's body for kind.
    QCoro::Task<Json> _shape(const http::Response& response, const QString& kind);
    // The kinds that need no wait.
    Json shapeNow(bridge_kind::Kind kind, const http::Response& response, const Json& answer, const QString& target);

    QCoro::Task<http::Action> _markRead(http::Request& request, EncodedSegment conversationId, Json body);
    QCoro::Task<std::int64_t> _fetchLatestSequence(const http::Request& request, EncodedSegment conversationId);

    // ---- request side (bridge_translate.cpp) ----

    // The service's message body built from a legacy send.
    Json _messagePayload(const Json& body) const;
    static QString _serverType(const QString& legacyType);
    // The id inside a "nalvo-attachment:<kind>:<id>" reference; none for any other text.
    static std::optional<QString> _attachmentId(const QString& url);
    // "c" + the wall clock in microseconds.
    QString _randomId() const;
    static Json _profilePatch(const Json& body);
    static Json _privacyPatch(const Json& body);
    // Member ids as one comma-separated text.
    static QString _idList(const Json& value);
    static QString _loginId(const QString& text);
    static QString _e164(const QString& text);
    static QString _platformName();
    static QString _deviceName();
    http::Response _scanNew(const http::Request& request, const Json& body) const;
    http::Response _scanFinalize(const http::Request& request, const Json& body) const;

    // ---- uploads (bridge_upload.cpp) ----

    // One JSON POST: the answer body when it was a 2xx map, and the status (0: none).
    struct PostOutcome {
        std::optional<Json> body;
        int status = 0;
        QString refusal; // the "message" of an answer that refused, trimmed
    };
    // Every step of an upload runs for the session it started in; `generation` is that
    // session, and a step that finds it gone throws instead of going on.
    QCoro::Task<http::Response> _performUpload(http::Request& request, int generation);
    QCoro::Task<http::Response> _uploadAttachment(http::Request& request, QString bearer, QByteArray bytes,
                                                  QString fileName, QString mediaType, int generation);
    QCoro::Task<http::Response> _uploadAvatar(http::Request& request, QString bearer, QByteArray bytes,
                                              QString mediaType, int generation);
    // status (when given) receives the storage's status (0: none).
    QCoro::Task<bool> _putBytes(QString url, QString mediaType, QByteArray bytes, const http::Request& request,
                                int generation, int* status = nullptr);
    // outcome (when given) receives the status and refusal of the POST that was kept.
    QCoro::Task<std::optional<Json>> _postJson(QString path, Json body, QString bearer, int generation,
                                               PostOutcome* outcome = nullptr);
    QCoro::Task<PostOutcome> _postRaw(QString path, Json body, QString bearer);
    QCoro::Task<std::optional<QString>> _recoverBearer(QString oldBearer, int generation);
    static QString _attachmentKind(const QString& mediaType);
    static QString _idFromInit(const Json& answer);
    QString _randomHex(int n) const;
    QString _uuid() const;

    // ---- response side: envelopes and sign-in data (bridge_shape.cpp) ----

    static Json _ok(Json data);
    // code is left out when none; data is null when not given.
    static Json _fail(const QString& message, std::optional<QString> code = std::nullopt, Json data = nullptr);
    static QString _authOf(const http::Response& response);
    static QString _pollOf(const http::Response& response);
    Json _authData(const Json& source);
    Json _loginResult(const Json& answer);
    Json _scanResult(const http::Response& response, const Json& answer);

    // ---- response side: users, friends, requests, privacy (bridge_mappers_people.cpp) ----

    Json _mapUser(const Json& user);
    // The same map, without noting the user in the cache (it touches nothing of the bridge).
    static Json _userMap(const Json& user);
    static void _absorbPresence(Json& target, const Json& source);
    static void _copyPresence(Json& target, const Json& source);
    static bool _isOnlineValue(const Json& value);
    static QString _firstNonBlank(std::initializer_list<const Json*> candidates);
    // Throws std::range_error for a numeric time that cannot be represented.
    static std::string _firstTime(std::initializer_list<const Json*> candidates);
    Json _friends(const Json& items);
    std::optional<Json> _findFriend(const Json& items, const std::string& userId);
    // Never fails; the set as it stands when the fetch is skipped or fails.
    QCoro::Task<std::set<std::string>> _blockedIds(QString authorization);
    Json _requests(const Json& items);
    Json _searchUsers(const Json& items);
    static Json _privacyOf(const Json& settings);

    // ---- response side: conversations, messages, groups (bridge_mappers_chat.cpp) ----

    Json _conversations(const Json& items);
    // A conversation list shaped without touching the bridge, so that it may run on a worker
    // thread: the entries, and what they teach the caches (written by absorbConversations on
    // the bridge's own thread). knownSequences: the caches' latest sequences before the answer.
    struct ShapedConversations {
        Json list = Json::array();
        std::vector<std::pair<std::string, std::string>> conversationIds; // key, id
        std::vector<std::pair<std::string, Json>> users; // id, user map
        std::vector<std::pair<std::string, std::int64_t>> sequences; // conversation id, sequence
    };
    static ShapedConversations shapeConversations(const Json& items,
                                                  const std::map<std::string, std::int64_t>& knownSequences);
    void absorbConversations(ShapedConversations& shaped);
    // Writes what a shaped list teaches the caches from entry `from` on (of all three kinds
    // together), at most `count` entries; answers where the next slice starts, or none when
    // everything is written.
    std::optional<std::size_t> absorbConversationSlice(ShapedConversations& shaped, std::size_t from,
                                                       std::size_t count);
    std::map<std::string, std::int64_t>& writableSequences();
    static std::string _listPreview(const std::string& type, const std::string& content);
    // items and message are read across the waits: they must outlive the task (the response
    // being shaped does).
    QCoro::Task<Json> _messages(const Json& items, QString target, QString authorization);
    QCoro::Task<Json> _mapMessage(const Json& message, QString target, QString authorization);
    // A message mapped up to its media URL: everything that needs no wait, cache writes
    // included, then the media URL once it is known.
    struct PendingMessage;
    // content: the message's text when it was taken already (none: read from the message).
    PendingMessage prepareMessage(const Json& message, const std::string& targetId,
                                  std::optional<std::string> content = std::nullopt);
    static Json finishMessage(PendingMessage& p, std::optional<QString> downloadUrl);
    static std::string _uiType(const std::string& contentType);
    static std::string _displayType(const std::string& type, const std::string& content);
    static bool _looksLikeVoice(const std::string& content);
    static bool _looksLikeVideo(const std::string& content);
    static bool _phoneSeesVideo(const std::string& content);
    // Never fails; "" when no URL could be had.
    QCoro::Task<QString> _downloadUrl(QString attachmentId, QString authorization);
    // The answer _downloadUrl gives without a wait (no attachment or authorization: an empty
    // URL; a URL still fresh in the cache), or none when it must ask the service.
    std::optional<QString> _knownDownloadUrl(const QString& attachmentId, const QString& authorization) const;
    Json _group(const Json& group);
    Json _groups(const Json& items);
    Json _groupMembers(const Json& answer);

    // ---- state ----

    QString deviceId_;
    CurrentBearer currentBearer_;
    RefreshBearer refreshBearer_;
    QRandomGenerator* random_ = QRandomGenerator::system();
    TimeSource& time_;

    struct CachedUrl {
        QString url;
        std::chrono::system_clock::time_point fetchedAt;
    };
    // Everything one session learns; resetSession replaces it whole. Keys are raw ids (decoded
    // path segments), as the service's answers carry them.
    struct SessionCaches {
        std::map<std::string, std::string> conversationIdByKey;
        std::map<std::string, std::string> conversationIdByMessageId;
        std::map<std::string, std::map<std::string, std::int64_t>> messageSequences;
        // Shared with the worker that shapes a long conversation list (a snapshot, not a copy
        // of every entry on the loop); written through writableSequences().
        std::shared_ptr<std::map<std::string, std::int64_t>> latestSequences =
            std::make_shared<std::map<std::string, std::int64_t>>();
        std::map<std::string, Json> userById;
        std::map<std::string, std::string> qrPayloadByPoll;
        std::map<std::string, Json> scanAuthByPoll;
        std::map<std::string, std::string> smsChallengeByPoll;
        std::map<std::string, std::string> loginSmsChallengeByPhone;
        std::map<std::string, CachedUrl> downloadUrls;
        std::set<std::string> blockedIdSet;
        std::optional<std::chrono::system_clock::time_point> blockedFetchedAt;
    };
    SessionCaches caches_;
    int sessionGeneration_ = 0;

    // The bridge's own clients: no default headers, no interceptors. Storage PUTs have one of
    // their own, so that long uploads never hold the connections the lookups and upload steps
    // need (a manager opens only six per host).
    std::unique_ptr<http::Client> rawClient_;
    std::unique_ptr<http::Client> storageClient_;

    http::Error accountSwitched(const http::Request& request) const;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace nalvo
