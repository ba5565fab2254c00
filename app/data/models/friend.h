#pragma once

#include "core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace nalvo {

// A card of another user: friends, search hits, blocked users, public profiles and the
// senders of friend requests. Immutable by convention, without value equality.
struct Friend {
    QString id;
    std::optional<QString> username;
    std::optional<QString> nickname;
    std::optional<QString> avatar;
    std::optional<QString> signature;
    std::optional<QString> remark;
    std::optional<QString> tesmarId;
    std::optional<QString> ipCity;
    bool isOnline = false;
    std::optional<QDateTime> lastActiveAt;
    bool hideIp = false;
    bool isVip = false;
    bool isMutualFriend = true;
    bool isFriend = false;

    static Friend fromJson(const Json& json);

    // The remark, else the nickname, else the username (each trimmed and only when not empty
    // after trimming), else the id.
    QString displayName() const;

    struct Changes {
        std::optional<bool> isFriend;
        std::optional<QString> remark; // a remark cannot be cleared to none here
    };
    Friend copyWith(const Changes& changes) const;
};

using FriendPtr = std::shared_ptr<const Friend>;

// One received friend request.
struct FriendRequest {
    QString id;
    Friend user;
    std::optional<QString> message;
    QString status = QStringLiteral("pending"); // lower case
    std::optional<QDateTime> createdAt; // local time

    static FriendRequest fromJson(const Json& json);

    bool isPending() const { return status == QLatin1String("pending"); }
};

using FriendRequestPtr = std::shared_ptr<const FriendRequest>;

} // namespace nalvo
