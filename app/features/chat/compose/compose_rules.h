#pragma once

// The pure rules of the compose bar and of sending: which key press sends, where an emoji goes,
// the attachment kinds, the size limit, MIME types and the description of an image.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace nalvo {

// An attachment waiting in the compose bar until the next send. Neither flag: an image.
struct PendingMedia {
    QByteArray bytes;
    QString name;
    bool isVideo = false;
    bool isFile = false;
    QString path; // the file the bytes were read from; empty for a pasted picture
};

// The most bytes one attachment may have (200 MiB), both as a dialog reports it and as read.
inline constexpr qint64 kMaxAttachmentBytes = 200LL * 1024 * 1024;

// The compose box as the key rule and the emoji insertion see it: the text, the selection
// (both ends -1 while the box was never focused) and the range of an uncommitted input-method
// composition (-1 for none). Positions are UTF-16 code units.
struct ComposeTextValue {
    QString text;
    int selectionStart = -1;
    int selectionEnd = -1;
    int composingStart = -1;
    int composingEnd = -1;

    bool composing() const { return composingStart >= 0 && composingEnd >= 0 && composingStart != composingEnd; }
};

struct ChatKeyModifiers {
    bool alt = false;
    bool control = false;
    bool meta = false;
    bool shift = false;
};

// True when this key press (a Qt key code) sends the compose text: Enter or keypad Enter, not
// during a composition, never with Alt, Meta or Shift; with send-with-Enter plain Enter and
// Ctrl+Enter send, without it only Ctrl+Enter.
bool shouldSendChatInput(int key, ChatKeyModifiers modifiers, bool sendWithEnter, const ComposeTextValue& value);

// The value after putting emoji in place of the selection (at the end when the box was never
// focused): the caret right behind it, no composition.
ComposeTextValue insertEmoji(const ComposeTextValue& value, const QString& emoji);

// The emoji panel's 63 entries, in grid order (9 per row).
const std::array<QString, 63>& emojiTable();

// The lower-case part after the last ".", or none for a name without one.
std::optional<QString> extensionOf(const QString& name);

// How a file chosen with the file button (or dropped) is sent, by its extension.
enum class AttachmentKind { image, video, file };
AttachmentKind attachmentKindOf(const QString& name);

// The MIME type sent with an attachment.
QString mimeFor(const QString& name, bool isFile, bool isVideo);

// The content text of an image message: {"size":…,"width":…,"height":…,"name":…}.
QString imageDescriptionJson(qint64 size, int width, int height, const QString& name);

// The file dialogs' filters.
QString imageDialogFilter();
QString videoDialogFilter();
QString anyFileDialogFilter();

} // namespace nalvo
