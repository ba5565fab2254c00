/*
 * Builds the request paths of the client's service calls and the keys for cached images. The paths
 * start at "/api/" and carry no origin. Ids pass through encodePathSegment(), so a builder given
 * an unusable id throws before a path exists; the search keyword is encoded separately and may be
 * empty.
 */
#include "core/network/api_endpoints.h"

#include "core/network/api_exception.h"

#include <QUrl>

#include <algorithm>

namespace nalvo {

QString encodePathSegment(const QString& id)
{
    // A control character is never part of a real id, and an id also travels decoded in
    // headers (the bridge's target), where a line break would start a header of its own.
    const bool control =
        std::any_of(id.begin(), id.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..") || control)
        throw ApiException(QStringLiteral("请求参数无效"));
    // For example "a/b?c" becomes "a%2Fb%3Fc". The encoded form is plain ASCII, so reading it as
    // Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

namespace {
QString seg(const QString& id)
{
    return encodePathSegment(id);
}
} // namespace

QString ApiEndpoints::loginChallengeScanStatus(const QString& scanId)
{
    return QStringLiteral("/api/users/login/challenge/scan/status/") + seg(scanId);
}

QString ApiEndpoints::conversationRead(const QString& conversationId)
{
    return QStringLiteral("/api/messages/conversations/") + seg(conversationId) + QStringLiteral("/read");
}

QString ApiEndpoints::userById(const QString& userId)
{
    return QStringLiteral("/api/users/") + seg(userId);
}

QString ApiEndpoints::userSearch(const QString& keyword)
{
    QByteArray q = QUrl::toPercentEncoding(keyword);
    // A plus typed by the user is already "%2B" by now, so the two cannot be confused: "a b+c"
    // becomes "a+b%2Bc".
    q.replace("%20", "+");
    return QStringLiteral("/api/users/search?keyword=") + QString::fromLatin1(q);
}

QString ApiEndpoints::friendDelete(const QString& friendId)
{
    return QStringLiteral("/api/friends/") + seg(friendId);
}

QString ApiEndpoints::friendRemark(const QString& friendId)
{
    return QStringLiteral("/api/friends/") + seg(friendId) + QStringLiteral("/remark");
}

QString ApiEndpoints::friendBlock(const QString& friendId)
{
    return QStringLiteral("/api/friends/") + seg(friendId) + QStringLiteral("/block");
}

QString ApiEndpoints::groupById(const QString& groupId)
{
    return QStringLiteral("/api/groups/") + seg(groupId);
}

QString ApiEndpoints::groupMembers(const QString& groupId)
{
    return QStringLiteral("/api/groups/") + seg(groupId) + QStringLiteral("/members");
}

// Each id is encoded on its own, so the slash between them stays a separator; either one can cause
// the throw.
QString ApiEndpoints::groupMember(const QString& groupId, const QString& userId)
{
    return QStringLiteral("/api/groups/") + seg(groupId) + QStringLiteral("/members/") + seg(userId);
}

QString ApiEndpoints::groupQuit(const QString& groupId)
{
    return QStringLiteral("/api/groups/") + seg(groupId) + QStringLiteral("/quit");
}

QString stableImageCacheKey(const QString& url)
{
    const auto q = url.indexOf(QLatin1Char('?'));
    // Only signed URLs lose their query: "/a.png?X-Amz-Signature=1" gives "/a.png", while
    // "/a.png?v=1" and "/a.png?v=2" keep separate keys.
    if (q >= 0 && url.contains(QLatin1String("X-Amz-Signature")))
        return url.left(q);
    return url;
}

} // namespace nalvo
