#pragma once

// A chat message pushed over the realtime link (kind 52), and its conversion into the client
// message map that the chat code reads.

#include "libs/async/time_source.h"

#include <nlohmann/json.hpp>

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <string>

namespace nalvo {

using Json = nlohmann::ordered_json;

class NalvoLiveMessage {
public:
    QString id;
    std::optional<QString> replyToId;
    QString conversationId;
    bool isGroup = false;
    QString senderId;
    qint64 typeCode = 0;
    QString content;
    qint64 createdAtMs = 0;
    bool isRevoked = false;
    QString senderNickname;
    QString attachmentId;
    qint64 serverSequence = 0;

    // Reads a kind-52 payload. Throws ProtoFormatError on malformed bytes.
    static NalvoLiveMessage parse(QByteArrayView payload);

    // The type name the chat code uses ("text", "image", "sticker", "voice", ...).
    QString uiType() const;

    // mediaUrl is the attachment's download URL, or empty. clock gives the time used for a
    // message without a creation time.
    Json toClientMap(const QString& mediaUrl, const TimeSource& clock = TimeSource::system()) const;

    static bool _looksLikeVoice(const QString& content);
};

// The creation time as the client map carries it (ISO 8601 in UTC with milliseconds).
std::string _isoUtcWithMs(qint64 msSinceEpoch);

} // namespace nalvo
