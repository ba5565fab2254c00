// The main window's pure rules: badge texts, the overlay, the menu rows, the highlight range,
// the hit line and the order of the contact results.

#include "features/home/shell_rules.h"

#include <gtest/gtest.h>

namespace nalvo::home_detail {
namespace {

ConversationPtr conv(QString id, QString target, bool isGroup, std::optional<QString> title, std::int64_t unread = 0)
{
    Conversation c;
    c.id = std::move(id);
    c.targetId = std::move(target);
    c.isGroup = isGroup;
    c.title = std::move(title);
    c.unreadCount = unread;
    c.lastMessage = QStringLiteral("last of ") + c.id;
    return std::make_shared<const Conversation>(c);
}

FriendPtr person(QString id, std::optional<QString> nickname, std::optional<QString> remark = std::nullopt,
                 std::optional<QString> tesmarId = std::nullopt)
{
    Friend f;
    f.id = std::move(id);
    f.nickname = std::move(nickname);
    f.remark = std::move(remark);
    f.tesmarId = std::move(tesmarId);
    return std::make_shared<const Friend>(f);
}

GroupPtr group(QString id, QString name)
{
    Group g;
    g.id = std::move(id);
    g.name = std::move(name);
    return std::make_shared<const Group>(g);
}

TEST(ShellRules, CountBadgeAndTaskbarOverlay)
{
    const std::vector<std::pair<std::int64_t, const char*>> badges = {{-1, ""},   {0, ""},      {1, "1"},
                                                                      {99, "99"}, {100, "99+"}, {1000, "99+"}};
    for (const auto& [n, text] : badges)
        EXPECT_EQ(countBadgeText(n), QString::fromUtf8(text)) << n;

    EXPECT_FALSE(overlayForUnread(0));
    EXPECT_FALSE(overlayForUnread(-3));
    const std::vector<std::tuple<std::int64_t, const char*, const char*>> overlays = {
        {1, "assets/icons/badge_1.ico", "有 1 条未读消息"},
        {9, "assets/icons/badge_9.ico", "有 9 条未读消息"},
        {10, "assets/icons/badge_more.ico", "有 10 条未读消息"},
        {250, "assets/icons/badge_more.ico", "有 250 条未读消息"},
    };
    for (const auto& [n, icon, tip] : overlays) {
        const auto o = overlayForUnread(n);
        ASSERT_TRUE(o) << n;
        EXPECT_EQ(o->icon, QString::fromUtf8(icon));
        EXPECT_EQ(o->tooltip, QString::fromUtf8(tip));
    }
}

TEST(ShellRules, EachMenuRowIsChosenByItsOwnName)
{
    Conversation plain = *conv("c1", "u1", false, QStringLiteral("A"));
    QStringList names;
    for (const auto& item : conversationMenuItems(plain))
        if (item.action) {
            names << convMenuActionName(*item.action);
            EXPECT_EQ(convMenuActionNamed(names.back()), item.action);
        }
    EXPECT_EQ(names.join(QLatin1Char(',')), QStringLiteral("pin,unread,mute,remark,delete"));
    EXPECT_FALSE(convMenuActionNamed(QStringLiteral("remove")));
    EXPECT_FALSE(convMenuActionNamed(QString()));
    // The menu shows the actions a row offers; the list holds every action, each read back.
    for (const ConvMenuAction a : kConvMenuActions)
        EXPECT_EQ(convMenuActionNamed(convMenuActionName(a)), a) << convMenuActionName(a).toStdString();
}

TEST(ShellRules, MenuRowsFollowTheConversation)
{
    auto labels = [](const Conversation& c) {
        QStringList out;
        for (const auto& item : conversationMenuItems(c))
            out << (!item.action ? QStringLiteral("|") : item.label + (item.danger ? QStringLiteral("!") : QString()));
        return out.join(QLatin1Char(','));
    };
    Conversation plain = *conv("c1", "u1", false, QStringLiteral("A"));
    EXPECT_EQ(labels(plain), QStringLiteral("置顶,标为未读,消息免打扰,设置备注,|,删除该聊天!"));
    Conversation marked = plain;
    marked.isPinned = true;
    marked.isMuted = true;
    marked.unreadCount = 3;
    EXPECT_EQ(labels(marked), QStringLiteral("取消置顶,标为已读,取消免打扰,设置备注,|,删除该聊天!"));
    Conversation groupChat = plain;
    groupChat.isGroup = true;
    EXPECT_EQ(labels(groupChat), QStringLiteral("置顶,标为未读,消息免打扰,|,删除该聊天!"));
}

TEST(ShellRules, HighlightIsTheFirstCaseInsensitiveMatch)
{
    struct Case {
        const char* text;
        const char* query;
        int start; // -1: none
        int length;
    };
    const Case cases[] = {
        {"Hello hello", "HELLO", 0, 5}, {"say Hello hello", "hello", 4, 5}, // the first only
        {"[图片]", "猫", -1, 0},        {"abc", "  b ", 1, 1}, // the query is trimmed
        {"abc", "   ", -1, 0},          {"İstanbul ist", "ist", 9, 3}, // "İ" lowers to two code units: no match at 0
        {"x 😀 y", "y", 5, 1}, // a surrogate pair before the match
        {"Straße", "SSE", -1, 0}, // per code point, "ß" stays one letter
    };
    for (const auto& c : cases) {
        const auto r = highlightRange(QString::fromUtf8(c.text), QString::fromUtf8(c.query));
        if (c.start < 0) {
            EXPECT_FALSE(r) << c.text << " / " << c.query;
            continue;
        }
        ASSERT_TRUE(r) << c.text << " / " << c.query;
        EXPECT_EQ(r->first, c.start) << c.text;
        EXPECT_EQ(r->second, c.length) << c.text;
    }
}

TEST(ShellRules, HitLineNamesTheSpeaker)
{
    auto hit = [](bool mine, bool isGroup, std::optional<QString> sender) {
        Message m;
        m.id = QStringLiteral("m1");
        m.isMine = mine;
        return MsgSearchHit{conv("c", "t", isGroup, QStringLiteral("T")), std::make_shared<const Message>(m),
                            QStringLiteral("你好"), std::move(sender)};
    };
    EXPECT_EQ(_hitLine(hit(true, true, QStringLiteral("我自己"))), QStringLiteral("我：你好"));
    EXPECT_EQ(_hitLine(hit(false, true, QStringLiteral("老王"))), QStringLiteral("老王：你好"));
    EXPECT_EQ(_hitLine(hit(false, true, QString())), QStringLiteral("你好"));
    EXPECT_EQ(_hitLine(hit(false, false, QStringLiteral("老王"))), QStringLiteral("你好"));
}

TEST(ShellRules, ContactResultsOrderAndForms)
{
    const std::vector<ConversationPtr> listed = {
        conv("c-ann", "ann", false, QStringLiteral("Ann"), 4), // matches by title and as a friend
        conv("c-bo", "bo", false, QStringLiteral("Bo")), // matches only as a friend (by remark)
        conv("g-hike", "hike", true, QStringLiteral("Hikers A")), // by title and as a group
        conv("c-x", "x", false, std::nullopt), // no title: its id "x" is not a match
    };
    const std::vector<FriendPtr> friends = {
        person("zed", QStringLiteral("Zed"), std::nullopt, QStringLiteral("a-100")), // by account id
        person("bo", QStringLiteral("Bo"), QStringLiteral("Aunt Bo")), person("ann", QStringLiteral("ANNA")),
        person("", QStringLiteral("Abel")), // no id: skipped
    };
    const std::vector<GroupPtr> groups = {group("hike", QStringLiteral("Hike Alpha")),
                                          group("g9", QStringLiteral("Art club"))};

    const auto out = contactResults(QStringLiteral("a"), listed, friends, groups);
    QStringList got;
    for (const auto& c : out)
        got << c->id + QLatin1Char('=') + c->title.value_or(QStringLiteral("-"));
    EXPECT_EQ(got.join(QLatin1Char(' ')),
              QStringLiteral("c-ann=ANNA g-hike=Hike Alpha private_zed=Zed c-bo=Aunt Bo group_g9=Art club"));
    // The friend form of a listed chat keeps the listed entry's id, count and last message.
    EXPECT_EQ(out[0]->unreadCount, 4);
    EXPECT_EQ(out[0]->lastMessage, QStringLiteral("last of c-ann"));
    // A built entry has no last message and nothing unread; a built group is a group.
    EXPECT_FALSE(out[2]->lastMessage);
    EXPECT_EQ(out[2]->targetId, QStringLiteral("zed"));
    EXPECT_TRUE(out[4]->isGroup);
    // Case is ignored both ways.
    EXPECT_EQ(contactResults(QStringLiteral("hike alpha"), listed, friends, groups).size(), 1u);
}

} // namespace
} // namespace nalvo::home_detail
