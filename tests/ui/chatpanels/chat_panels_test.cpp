// The open chat's side panels offscreen, over a scripted service on a fake clock and a small
// stand-in for the chat view: the info panel (account line, members, clear, report, quit), the
// profile card (fallbacks, remark, delete and block) and the history search.

#include "features/chat/chat_controller.h"
#include "features/chat/message_preview.h"
#include "features/chat/panels/chat_panels.h"
#include "ui/chatpanels/panels_access.h"
#include "features/conversations/conversations_controller.h"
#include "widgets/confirm_panel.h"
#include "features/contacts/friends_controller.h"
#include "features/groups/groups_controller.h"
#include "features/home/conversation_list_pane.h"

#include "unit/contacts/social_fixture.h"
#include "widgets/avatar.h"
#include "widgets/outside_text.h"
#include "widgets/tappable.h"
#include "widgets/dialog_host.h"
#include "widgets/toast.h"
#include "widgets/window_overlay.h"
#include "core/theme/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QAccessible>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

namespace nalvo {
namespace {

using namespace socialtest;
using namespace chat_panels_detail;
using CardAccess = ProfileDialogTestAccess;
using InfoAccess = ChatInfoPanelTestAccess;
using ItemAccess = PanelItemTestAccess;
using MembersAccess = GroupMembersSectionTestAccess;
using ReportAccess = ReportPanelTestAccess;
using SearchAccess = HistorySearchPanelTestAccess;
using RowAccess = DialogInfoRowTestAccess;

// Builds the reply to a group lookup with member_count equal to the length of the member list, so
// the count text and the tiles come from agreeing data. The first entry is the owner and the rest
// are plain members: groupWith(3) gives m0 as owner, then m1 and m2. The list starts as an
// explicit array, so a count of 0 would still send an empty list and not a null.
Json groupWith(int members)
{
    Json list = Json::array();
    for (int i = 0; i < members; ++i)
        list.push_back(Json{{"user_id", "m" + std::to_string(i)},
                            {"display_name", "M" + std::to_string(i)},
                            {"role", i == 0 ? "owner" : "member"}});
    return Json{{"group", {{"id", "g1"}, {"name", "Team"}, {"member_count", members}}}, {"members", list}};
}

// The chat view as the panels see it.
struct FakeHost final : ChatViewHost {
    // Both pointers are borrowed from the fixture and stay null until open() fills them.
    // providers() dereferences this one without a check, so a panel must not be built on the host
    // before open() has run.
    ProviderContainer* c = nullptr;
    QWidget* view = nullptr;
    ChatViewArgs chat;
    std::vector<QString> jumps;
    int searches = 0;
    std::vector<QString> profiles;

    ProviderContainer& providers() override { return *c; }
    QWidget* hostWidget() override { return view; }
    const ChatViewArgs& args() const override { return chat; }
    // Selection, reply and scroll calls are dropped without a trace. A test that needs to know
    // whether a panel made one of them has to add a record here first, as jumps, searches and
    // profiles do.
    void setReplyTo(MessagePtr) override {}
    void scrollToBottom() override {}
    void jumpToMessage(const QString& id) override { jumps.push_back(id); }
    bool selecting() const override { return false; }
    std::vector<QString> selectedIds() const override { return {}; }
    void startSelection(const QString&) override {}
    void toggleSelect(const QString&) override {}
    void exitSelect() override {}
    void setSelection(std::vector<QString>) override {}
    void openHistorySearch() override { ++searches; }
    // Keeps the id alone; the name and the optional third argument are discarded, so a test on
    // this host can tell whose profile was asked for but not with which fallbacks.
    void openProfile(const QString& id, const QString&, const std::optional<QString>&) override
    {
        profiles.push_back(id);
    }
};

// Ties the scripted service, the fake host and a real window together. A test sets its routes and
// overrides, calls open(), then builds a panel with panel() or opens a card on the window.
// Long-running panel calls are started with test::start, driven by dialogs and the fake clock, and
// awaited before the panel is deleted, because they run as members of that panel.
struct PanelsUi : SocialFixture {
    QWidget window;
    FakeHost host;
    int collapsed = 0;

