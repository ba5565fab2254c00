#pragma once

#include <QString>

namespace nalvo {

// An id as exactly one path segment: every character but the unreserved ones is
// percent-encoded, so an id can never add segments or a query to a path. The empty id, "."
// and ".." would still change what the path names, and an id holding a control character
// could add header lines where it travels decoded: all are refused with an ApiException.
QString encodePathSegment(const QString& id);

// Builders of the client's own request paths. Ids go in as one encoded segment each.
struct ApiEndpoints {
    static QString loginChallengeScanStatus(const QString& scanId);
    static QString conversationRead(const QString& conversationId);
    static QString userById(const QString& userId);
    // The keyword as a query component: space as "+", the rest percent-encoded as UTF-8.
    static QString userSearch(const QString& keyword);
    static QString friendDelete(const QString& friendId);
    static QString friendRemark(const QString& friendId);
    static QString friendBlock(const QString& friendId);
    static QString groupById(const QString& groupId);
    static QString groupMembers(const QString& groupId);
    static QString groupMember(const QString& groupId, const QString& userId);
    static QString groupQuit(const QString& groupId);
};

// The image-cache key of a URL: signed storage URLs of one object share a key.
QString stableImageCacheKey(const QString& url);

} // namespace nalvo
