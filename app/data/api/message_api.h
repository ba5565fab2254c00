#pragma once

// The chat subsystem's REST access: conversations, paged and conditional history, sending,
// media upload, the read marker, recall, delete-for-me and clearing a chat.

#include "core/network/dio_client.h"
#include "data/models/conversation.h"
#include "data/models/message.h"
#include "libs/async/time_source.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nalvo {

// One page of history.
struct HistoryResult {
    std::optional<std::vector<Message>> messages; // none exactly when the page is unchanged
    std::optional<QString> etag; // to be sent with the next read of the page
    std::optional<bool> hasMore; // only when the answer said so as a boolean
};

struct HistoryQuery {
    std::optional<QString> etag;
    std::optional<QString> lastId; // a page older than this message; none: the newest page
    int limit = 30;
};

struct SendOptions {
    std::optional<QString> clientMessageId; // none: a fresh one
    std::optional<QString> mediaUrl;
    std::optional<QString> replyToId;
    std::optional<QString> thumbnailUrl;
    QString type = QStringLiteral("text");
    // Asked before every attempt: once it says no (the message was deleted, or the history
    // already holds it), no further attempt goes out and the send fails as cancelled.
    std::function<bool()> stillWanted;
};

class MessageApi {
public:
    static constexpr const char* kAccountSwitchedSendText = "账号已切换，请重新发送";
    static constexpr const char* kSendCancelledText = "已取消发送";
    static constexpr const char* kNoFileUrlText = "上传失败：服务器未返回文件地址";

    // time paces the send retries and stamps client message ids.
    explicit MessageApi(DioClient& client, TimeSource& time = TimeSource::system());
    ~MessageApi();
    MessageApi(const MessageApi&) = delete;
    MessageApi& operator=(const MessageApi&) = delete;

    QCoro::Task<std::vector<Conversation>> conversations();
    QCoro::Task<HistoryResult> historyCached(QString targetId, std::optional<QString> currentUserId, bool isGroup,
                                             HistoryQuery query = {});
    // Retried on network and server failures with the same client message id; fails with
    // kAccountSwitchedSendText (cancelled) when the account switched before an attempt.
    QCoro::Task<std::optional<Message>> send(QString content, std::optional<QString> currentUserId, bool isGroup,
                                             QString targetId, SendOptions options = {});
    // The stored file's URL.
    QCoro::Task<QString> upload(QByteArray bytes, QString fileName, QString contentType, http::Progress progress = {});
    QCoro::Task<> markConversationRead(QString conversationId, std::int64_t throughSequence);
    QCoro::Task<> deleteForMe(bool isGroup, std::vector<QString> messageIds, QString targetId);
    QCoro::Task<> revoke(QString messageId);
    QCoro::Task<> clear(QString targetId, bool isGroup);

    // "c" + microseconds since the epoch, raised past the previous id of this process so that
    // two sends within one microsecond never share an id.
    static QString newClientMessageId(TimeSource& time);

    // A list as it is; for a map, the first of "list", "items", "records", "data" holding a
    // list; else an empty list.
    static Json _asList(Json value);
    // A map as it is, anything else an empty map.
    static Json _asMap(Json value);

private:
    DioClient& client_;
    TimeSource& time_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace nalvo
