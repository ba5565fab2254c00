// The groups tab, the create-group dialog and the members dialog offscreen over a scripted
// service on a fake clock: role tabs and search, opening a group's chat, member picking and
// the default name, removability by role, and the lookups read again after a removal or an
// invitation (also when the dialog was closed meanwhile).

#include "features/conversations/conversations_controller.h"
#include "features/groups/create_group_dialog.h"
#include "features/groups/friend_picker.h"
#include "features/groups/group_members_dialog.h"
#include "features/groups/groups_list_pane.h"

#include "core/theme/theme.h"
#include "widgets/confirm_panel.h"
#include "widgets/retry_view.h"
#include "unit/contacts/social_fixture.h"
#include "widgets/dialog_host.h"
#include "widgets/empty_state.h"
#include "widgets/toast.h"
#include "widgets/window_overlay.h"

#include <QPointer>
#include <QAccessible>
#include <QApplication>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace nalvo {
namespace {

using namespace socialtest;
using namespace groups_detail;

// Every group built here has three members, so tests that use it can only tell groups apart by id,
// name and role.
GroupPtr group(const char* id, const char* name, GroupRole role)
{
    return std::make_shared<const Group>(Group{.id = id, .name = name, .memberCount = 3, .myRole = role});
}

// Checks three rules against one fixed list: a tab index picks a role, the role and query together
// filter the list, and the empty text follows from the role and query alone.
TEST(GroupsRules, TabsListOneRoleAndTheQueryIgnoresCase)
{
    const GroupList all{group("1", "Alpha Team", GroupRole::owner), group("2", "alpha fans", GroupRole::admin),
                        group("3", "Beta", GroupRole::member), group("4", "ALPHABET", GroupRole::owner)};
    // Joins the ids without a separator, which stays unambiguous because each id is one digit. The
    // string also fixes the order: owners "1" and "4" must come out as "14", in list order.
    auto ids = [](const GroupList& l) {
        std::string s;
        for (const auto& g : l)
            s += g->id.toStdString();
        return s;
    };
    // Index 7 shows that a tab out of range falls back to the member role. The "TEAM" row on tab 1
    // finds nothing although "Alpha Team" contains it, because that group belongs to the owner
    // tab. An empty text is expected even where groups match, since emptyTextOf never sees the
    // list.
    const struct {
        int tab;
        const char* query;
        const char* ids;
        const char* empty;
    } cases[] = {
        {0, "", "14", "还没有创建群聊"},          {1, "", "2", "还没有管理的群"},
        {2, "", "3", "还没有加入的群"},           {7, "", "3", "还没有加入的群"},
        {0, "ALPHA", "14", "没有找到匹配的群聊"}, {1, "TEAM", "", "没有找到匹配的群聊"},
    };
    for (const auto& k : cases) {
        const GroupRole role = roleOfTab(k.tab);
        EXPECT_EQ(ids(filterGroups(all, role, QString::fromUtf8(k.query))), k.ids) << k.tab << k.query;
        EXPECT_EQ(emptyTextOf(role, QString::fromUtf8(k.query)), QString::fromUtf8(k.empty)) << k.tab << k.query;
        // Only 0 to 2 survive the round trip: 7 becomes the member role, whose own tab is 2.
        if (k.tab < 3) {
            EXPECT_EQ(tabOfRole(role), k.tab);
        }
    }
}

TEST(GroupsRules, TheDefaultNameTakesThreeFriendsInListOrderAndNeverSplitsACharacter)
{
    const QString emoji = QString::fromUtf8("😀"); // a surrogate pair
    const QString family = QString::fromUtf8("👨‍👩‍👧"); // one grapheme of several code points
    // The last row is the grapheme case. Fifteen characters, the separator and 甲 make 17 units,
    // and the family emoji adds 8 more. A plain cut at 20 would fall inside the emoji after its
    // first person and joiner, without splitting a surrogate pair, so the name has to go back to
    // 17 units before the ellipsis.
    const struct {
        std::vector<QString> names;
        const char* expected;
    } cases[] = {
        {{QStringLiteral("甲")}, "甲"},
        {{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙"), QStringLiteral("丁")}, "甲、乙、丙"},
        // 21 code units of plain text: the first 20 and the ellipsis.
        {{QStringLiteral("一二三四五六七八九十"), QStringLiteral("一二三四五六七八九十")},
         "一二三四五六七八九十、一二三四五六七八九…"},
        // Exactly 20: unchanged.
        {{QStringLiteral("一二三四五六七八九十"), QStringLiteral("一二三四五六七八九")},
         "一二三四五六七八九十、一二三四五六七八九"},
        // The pair would straddle the 20th unit: cut before it.
        {{QStringLiteral("一二三四五六七八九十"), QStringLiteral("一二三四五六七八") + emoji},
         "一二三四五六七八九十、一二三四五六七八…"},
        {{QStringLiteral("一二三四五六七八九十一二三四五"), QStringLiteral("甲") + family},
         "一二三四五六七八九十一二三四五、甲…"},
    };
    for (const auto& k : cases) {
        FriendList friends;
        // The picked set has no order of its own, so the order of the names can only come from the
        // friend list. The loop index serves as the id, which keeps the list in the order of the
        // table row.
        QSet<QString> picked;
        for (std::size_t i = 0; i < k.names.size(); ++i) {
            const QString id = QString::number(i);
            friends.push_back(std::make_shared<const Friend>(Friend{.id = id, .nickname = k.names[i]}));
            picked.insert(id);
        }
        const QString name = defaultGroupName(friends, picked);
        EXPECT_EQ(name, QString::fromUtf8(k.expected));
        // The limit counts the kept text; the one extra unit is the ellipsis.
        EXPECT_LE(name.size(), kDefaultNameLimit + 1);
        // In a shortened name the last unit is the ellipsis, so the unit before it is the last one
        // kept. A high surrogate there would mean that a pair was cut in half. The size check
        // keeps the index valid for the one-character name.
        EXPECT_FALSE(name.size() > 1 && name[name.size() - 2].isHighSurrogate());
    }
}

TEST(GroupsRules, RemovabilityFollowsMyRole)
{
    const std::vector<GroupMember> members{{.id = "o", .role = GroupRole::owner},
                                           {.id = "a", .role = GroupRole::admin},
                                           {.id = "a2", .role = GroupRole::admin},
                                           {.id = "m", .role = GroupRole::member},
                                           {.id = "m2", .role = GroupRole::member}};
    // Per my id: can I manage, and the removable cells among o, a, a2, m, m2.
    const struct {
        const char* me;
        bool canManage;
        const char* removable;
    } cases[] = {
        {"o", true, "a a2 m m2 "}, {"a", true, "m m2 "}, {"m", false, ""}, {"stranger", false, ""}, {"", false, ""},
    };
    for (const auto& k : cases) {
        const QString me = QString::fromUtf8(k.me);
        const ManageRights rights = rightsOf(members, me);
        EXPECT_EQ(rights.canManage, k.canManage) << k.me;
        std::string removable;
        // Each member is tried in both modes: rights alone are not enough, the managing flag must
        // be on too. The space after each id keeps "a" and "a2" apart in the joined string.
        for (const auto& m : members) {
            EXPECT_FALSE(isRemovable(false, rights, me, m)) << "nothing outside managing mode";
            if (isRemovable(true, rights, me, m))
                removable += m.id.toStdString() + " ";
        }
        EXPECT_EQ(removable, k.removable) << k.me;
    }
}

// One owned group and one joined group, so switching between those two tabs must swap the single
// row that is shown.
Json groupsAnswer()
{
    return Json{{"items",
                 {{{"id", "g1"}, {"name", "Team"}, {"member_count", 4}, {"actor_role", "owner"}},
                  {{"id", "g2"}, {"name", "Club"}, {"member_count", 9}, {"actor_role", "member"}}}}};
}

// g1: the owner o1, admins u1 (the signed-in user) and a2, the member m1.
Json membersAnswer(bool withM1 = true)
{
    // Tests rely on this order: index 1 is the signed-in user, whose role one test changes, and
    // index 3 is Mia, whose cell and badge are addressed by position.
    Json members = Json::array();
    members.push_back(Json{{"user_id", "o1"}, {"display_name", "Owner"}, {"role", "owner"}});
    members.push_back(Json{{"user_id", "u1"}, {"display_name", "Me"}, {"role", "admin"}});
    members.push_back(Json{{"user_id", "a2"}, {"display_name", "Admin2"}, {"role", "admin"}});
    if (withM1)
        members.push_back(Json{{"user_id", "m1"}, {"display_name", "Mia"}, {"role", "member"}});
    // The count stays 4 even when m1 is left out. The dialog title is expected to drop to 3 then,
    // so it has to come from the member list and not from this field.
    return Json{{"group", {{"id", "g1"}, {"name", "Team"}, {"member_count", 4}, {"actor_role", "admin"}}},
                {"members", members}};
}

// Default answers are set in the constructor. A test that needs another answer for the first load
// replaces the route before open(), and one that needs a changed answer later replaces it just
// before the action that reads again.
struct GroupsUi : SocialFixture {
    QWidget window;
    // One entry for each request to a captured route, in order of arrival, so the size tells how
    // many were sent and an empty vector proves that nothing was.
    std::vector<Json> bodies;

    GroupsUi()
    {
        service.on("GET /v1/groups", groupsAnswer());
        // Mia is both a friend and a member of g1, which lets the invite test check that existing
        // members are not offered. The order of these rows is also the order the default group
        // name follows.
        service.on("GET /v1/friends",
                   Json{{"items",
                         {friendRow("f1", "Ann"), friendRow("f2", "bob"), friendRow("f3", "Cid"),
                          friendRow("f4", "Dee"), friendRow("m1", "Mia")}}});
        service.on("GET /v1/friend-requests/received", Json{{"items", Json::array()}});
        service.on("GET /v1/groups/g1", membersAnswer());
    }
    // Replaces the route with one that records the request body before it answers. A longer delay
    // keeps the request in flight while the test does something else, such as closing the dialog.
    void capture(const std::string& key, int status, Json answerBody, std::chrono::milliseconds delay = 1ms)
    {
        service.routes[key] = {delay, [this, status, answerBody](const http::Request& r) {
                                   const Json* j = http::jsonBody(r.body);
                                   // A body that is not JSON is stored as a null value, so the
                                   // number of entries still matches the number of requests.
                                   bodies.push_back(j ? *j : Json());
                                   return shelltest::answer(status, answerBody);
                               }};
    }
    // The overlay gets the same fake clock as the service, so what it times moves with runFor and
    // not with real time. The friends are requested here and given 50 ms to arrive, so the dialogs
    // open over a loaded list.
    void open()
    {
        start();
        window.resize(1100, 760);
        applyTheme(&window, false);
        WindowOverlay::setTimeSource(&window, clock);
        window.show();
        (void)c->read(friendsProvider);
        runFor(50ms);
    }
    // Returns an empty string when no toast is visible, so comparing with QString() checks that
    // nothing was announced.
    QString toast()
    {
        auto* card = detail::visibleToast(&window);
        return card ? card->messageLabel()->text() : QString();
    }
    // The result is null when there is no dialog or when the topmost one is of another type, so
    // asserting on it also checks which dialog is in front.
    template <typename T>
    T* top()
    {
        return qobject_cast<T*>(topDialog(&window));
    }
};

// Runs without the fixture: the cells are set straight on the model, so no service answer is
// needed to get a removable member and the invite tile side by side.
TEST(GroupsKeys, TheMemberGridIsOneTabStopWhoseCellsThePressKeysPress)
{
    ProviderContainer providers;
    QWidget window;
    applyTheme(&window, false);
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* grid = new groups_detail::MemberGridView(providers, &window);
    column->addWidget(field);
    column->addWidget(grid);
    window.resize(460, 400);
    // The three kinds of cell: a member that cannot be removed, one that can, and the invite tile,
    // which is a cell without a member.
    grid->gridModel()->setCells({{GroupMember{.id = "o", .nickname = "Owner", .role = GroupRole::owner}, false},
                                 {GroupMember{.id = "m", .nickname = "Mia"}, true},
                                 {std::nullopt, false}});
    window.show();
    // Keyboard focus needs an active window, so the window is made active before the field takes
    // the focus that Tab then moves on.
    QApplication::setActiveWindow(&window);
    field->setFocus();
    std::vector<std::string> pressed;
    QObject::connect(grid, &groups_detail::MemberGridView::removeClicked,
                     [&](const QString& id) { pressed.push_back("remove " + id.toStdString()); });
    QObject::connect(grid, &groups_detail::MemberGridView::inviteClicked, [&] { pressed.push_back("invite"); });

    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(grid->hasFocus());
    // The steps build on each other, as the current cell carries over. The first Right moves from
    // the owner to Mia and the second to the invite tile, where Delete does nothing because there
    // is no member to remove, while Enter invites.
    const struct {
        Qt::Key key;
        const char* pressed; // what the key pressed, "" for nothing
        Qt::KeyboardModifiers mods = {};
    } steps[] = {
        {Qt::Key_Return, ""}, // the owner's cell has nothing to press
        {Qt::Key_Right, ""},          {Qt::Key_Space, "remove m"},
        {Qt::Key_Delete, "remove m"}, {Qt::Key_Enter, "remove m", Qt::KeypadModifier}, // the number pad's Enter
        {Qt::Key_Right, ""},          {Qt::Key_Delete, ""},
        {Qt::Key_Enter, "invite"},
    };
    for (const auto& step : steps) {
        pressed.clear();
        QTest::keyClick(grid, step.key, step.mods);
        EXPECT_EQ(pressed.empty() ? std::string() : pressed.front(), step.pressed) << "key " << int(step.key);
    }

    // To assistive tools the cells are named items whose default action is their target.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(grid);
    ASSERT_EQ(a->childCount(), 3);
    EXPECT_EQ(a->child(0)->text(QAccessible::Name), QStringLiteral("Owner"));
    EXPECT_EQ(a->child(0)->text(QAccessible::Description), QStringLiteral("群主"));
    // The key steps ended on the invite tile, so that is the cell reported as focused.
    EXPECT_TRUE(a->child(2)->state().focused) << "the keyboard's cell, and only it";
    EXPECT_FALSE(a->child(1)->state().focused);
    pressed.clear();
    // The action works on the cell it belongs to, not on the current one: cell 1 is pressed here
    // while the keyboard is still on cell 2.
    a->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    a->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed, (std::vector<std::string>{"remove m", "invite"}));
}

TEST_F(GroupsUi, ThePaneListsTheSelectedRoleAndAClickOpensTheGroupsChat)
{
    open();
    auto* pane = new GroupsListPane(*c, &window);
    pane->show();
    runFor(50ms);
    // The pane starts on the owner tab, where g1 is the only group.
    ASSERT_EQ(pane->groupModel()->rowCount(), 1);
    EXPECT_EQ(pane->groupModel()->groups()[0]->id, QStringLiteral("g1"));
    pane->tabs()->clicked(2);
    EXPECT_EQ(c->read(groupsTabProvider), GroupRole::member);
    ASSERT_EQ(pane->groupModel()->rowCount(), 1);
    EXPECT_EQ(pane->groupModel()->groups()[0]->id, QStringLiteral("g2"));

    pane->searchField()->setText(QStringLiteral("  "));
    EXPECT_EQ(pane->area(), static_cast<QWidget*>(pane->groupList())) << "blanks count as no query";
    pane->searchField()->setText(QStringLiteral("TEAM"));
    EXPECT_EQ(pane->emptyHint()->titleLabel()->text(), QStringLiteral("没有找到匹配的群聊"))
        << "Team is on another tab";
    pane->clearAction()->trigger();
    // Clearing resets the shared query and not just the text in the field, so g2 is listed again.
    EXPECT_EQ(c->read(groupSearchProvider), QString());
    ASSERT_EQ(pane->groupModel()->rowCount(), 1);

    // Puts the rail on the groups tab first; otherwise finding it on messages at the end would not
    // prove that the click switched it.
    c->set(railTabProvider, RailTab::groups);
    pane->clickGroup(0);
    const ConversationPtr chat = c->read(selectedConversationProvider);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->id, QStringLiteral("g2")) << "the bare group id";
    EXPECT_EQ(chat->targetId, QStringLiteral("g2"));
    EXPECT_EQ(chat->title.value_or(QString()), QStringLiteral("Club"));
    EXPECT_TRUE(chat->isGroup);
    EXPECT_EQ(c->read(railTabProvider), RailTab::messages);
    delete pane;
}

TEST_F(GroupsUi, AFailedListShowsTheRetryViewUntilTheRetrySucceeds)
{
    // Replaced before open(), so the very first load fails. The text shown by the retry view is
    // the message from this answer.
    service.on("GET /v1/groups", Json{{"message", "维护中"}}, 503);
    open();
    auto* pane = new GroupsListPane(*c, &window);
    runFor(300ms);
    EXPECT_EQ(pane->area(), static_cast<QWidget*>(pane->retryView()));
    EXPECT_EQ(pane->retryView()->messageLabel()->text(), QStringLiteral("维护中"));
    // The good answer takes 100 ms, which leaves a moment to look at the pane mid-retry: at 20 ms
    // the request is still running, at 220 ms it is done.
    service.on("GET /v1/groups", groupsAnswer(), 200, 100ms);
    pane->retryView()->retryButton()->click();
    runFor(20ms);
    EXPECT_EQ(pane->area(), static_cast<QWidget*>(pane->retryView())) << "while the retry runs";
    runFor(200ms);
    EXPECT_EQ(pane->area(), static_cast<QWidget*>(pane->groupList()));
    delete pane;
}

TEST_F(GroupsUi, CreatingAGroupSendsThePickedFriendsAndOpensItsChat)
{
    capture("POST /v1/groups", 200, Json{{"group", {{"id", "g9"}, {"name", "x"}, {"actor_role", "owner"}}}});
    open();
    auto* dialog = new CreateGroupDialog(*c);
    (void)showDialog<bool>(&window, dialog);
    runFor(10ms);
    // The dialog may be deleted once it has finished, so the checks after the confirmation go
    // through this guarded pointer and accept a dialog that is already gone.
    QPointer<CreateGroupDialog> alive(dialog);

    dialog->confirmButton()->click();
    runFor(10ms);
    EXPECT_EQ(toast(), QStringLiteral("请至少选择一位联系人"));
    // A refusal: drawn as a notice, told to assistive tools as an alert.
    ASSERT_TRUE(detail::visibleToast(&window));
    EXPECT_FALSE(detail::visibleToast(&window)->isError());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(detail::visibleToast(&window))->role(), QAccessible::AlertMessage);
    EXPECT_TRUE(bodies.empty());