    PanelsUi()
    {
        // The spaces around bob02 are deliberate: the account line test expects the number without
        // them, so tidying this value would leave the trimming untested.
        service.on("GET /v1/friends", friends({person("u2", "Bob", {{"nalvo_id", "  bob02 "}})}));
        service.on("GET /v1/groups", Json{{"items", Json::array()}});
    }
    // Routes and extraOverrides that have to hold from the first load belong before this call. The
    // container pointer is read after start(), and the host is complete before the 50 ms run that
    // lets the first loads settle.
    void open(ChatViewArgs chat)
    {
        start();
        window.resize(1000, 700);
        applyTheme(&window, false);
        // Puts the window's overlay on the fake clock. Tests can then end a toast with
        // clock.advance() and need not wait in real time.
        WindowOverlay::setTimeSource(&window, clock);
        window.show();
        host.c = c.get();
        host.view = &window;
        host.chat = std::move(chat);
        runFor(50ms);
    }
    // Builds a panel for whatever host.chat holds at the moment, so a test changes host.chat and
    // calls this again to get a panel for another chat. It sits flush right: 660 + 340 is the
    // window's width of 1000. The window is its parent, yet the tests delete each panel themselves
    // so that the next one starts alone.
    ChatInfoPanel* panel()
    {
        InfoPanelCallbacks callbacks{.onCollapse = [this] { ++collapsed; }};
        auto* w = c->read(chatPanelsProvider).createInfoPanel(host, callbacks, &window);
        w->setGeometry(660, 0, 340, 700);
        w->show();
        return qobject_cast<ChatInfoPanel*>(w);
    }
    // Gives an empty string when no toast is up, which lets tests wait for the next toast with
    // !toast().isEmpty() and check silence by comparing with QString().
    QString toast()
    {
        auto* card = detail::visibleToast(&window);
        return card ? card->messageLabel()->text() : QString();
    }
    // False also when there is no toast, so a test checks the text as well before it reads
    // anything into a false here.
    bool toastIsError() { return detail::visibleToast(&window) && detail::visibleToast(&window)->isError(); }
    // Looks at the topmost dialog alone. The result is null when nothing is open and also when a
    // dialog of another type lies on top, so a card underneath a confirmation is not found until
    // the confirmation has gone.
    template <typename T>
    T* dialog()
    {
        return qobject_cast<T*>(topDialog(&window));
    }
    // A failed ASSERT in a helper leaves the helper and not the test. If no confirmation is on
    // top, the failure is recorded and the calling test carries on to its next line.
    void confirm(bool yes)
    {
        auto* panel = dialog<ConfirmPanel>();
        ASSERT_TRUE(panel);
        QTest::mouseClick(yes ? panel->confirmButton() : panel->cancelButton(), Qt::LeftButton);
    }
    // Checks with count() first because operator[] would insert an empty body for a key that was
    // never requested, and a missing request would then look like a request with a null body.
    const Json* lastBody(const std::string& key) { return bodies.count(key) ? &bodies[key] : nullptr; }
    // Installs a route that answers after 1 ms and keeps the latest request body under the same
    // key. A body that is missing or not JSON is kept as null. Calling it again for a key swaps
    // the reply but leaves the earlier body in place until the next request arrives, so read
    // lastBody() only after the new request is known to have been answered.
    void record(const std::string& key, Json reply, int status = 200)
    {
        service.routes[key] = ShellRoute{1ms, [this, key, reply, status](const http::Request& r) {
                                             const Json* body = http::jsonBody(r.body);
                                             bodies[key] = body ? *body : Json();
                                             return answer(status, reply);
                                         }};
    }
    using ShellRoute = shelltest::ScriptedService::Route;
    std::map<std::string, Json> bodies;
};

// ---- the info panel ----------------------------------------------------------------------------

TEST_F(PanelsUi, TheAccountLineShowsTheFriendsTrimmedNumberAtOnceAndNothingForAStrangerWhoseCardFails)
{
    open({.targetId = "u2", .title = "Bob"});
    // The friend list has to be loaded before the panel is built; the panel can then show the
    // number in its first state, which the checks below read without running the clock.
    finish(c->notifier(friendsProvider)->refresh());
    // Taken after the refresh, so any count above it later in the test must come from the
    // stranger's panel.
    const int asked = service.count("GET /v1/friends");
    ChatInfoPanel* bob = panel();
    ASSERT_TRUE(bob && InfoAccess::accountLine(*bob));
    EXPECT_EQ(InfoAccess::accountLine(*bob)->text(), QStringLiteral("澜珀聊天号：bob02"));
    EXPECT_FALSE(InfoAccess::accountLine(*bob)->isHidden());
    auto loading = test::start(bob->_loadTesmarId());
    // No time passes between the start and this check, so the call must have finished without
    // suspending on a request.
    EXPECT_TRUE(loading.done()) << "a known number needs no request";
    EXPECT_EQ(loading.get(), QStringLiteral("bob02"));
    EXPECT_FALSE(InfoAccess::membersSection(*bob));
    EXPECT_FALSE(bob->item(QStringLiteral("退出群聊")));

    // The header opens the profile through the view; the avatar opens the preview instead.
    QTest::mouseClick(InfoAccess::header(*bob), Qt::LeftButton, {}, QPoint(InfoAccess::header(*bob)->width() - 20, 20));
    // The click lands 20 px from the header's right edge so that it hits the header and not the
    // avatar.
    EXPECT_EQ(host.profiles, (std::vector<QString>{QStringLiteral("u2")}));
    QTest::mouseClick(InfoAccess::avatar(*bob), Qt::LeftButton);
    ASSERT_TRUE(topDialog(&window));
    // Still one entry: the click on the avatar must not also count as a click on the header.
    EXPECT_EQ(host.profiles.size(), 1u);
    QTest::mouseClick(topDialog(&window), Qt::LeftButton);
    // Gives the preview time to close; the checks after it would otherwise still find it on top.
    runFor(20ms);
    EXPECT_FALSE(topDialog(&window));
    // The avatar is a button of its own for the keyboard too.
    auto* avatarButton = qobject_cast<Tappable*>(InfoAccess::avatar(*bob)->parentWidget());
    // The avatar's parent must be a Tappable other than the header. If the two were the same
    // widget, Space would open the profile and not the preview.
    ASSERT_TRUE(avatarButton && avatarButton != InfoAccess::header(*bob));
    EXPECT_EQ(avatarButton->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    avatarButton->setFocus();
    QTest::keyClick(avatarButton, Qt::Key_Space);
    ASSERT_TRUE(topDialog(&window));
    EXPECT_EQ(host.profiles.size(), 1u);
    QTest::mouseClick(topDialog(&window), Qt::LeftButton);
    runFor(20ms);

    // The rows that stand for missing features. "暂不可用" keeps to the title's line, clear of
    // the subtitle, at the panel's width and at a narrower one where the subtitle wraps.
    EXPECT_FALSE(InfoAccess::screenshotSwitch(*bob)->isEnabled());
    PanelItem* cleanup = bob->item(QStringLiteral("消息定时清理"));
    for (int width : {340, 240}) {
        cleanup->resize(width, cleanup->heightForWidth(width) + 16); // rows may get more room
        // Applies the new size to the children at once. Without it the layout would wait for the
        // event loop, and the rectangles read below would still belong to the previous width.
        cleanup->layout()->activate();
        const QRect value = ItemAccess::valueLabel(*cleanup)->geometry();
        const QRect sub = ItemAccess::subtitleLabel(*cleanup)->geometry();
        EXPECT_LE(value.bottom(), sub.top()) << width;
        // One pixel of tolerance, since the centres of labels with odd and even heights round
        // differently.
        EXPECT_NEAR(value.center().y(), cleanup->titleLabel()->geometry().center().y(), 1) << width;
        EXPECT_GE(cleanup->height(), sub.bottom() + 10) << width;
        EXPECT_LE(value.right(), sub.right()) << width;
    }
    QTest::mouseClick(bob->item(QStringLiteral("消息定时清理")), Qt::LeftButton);
    EXPECT_EQ(toast(), QStringLiteral("电脑端暂不支持消息定时清理"));
    QTest::mouseClick(bob->item(QStringLiteral("聊天记录")), Qt::LeftButton);
    EXPECT_EQ(host.searches, 1);
    delete bob;

    host.chat = {.targetId = "u9", .title = "Stranger"};
    ChatInfoPanel* stranger = panel();
    // u9 is not in the loaded friend list, so the panel has to ask for it again. The wait for a
    // count above the earlier one proves that the lookup began, and the 50 ms after it let the
    // lookup end before the line is checked.
    ASSERT_TRUE(runUntil([&] { return service.count("GET /v1/friends") > asked; }));
    runFor(50ms);
    EXPECT_TRUE(InfoAccess::accountLine(*stranger)->isHidden()) << "a hidden line takes no space";
    delete stranger;
}

TEST_F(PanelsUi, AGroupShowsItsCountEightTilesAndTheInviteTileOpensTheMembersDialog)
{
    // Twelve members are more than the panel shows as tiles, so the count text (12) and the tile
    // count (8) can be told apart. With eight or fewer, a panel that counted its tiles would pass
    // too.
    service.on("GET /v1/groups/g1", groupWith(12));
    // The members dialog is another feature's: only its opener is called.
    auto opened = std::make_shared<std::vector<QString>>();
    // Must be added before open(). The opener holds the result vector through a shared pointer, so
    // it stays valid however long the override is kept.
    extraOverrides.push_back(groupMembersDialogOpenerProvider.overrideWithValue(GroupMembersDialogOpener(
        [opened](ProviderContainer&, QWidget*, const QString& id) { opened->push_back(id); })));
    open({.targetId = "g1", .title = "Team", .isGroup = true});

    ChatInfoPanel* group = panel();
    ASSERT_TRUE(InfoAccess::membersSection(*group));
    // Empty means that the lookup is still running, which is different from a finished lookup that
    // found nobody. The waits in these tests rely on that difference.
    EXPECT_EQ(MembersAccess::countText(*InfoAccess::membersSection(*group)), QString()) << "no count while loading";
    ASSERT_TRUE(runUntil([&] { return !MembersAccess::countText(*InfoAccess::membersSection(*group)).isEmpty(); }));
    EXPECT_EQ(MembersAccess::countText(*InfoAccess::membersSection(*group)), QStringLiteral("12人"));
    EXPECT_EQ(MembersAccess::memberTiles(*InfoAccess::membersSection(*group)), 8);
    EXPECT_FALSE(InfoAccess::accountLine(*group));
    EXPECT_TRUE(group->item(QStringLiteral("退出群聊")));
    QWidget* invite = MembersAccess::inviteTile(*InfoAccess::membersSection(*group));
    ASSERT_TRUE(invite);
    QTest::mouseClick(invite, Qt::LeftButton);
    EXPECT_EQ(*opened, (std::vector<QString>{QStringLiteral("g1")}));
    EXPECT_FALSE(topDialog(&window)) << "no invite dialog of its own";
    delete group;
}

// Other users' names and rows reach tooltips as plain text: markup a peer writes into a name
// is shown, never laid out or loaded (an <img> would read a local file on hover), "&" stays
// itself, direction overrides are inert marks and a line break is a space.
void expectShownLiterally(const QWidget* w, const QString& outside, const char* what)
{
    ASSERT_TRUE(w) << what;
    const QString tip = w->toolTip();
    // An empty tooltip would pass the checks for missing markup below without proving anything, so
    // it is refused first.
    ASSERT_FALSE(tip.isEmpty()) << what;
    EXPECT_FALSE(tip.contains(QStringLiteral("<img"))) << what << ": " << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>"))) << what << ": " << tip.toStdString();
    // Lays the tooltip out as rich text, as a tooltip with markup would be, and compares what a
    // reader would see. An escaped "<b>Tom" comes back with its tag characters visible; an
    // unescaped one would lose them and differ from the expected text.
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), outsideText(outside)) << what;
    // The expected text above comes from outsideText() itself, so this separate check holds even
    // if that function let the override character through.
    EXPECT_FALSE(shown.toPlainText().contains(QChar(0x202E))) << what;
}

// One hazard per piece: a tag that would load a local file, a formatting tag, a bare "&", a line
// break, and a right-to-left override that would make the end of the name read backwards.
const char kHostileName[] = "<img src=\"/dev/zero\"><b>Tom</b> & Jerry\nx\u202E.exe";

TEST_F(PanelsUi, PeersNamesInTooltipsArePlainOneLineText)
{
    const QString hostile = QString::fromUtf8(kHostileName);
    service.on(
        "GET /v1/groups/g1",
        Json{{"group", {{"id", "g1"}, {"name", kHostileName}, {"member_count", 1}}},
             {"members", Json::array({Json{{"user_id", "m0"}, {"display_name", kHostileName}, {"role", "owner"}}})}});
    open({.targetId = "g1", .title = hostile, .isGroup = true});
    ChatInfoPanel* group = panel();
    ASSERT_TRUE(runUntil([&] { return MembersAccess::memberTiles(*InfoAccess::membersSection(*group)) == 1; }));
    // Labels are found by "Jerry" because plain letters survive escaping unchanged; searching for
    // the tags or the "&" would miss a correctly escaped tooltip.
    std::vector<const QLabel*> named;
    for (const QLabel* l : group->findChildren<QLabel*>())
        if (l->toolTip().contains(QStringLiteral("Jerry")))
            named.push_back(l);
    ASSERT_EQ(named.size(), 2u) << "the title and the member tile";
    for (const QLabel* l : named) {
        expectShownLiterally(l, hostile, "info panel");
        // With the default automatic format a QLabel may take text with tags for rich text, so the
        // format must be set explicitly for names that come from other users.
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
        EXPECT_FALSE(l->text().contains(QLatin1Char('\n')));
        EXPECT_FALSE(l->text().contains(QChar(0x202E)));
    }
    delete group;

    // The signature already contains "&amp;". It has to appear as those five characters, which
    // shows that the text is escaped once more and not passed through as if it were ready-made
    // markup.
    service.on("GET /v1/friends",
               friends({person("u2", kHostileName, {{"signature", "<h1>big</h1>&amp;\nsecond line"}})}));
    finish(c->notifier(friendsProvider)->refresh());
    openProfileCard(*c, &window, QStringLiteral("u2"), QStringLiteral("ignored"), std::nullopt);
    auto* card = dialog<ProfileDialog>();
    ASSERT_TRUE(card);
    // Waits for the load to end so that the labels hold the service's hostile values and not an
    // interim state.
    ASSERT_TRUE(runUntil([&] { return CardAccess::loadDone(*card); }));
    expectShownLiterally(CardAccess::nameLabel(*card), hostile, "profile name");
    EXPECT_FALSE(CardAccess::nameLabel(*card)->text().contains(QLatin1Char('\n')));
    expectShownLiterally(CardAccess::signatureRow(*card), QStringLiteral("<h1>big</h1>&amp;\nsecond line"),
                         "signature row");
    card->reject();
    runFor(20ms);
}

TEST_F(PanelsUi, AFailedMemberLookupShowsZeroAndOnlyTheInviteTile)
{
    service.on("GET /v1/groups/g1", Json{{"message", "维护中"}}, 503);
    open({.targetId = "g1", .title = "Team", .isGroup = true});
    ChatInfoPanel* group = panel();
    ASSERT_TRUE(runUntil([&] { return !MembersAccess::countText(*InfoAccess::membersSection(*group)).isEmpty(); }));
    // A failed lookup ends the loading state with a zero, not with the empty text that means
    // loading. The server's message is not expected anywhere in the section, and the invite tile
    // stays usable.
    EXPECT_EQ(MembersAccess::countText(*InfoAccess::membersSection(*group)), QStringLiteral("0人"));
    EXPECT_EQ(MembersAccess::memberTiles(*InfoAccess::membersSection(*group)), 0);
    EXPECT_TRUE(MembersAccess::inviteTile(*InfoAccess::membersSection(*group)));
    delete group;
}

TEST_F(PanelsUi, ClearingThroughTheServiceTranslationReportsItsRefusal)
{
    open({.targetId = "u2", .title = "Bob"});
    ChatInfoPanel* bob = panel();
    // The call runs up to the point where it waits for an answer, so its dialog is already open on
    // the next line. The same pattern is used for the other panel calls started this way.
    auto declined = test::start(bob->_confirmClear());
    auto* ask = dialog<ConfirmPanel>();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->textLabel()->text(), QStringLiteral("确定要清空与该会话的全部聊天记录吗？此操作不可恢复。"));
    confirm(false);
    ASSERT_TRUE(runUntil([&] { return declined.done(); }));
    // Declining is an ordinary outcome: the call ends without a toast and needs no clock step.
    EXPECT_EQ(toast(), QString());

