#pragma once

// The look and the small rules of the message rows: the chat palette, the speech-bubble
// outline, the time rule, quote filling, image sizes, file icons, upload percentages, and
// opening an attachment with the system's default application.

#include "data/models/group.h"
#include "data/models/message.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QMarginsF>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace nalvo {

// The chat's five colours, light and dark.
struct ChatBubbleColors {
    QColor mineBubble; // own bubbles; also the chat's accent (spinners, read mark, quote bar)
    QColor mineText;
    QColor otherBubble;
    QColor otherText;
    QColor background; // behind the message list

    static const ChatBubbleColors& light();
    static const ChatBubbleColors& dark();
    // The palette of the theme in effect at widget.
    static const ChatBubbleColors& of(const QWidget* widget);
};

// The outline of a speech bubble with its tail on the right (own) or the left.
struct BubbleShape {
    bool mine = false;
    qreal borderWidth = 0;
    qreal tailWidth = 6;
    qreal radius = 10;

    // The border on every side plus the tail on its side.
    QMarginsF dimensions() const;
    QPainterPath outerPath(const QRectF& rect) const { return outline(rect); }
    QPainterPath innerPath(const QRectF& rect) const;
    // Strokes the border (nothing without one).
    void paint(QPainter& painter, const QRectF& rect, const QColor& borderColor) const;
    BubbleShape scale(qreal t) const;
    QPainterPath outline(const QRectF& rect) const;
};

// Opens an attachment's address with the system's default application: only http and https
// addresses with a host; label ("语音", "视频", "文件") names the kind in the error toasts.
QCoro::Task<> openChatAttachment(QWidget* context, QString url, QString label);

namespace chatview_detail {

inline constexpr QRgb kAccent = 0xFF14B8A6;

// Whether a time separator stands above message.
bool shouldShowTime(const Message* previous, const Message& message);
// The same over the messages' times in milliseconds since the epoch (none: no time, or no
// previous message); a list keeps each message's time so, as making it from a local time is
// slow.
bool shouldShowTime(std::optional<qint64> previousMs, std::optional<qint64> ms);
std::optional<qint64> createdMsOf(const Message& message);

using MessagesById = QHash<QString, MessagePtr>;
// The message with its quote filled in from the loaded messages: the quoted sender's name
// (nameOf) and its one-line stand-in, "原消息尚未加载" while it is not loaded, "[消息已撤回]"
// once recalled.
Message withReplyPreview(const Message& message, const MessagesById& byId,
                         const std::function<QString(const Message&)>& nameOf);

// The shown size of an image (aspect = width ÷ height, none while unknown) or a sticker.
QSizeF displaySize(std::optional<double> aspect, bool sticker);

enum class FileIcon { pdf, archive, document, table, slides, audio, plain };
FileIcon fileIconFor(const QString& fileName);
void paintFileIcon(QPainter& painter, FileIcon icon, const QRectF& box, const QColor& color);

// The percentage shown while uploading: 0 to 99, never 100.
int uploadPercent(std::optional<double> progress);

// Group senders: the member's nickname, the raw "senderName", the raw sender's "nickname",
// else "群成员"; the avatar from the member, else the raw "senderAvatar".
QString groupSenderName(const Message& message, const GroupMember* member);
std::optional<QString> groupSenderAvatar(const Message& message, const GroupMember* member);

// The text of a text-like body: the content, or the type's name in brackets when empty.
QString bodyText(const Message& message);

// Blends colour with black (amount 0..1).
QColor darken(const QColor& color, qreal amount);

// Small marks of the chat screen.
enum class ChatMark { play, playCircle, brokenImage, errorSign, offlineCloud, refresh, info, quote };
void paintChatMark(QPainter& painter, ChatMark mark, const QRectF& box, const QColor& color);

} // namespace chatview_detail

} // namespace nalvo
