/*
 * Picks display text from the message's type alone; for the five labelled kinds the content is
 * never read.
 */
#include "features/chat/message_preview.h"

namespace nalvo {

QString previewOf(const Message& message)
{
    switch (message.type) {
    case MessageType::image:
        return QStringLiteral("[图片]");
    case MessageType::sticker:
        return QStringLiteral("[表情]");
    case MessageType::voice:
        return QStringLiteral("[语音]");
    case MessageType::video:
        return QStringLiteral("[视频]");
    case MessageType::file:
        return QStringLiteral("[文件]");
    // A type without a case of its own shows its raw content, line breaks included.
    default:
        return message.content;
    }
}

} // namespace nalvo