    auto clearing = test::start(bob->_confirmClear());
    confirm(true);
    ASSERT_TRUE(runUntil([&] { return !toast().isEmpty(); }));
    EXPECT_EQ(toast(), QStringLiteral("清空失败：当前电脑端暂不支持此操作"));
    EXPECT_TRUE(toastIsError());
    // The call is still pending while its toast is up, so the clock is moved on before done() is
    // awaited. These tests step 3 s after a success and up to 6 s after a failure.
    clock.advance(6s);
    ASSERT_TRUE(runUntil([&] { return clearing.done(); }));
    delete bob;
}

TEST_F(PanelsUi, AReportNeedsAReasonAndSendsTheTrimmedDetailTargetTypeAndKey)
{
    record("POST /v1/reports", Json{{"ok", true}});
    open({.targetId = "u2", .title = "Bob"});
    ChatInfoPanel* bob = panel();

    auto cancelled = test::start(bob->_openReport());
    auto* report = dialog<ReportPanel>();
    ASSERT_TRUE(report);
    // The chips are addressed by position below: index 2 must send "fraud" and index 4 "other". A
    // change to their order has to be matched here.
    ASSERT_EQ(ReportAccess::chips(*report).size(), 5);
    {
        // The detail box is filled and rounded as the dialogs' other fields: no square frame.
        const QImage image = report->grab().toImage();
        // The box is mapped into the report panel's coordinates because the picture was taken of
        // the whole panel. Two pixels to its left give the card's own colour; the middle near the
        // top edge must differ from it, while the two opposite corner pixels must equal it, since
        // a square frame or fill would colour them.
        const QRect box(ReportAccess::detailField(*report)->mapTo(report, QPoint(0, 0)),
                        ReportAccess::detailField(*report)->size());
        const QRgb card = image.pixelColor(box.left() - 2, box.center().y()).rgb();
        EXPECT_NE(image.pixelColor(box.center().x(), box.top() + 2).rgb(), card) << "filled";
        EXPECT_EQ(image.pixelColor(box.topLeft()).rgb(), card) << "a rounded corner, no frame";
        EXPECT_EQ(image.pixelColor(box.bottomRight()).rgb(), card) << "a rounded corner, no frame";
    }
    EXPECT_FALSE(ReportAccess::submitButton(*report)->isEnabled());
    QTest::mouseClick(ReportAccess::chips(*report)[1], Qt::LeftButton);
    EXPECT_TRUE(ReportAccess::submitButton(*report)->isEnabled());
    QTest::mouseClick(ReportAccess::cancelButton(*report), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return cancelled.done(); }));
    // Cancelling after a reason was chosen must send nothing; an enabled submit button is not yet
    // a report.
    EXPECT_EQ(service.count("POST /v1/reports"), 0);

    auto sent = test::start(bob->_openReport());
    report = dialog<ReportPanel>();
    ASSERT_TRUE(report);
    QTest::mouseClick(ReportAccess::chips(*report)[2], Qt::LeftButton);
    QTest::mouseClick(ReportAccess::chips(*report)[2], Qt::LeftButton); // the chosen chip stays chosen
    // The second click on the same chip must not toggle it off. If it did, no reason would be left
    // and the submit button could not send.
    EXPECT_EQ(ReportAccess::chosen(*report), 2);
    EXPECT_TRUE(ReportAccess::chips(*report)[2]->isChecked());
    ReportAccess::detailField(*report)->setPlainText(QString(250, QLatin1Char('x')));
    // 250 characters are pasted in one go, so the limit has to cut programmatic and pasted text
    // and not just single keystrokes. The counter is checked against the text that was kept, hence
    // 200/200.
    EXPECT_EQ(ReportAccess::detailText(*report).size(), 200);
    EXPECT_EQ(ReportAccess::counter(*report)->text(), QStringLiteral("200/200"));
    ReportAccess::detailField(*report)->setPlainText(QStringLiteral("   "));
    QTest::mouseClick(ReportAccess::submitButton(*report), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !toast().isEmpty(); }));
    EXPECT_EQ(toast(), QStringLiteral("投诉已提交，我们会尽快处理"));
    ASSERT_TRUE(lastBody("POST /v1/reports"));
    // Compares the whole body, so an extra or a missing field fails as well. The three spaces
    // typed as detail arrive as an empty string, and the field is still sent.
    EXPECT_EQ(*lastBody("POST /v1/reports"),
              (Json{{"target_type", "user"}, {"target_id", "u2"}, {"category", "fraud"}, {"detail", ""}}));
    clock.advance(3s);
    ASSERT_TRUE(runUntil([&] { return sent.done(); }));
    delete bob;

    // A group is reported as a group; a long failure text is cut.
    const std::string longText(41, 'e');
    // Replaces the reply for the same route; 41 characters is the shortest text that has to be
    // cut, giving 40 and the ellipsis in the toast below.
    record("POST /v1/reports", Json{{"message", longText}}, 400);
    host.chat = {.targetId = "g1", .title = "Team", .isGroup = true};
    ChatInfoPanel* group = panel();
    auto failed = test::start(group->_openReport());
    QTest::mouseClick(ReportAccess::chips(*dialog<ReportPanel>())[4], Qt::LeftButton);
    QTest::mouseClick(ReportAccess::submitButton(*dialog<ReportPanel>()), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return toast().startsWith(QStringLiteral("提交失败")); }));
    EXPECT_EQ(toast(), QStringLiteral("提交失败：") + QString(40, QLatin1Char('e')) + QStringLiteral("…"));
    EXPECT_EQ((*lastBody("POST /v1/reports"))["target_type"], "group");
    EXPECT_EQ((*lastBody("POST /v1/reports"))["category"], "other");
    clock.advance(6s);
    ASSERT_TRUE(runUntil([&] { return failed.done(); }));
    delete group;
}

