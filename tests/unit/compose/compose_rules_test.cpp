/*
 * Pins the rules behind the chat input box: which key press sends, how an emoji enters the text,
 * and how a chosen file is classified, labelled and described. The rules are free functions that
 * take values and return results, so the tests need no window or event loop. Most run a table of
 * named cases through one function. The attachment tests also feed one rule's result into another,
 * the kind into the MIME lookup and the dialog patterns into the kind, so the rules must agree
 * with each other.
 */
#include "features/chat/compose/compose_rules.h"

#include "core/utils/json.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

namespace nalvo {
namespace {

// Puts the caret at the end with nothing selected, counted in UTF-16 units. The size is read from
// v.text because the parameter has already been moved from.
ComposeTextValue plain(QString text)
{
    ComposeTextValue v;
    v.text = std::move(text);
    v.selectionStart = v.selectionEnd = int(v.text.size());
    return v;
}

TEST(ShouldSendChatInput, EveryModifierCompositionAndSetting)
{
    // The range 0 to 2 covers all of "ni", as an input method leaves it while the user is still
    // choosing characters. Enter belongs to the input method then and must not send.
    ComposeTextValue composing = plain(QStringLiteral("ni"));
    composing.composingStart = 0;
    composing.composingEnd = 2;
    // A range whose ends meet holds no composition, so it must not block sending.
    ComposeTextValue collapsedComposition = plain(QStringLiteral("ni"));
    collapsedComposition.composingStart = collapsedComposition.composingEnd = 2;
    const ComposeTextValue text = plain(QStringLiteral("hello"));
    const ChatKeyModifiers none{};
    const ChatKeyModifiers ctrl{.control = true};
    const ChatKeyModifiers shift{.shift = true};
    const ChatKeyModifiers alt{.alt = true};
    const ChatKeyModifiers meta{.meta = true};
    const ChatKeyModifiers ctrlShift{.control = true, .shift = true};
    const ChatKeyModifiers ctrlAlt{.alt = true, .control = true};

    struct Case {
        const char* name;
        int key;
        ChatKeyModifiers mods;
        bool sendWithEnter;
        // The last case binds this reference to a temporary. In brace initialisation of an
        // aggregate that temporary lives as long as the array; giving Case a constructor would end
        // that.
        const ComposeTextValue& value;
        bool sends;
    };
    // With the setting on, Enter sends alone or with control; with it off, only with control. The
    // setting-off meta case holds control too, since without control the press would not send
    // anyway and would prove nothing about meta. An empty box still sends: the rule does not look
    // at the text.
    const Case cases[] = {
        {"enter, setting on", Qt::Key_Return, none, true, text, true},
        {"keypad enter, setting on", Qt::Key_Enter, none, true, text, true},
        {"ctrl+enter, setting on", Qt::Key_Return, ctrl, true, text, true},
        {"shift+enter, setting on", Qt::Key_Return, shift, true, text, false},
        {"ctrl+shift+enter, setting on", Qt::Key_Return, ctrlShift, true, text, false},
        {"alt+enter, setting on", Qt::Key_Return, alt, true, text, false},
        {"meta+enter, setting on", Qt::Key_Return, meta, true, text, false},
        {"ctrl+alt+enter, setting on", Qt::Key_Return, ctrlAlt, true, text, false},
        {"enter, setting off", Qt::Key_Return, none, false, text, false},
        {"keypad enter, setting off", Qt::Key_Enter, none, false, text, false},
        {"ctrl+enter, setting off", Qt::Key_Return, ctrl, false, text, true},
        {"ctrl+keypad enter, setting off", Qt::Key_Enter, ctrl, false, text, true},
        {"shift+enter, setting off", Qt::Key_Return, shift, false, text, false},
        {"meta+enter, setting off", Qt::Key_Return, {.control = true, .meta = true}, false, text, false},
        {"enter during a composition", Qt::Key_Return, none, true, composing, false},
        {"ctrl+enter during a composition", Qt::Key_Return, ctrl, false, composing, false},
        {"empty composing range", Qt::Key_Return, none, true, collapsedComposition, true},
        {"another key", Qt::Key_A, none, true, text, false},
        {"ctrl+another key", Qt::Key_S, ctrl, false, text, false},
        {"enter on an empty box", Qt::Key_Return, none, true, plain(QString()), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shouldSendChatInput(c.key, c.mods, c.sendWithEnter, c.value), c.sends) << c.name;
}

TEST(InsertEmoji, ReplacesTheSelectionInUtf16Units)
{
    const QString heart = QString::fromUcs4(U"\u2764\uFE0F"); // two units
    const QString grin = QString::fromUcs4(U"😀"); // a surrogate pair
    // The carets in the table count two units for this emoji, so the test stops here if that does
    // not hold.
    ASSERT_EQ(grin.size(), 2);

    struct Case {
        const char* name;
        QString text;
        int selStart, selEnd;
        QString emoji;
        QString expected;
        int caret;
    };
    // Four units long: offset 3 lies between the emoji and the "b", while offset 2 would split the
    // pair.
    const QString pair = QString::fromUcs4(U"a😀b");
    // The caret ends at the lower selection edge plus the emoji's length: 6 + 2 = 8 for "hello
    // world", whichever way it was selected. Offsets of -1 count as the end, 3 + 2 = 5, and 5 to 9
    // on "ab" is cut back to 2, giving 4.
    const Case cases[] = {
        {"caret in the middle", "abcd", 2, 2, grin, "ab" + grin + "cd", 4},
        {"selection replaced", "hello world", 6, 11, heart, "hello " + heart, 8},
        {"backward selection", "hello world", 11, 6, grin, "hello " + grin, 8},
        {"never focused: appended", "abc", -1, -1, grin, "abc" + grin, 5},
        {"behind an existing pair", pair, 3, 3, grin, QString::fromUcs4(U"a😀😀b"), 5},
        {"empty box", "", 0, 0, heart, heart, 2},
        {"selection beyond the text", "ab", 5, 9, grin, "ab" + grin, 4},
    };
    for (const Case& c : cases) {
        ComposeTextValue v;
        v.text = c.text;
        v.selectionStart = c.selStart;
        v.selectionEnd = c.selEnd;
        // Each input carries a composing range, so the final check shows that inserting clears it.
        v.composingStart = 0;
        v.composingEnd = 1;
        const ComposeTextValue next = insertEmoji(v, c.emoji);
        EXPECT_EQ(next.text, c.expected) << c.name;
        EXPECT_EQ(next.selectionStart, c.caret) << c.name;
        EXPECT_EQ(next.selectionEnd, c.caret) << c.name;
        EXPECT_FALSE(next.composing()) << c.name;
    }
}

TEST(EmojiTable, SixtyThreeEntriesWithTheTwoVariationSelectors)
{
    const auto& table = emojiTable();
    EXPECT_EQ(table.front(), QString::fromUcs4(U"😀"));
    EXPECT_EQ(table[8], QString::fromUcs4(U"😎"));
    // U+270C and U+2764 are text symbols by default, and U+FE0F after them asks for the emoji
    // form. An entry added or lost earlier in the table would shift both off their indexes.
    EXPECT_EQ(table[34], QString::fromUcs4(U"\u270C\uFE0F"));
    EXPECT_EQ(table[36], QString::fromUcs4(U"\u2764\uFE0F"));
    EXPECT_EQ(table.back(), QString::fromUcs4(U"🎁"));
    int withSelector = 0;
    for (const QString& e : table)
        withSelector += e.endsWith(QChar(0xFE0F)) ? 1 : 0;
    // These are entries 34 and 36, so the selector may not appear at the end of another entry or
    // vanish from either.
    EXPECT_EQ(withSelector, 2);
}

TEST(Attachments, KindAndMimeType)
{
    struct Case {
        const char* name;
        AttachmentKind kind;
        const char* mime; // as sent under that kind
    };
    // Case is ignored and only the part after the last dot counts, so "archive.tar.7z" is judged
    // by "7z". Audio goes out as a file, and a name ending in a dot is treated like one without an
    // extension.
    const Case cases[] = {
        {"report.PDF", AttachmentKind::file, "application/pdf"},
        {"clip.MOV", AttachmentKind::video, "video/quicktime"},
        {"photo.heic", AttachmentKind::image, "image/heic"},
        {"README", AttachmentKind::file, "application/octet-stream"},
        {"archive.tar.7z", AttachmentKind::file, "application/x-7z-compressed"},
        {"song.flac", AttachmentKind::file, "audio/flac"},
        {"movie.3gp", AttachmentKind::video, "video/3gpp"},
        {"weird.xyz", AttachmentKind::file, "application/octet-stream"},
        {"pic.JPEG", AttachmentKind::image, "image/jpeg"},
        {"trailing.", AttachmentKind::file, "application/octet-stream"},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const AttachmentKind kind = attachmentKindOf(name);
        EXPECT_EQ(kind, c.kind) << c.name;
        // The two flags stand for file and video; with both false the name is treated as a
        // picture.
        EXPECT_EQ(mimeFor(name, kind == AttachmentKind::file, kind == AttachmentKind::video), QString::fromUtf8(c.mime))
            << c.name;
    }
    // Without an extension or a known one, each kind has its own fallback.
    EXPECT_EQ(mimeFor("clip", false, true), "video/mp4");
    // The flags choose the fallback: an "xyz" name gives application/octet-stream as a file,
    // video/mp4 as a video and image/jpeg as a picture.
    EXPECT_EQ(mimeFor("clip.xyz", false, true), "video/mp4");
    EXPECT_EQ(mimeFor("image", false, false), "image/jpeg");
    EXPECT_EQ(mimeFor("image.xyz", false, false), "image/jpeg");
}

// The pickers speak Chinese like the rest of the client, and the picture picker offers exactly
// the raster formats a picked picture is converted from, each one a picture when chosen.
TEST(Attachments, DialogFiltersAreChineseAndOfferThePicturesThatAreConverted)
{
    // Captures the label and the patterns between the brackets. The anchors allow one filter only:
    // a second one joined on with Qt's ";;" would not match.
    const QRegularExpression shape(QStringLiteral(R"(^(\S+) \(([^()]+)\)$)"));
    for (const QString& filter : {imageDialogFilter(), videoDialogFilter(), anyFileDialogFilter()}) {
        const auto m = shape.match(filter);
        ASSERT_TRUE(m.hasMatch()) << filter.toStdString();
        EXPECT_TRUE(std::all_of(m.captured(1).begin(), m.captured(1).end(), [](QChar c) {
            return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
        })) << filter.toStdString();
    }
    EXPECT_EQ(anyFileDialogFilter(), QStringLiteral("所有文件 (*)"));
    QStringList offered = shape.match(imageDialogFilter()).captured(2).split(QLatin1Char(' '));
    // Sorted because the order in the dialog is free; only the set of patterns is fixed. HEIC is
    // missing from it although attachmentKindOf calls such a file a picture.
    offered.sort();
    EXPECT_EQ(offered, (QStringList{"*.bmp", "*.gif", "*.jpeg", "*.jpg", "*.png", "*.webp"}));
    // Dropping the "*" and upper-casing turns "*.bmp" into "照片.BMP", which also covers upper-case
    // extensions and a Chinese file name.
    for (const QString& pattern : offered)
        EXPECT_EQ(attachmentKindOf(QStringLiteral("照片") + pattern.mid(1).toUpper()), AttachmentKind::image)
            << pattern.toStdString();
}

TEST(Attachments, ImageDescriptionIsCompactJsonInKeyOrder)
{
    // Compared as text, because parsing would hide the key order and the spacing.
    EXPECT_EQ(imageDescriptionJson(1234, 640, 480, QStringLiteral("a \"b\".png")),
              QStringLiteral(R"({"size":1234,"width":640,"height":480,"name":"a \"b\".png"})"));
    const Json parsed = Json::parse(imageDescriptionJson(7, 0, 0, QStringLiteral("照片.heic")).toStdString());
    EXPECT_EQ(parsed["name"], "照片.heic");
    // Unknown dimensions of 0 are written out, not dropped.
    EXPECT_EQ(parsed["width"], 0);
}

} // namespace
} // namespace nalvo
