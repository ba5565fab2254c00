#pragma once

#include "core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace nalvo {

// One entry of the conversation list. A chat is named by (isGroup, targetId) everywhere, never
// by id. Immutable by convention and without value equality: share it as ConversationPtr where
// identity is compared.
struct Conversation {
    QString id; // the server's conversation id (a group's is its group id)
    QString targetId; // the peer's user id, or the group id
    std::optional<QString> tesmarId;
    std::optional<QString> title;
    std::optional<QString> avatar;
    std::optional<QString> lastMessage;
    std::int64_t unreadCount = 0;
    std::int64_t readThrough = 0; // server sequence up to which the chat is read
    // The server sequence of the message the preview shows; 0 when it is not known.
    std::int64_t lastSequence = 0;
    std::optional<QDateTime> updatedAt; // local time
    bool isGroup = false;
    bool isPinned = false;
    bool isMuted = false;
    // The peer's presence; only ever read from the entry's "target".
    std::optional<QString> ipCity;
    bool isOnline = false;
    std::optional<QDateTime> lastActiveAt;
    bool hideIp = false;

    static Conversation fromJson(const Json& json);

    struct Changes {
        std::optional<QString> avatar;
        std::optional<bool> isMuted;
        std::optional<bool> isPinned;
        std::optional<QString> lastMessage;
        std::optional<std::int64_t> readThrough;
        std::optional<std::int64_t> lastSequence;
        std::optional<QString> title;
        std::optional<std::int64_t> unreadCount;
        std::optional<QDateTime> updatedAt;
    };
    Conversation copyWith(const Changes& changes) const;
};

using ConversationPtr = std::shared_ptr<const Conversation>;

} // namespace nalvo