TEST(ChatPanelRules, FailureTextsAreCutAfterFortyCodeUnits)
{
    // The length is counted in UTF-16 units, of which an emoji takes two. With 38 letters the
    // emoji fills units 39 and 40 and stays, and just the "b" is cut. With 39 letters it would
    // take units 40 and 41, so it is dropped whole and 39 letters remain. A text of exactly 40
    // units gets no ellipsis.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QString(40, QLatin1Char('a')), QString(40, QLatin1Char('a'))},
        {QString(41, QLatin1Char('a')), QString(40, QLatin1Char('a')) + QStringLiteral("…")},
        {QString(), QString()},
        // Never half an emoji: the pair that the 40th unit would split stays out whole.
        {QString(39, QLatin1Char('a')) + QStringLiteral("😀b"), QString(39, QLatin1Char('a')) + QStringLiteral("…")},
        {QString(38, QLatin1Char('a')) + QStringLiteral("😀b"), QString(38, QLatin1Char('a')) + QStringLiteral("😀…")},
        {QString(39, QLatin1Char('a')) + QStringLiteral("😀"), QString(39, QLatin1Char('a')) + QStringLiteral("…")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortFailureText(c.in), c.out) << c.in.toStdString();
}

TEST_F(PanelsUi, QuittingCollapsesReloadsBothListsKeepsTheChatAndLaterCatchUpsStillArrive)
{
    service.on("POST /v1/groups/g1/leave", Json{{"ok", true}});
    service.on("GET /v1/groups/g1", groupWith(3));
    open({.targetId = "g1", .title = "Team", .isGroup = true});
    auto chat = std::make_shared<const Conversation>(Conversation{.id = "g1", .targetId = "g1", .isGroup = true});
    // Selects the chat that is about to be left, so that the later check can tell whether quitting
    // touched the selection.
    c->set(selectedConversationProvider, ConversationPtr(chat));
    (void)c->read(conversationsProvider);
    (void)c->read(groupsProvider);
    // Lets the first loads of both lists finish before the counters are read; a late first load
    // would otherwise be taken for the reload after quitting.
    runFor(50ms);
    // Declared before the listener on purpose. The listener is destroyed first and takes the
    // connection with it, so the lambda can never write to a counter that no longer exists.
    int heard = 0;
    QObject listener;
    QObject::connect(c->notifier(conversationsProvider)->catchUpStream(), &ConversationListStream::lists, &listener,
                     [&](const ConversationList&) { ++heard; });
    const int groupLoads = service.count("GET /v1/groups");
    const int listLoads = service.count("GET /v1/conversations");

    ChatInfoPanel* group = panel();
    auto quitting = test::start(group->_confirmQuitGroup());
    EXPECT_EQ(dialog<ConfirmPanel>()->textLabel()->text(), QStringLiteral("退出后将不再接收该群消息，确定退出吗？"));
    confirm(true);
    ASSERT_TRUE(runUntil([&] { return toast() == QStringLiteral("已退出群聊"); }));
    EXPECT_EQ(service.count("POST /v1/groups/g1/leave"), 1);
    EXPECT_EQ(collapsed, 1);
    // Exactly one more load, so quitting must not refresh the group list twice.
    EXPECT_EQ(service.count("GET /v1/groups"), groupLoads + 1);
    (void)c->read(conversationsProvider);
    // The conversation list is read just before this wait so that a reload which starts only when
    // somebody asks for the list can begin.
    ASSERT_TRUE(runUntil([&] { return service.count("GET /v1/conversations") > listLoads; }));
    EXPECT_EQ(c->read(selectedConversationProvider), ConversationPtr(chat)) << "the chat stays open";
    clock.advance(3s);
    ASSERT_TRUE(runUntil([&] { return quitting.done(); }));

    // The reload after quitting is a new build of the same controller: its catch-up stream
    // still carries later silent reloads.
    finish(c->notifier(conversationsProvider)->silentRefresh());
    // The connection was made before the quit, so a count of 1 shows two things: the stream
    // survived the rebuild, and the reload caused by quitting did not itself come through as a
    // catch-up.
    EXPECT_EQ(heard, 1);
    finish(c->notifier(conversationsProvider)->silentRefresh());
    EXPECT_EQ(heard, 2);

    // A refused quit keeps the panel and says so in the error style for the ordinary time.
    service.on("POST /v1/groups/g1/leave", Json{{"message", "群主不能退出"}}, 403);
    auto refused = test::start(group->_confirmQuitGroup());
    confirm(true);
    // The toast has a fixed text here; the reason sent by the server is not shown, unlike in the
    // report, remark and block failures.
    ASSERT_TRUE(runUntil([&] { return toast() == QStringLiteral("退出失败，请稍后再试"); }));
    EXPECT_TRUE(toastIsError());
    // Still the one collapse from the successful quit, so the refused one left the panel open.
    EXPECT_EQ(collapsed, 1);
    clock.advance(2500ms);
    ASSERT_TRUE(runUntil([&] { return refused.done(); }));
    delete group;
}

