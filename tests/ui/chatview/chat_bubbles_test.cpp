/*
 * Checks how chat messages become rows: when a time is shown, whose side a bubble takes, how text,
 * media, quotes and notices are measured, and which names and previews are filled in. The row
 * tests build a Message, wrap it in a RowInput with the viewer's id, and read the RowLayout that
 * measureRow returns, or call one helper directly with a table of inputs and expected results. The
 * two tests on ChatViewFixture also need a provider container or a running event loop. The
 * attachment test replaces the process's external URL launcher, so it puts an empty one back at
 * its end.
 */
#include "chat_view_fixture.h"

#include "core/platform/external_url.h"
#include "features/chat/view/chat_bubbles.h"
#include "features/chat/view/chat_text.h"
#include "features/chat/view/message_row_layout.h"
#include "features/groups/groups_controller.h"
#include "core/theme/theme.h"
#include "widgets/toast.h"

#include <QBuffer>
#include <QFile>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QLabel>

#include <stdexcept>

namespace nalvo::chatviewtest {
namespace {

using namespace std::chrono_literals;
using namespace chatview_detail;

// Builds a message that carries only an id and a time, since the separator rule is tested on times
// alone. The time is in milliseconds, so the offsets in the table below read directly: 300'000 is
// five minutes.
MessagePtr at(qint64 ms, QString id = QStringLiteral("m"))
{
    return std::make_shared<const Message>(
        Message{.id = std::move(id), .createdAt = QDateTime::fromMSecsSinceEpoch(ms)});
}

TEST(ChatRows, TimeSeparatorRule)
{
    // Only the distances from this base matter to the cases, not the moment itself.
    const qint64 t = 1'700'000'000'000;
    // A message that exists but has no time, which is a different case from a null previous
    // message: the first leaves nothing to compare with, the second marks the start of the loaded
    // list.
    const MessagePtr none = std::make_shared<const Message>(Message{});
    struct Case {
        MessagePtr previous;
        MessagePtr message;
        bool shown;
    } cases[] = {
        {nullptr, at(t), true}, // the oldest loaded message
        {at(t), at(t + 299'000), false}, // 4:59
        {at(t), at(t + 300'000), true}, // 5:00
        {at(t + 300'000), at(t), true}, // out of order: the absolute difference
        {at(t + 299'999), at(t), false},
        {at(t), none, false}, // no time, never
        {none, at(t), true}, // after a message without one, always
    };
    // The failure text prints the message's time, or -1 for the message without one, because the
    // optional must not be dereferenced when empty.
    for (const auto& c : cases)
        EXPECT_EQ(shouldShowTime(c.previous.get(), *c.message), c.shown)
            << (c.message->createdAt ? c.message->createdAt->toMSecsSinceEpoch() : -1);
}

// Every emoji sequence Unicode lists (Debian's unicode-data) is one picture in a text bubble:
// drawn one emoji cell wide (split, it is two or three pictures side by side), also between
// Chinese words.
TEST(ChatRows, EveryListedEmojiSequenceIsOnePictureInATextBubble)
{
    QFile file(QStringLiteral("/usr/share/unicode/emoji/emoji-test.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "unicode-data is missing (scripts/setup installs it)";
    // The box of the bubble text's ink.
    const auto inked = [](const QString& text) {
        // The sender differs from the viewer "u1", so the text is laid out as the other side's
        // bubble.
        const Message m{.senderId = QStringLiteral("u2"), .content = text};
        const RowLayout laid =
            measureRow(RowInput{m, QStringLiteral("u1"), false, false, 400, 800, {}}, Measure::exact);
        // The text is drawn in black on plain white, so a pixel that is not pure white counts as
        // ink, the antialiased edges and the emoji's own colours included.
        QImage image(240, 48, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // pixels are read.
            QPainter p(&image);
            p.setPen(Qt::black);
            laid.text->draw(p, QPointF(4, 8));
        }
        // The box starts null, and uniting a null rectangle with a pixel gives that pixel. Text
        // that draws nothing therefore returns an empty box, which the loop below treats as a
        // failure.
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != qRgb(255, 255, 255))
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    // A picture of the emoji font fills at most its square cell, about a face's width; split
    // sequences take two cells or more.
    const int cell = inked(QStringLiteral("😀")).width();
    // Stops here if the reference face was not really drawn. The later limits are multiples of
    // this width, so a cell near zero would make their results meaningless.
    ASSERT_GT(cell, 8);
    int checked = 0;
    QStringList split;
    while (!file.atEnd()) {
        // A data line has the form "code points ; status # comment". Cutting at the first '#'
        // drops the comment, and turns a line that is only a comment into an empty one, whose
        // status is empty and so is skipped.
        const QString line = QString::fromUtf8(file.readLine()).section(QLatin1Char('#'), 0, 0);
        const QString status = line.section(QLatin1Char(';'), 1, 1).trimmed();
        // The minimally-qualified and unqualified forms in the list are passed over; only the
        // complete sequences and the single components must be one picture.
        if (status != QLatin1String("fully-qualified") && status != QLatin1String("component"))
            continue;
        // The code points are joined into one string before drawing. A sequence such as a flag,
        // "1F1E8 1F1F3", has two of them, each taking two UTF-16 units, which is why they go
        // through fromUcs4.
        QString seq;
        for (const QString& hex : line.section(QLatin1Char(';'), 0, 0).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const char32_t cp = char32_t(hex.toUInt(nullptr, 16));
            seq += QString::fromUcs4(&cp, 1);
        }
        // Counted before the check, so failed sequences are included and the total tells how much
        // of the list was read.
        ++checked;
        const QRect box = inked(seq);
        // The limit lies midway between one cell and two. With a cell of 20 pixels it is 30: a
        // single picture of 20 passes, and a sequence split into two pictures of about 40 is
        // caught. An empty box means that nothing was drawn.
        if (box.isEmpty() || box.width() > cell * 3 / 2)
            split << line.section(QLatin1Char(';'), 0, 0).trimmed();
    }
    // Guards against a run that passes because it parsed little or nothing: with no sequences
    // read, the list of split ones would be empty too.
    EXPECT_GT(checked, 3600);
    EXPECT_TRUE(split.isEmpty()) << split.size() << " split, e.g. "
                                 << split.mid(0, 10).join(QStringLiteral(", ")).toStdString();
    // Between words the flag and the keycap are as wide as a lone heart.
    const int one = inked(QStringLiteral("❤️")).width();
    // The words are measured without the emoji, so the next line can add the room of exactly two
    // pictures. The 8 pixels allow for spacing and stay below one emoji cell, which was asserted
    // above to be wider than 8.
    const int words = inked(QStringLiteral("你好世界")).width();
    EXPECT_LE(inked(QStringLiteral("你好🏳️‍🌈世界1️⃣")).width(), words + 2 * one + 8);
}

TEST(ChatRows, DisplaySizeFileIconsAndPercentages)
{
    // An aspect is width over height. The picture is fitted into 240 by 300: 16:9 takes the full
    // width and gives 240 by 135, while 3:4 would be 320 high at that width, so the height stops
    // at 300 and the width becomes 225. An unknown aspect gives 240 by 180, and a sticker is 120
    // square even with an aspect of 0.2.
    struct Size {
        std::optional<double> aspect;
        bool sticker;
        QSizeF size;
    } sizes[] = {
        {1.0, false, {240, 240}},      {3.0 / 4, false, {225, 300}},      {0.5, false, {150, 300}},
        {16.0 / 9, false, {240, 135}}, {std::nullopt, false, {240, 180}}, {0.2, true, {120, 120}},
    };
    for (const auto& s : sizes) {
        const QSizeF got = displaySize(s.aspect, s.sticker);
        EXPECT_NEAR(got.width(), s.size.width(), 0.01);
        EXPECT_NEAR(got.height(), s.size.height(), 0.01);
    }
    // Only the part after the last dot decides, whatever its case. "archive.tar.GZ" is therefore
    // judged by "GZ" alone and gets the plain icon, as do a name without a dot, an empty name and
    // one that ends in a dot.
    const std::pair<const char*, FileIcon> icons[] = {
        {"a.pdf", FileIcon::pdf},
        {"b.ZIP", FileIcon::archive},
        {"c.7z", FileIcon::archive},
        {"notes.md", FileIcon::document},
        {"report.XLSX", FileIcon::table},
        {"x.csv", FileIcon::table},
        {"deck.pptx", FileIcon::slides},
        {"song.flac", FileIcon::audio},
        {"archive.tar.GZ", FileIcon::plain},
        {"README", FileIcon::plain},
        {"", FileIcon::plain},
        {"trailing.", FileIcon::plain},
    };
    for (const auto& [name, icon] : icons)
        EXPECT_EQ(fileIconFor(QString::fromUtf8(name)), icon) << name;
    // The percentage stays within 0 and 99: a fraction near or above 1 does not show 100, a
    // negative one shows 0, and an unknown one counts as 0.
    EXPECT_EQ(uploadPercent(0.999), 99);
    EXPECT_EQ(uploadPercent(1.5), 99);
    EXPECT_EQ(uploadPercent(std::nullopt), 0);
    EXPECT_EQ(uploadPercent(0.424), 42);
    EXPECT_EQ(uploadPercent(-1), 0);
}

TEST(ChatRows, BodyTextAndGroupSenderNames)
{
    // A location message has a fixed placeholder as its body, while a text message gives its
    // content unchanged.
    EXPECT_EQ(bodyText(Message{.type = MessageType::location}), QStringLiteral("[location]"));
    EXPECT_EQ(bodyText(Message{.content = QStringLiteral("hi")}), QStringLiteral("hi"));
    // A member whose fields are filled but useless: a nickname of spaces and an avatar holding the
    // word "null" both count as absent, so the lookup goes on to the raw message.
    const GroupMember blank{
        .id = QStringLiteral("u2"), .nickname = QStringLiteral("  "), .avatar = QStringLiteral("null")};
    const GroupMember named{.id = QStringLiteral("u2"), .nickname = QStringLiteral(" Alice ")};
    // Wraps the JSON as the message's raw payload, where the sender's name and picture are looked
    // up when the member entry has none.
    auto raw = [](Json j) { return Message{.raw = std::make_shared<const Json>(std::move(j))}; };
    // The order of sources is the member's trimmed nickname, then the raw payload, either as
    // "senderName" or nested under "sender", then the generic word for a group member. The word
    // "null" in the payload is skipped like a blank. The "Alice" case shows that the member entry
    // wins over a usable raw name.
    EXPECT_EQ(groupSenderName(raw(Json::object()), nullptr), QStringLiteral("群成员"));
    EXPECT_EQ(groupSenderName(raw({{"senderName", "null"}}), &blank), QStringLiteral("群成员"));
    EXPECT_EQ(groupSenderName(raw({{"senderName", "Bob"}}), &blank), QStringLiteral("Bob"));
    EXPECT_EQ(groupSenderName(raw({{"sender", {{"nickname", "Carol"}}}}), nullptr), QStringLiteral("Carol"));
    EXPECT_EQ(groupSenderName(raw({{"senderName", "Bob"}}), &named), QStringLiteral("Alice"));
    EXPECT_EQ(groupSenderAvatar(raw({{"senderAvatar", "https://a/x.png"}}), &blank), QStringLiteral("https://a/x.png"));
    // Unlike the name, the avatar has no generic fallback: with no usable source the result is
    // empty.
    EXPECT_FALSE(groupSenderAvatar(raw(Json::object()), &blank));
}

TEST(ChatRows, BubbleTailSitsAtHalfHeightUpTo36PixelsThen18Below)
{
    // The own side's tail points right. In a rectangle 100 wide the tail takes the last 6 pixels,
    // so a point at x = 98 is inside the outline only where the tail is.
    const BubbleShape shape{.mine = true};
    // The pairs are bubble height and expected tail centre: 30 gives 15, 36 gives 18 where both
    // rules meet, and 80 stays at 18 instead of 40.
    for (const auto& [h, centre] : {std::pair{30.0, 15.0}, std::pair{36.0, 18.0}, std::pair{80.0, 18.0}}) {
        const QPainterPath path = shape.outline(QRectF(0, 0, 100, h));
        EXPECT_TRUE(path.contains(QPointF(98, centre))) << h;
        // Points 3.5 pixels above and below the centre must be outside, which pins the tail's
        // position and not just its presence.
        EXPECT_FALSE(path.contains(QPointF(98, centre - 3.5))) << h;
        EXPECT_FALSE(path.contains(QPointF(98, centre + 3.5))) << h;
    }
    // The other side mirrors the shape, with the tail on the left. At a height of 50 the centre is
    // 18, and the half height of 25 is already outside the tail.
    const BubbleShape other{.mine = false};
    EXPECT_TRUE(other.outline(QRectF(0, 0, 100, 50)).contains(QPointF(2, 18)));
    EXPECT_FALSE(other.outline(QRectF(0, 0, 100, 50)).contains(QPointF(2, 25)));
    EXPECT_EQ(other.dimensions(), QMarginsF(6, 0, 0, 0));
    // The margins are left, top, right and bottom. A border of 1 adds to every side, so the right
    // side has 1 + 6 = 7, and scaling by 2 gives 2, 2, 14 and 2.
    const BubbleShape bordered{.mine = true, .borderWidth = 1};
    EXPECT_EQ(bordered.scale(2).dimensions(), QMarginsF(2, 2, 14, 2));
}

TEST(ChatRows, PaletteFollowsTheTheme)
{
    // The colours are looked up from the widget passed in, so a light and a dark widget can exist
    // side by side and each must get its own palette.
    QWidget light, dark;
    applyTheme(&light, false);
    applyTheme(&dark, true);
    EXPECT_EQ(ChatBubbleColors::of(&light).mineBubble, QColor::fromRgba(0xFF14B8A6));
    EXPECT_EQ(ChatBubbleColors::of(&dark).mineBubble, QColor::fromRgba(0xFF0F9E90));
    EXPECT_EQ(ChatBubbleColors::of(&dark).background, QColor::fromRgba(0xFF1C1C1E));
}

// Whose a row is: the bubble's side takes the message's own flag as well as the ids, the
// recall line names the viewer only when the ids match. A message flagged as one's own while
// the viewer's id is unknown (or another's) stands on the own side, yet its recall reads as
// the other side's.
TEST(ChatRows, OwnSideTakesTheFlagButTheRecallLineOnlyTheIds)
{
    // The last case has both ids empty: two empty ids do not count as a match, so an unknown
    // viewer does not become the owner of a message without a sender.
    struct Case {
        const char* senderId;
        bool isMine;
        const char* viewerId;
        bool ownSide;
        const char* recallLine;
    } cases[] = {
        {"u1", false, "u1", true, "你撤回了一条消息"},  {"u1", true, "", true, "对方撤回了一条消息"},
        {"u1", true, "u2", true, "对方撤回了一条消息"}, {"u2", false, "u1", false, "对方撤回了一条消息"},
        {"", false, "", false, "对方撤回了一条消息"},
    };
    for (const auto& c : cases) {
        const Message m{.senderId = QString::fromUtf8(c.senderId), .content = QStringLiteral("hi"), .isMine = c.isMine};
        const QString viewer = QString::fromUtf8(c.viewerId);
        const RowInput shown{m, viewer, false, false, 400, 800, std::nullopt};
        const RowLayout row = measureRow(shown, Measure::exact);
        EXPECT_EQ(row.mine, c.ownSide) << c.senderId << " " << c.viewerId;
        // The own side is the right one: the avatar stands after the bubble.
        EXPECT_EQ(row.avatar.left() > row.bubble.left(), c.ownSide) << c.senderId << " " << c.viewerId;
        // The unread status belongs to the own side only. It follows the same decision as the
        // bubble, so it also appears when just the flag makes the message one's own.
        EXPECT_EQ(row.statusText, c.ownSide ? QStringLiteral("未读") : QString()) << c.senderId << " " << c.viewerId;

        // The same message is recalled and measured again, so the two decisions are compared on
        // identical ids and flag.
        Message recalled = m;
        recalled.isRevoked = true;
        const RowLayout notice =
            measureRow(RowInput{recalled, viewer, false, false, 400, 800, std::nullopt}, Measure::exact);
        EXPECT_EQ(notice.kind, RowKind::notice);
        // A recall line is a notice and belongs to neither side, even when the message was one's
        // own.
        EXPECT_FALSE(notice.mine);
        // The text is dereferenced next, so a missing one must end the test here.
        ASSERT_TRUE(notice.text);
        EXPECT_EQ(notice.text->text(), QString::fromUtf8(c.recallLine)) << c.senderId << " " << c.viewerId;
    }
}

// A quote block as wide as its line shows the line whole: the layout measures the line in
// fractions of a pixel, and cutting it to whole pixels below that took its last character.
TEST(ChatRows, AQuoteThatFitsIsNotCut)
{
    // The same quote font as the rows use: the width taken from the layout can only be compared
    // with text measured in that font.
    const QFont font = rowFont(ChatListMetrics::quoteFont);
    // The samples mix scripts and narrow and wide letters, whose summed widths are likely to end
    // in a fraction of a pixel.
    for (const char* quoted : {"请回复这条 001", "ok", "Hello, 世界 42", "iiiiiiil1", "请回复这条 0011"}) {
        const Message m{.senderId = QStringLiteral("u2"),
                        .content = QStringLiteral("好"),
                        .replyToId = QStringLiteral("m1"),
                        .replyContent = QString::fromUtf8(quoted)};
        const RowLayout row =
            measureRow(RowInput{m, QStringLiteral("u1"), false, false, 400, 800, std::nullopt}, Measure::exact);
        ASSERT_GT(row.quote.width(), 0) << quoted;
        // The block's own measured width is handed back as the limit, so there is no slack: losing
        // even part of a pixel would replace the end of the line with an ellipsis.
        EXPECT_EQ(quoteLineShown(font, quotedLine(m), row.quote.width()), quotedLine(m)) << quoted;
    }
    // The opposite case, so that the test cannot pass by cutting being switched off: 300 letters
    // do not fit in 120 pixels and must end in an ellipsis.
    const QString longLine(300, QLatin1Char('x'));
    EXPECT_TRUE(quoteLineShown(font, longLine, 120).endsWith(QChar(0x2026))) << "a line too long is still cut";
}

// A row's estimated height is its laid-out one wherever no text wraps: the two come from one
// measure, so a status, a quote, a name or a media body counts the same in both.
TEST(ChatRows, EstimatedHeightIsTheLaidOutOneWhenNoTextWraps)
{
    // A real encoded picture for the message that is still uploading and has only local bytes. It
    // is 40 by 20, which agrees with the aspect of 2.0 given in that case.
    const QByteArray png = [] {
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    // Makes the message the viewer's by id, matching the "u1" passed to RowInput below. Status
    // lines and failure notes depend on the side, so these cases need it.
    auto own = [](Message m) {
        m.senderId = QStringLiteral("u1");
        return m;
    };
    const QString url = QStringLiteral("/uploads/a.bin");
    // Every text here is short enough for one line, because a wrapped text may be estimated with a
    // different number of lines. The aspect is passed in since the layout does not learn it from
    // the address.
    struct Case {
        const char* what;
        Message message;
        bool isGroup;
        bool showTime;
        std::optional<double> aspect;
    } cases[] = {
        {"text", Message{.senderId = QStringLiteral("u2"), .content = QStringLiteral("hello")}, false, false, {}},
        {"text with a time",
         Message{.senderId = QStringLiteral("u2"), .content = QStringLiteral("hello")},
         false,
         true,
         {}},
        {"group text with its sender",
         Message{.senderId = QStringLiteral("u2"), .content = QStringLiteral("hi")},
         true,
         false,
         {}},
        {"own read text", own(Message{.content = QStringLiteral("hi"), .isRead = true}), false, false, {}},
        {"own text sending",
         own(Message{.content = QStringLiteral("hi"), .sendStatus = SendStatus::sending}),
         false,
         false,
         {}},
        {"own text failed",
         own(Message{.content = QStringLiteral("hi"), .sendStatus = SendStatus::failed}),
         false,
         false,
         {}},
        {"own image failed in a group",
         own(Message{.type = MessageType::image, .mediaUrl = url, .sendStatus = SendStatus::failed}), true, false, 1.5},
        {"own image failed, friend gone",
         own(Message{.type = MessageType::image,
                     .mediaUrl = url,
                     .sendStatus = SendStatus::failed,
                     .failCode = QStringLiteral("DELETED_BY_OTHER")}),
         false, false, 1.5},
        {"own image uploading",
         own(Message{.type = MessageType::image, .sendStatus = SendStatus::sending, .localBytes = png}), false, false,
         2.0},
        {"image without media",
         Message{.senderId = QStringLiteral("u2"), .type = MessageType::image},
         false,
         false,
         {}},
        {"sticker",
         Message{.senderId = QStringLiteral("u2"), .type = MessageType::sticker, .mediaUrl = url},
         false,
         false,
         {}},
        {"video",
         Message{.senderId = QStringLiteral("u2"), .type = MessageType::video, .mediaUrl = url},
         true,
         false,
         {}},
        {"voice", own(Message{.type = MessageType::voice, .mediaUrl = url}), false, false, {}},
        {"file",
         Message{.senderId = QStringLiteral("u2"), .content = QStringLiteral("a.pdf"), .type = MessageType::file},
         false,
         false,
         {}},
        {"reply with its sender",
         Message{.senderId = QStringLiteral("u2"),
                 .content = QStringLiteral("yes"),
                 .replyToId = QStringLiteral("m0"),
                 .replySenderName = QStringLiteral("Ann"),
                 .replyContent = QStringLiteral("well?")},
         false,
         false,
         {}},
        {"media reply without a sender",
         Message{.senderId = QStringLiteral("u2"),
                 .type = MessageType::video,
                 .replyToId = QStringLiteral("m0"),
                 .mediaUrl = url},
         false,
         false,
         {}},
        {"system line", Message{.content = QStringLiteral("joined"), .type = MessageType::system}, false, true, {}},
        {"recall", own(Message{.isRevoked = true}), false, false, {}},
    };
    // Both passes get the same input, so a difference in height can only come from the way of
    // measuring.
    for (const auto& c : cases) {
        const RowInput in{c.message, QStringLiteral("u1"), c.isGroup, c.showTime, 400, 800, c.aspect};
        const RowLayout laid = measureRow(in, Measure::exact);
        // The heights must be equal, not merely close: an estimated row that later gets its exact
        // height would otherwise move the rows around it.
        EXPECT_EQ(measureRow(in, Measure::estimate).height, laid.height) << c.what;
        // A lower bound, so that two passes that agree on a height of nothing do not count as
        // correct. A row with a time must have at least 30 more than the 28 of a row without one.
        EXPECT_GE(laid.height, c.showTime ? 30 + 28 : 28) << c.what;
    }
}

// Quotes filled from the loaded messages, with the quoted sender's name by the shared rule.
// The estimate reads a short text whole and a long one only in part: its lines stay those of
// what the bubble shows (no more than kShownChars), near enough for rows that are laid out
// once they come near the screen.
TEST(ChatRows, LongTextsAreEstimatedFromTheirStart)
{
    const auto& guess = ChatListMetrics::textGuess;
    const QString mixed = QStringLiteral("一封很长的信 a long letter, with many words\n");
    // The integer division keeps the repeated text within kEstimateReadChars, so the estimate
    // reads all of it and must equal the full count.
    const QString shortText = mixed.repeated(int(kEstimateReadChars / mixed.size()));
    EXPECT_EQ(estimateLines(shortText, 240, guess), guessLines(shortText, 240, guess));

    // About three times what a bubble shows, so the estimate has to ignore the tail as well as
    // extrapolate from the part it reads.
    const QString longText = mixed.repeated(int(3 * kShownChars / mixed.size()));
    const QStringView shown = QStringView(longText).first(kShownChars);
    const int exact = guessLines(shown, 240, guess);
    const int estimated = estimateLines(longText, 240, guess);
    // The tolerance is one fiftieth of the exact count, in whole lines: 200 lines may be off by 4,
    // while fewer than 50 must match exactly.
    EXPECT_NEAR(estimated, exact, exact / 50) << exact;
    // Cutting the text to the shown part beforehand changes nothing, so what lies beyond
    // kShownChars has no influence on the estimate.
    EXPECT_EQ(estimateLines(shown, 240, guess), estimated);
}

TEST_F(ChatViewFixture, ReplyPreviewsAndQuotedSenderNames)
{
    // The container is bound to its own name because the loop over the cases calls its element c,
    // which hides the fixture's member.
    ProviderContainer& p = *c;
    (void)p.read(groupMembersProvider(QStringLiteral("g1")));
    // The first read starts loading the members, and names are resolved from what is loaded at
    // that moment. Without this wait the group cases would see no members and fall back to the raw
    // names.
    ASSERT_TRUE(runUntil([&] { return p.read(groupMembersProvider(QStringLiteral("g1"))).valuePtr() != nullptr; }));
    const ChatViewArgs group{.targetId = QStringLiteral("g1"), .title = QStringLiteral("Group"), .isGroup = true};
    const ChatViewArgs single{.targetId = QStringLiteral("u2"), .title = QStringLiteral("Alice")};
    auto msg = [](QString sender, Json raw, bool mine = false) {
        return Message{
            .senderId = std::move(sender), .isMine = mine, .raw = std::make_shared<const Json>(std::move(raw))};
    };
    // An own message is named by its flag, and a single chat uses its title before the raw name.
    // In a group the member's nickname comes first, then the raw payload, trimmed, with the number
    // 42 turned into text. The first raw field present decides even when blank: spaces in
    // "senderName" lead to the generic name, and "Later" is not tried.
    struct Case {
        const ChatViewArgs* chat;
        Message message;
        QString name;
    } cases[] = {
        {&group, msg(QStringLiteral("u1"), Json::object(), true), QStringLiteral("我")}, // no signed-in user
        {&single, msg(QStringLiteral("u2"), {{"senderName", "Raw"}}), QStringLiteral("Alice")},
        {&group, msg(QStringLiteral("u3"), {{"senderName", "Raw"}}), QStringLiteral("Carol")},
        {&group, msg(QStringLiteral("u2"), {{"senderName", " Raw "}}), QStringLiteral("Raw")}, // blank nickname skipped
        {&group, msg(QStringLiteral("u2"), {{"nickname", 42}}), QStringLiteral("42")},
        {&group, msg(QStringLiteral("u2"), {{"senderName", "  "}, {"nickname", "Later"}}), QStringLiteral("澜珀用户")},
        {&group, msg(QStringLiteral("u9"), Json::object()), QStringLiteral("澜珀用户")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replyDisplayName(p, *c.chat, c.message), c.name) << c.name.toStdString();

    auto shared = [](Message m) { return std::make_shared<const Message>(std::move(m)); };
    MessagesById byId;
    // The content "photo" is there to be ignored: the preview of an image is its type's label.
    byId.insert(QStringLiteral("a"),
                shared(Message{.id = QStringLiteral("a"),
                               .senderId = QStringLiteral("u3"),
                               .content = QStringLiteral("photo"),
                               .type = MessageType::image}));
    // The recalled message still holds its content, so the check below proves that the preview
    // does not reveal it.
    byId.insert(QStringLiteral("b"),
                shared(Message{.id = QStringLiteral("b"),
                               .senderId = QStringLiteral("u3"),
                               .content = QStringLiteral("gone"),
                               .isRevoked = true}));
    auto nameOf = [&](const Message& m) { return replyDisplayName(p, group, m); };
    // The reply arrives with outdated preview fields, so each expectation also shows that they
    // were replaced and not merely filled when empty.
    auto reply = [](const char* to) {
        return Message{.id = QStringLiteral("r"),
                       .replyToId = QString::fromUtf8(to),
                       .replySenderName = QStringLiteral("stale"),
                       .replyContent = QStringLiteral("stale")};
    };
    const Message image = withReplyPreview(reply("a"), byId, nameOf);
    EXPECT_EQ(image.replySenderName, QStringLiteral("Carol"));
    EXPECT_EQ(image.replyContent, QStringLiteral("[图片]"));
    EXPECT_EQ(withReplyPreview(reply("b"), byId, nameOf).replyContent, QStringLiteral("[消息已撤回]"));
    // When the quoted message is not loaded, the old name is cleared and the text says so, instead
    // of keeping the outdated preview.
    const Message missing = withReplyPreview(reply("zz"), byId, nameOf);
    EXPECT_EQ(missing.replySenderName, QString());
    EXPECT_EQ(missing.replyContent, QStringLiteral("原消息尚未加载"));
    // Without a replyToId the message is not a reply and passes through with its fields untouched.
    const Message plain =
        withReplyPreview(Message{.content = QStringLiteral("x"), .replyContent = QStringLiteral("keep")}, byId, nameOf);
    EXPECT_EQ(plain.replyContent, QStringLiteral("keep"));
}

TEST_F(ChatViewFixture, AttachmentsOpenOnlyForHttpAddressesWithAHostAndFailuresToast)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    std::vector<QUrl> launched;
    // The launcher below captures this by reference, so assigning a new mode changes its next
    // answer without installing it again.
    enum { opens, refuses, throws } mode = opens;
    // Stands in for the system's handler, so no program is started. It records the address before
    // it answers, which lets refused and failed launches be counted too.
    setExternalUrlLauncher([&](QUrl u) -> QCoro::Task<bool> {
        launched.push_back(u);
        if (mode == throws)
            throw std::runtime_error("no handler");
        co_return mode == opens;
    });
    // Reads the text of the toast now visible on the window, or an empty string when there is
    // none.
    auto toast = [&] {
        auto* card = detail::visibleToast(&window);
        return card ? card->messageLabel()->text() : QString();
    };
    // Covers empty and blank text, other schemes, a missing host, a relative path, and an address
    // whose part before the '@' looks like the host while the real host is what follows it.
    for (const char* bad :
         {"", "   ", "ftp://files.example.com/a", "https://", "file:///etc/passwd", "javascript:alert(1)",
          "/uploads/a.aac", "mailto:a@b.c", "https://www.bank.example@phish.example/"}) {
        (void)openChatAttachment(&window, QString::fromUtf8(bad), QStringLiteral("语音"));
        // Lets the pending events run before the toast is read, as the call is asynchronous and
        // its result is discarded here.
        QCoreApplication::processEvents();
        EXPECT_EQ(toast(), QStringLiteral("语音地址不可用，请稍后重新打开会话")) << bad;
    }
    // The addresses must be turned down before the launcher is asked, not just reported
    // afterwards.
    EXPECT_TRUE(launched.empty());

    (void)openChatAttachment(&window, QStringLiteral("  HTTPS://files.example.com/a.pdf "), QStringLiteral("文件"));
    QCoreApplication::processEvents();
    // The element is read next, so the count has to be certain first.
    ASSERT_EQ(launched.size(), 1u);
    // The surrounding spaces are removed and the scheme is accepted in capitals, so the launcher
    // receives the normalised address.
    EXPECT_EQ(launched[0], QUrl(QStringLiteral("https://files.example.com/a.pdf")));
    mode = refuses;
    (void)openChatAttachment(&window, QStringLiteral("http://files.example.com/v.mp4"), QStringLiteral("视频"));
    QCoreApplication::processEvents();
    // A launcher that answers false points the user to the default program, while one that throws,
    // below, asks them to try again later.
    EXPECT_EQ(toast(), QStringLiteral("无法打开视频，请检查默认打开程序"));
    mode = throws;
    (void)openChatAttachment(&window, QStringLiteral("https://files.example.com/b.zip"), QStringLiteral("文件"));
    QCoreApplication::processEvents();
    EXPECT_EQ(toast(), QStringLiteral("无法打开文件，请稍后重试"));
    // One launch for each of the three accepted addresses: the opened, the refused and the failed
    // one. None was repeated after its failure.
    EXPECT_EQ(launched.size(), 3u);
    // The installed launcher refers to local variables of this test, so it must be gone before
    // they are destroyed.
    setExternalUrlLauncher({});
}

} // namespace
} // namespace nalvo::chatviewtest