    // The picking order differs from the friend list on purpose. The request must use both:
    // member_ids keeps f4,f2,f1,f3, while the default name takes the first three in list order,
    // which leaves out Dee although she was picked first.
    for (const char* id : {"f4", "f2", "f1", "f3"})
        dialog->picker()->clickId(QString::fromLatin1(id));
    EXPECT_EQ(dialog->countLabel()->text(), QStringLiteral("已选择4个联系人"));
    dialog->searchField()->setText(QStringLiteral(" BO "));
    ASSERT_EQ(dialog->picker()->pickModel()->rowCount(), 1) << "matching ignores case";
    EXPECT_EQ(dialog->picker()->pickModel()->rows()[0].name, QStringLiteral("bob"));
    dialog->searchField()->setText(QStringLiteral("zzz"));
    EXPECT_EQ(dialog->pickerArea()->property("text").toString(), QStringLiteral("暂无好友"));
    EXPECT_EQ(dialog->picked()->pickModel()->rowCount(), 4) << "the right pane keeps the hidden picks";

    // A name of blanks counts as no name, so the default one is sent.
    dialog->nameField()->setText(QStringLiteral("   "));
    // The counts are taken before the confirmation, and the conversations are loaded first, so
    // that the later increases come from the creation and not from a first load.
    const int listFetches = service.count("GET /v1/groups");
    (void)c->read(conversationsProvider);
    runFor(50ms);
    const int conversationFetches = service.count("GET /v1/conversations");
    dialog->confirmButton()->click();
    runFor(10ms);
    EXPECT_TRUE(!alive || dialog->creating() || alive->isFinished());
    runFor(100ms);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].value("name", ""), "Ann、bob、Cid") << "the friend list's order, not the picking order";
    EXPECT_EQ(bodies[0].value("member_ids", ""), "f4,f2,f1,f3") << "the picking order";
    EXPECT_GT(service.count("GET /v1/groups"), listFetches);
    EXPECT_GT(service.count("GET /v1/conversations"), conversationFetches) << "the creator's list takes the group in";
    EXPECT_TRUE(!alive || alive->isFinished());
    const ConversationPtr chat = c->read(selectedConversationProvider);
    ASSERT_TRUE(chat);
    // A chat opened after creation has the group_ prefix in its id, unlike one opened by a click
    // in the groups list, which carries the bare group id.
    EXPECT_EQ(chat->id, QStringLiteral("group_g9"));
    EXPECT_TRUE(chat->isGroup);
    EXPECT_EQ(c->read(railTabProvider), RailTab::messages);
    EXPECT_EQ(toast(), QStringLiteral("群聊创建成功"));
}

