/*
 * Holds the decisions of the compose bar as free functions without widgets: they take plain values
 * and return a new value, so they can be called without a running window. The key rule and the
 * emoji insertion work on a ComposeTextValue snapshot and leave the caller to apply the outcome.
 * The attachment functions all start from extensionOf, whose lower-cased result is looked up in
 * the extension lists or the MIME table. The tables are function-local statics, built on first use
 * and shared by later calls.
 */
#include "features/chat/compose/compose_rules.h"

#include "core/utils/json.h"

#include <QHash>

#include <algorithm>

namespace nalvo {

bool shouldSendChatInput(int key, ChatKeyModifiers modifiers, bool sendWithEnter, const ComposeTextValue& value)
{
    // The tests run from refusals to the final choice, so the last line only has to weigh
    // send-with-Enter against Ctrl. AltGr can arrive as Ctrl+Alt, and testing Alt first keeps that
    // from counting as Ctrl+Enter.
    if (modifiers.alt || modifiers.meta)
        return false;
    // Enter commits an uncommitted composition instead of sending it half typed.
    if (value.composing())
        return false;
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    // Shift wins over Ctrl: Ctrl+Shift+Enter does not send either.
    if (modifiers.shift)
        return false;
    // With the setting off, plain Enter gives false here and Ctrl+Enter gives true; with it on,
    // both give true.
    return sendWithEnter || modifiers.control;
}

ComposeTextValue insertEmoji(const ComposeTextValue& value, const QString& emoji)
{
    const int length = int(value.text.size());
    int start = value.selectionStart;
    int end = value.selectionEnd;
    // One missing end is enough to treat the whole selection as missing, so the emoji is appended.
    if (start < 0 || end < 0) {
        start = length;
        end = length;
    }
    // A selection made backwards, or one that no longer fits the text, is put right first.
    start = std::clamp(start, 0, length);
    end = std::clamp(end, 0, length);
    if (start > end)
        std::swap(start, end);
    // For "hello" with selection 4 to 1 and an emoji of two code units, the ends become 1 and 4,
    // the text becomes "h", emoji, "o", and the caret lands at 1 + 2 = 3. The composing fields
    // keep their default of -1.
    ComposeTextValue next;
    next.text = value.text.left(start) + emoji + value.text.mid(end);
    next.selectionStart = next.selectionEnd = start + int(emoji.size());
    return next;
}

const std::array<QString, 63>& emojiTable()
{
    // Each entry is a zero-terminated UTF-32 string rather than one code point, because some emoji
    // need a variation selector behind the base character.
    static const std::array<QString, 63> table = [] {
        const char32_t* rows[] = {
            U"😀",
            U"😁",
            U"😂",
            U"🤣",
            U"😊",
            U"😍",
            U"😘",
            U"😜",
            U"😎",
            U"🤗",
            U"🤔",
            U"😏",
            U"😴",
            U"😭",
            U"😱",
            U"😡",
            U"🥰",
            U"😅",
            U"😉",
            U"🙃",
            U"😌",
            U"😔",
            U"😤",
            U"🤧",
            U"🤩",
            U"🥳",
            U"😬",
            U"👍",
            U"👎",
            U"👌",
            U"🙏",
            U"👏",
            U"💪",
            U"🤝",
            U"\u270C\uFE0F",
            U"🤙",
            U"\u2764\uFE0F",
            U"💔",
            U"💯",
            U"🔥",
            U"🎉",
            U"🌹",
            U"⭐",
            U"✨",
            U"💰",
            U"😇",
            U"😋",
            U"😝",
            U"🤪",
            U"😷",
            U"🤒",
            U"😈",
            U"👻",
            U"💩",
            U"🐶",
            U"🐱",
            U"🐼",
            U"🦄",
            U"🍺",
            U"☕",
            U"🍔",
            U"🎂",
            U"🎁",
        };
        std::array<QString, 63> out;
        // The loop runs to the array's size, not to the end of the rows, so the two must be
        // changed together.
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = QString::fromUcs4(rows[i]);
        return out;
    }();
    return table;
}

std::optional<QString> extensionOf(const QString& name)
{
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    // Only the last dot counts: "a.tar.GZ" gives "gz". A name ending in a dot gives an empty
    // string, which is not the same as no extension.
    return name.mid(dot + 1).toLower();
}

namespace {

const QStringList& videoExtensions()
{
    static const QStringList set{"mp4", "mov", "avi", "mkv", "webm", "m4v", "3gp", "flv", "wmv"};
    return set;
}

const QStringList& imageExtensions()
{
    static const QStringList set{"jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "heif"};
    return set;
}

const QHash<QString, QString>& mimeTable()
{
    static const QHash<QString, QString> table{
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"heic", "image/heic"},
        {"heif", "image/heif"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"avi", "video/x-msvideo"},
        {"mkv", "video/x-matroska"},
        {"webm", "video/webm"},
        {"m4v", "video/x-m4v"},
        {"3gp", "video/3gpp"},
        {"flv", "video/x-flv"},
        {"wmv", "video/x-ms-wmv"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"rar", "application/vnd.rar"},
        {"7z", "application/x-7z-compressed"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"json", "application/json"},
        {"apk", "application/vnd.android.package-archive"},
        {"exe", "application/vnd.microsoft.portable-executable"},
        {"dmg", "application/x-apple-diskimage"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"aac", "audio/aac"},
        {"flac", "audio/flac"},
    };
    return table;
}

} // namespace

// Judges by the name alone and never looks at the content. No extension and an unlisted one both
// end as a plain file.
AttachmentKind attachmentKindOf(const QString& name)
{
    const auto ext = extensionOf(name);
    if (!ext)
        return AttachmentKind::file;
    if (videoExtensions().contains(*ext))
        return AttachmentKind::video;
    if (imageExtensions().contains(*ext))
        return AttachmentKind::image;
    return AttachmentKind::file;
}

QString mimeFor(const QString& name, bool isFile, bool isVideo)
{
    // A name without an extension borrows one from the flags. "bin" is not in the table, so such a
    // file goes on to the octet-stream fallback below, while "mp4" and "jpg" are found directly.
    const QString ext = extensionOf(name).value_or(isVideo      ? QStringLiteral("mp4")
                                                       : isFile ? QStringLiteral("bin")
                                                                : QStringLiteral("jpg"));
    // A known extension beats the flags: "a.png" sent as a file still gets image/png. The flags
    // decide only for extensions the table lacks, video before file, so "clip.xyz" with isVideo
    // gets video/mp4.
    const auto found = mimeTable().constFind(ext);
    if (found != mimeTable().constEnd())
        return *found;
    if (isVideo)
        return QStringLiteral("video/mp4");
    if (isFile)
        return QStringLiteral("application/octet-stream");
    return QStringLiteral("image/jpeg");
}

QString imageDescriptionJson(qint64 size, int width, int height, const QString& name)
{
    // The name passes through std::string as UTF-8 both ways, so characters outside ASCII survive,
    // and building it as a JSON value leaves the quoting to the library.
    Json description = Json::object();
    description["size"] = size;
    description["width"] = width;
    description["height"] = height;
    description["name"] = name.toStdString();
    return QString::fromStdString(description.dump());
}

// Qt separates the patterns of a filter with blanks, and "*" (not "*.*") also matches names
// without an extension. The pictures offered are the raster formats a picked picture is
// converted from.
QString imageDialogFilter()
{
    return QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.webp *.bmp)");
}

QString videoDialogFilter()
{
    return QStringLiteral("视频 (*.avi *.flv *.mkv *.mov *.mp4 *.mpeg *.webm *.wmv)");
}

QString anyFileDialogFilter()
{
    return QStringLiteral("所有文件 (*)");
}

} // namespace nalvo