// ---- the profile card --------------------------------------------------------------------------

TEST_F(PanelsUi, TheCardFallsBackToWhatTheCallerPassedAndHidesAHiddenCity)
{
    // Bob has a city and also asks for it to be hidden. The card must then read the same as for
    // someone whose city is not known at all, which the two location checks below compare.
    service.on("GET /v1/friends",
               friends({person("u2", "Bob", {{"nalvo_id", "bob02"}, {"ip_city", "杭州"}, {"hide_ip", true}})}));
    open({.targetId = "u2", .title = "Bob"});
    finish(c->notifier(friendsProvider)->refresh());

    openProfileCard(*c, &window, QStringLiteral("u9"), QStringLiteral("Passer"), std::nullopt);
    auto* stranger = dialog<ProfileDialog>();
    ASSERT_TRUE(stranger);
    ASSERT_TRUE(runUntil([&] { return CardAccess::loadDone(*stranger); }));
    EXPECT_EQ(CardAccess::nameLabel(*stranger)->text(), QStringLiteral("Passer"));
    // With no account number to be had, the line falls back to the user id that the caller passed.
    EXPECT_EQ(CardAccess::accountLabel(*stranger)->text(), QStringLiteral("澜珀聊天号：u9"));
    EXPECT_EQ(CardAccess::locationLabel(*stranger)->text(), QStringLiteral("IP属地：未知"));
    EXPECT_EQ(CardAccess::lastSeenLabel(*stranger)->text(), QStringLiteral("最近在线：未知"));
    EXPECT_EQ(RowAccess::shownText(*CardAccess::remarkRow(*stranger)), QStringLiteral("点击添加备注"));
    EXPECT_EQ(RowAccess::shownText(*CardAccess::signatureRow(*stranger)), QStringLiteral("暂无签名"));
    stranger->reject();
    runFor(20ms);

    openProfileCard(*c, &window, QStringLiteral("u2"), QStringLiteral("ignored"), std::nullopt);
    auto* bob = dialog<ProfileDialog>();
    ASSERT_TRUE(bob);
    // Read straight after opening, with no wait for the load, so the name must come from the
    // friend list already held. The caller's "ignored" loses to it.
    EXPECT_EQ(CardAccess::nameLabel(*bob)->text(), QStringLiteral("Bob")) << "the cached friend at once";
    EXPECT_EQ(CardAccess::locationLabel(*bob)->text(), QStringLiteral("IP属地：未知"));
    QTest::mouseClick(CardAccess::copyButton(*bob), Qt::LeftButton);
    // The clipboard gets the bare number, without the label in front of it that the card shows.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("bob02"));
    EXPECT_EQ(toast(), QStringLiteral("已复制"));
    bob->reject();
    runFor(20ms);

    // An id of nothing but spaces names nobody, so no card is opened at all.
    openProfileCard(*c, &window, QStringLiteral("  "), QStringLiteral("Blank"), std::nullopt);
    EXPECT_FALSE(topDialog(&window));
}