TEST_F(GroupsUi, TheMembersArePickedByKeysAndByTheirRowsCheckedAction)
{
    open();
    auto* dialog = new CreateGroupDialog(*c);
    (void)showDialog<bool>(&window, dialog);
    runFor(10ms);
    // Without an active window the picker would not get the focus, and the state checked below
    // depends on it.
    QApplication::setActiveWindow(&window);
    auto* picker = dialog->picker();
    picker->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(picker->hasFocus());
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(picker);
    ASSERT_EQ(list->childCount(), 5);
    auto row = [&](int i) { return list->child(i); };
    EXPECT_TRUE(row(0)->state().checkable);
    EXPECT_FALSE(row(0)->state().checked);

    // The keyboard: Down to the second friend, Space picks it and the row stays current, the
    // number pad's Enter takes it out again, Return picks it; a held key picks once.
    QTest::keyClick(picker, Qt::Key_Down);
    // The row is read back rather than assumed, and its id is kept to check at the end that this
    // friend is still the one picked.
    const int current = picker->currentIndex().row();
    ASSERT_GE(current, 0);
    const QString id = picker->pickModel()->rows()[std::size_t(current)].id;
    QTest::keyClick(picker, Qt::Key_Space);
    EXPECT_EQ(dialog->countLabel()->text(), QStringLiteral("已选择1个联系人"));
    EXPECT_EQ(picker->currentIndex().row(), current) << "the row the keyboard is on stays current";
    EXPECT_TRUE(row(current)->state().checked);
    EXPECT_TRUE(row(current)->state().focused);
    QTest::keyClick(picker, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dialog->countLabel()->text(), QStringLiteral("已选择0个联系人"));
    // The last argument marks the event as an auto-repeat. It is sent by hand because keyClick
    // only makes fresh presses.
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(picker, &held);
    EXPECT_EQ(dialog->countLabel()->text(), QStringLiteral("已选择0个联系人")) << "a held key";
    QTest::keyClick(picker, Qt::Key_Return);
    EXPECT_EQ(dialog->countLabel()->text(), QStringLiteral("已选择1个联系人"));
    EXPECT_FALSE(dialog->isFinished()) << "Return picks, it does not confirm";

    // An assistive tool: Press and Toggle both flip a row, and its checked state follows.
    QAccessibleActionInterface* other = row(0)->actionInterface();
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    other->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(row(0)->state().checked);
    row(0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(row(0)->state().checked);
    EXPECT_EQ(dialog->countLabel()->text(), QStringLiteral("已选择1个联系人"));
    EXPECT_EQ(dialog->picked()->pickModel()->rows().front().id, id);
    dialog->reject();
    runFor(10ms);
}

TEST_F(GroupsUi, ATypedNameGoesAsTypedAndAFailureKeepsTheDialog)
{
    capture("POST /v1/groups", 500, Json{{"message", "群数量已达上限"}});
    open();
    auto* dialog = new CreateGroupDialog(*c);
    (void)showDialog<bool>(&window, dialog);
    dialog->picker()->clickId(QStringLiteral("f1"));
    // Longer than the limit for default names, and with a blank at each end: a typed name is
    // trimmed but not shortened.
    const QString longName = QStringLiteral(" 一个非常非常非常非常非常非常非常非常长的群名字 ");
    dialog->nameField()->setText(longName);
    dialog->confirmButton()->click();
    runFor(300ms);
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(QString::fromStdString(bodies.back().value("name", "")), longName.trimmed());
    EXPECT_EQ(toast(), QStringLiteral("创建失败：群数量已达上限"));
    // After a failure the dialog has to be ready for another try: still open, no longer busy, the
    // button enabled and the picks kept.
    EXPECT_FALSE(dialog->isFinished());
    EXPECT_FALSE(dialog->creating());
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    EXPECT_EQ(dialog->selection(), (std::vector<QString>{QStringLiteral("f1")}));
    dialog->reject();
    runFor(10ms);
}

TEST_F(GroupsUi, AnAdminRemovesOnlyPlainMembersAndTheLookupsAreReadAgain)
{
    capture("DELETE /v1/groups/g1/members/m1", 200, Json::object());
    open();
    // The listener keeps the avatar collage in use, so a refresh of it shows up as its own
    // request, next to the one for the member list.
    auto collage = c->listen(groupMemberAvatarsProvider(QStringLiteral("g1")), [](const auto*, const auto&) {});
    (void)showGroupMembersDialog(*c, &window, QStringLiteral("g1"));
    auto* dialog = top<GroupMembersDialog>();
    ASSERT_TRUE(dialog);
    // The title counts the loaded members, so it shows zero until the first answer arrives.
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("群成员（0）")) << "before the first load";
    runFor(100ms);
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("群成员（4）"));
    EXPECT_FALSE(dialog->manageButton()->isHidden());
    auto* grid = dialog->grid();
    EXPECT_EQ(grid->gridModel()->rowCount(), 5) << "four members and the invite tile";

    dialog->manageButton()->click();
    EXPECT_EQ(dialog->manageButton()->text(), QStringLiteral("完成"));
    std::string removable;
    for (const auto& cell : grid->gridModel()->cells()) {
        ASSERT_TRUE(cell.member) << "no invite tile while managing";
        if (cell.removable)
            removable += cell.member->id.toStdString();
    }
    // The signed-in user is an admin here, which rules out the owner, the other admin and the
    // user's own cell.
    EXPECT_EQ(removable, "m1");

    // The badge asks first; cancelling the confirmation removes nothing.
    EXPECT_TRUE(grid->badgeRect(0).isEmpty()) << "the owner's cell";
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->badgeRect(3).center());
    runFor(10ms);
    auto* confirm = top<ConfirmPanel>();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->textLabel()->text(), QStringLiteral("确定将「Mia」移出群聊吗？"));
    confirm->cancelButton()->click();
    runFor(50ms);
    EXPECT_TRUE(bodies.empty());

    const int fetches = service.count("GET /v1/groups/g1");
    // The answer without Mia must be in place before the removal is confirmed, because the dialog
    // reads the members again as soon as the removal succeeds.
    service.on("GET /v1/groups/g1", membersAnswer(false));
    (void)dialog->_removeMember(grid->gridModel()->cells()[3].member.value());
    runFor(10ms);
    top<ConfirmPanel>()->confirmButton()->click();
    runFor(200ms);
    EXPECT_EQ(bodies.size(), 1u);
    EXPECT_EQ(toast(), QStringLiteral("已移出 Mia"));
    EXPECT_GE(service.count("GET /v1/groups/g1"), fetches + 2) << "the members and the collage";
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("群成员（3）"));
    EXPECT_TRUE(dialog->managing()) << "managing stays on";
    dialog->reject();
    runFor(10ms);
}

