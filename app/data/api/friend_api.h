#pragma once

// Friends, user lookup and search, friend requests, remarks and blocking.

#include "core/network/dio_client.h"
#include "data/models/friend.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace nalvo {

class FriendApi {
public:
    explicit FriendApi(DioClient& client) : client_(client) {}

    // Every entry marked as a friend.
    QCoro::Task<std::vector<Friend>> friends();
    QCoro::Task<Friend> detail(QString friendId);
    QCoro::Task<Friend> publicProfile(QString userId);
    // The keyword goes as typed (not trimmed).
    QCoro::Task<std::vector<Friend>> searchUsers(QString keyword);
    QCoro::Task<> sendRequest(QString userId, std::optional<QString> message = std::nullopt);
    // The received requests.
    QCoro::Task<std::vector<FriendRequest>> requests();
    QCoro::Task<> handleRequest(QString requestId, bool accept);
    QCoro::Task<> setRemark(QString friendId, QString remark);
    QCoro::Task<> blockFriend(QString userId);
    QCoro::Task<> unblock(QString userId);
    QCoro::Task<> deleteFriend(QString friendId);
    // Blocked users, not marked as friends.
    QCoro::Task<std::vector<Friend>> blocklist();

private:
    DioClient& client_;
};

} // namespace nalvo