TEST_F(PanelsUi, ARemarkIsReportedOnlyWhenTheServiceRefusesIt)
{
    record("PUT /v1/friends/u2/settings", Json{{"ok", true}});
    // The conversation list failed and holds nothing earlier: retitling would raise.
    service.on("GET /v1/conversations", Json{{"message", "维护中"}}, 503);
    open({.targetId = "u2", .title = "Bob"});
    finish(c->notifier(friendsProvider)->refresh());
    (void)c->read(conversationsProvider);
    // The list has to be in its failed state before the remark is saved. That is the state in
    // which updating the chat's title would raise, and the test is about that error not being
    // taken for a refusal by the service.
    ASSERT_TRUE(runUntil([&] { return c->read(conversationsProvider).isError(); }));

    openProfileCard(*c, &window, QStringLiteral("u2"), std::nullopt, std::nullopt);
    auto* card = dialog<ProfileDialog>();
    ASSERT_TRUE(card);
    auto saving = test::start(card->_editRemark(QStringLiteral("Old")));
    auto* edit = dialog<home_detail::RemarkPanel>();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->field()->text(), QStringLiteral("Old"));
    // At most 20 characters, an emoji counting as one.
    edit->field()->setText(QStringLiteral("😀").repeated(21));
    // Each emoji is two UTF-16 units, so the 20 that are kept are 40 units long. A limit set by
    // QLineEdit's own maxLength of 20 would have stopped after 10.
    EXPECT_EQ(edit->field()->text(), QStringLiteral("😀").repeated(20));
    edit->field()->setText(QStringLiteral("  老王  "));
    QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return saving.done(); }));
    // The row takes the remark without the spaces typed around it, and does so even though the
    // conversation list could not be updated.
    EXPECT_EQ(RowAccess::shownText(*CardAccess::remarkRow(*card)), QStringLiteral("老王"));
    EXPECT_EQ(toast(), QString()) << "a saved remark is not reported as failed";

    // An empty remark clears the row.
    auto clearing = test::start(card->_editRemark(QStringLiteral("老王")));
    dialog<home_detail::RemarkPanel>()->field()->clear();
    QTest::mouseClick(dialog<home_detail::RemarkPanel>()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return clearing.done(); }));
    // Asked apart from the text, because a real remark with the same words as the placeholder
    // would look identical in the text alone.
    EXPECT_TRUE(RowAccess::showsPlaceholder(*CardAccess::remarkRow(*card)));
    EXPECT_EQ(RowAccess::shownText(*CardAccess::remarkRow(*card)), QStringLiteral("点击添加备注"));

    service.on("PUT /v1/friends/u2/settings", Json{{"message", "备注含敏感词"}}, 400);
    auto refused = test::start(card->_editRemark(QString()));
    dialog<home_detail::RemarkPanel>()->field()->setText(QStringLiteral("坏"));
    QTest::mouseClick(dialog<home_detail::RemarkPanel>()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !toast().isEmpty(); }));
    EXPECT_EQ(toast(), QStringLiteral("备注设置失败：备注含敏感词"));
    // The refused remark must not stay in the row: it was empty before the attempt and has to be
    // empty after it.
    EXPECT_TRUE(RowAccess::showsPlaceholder(*CardAccess::remarkRow(*card)));
    clock.advance(6s);
    ASSERT_TRUE(runUntil([&] { return refused.done(); }));
}