TEST_F(GroupsUi, ARemovalThatEndsAfterTheDialogClosedStillRefreshesTheCollage)
{
    // The 400 ms delay lets the dialog be closed while the removal is still running; the 600 ms
    // wait after closing then covers its end.
    capture("DELETE /v1/groups/g1/members/m1", 200, Json::object(), 400ms);
    open();
    auto collage = c->listen(groupMemberAvatarsProvider(QStringLiteral("g1")), [](const auto*, const auto&) {});
    (void)showGroupMembersDialog(*c, &window, QStringLiteral("g1"));
    runFor(100ms);
    auto* dialog = top<GroupMembersDialog>();
    (void)dialog->_removeMember(GroupMember{.id = "m1", .nickname = "Mia"});
    runFor(10ms);
    top<ConfirmPanel>()->confirmButton()->click();
    runFor(50ms);
    dialog->closeButton()->click();
    // Counted after the close, so any further request must come from the collage, which the
    // listener above still holds.
    const int fetches = service.count("GET /v1/groups/g1");
    runFor(600ms);
    EXPECT_EQ(bodies.size(), 1u);
    EXPECT_GT(service.count("GET /v1/groups/g1"), fetches);
    // The refresh goes on without the dialog, but the success message is not shown.
    EXPECT_EQ(toast(), QString());
}

