#pragma once

#include "core/utils/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace nalvo {

// Other features pick labels by index: the order is fixed.
enum class MessageType { text, image, sticker, voice, video, file, location, card, system, unknown };

enum class SendStatus {
    sending, // an optimistic message on its way
    sent, // confirmed; every parsed message
    failed, // failReason and failCode say why
};

// "MessageType." / "SendStatus." and the value's name.
QString toString(MessageType type);
QString toString(SendStatus status);

// Exact, case-sensitive names and numeric codes; anything else is unknown.
MessageType messageTypeFromString(const std::optional<QString>& text);

// The one rule for the service's notices, whichever way a message arrived (a history page or a
// push, whose type codes differ): only the service speaks in them, and it names no sender. A
// message someone sent is that person's, whatever type it claims, so a member cannot pass
// "你已被移出群聊" off as the service's line. Message::fromJson applies it.
bool isServiceNotice(MessageType type, QStringView senderId);

// An http(s) or "/uploads/" reference without blanks whose path ends in an image extension,
// optionally followed by a query.
bool looksLikeImageUrl(const QString& text);

// One chat message, from the REST API or the realtime socket (both deliver the same client
// message map), or built by the chat code for a message being sent. Immutable by convention
// and without value equality: share it as MessagePtr where identity is compared.
struct Message {
    QString id; // "temp_" + clientMessageId while still being sent
    QString senderId;
    QString content;
    MessageType type = MessageType::text;
    std::optional<QString> receiverId; // the peer, or the group id of a group message
    std::optional<QDateTime> createdAt; // local time
    bool isMine = false;
    bool isRead = false;
    bool isRevoked = false;
    std::optional<QString> replyToId;
    std::optional<QString> replySenderName;
    std::optional<QString> replyContent;
    std::optional<QString> mediaUrl;
    std::optional<QString> thumbnailUrl;
    SendStatus sendStatus = SendStatus::sent;
    std::optional<QByteArray> localBytes;
    std::optional<double> uploadProgress; // 0 to 1
    std::optional<QString> clientMessageId;
    // The very map the message was parsed from, shared rather than copied; other features read
    // further keys from it.
    std::shared_ptr<const Json> raw;
    std::optional<QString> failReason;
    std::optional<QString> failCode;

    // json is the client message map; currentUserId the signed-in user, if any.
    static Message fromJson(std::shared_ptr<const Json> json, const std::optional<QString>& currentUserId);
    // Shares a copy of json as raw.
    static Message fromJson(const Json& json, const std::optional<QString>& currentUserId);
    // For a map nobody else holds (a message of a history page): parsed as fromJson does, then
    // raw keeps that map without the keys only the parser reads. A chat holds thousands of
    // messages, and those keys are most of each map; every key another reader looks up stays.
    static Message fromOwnedJson(Json json, const std::optional<QString>& currentUserId);

    // Each given field replaces the old one. A sendStatus of sending clears failReason and
    // failCode whatever is passed for them.
    struct Changes {
        std::optional<QString> failCode;
        std::optional<QString> failReason;
        std::optional<bool> isRead;
        std::optional<bool> isRevoked;
        std::optional<QString> replyContent;
        std::optional<QString> replySenderName;
        std::optional<QString> replyToId;
        std::optional<SendStatus> sendStatus;
        std::optional<double> uploadProgress;
    };
    Message copyWith(const Changes& changes) const;

    // A confirmed message with a server id (not a temporary or client id).
    bool canReply() const;
    // The media reference as a full URL: as it is when it starts with "http", else joined to
    // the service origin. None without a reference.
    std::optional<QString> mediaFullUrl(QStringView serviceOrigin) const;
    // The same against the built-in service origin.
    std::optional<QString> mediaFullUrl() const;
};

using MessagePtr = std::shared_ptr<const Message>;

} // namespace nalvo