TEST_F(PanelsUi, DeletingClearsOnlyThatUsersPrivateChatAndSendMessageOpensIt)
{
    service.on("DELETE /v1/friends/u2", Json{{"ok", true}});
    open({.targetId = "u2", .title = "Bob"});
    finish(c->notifier(friendsProvider)->refresh());
    // A group whose id happens to equal the user id is another chat.
    auto group = std::make_shared<const Conversation>(Conversation{.id = "u2", .targetId = "u2", .isGroup = true});
    // With this group open, a comparison of ids alone would close it when u2 is deleted. The check
    // after the deletion demands that the kind of chat is compared too.
    c->set(selectedConversationProvider, ConversationPtr(group));

    openProfileCard(*c, &window, QStringLiteral("u2"), std::nullopt, std::nullopt);
    auto deleting =
        test::start(dialog<ProfileDialog>()->_onMenuAction(QStringLiteral("delete"), QStringLiteral("Bob")));
    EXPECT_EQ(dialog<ConfirmPanel>()->textLabel()->text(),
              QStringLiteral("确定删除好友「Bob」吗？删除后将从通讯录移除，并清空该会话。"));
    confirm(true);
    ASSERT_TRUE(runUntil([&] { return toast() == QStringLiteral("已删除好友"); }));
    EXPECT_EQ(c->read(selectedConversationProvider), ConversationPtr(group));
    EXPECT_FALSE(dialog<ProfileDialog>()) << "the card closes";
    clock.advance(3s);
    ASSERT_TRUE(runUntil([&] { return deleting.done(); }));

    // The conversation's own id differs from the user id here, so the open chat can be recognised
    // only by its targetId.
    auto mine = std::make_shared<const Conversation>(Conversation{.id = "c-u1-u2", .targetId = "u2"});
    c->set(selectedConversationProvider, ConversationPtr(mine));
    openProfileCard(*c, &window, QStringLiteral("u2"), std::nullopt, std::nullopt);
    auto again = test::start(dialog<ProfileDialog>()->_onMenuAction(QStringLiteral("delete"), QStringLiteral("Bob")));
    confirm(true);
    ASSERT_TRUE(runUntil([&] { return toast() == QStringLiteral("已删除好友"); }));
    EXPECT_FALSE(c->read(selectedConversationProvider));
    clock.advance(3s);
    ASSERT_TRUE(runUntil([&] { return again.done(); }));

    // A refused block keeps the card open.
    service.on("PUT /v1/friends/u3/settings", Json{{"message", "对方已注销"}}, 404);
    openProfileCard(*c, &window, QStringLiteral("u3"), QStringLiteral("Cat"), std::nullopt);
    auto blocking = test::start(dialog<ProfileDialog>()->_onMenuAction(QStringLiteral("block"), QStringLiteral("Cat")));
    confirm(true);
    // The toast of the deletion may still be visible at this point, so the wait excludes its text;
    // otherwise the check below could read the old message.
    ASSERT_TRUE(runUntil([&] { return !toast().isEmpty() && toast() != QStringLiteral("已删除好友"); }));
    EXPECT_EQ(toast(), QStringLiteral("拉黑失败：对方已注销"));
    ASSERT_TRUE(dialog<ProfileDialog>());

    // Sent from the card that stayed open after the refused block. u3 has no conversation in this
    // test, so the card has to make one from the id and the name it was given: private_u3, titled
    // Cat.
    QTest::mouseClick(CardAccess::sendButton(*dialog<ProfileDialog>()), Qt::LeftButton);
    const ConversationPtr opened = c->read(selectedConversationProvider);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->id, QStringLiteral("private_u3"));
    EXPECT_EQ(opened->title, QStringLiteral("Cat"));
    EXPECT_FALSE(opened->isGroup);
    EXPECT_EQ(c->read(railTabProvider), RailTab::messages);
    runFor(20ms);
    EXPECT_FALSE(dialog<ProfileDialog>());
    clock.advance(6s);
    // The card closed while the block call was still waiting, so the call must be able to finish
    // without its dialog.
    ASSERT_TRUE(runUntil([&] { return blocking.done(); }));
}

// ---- the history search ------------------------------------------------------------------------

MessagePtr message(const char* id, MessageType type, const char* content, int minute, const char* sender = "u2",
                   bool revoked = false)
{
    // Builds one message dated 1 March 2026 at 09:MM. A negative minute leaves the time unset, for
    // messages without a date; otherwise the minute has to be 0 to 59, as QTime gives an invalid
    // time beyond that.
    Message m;
    m.id = QString::fromUtf8(id);
    m.type = type;
    m.content = QString::fromUtf8(content);
    m.senderId = QString::fromUtf8(sender);
    m.isRevoked = revoked;
    if (minute >= 0)
        m.createdAt = QDateTime(QDate(2026, 3, 1), QTime(9, minute));
    return std::make_shared<const Message>(std::move(m));
}

// Ordered oldest first, with the undated message in front. Each entry is there for one search
// rule: an undated text, images with a description, mixed case, a recalled message, a location and
// a system message. The search tests count on these ids and minutes, so a new entry containing
// "hello" would change their row numbers.
std::vector<MessagePtr> history()
{
    return {message("t0", MessageType::text, "no time: hello", -1),
            message("i1", MessageType::image, "a cat", 1),
            message("t2", MessageType::text, "Hello World", 2, "u1"),
            message("r3", MessageType::text, "hello again", 3, "u2", true),
            message("l4", MessageType::location, "West Lake", 4),
            message("i5", MessageType::image, "图片说明", 5),
            message("s6", MessageType::system, "hello from the system", 6)};
}