TEST_F(GroupsUi, InvitingSendsEveryPickedFriendAlsoThoseTheKeywordHides)
{
    capture("POST /v1/groups/g1/members", 200, Json::object());
    open();
    auto collage = c->listen(groupMemberAvatarsProvider(QStringLiteral("g1")), [](const auto*, const auto&) {});
    (void)showGroupMembersDialog(*c, &window, QStringLiteral("g1"));
    runFor(100ms);
    auto* members = top<GroupMembersDialog>();
    const auto cells = members->grid()->gridModel()->cells();
    std::vector<GroupMember> shown;
    // The last cell is the invite tile and has no member, so it is skipped. The list built here is
    // what the invite dialog leaves out of its candidates.
    for (const auto& cell : cells)
        if (cell.member)
            shown.push_back(*cell.member);
    // The groups tab is loaded: its rows count the members.
    (void)c->read(groupsProvider);
    runFor(50ms);
    (void)members->_openInvite(shown);
    runFor(10ms);
    auto* invite = top<InviteMembersDialog>();
    ASSERT_TRUE(invite);
    EXPECT_TRUE(members->isHidden()) << "one card at a time, not one inside the other";
    std::vector<QString> candidates;
    for (const auto& r : invite->candidates()->pickModel()->rows())
        candidates.push_back(r.id);
    EXPECT_EQ(candidates, (std::vector<QString>{"f1", "f2", "f3", "f4"})) << "Mia is a member already";
    EXPECT_FALSE(invite->inviteButton()->isEnabled());

    for (const char* id : {"f3", "f1", "f4"})
        invite->candidates()->clickId(QString::fromLatin1(id));
    // Only Cid matches, yet the count stays at three: the keyword narrows what is shown, not what
    // is picked. The invitation later sends all three in picking order, while the keyword hides
    // every one of them.
    invite->searchField()->setText(QStringLiteral("ci"));
    EXPECT_EQ(invite->candidates()->pickModel()->rowCount(), 1);
    EXPECT_EQ(invite->countLabel()->text(), QStringLiteral("已选 3 人"));
    invite->searchField()->setText(QStringLiteral("nobody"));
    EXPECT_EQ(invite->emptyLabel()->text(), QStringLiteral("没有可邀请的好友"));

    const int fetches = service.count("GET /v1/groups/g1");
    const int listFetches = service.count("GET /v1/groups");
    invite->inviteButton()->click();
    runFor(200ms);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].value("member_ids", ""), "f3,f1,f4");
    EXPECT_EQ(toast(), QStringLiteral("已邀请 3 人入群"));
    // The same members dialog comes back, not a new one, so the pointer taken before the
    // invitation is still good.
    EXPECT_EQ(top<GroupMembersDialog>(), members);
    EXPECT_FALSE(members->isHidden()) << "back once the invitation is done";
    EXPECT_GE(service.count("GET /v1/groups/g1"), fetches + 2);
    EXPECT_GT(service.count("GET /v1/groups"), listFetches) << "the groups tab reads its counts again";

    // Closing the invite dialog with × reads nothing again.
    (void)members->_openInvite(shown);
    runFor(10ms);
    // Counted once the invite dialog is open, so whatever opening it may read is not blamed on
    // closing it.
    const int settled = service.count("GET /v1/groups/g1");
    top<InviteMembersDialog>()->closeButton()->click();
    runFor(100ms);
    EXPECT_EQ(service.count("GET /v1/groups/g1"), settled);
    members->reject();
    runFor(10ms);
}

TEST_F(GroupsUi, APlainMemberSeesNoManageButtonButCanInvite)
{
    Json answer = membersAnswer();
    // Only the signed-in user's entry in the member list is changed; actor_role in the group still
    // says admin. The manage button must stay hidden all the same, so the rights follow the member
    // list.
    answer["members"][1]["role"] = "member";
    service.on("GET /v1/groups/g1", answer);
    open();
    (void)showGroupMembersDialog(*c, &window, QStringLiteral("g1"));
    runFor(100ms);
    auto* dialog = top<GroupMembersDialog>();
    EXPECT_TRUE(dialog->manageButton()->isHidden());
    EXPECT_FALSE(dialog->grid()->gridModel()->cells().back().member) << "the invite tile";
    dialog->reject();
    runFor(10ms);
}

} // namespace
} // namespace nalvo