TEST(ChatPanelRules, HitsMatchThePreviewTextSkipRecalledOnesAndComeNewestFirst)
{
    const auto ids = [](const QString& query) {
        std::vector<std::string> out;
        for (const auto& m : historyHits(history(), query))
            out.push_back(m->id.toStdString());
        return out;
    };
    // The order of each expected list matters. For "  HELLO " the hits are s6 at minute 6, t2 at
    // minute 2 and then the undated t0. "cat" finds nothing although i1 is described as "a cat",
    // and a blank query gives no hits instead of the whole history.
    const struct {
        const char* query;
        std::vector<std::string> hits;
    } cases[] = {
        {"图片", {"i5", "i1"}}, // the placeholder, never the description
        {"  HELLO ", {"s6", "t2", "t0"}}, // trimmed, any case; recalled r3 left out; no time last
        {"lake", {"l4"}}, // a location by its content
        {"cat", {}},
        {"   ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(QString::fromUtf8(c.query)), c.hits) << c.query;
}

TEST(ChatPanelRules, TheHighlightCoversTheQueryInTheTextsOwnCase)
{
    // The three parts put together give the original text in each case. The match is cut out of
    // the text, not copied from the query, so "world" highlights "World". A query that is empty or
    // not found leaves the whole text in the first part, and tags are matched as ordinary
    // characters.
    const struct {
        const char* text;
        const char* query;
        const char* before;
        const char* match;
        const char* after;
    } cases[] = {
        {"Hello World", "world", "Hello ", "World", ""},
        {"<b>x</b> tag", "<b>", "", "<b>", "x</b> tag"},
        {"abc", "zz", "abc", "", ""},
        {"abc", "", "abc", "", ""},
    };
    for (const auto& c : cases) {
        const HighlightParts p = highlightParts(QString::fromUtf8(c.text), QString::fromUtf8(c.query));
        EXPECT_EQ(p.before, QString::fromUtf8(c.before)) << c.text;
        EXPECT_EQ(p.match, QString::fromUtf8(c.match)) << c.text;
        EXPECT_EQ(p.after, QString::fromUtf8(c.after)) << c.text;
    }
    Message mine{.senderId = "u1"};
    EXPECT_EQ(hitSenderLabel(mine, QStringLiteral("u1"), QStringLiteral("Team")), QStringLiteral("我"));
    // An empty own id means that the user is not known, so the message must not be labelled as
    // one's own; the label falls back to the chat's title.
    EXPECT_EQ(hitSenderLabel(mine, QString(), QStringLiteral("Team")), QStringLiteral("Team"));
}

TEST_F(PanelsUi, TheSearchDialogSearchesTheHistoryAsOpenedAndAPickedHitJumpsInTheView)
{
    open({.targetId = "u2", .title = "Bob"});
    // The key has to name the same chat as host.chat, or the dialog would search another
    // controller's list and not the one filled below.
    auto controller = c->notifier(chatControllerProvider(ChatKey{false, QStringLiteral("u2")}));
    runFor(100ms); // the first page fails on this service: the list is what the test sets
    controller->_sortAndSet(history());

    auto searching = test::start(openChatHistorySearch(host));
    auto* search = dialog<HistorySearchPanel>();
    ASSERT_TRUE(search);
    EXPECT_EQ(SearchAccess::hint(*search), QStringLiteral("输入关键字查找"));
    EXPECT_EQ(SearchAccess::field(*search)->placeholderText(), QStringLiteral("搜索已加载的聊天记录"));
    EXPECT_EQ(search->size(), QSize(420, 520));
    // The field holds the focus from the start, so a user can type without clicking first.
    EXPECT_TRUE(SearchAccess::field(*search)->hasFocus());
    SearchAccess::field(*search)->setText(QStringLiteral("nothing"));
    // The hint has three states: an invitation while the field is empty, this text when nothing
    // matches, and an empty string once there are hits.
    EXPECT_EQ(SearchAccess::hint(*search), QStringLiteral("没有找到相关记录"));

    // A message that arrives while the dialog is open is not searched.
    std::vector<MessagePtr> more = history();
    more.push_back(message("n7", MessageType::text, "hello late", 7));
    controller->_sortAndSet(more);
    SearchAccess::field(*search)->setText(QStringLiteral("hello"));
    EXPECT_EQ(SearchAccess::hint(*search), QString());
    // The three are s6, t2 and t0, taken from the list as it was on opening. Had the late message
    // been searched, there would be four rows with n7 first.
    ASSERT_EQ(search->model()->rowCount(), 3);
    EXPECT_EQ(search->model()->hit(0)->id, QStringLiteral("s6"));
    // Mouse events of a list view go to its viewport, and visualRect() is given in the viewport's
    // coordinates, so the click lands on row 1, which is t2.
    QTest::mouseClick(SearchAccess::list(*search)->viewport(), Qt::LeftButton, {},
                      SearchAccess::list(*search)->visualRect(search->model()->index(1)).center());
    ASSERT_TRUE(runUntil([&] { return searching.done(); }));
    EXPECT_EQ(host.jumps, (std::vector<QString>{QStringLiteral("t2")}));

    // Dismissed: no jump.
    auto dismissed = test::start(openChatHistorySearch(host));
    ASSERT_TRUE(dialog<HistorySearchPanel>());
    dialog<HistorySearchPanel>()->reject();
    ASSERT_TRUE(runUntil([&] { return dismissed.done(); }));
    // Still the one jump from the picked hit, so closing the dialog added none.
    EXPECT_EQ(host.jumps.size(), 1u);
}

TEST_F(PanelsUi, AHitIsOpenedByKeysAloneAndByItsRowsAction)
{
    open({.targetId = "u2", .title = "Bob"});
    auto controller = c->notifier(chatControllerProvider(ChatKey{false, QStringLiteral("u2")}));
    runFor(100ms);
    controller->_sortAndSet(history());

    // Keys: type, Down into the hits (the newest current, drawn with the ring), Down once
    // more, Return opens it.
    auto searching = test::start(openChatHistorySearch(host));
    auto* search = dialog<HistorySearchPanel>();
    ASSERT_TRUE(search);
    QLineEdit* field = SearchAccess::field(*search);
    QTest::keyClicks(field, QStringLiteral("hello"));
    ASSERT_EQ(search->model()->rowCount(), 3);
    QListView* list = SearchAccess::list(*search);
    QTest::keyClick(field, Qt::Key_Down);
    ASSERT_TRUE(list->hasFocus());
    // The first Down only moves into the list and makes the newest hit current; it must not skip
    // to the second row.
    EXPECT_EQ(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    // Kept before Return is pressed, because the dialog and its model may be gone once the call
    // has finished.
    const QString second = search->model()->hit(1)->id;
    // Read as the row shows it: who wrote it and what.
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
    ASSERT_EQ(rows->childCount(), 3);
    EXPECT_TRUE(rows->child(1)->state().focused);
    // Only the end of the name is compared: the separator and the message preview. The sender
    // label in front of it is left open, and the full name is printed if the check fails.
    EXPECT_TRUE(
        rows->child(1)->text(QAccessible::Name).endsWith(QStringLiteral("：") + previewOf(*search->model()->hit(1))))
        << rows->child(1)->text(QAccessible::Name).toStdString();
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return searching.done(); }));
    EXPECT_EQ(host.jumps, (std::vector<QString>{second}));

    // An assistive tool presses a row.
    auto again = test::start(openChatHistorySearch(host));
    search = dialog<HistorySearchPanel>();
    ASSERT_TRUE(search);
    SearchAccess::field(*search)->setText(QStringLiteral("hello"));
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(SearchAccess::list(*search))->child(0);
    ASSERT_TRUE(row && row->actionInterface());
    // The press action comes first in the row's list of actions, and it is the one invoked below;
    // it has to end the search just as a click or Return does.
    EXPECT_EQ(row->actionInterface()->actionNames().front(), QAccessibleActionInterface::pressAction());
    const QString first = search->model()->hit(0)->id;
    row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(runUntil([&] { return again.done(); }));
    EXPECT_EQ(host.jumps.back(), first);
}

} // namespace
} // namespace nalvo
