// The contacts tab offscreen over a scripted service on a fake clock: the list pane's search,
// sections, entries and selection; the profile card and its actions; the new-friends page's
// answers; the blocklist page's unblock. Toasts and dialogs run on the same fake clock.

#include "features/contacts/blocklist_page.h"
#include "features/contacts/contact_profile_pane.h"
#include "ui/contacts/contacts_access.h"
#include "features/contacts/contacts_list_pane.h"
#include "features/contacts/contacts_state.h"
#include "widgets/confirm_panel.h"
#include "widgets/retry_view.h"
#include "widgets/spinner.h"
#include "features/contacts/friend_requests_controller.h"
#include "features/contacts/new_friends_page.h"
#include "features/contacts/people_list.h"

#include "unit/contacts/social_fixture.h"
#include "widgets/dialog_host.h"
#include "widgets/empty_state.h"
#include "widgets/person_card_rules.h"
#include "widgets/toast.h"
#include "widgets/window_overlay.h"
#include "core/theme/theme.h"

#include <QAccessible>
#include <QPointer>
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace nalvo {
namespace {

using namespace socialtest;
using namespace contacts_detail;
using CardAccess = ProfileCardTestAccess;
using ChipAccess = TesmarIdChipTestAccess;
using PaneAccess = ContactProfilePaneTestAccess;
using ListAccess = ContactsListPaneTestAccess;
using EntryAccess = EntryRowTestAccess;
using ViewAccess = PersonListViewTestAccess;
using PageAccess = NewFriendsPageTestAccess;
using BlockAccess = BlocklistPageTestAccess;

// A test scripts its routes, calls open(), then clicks in one pane and reads the other: both are
// built on the same container c, so a choice made in the list reaches the profile pane through the
// providers. Both pane pointers are null until open() has run, so the helpers below, which
// dereference them, may not be called earlier.
struct ContactsUi : SocialFixture {
    QWidget window;
    ContactsListPane* list = nullptr;
    ContactProfilePane* profile = nullptr;

    ContactsUi()
    {
        // The starting world is one friend, Bob with id "u2", and no friend requests. A test that
        // needs something else scripts the same route again before open().
        service.on("GET /v1/friends", friends({person("u2", "Bob", {{"nalvo_id", "bob02"}})}));
        service.on("GET /v1/friend-requests/received", Json{{"items", Json::array()}});
    }
    ~ContactsUi() override
    {
        // The panes were built over *c, so they go while the container, the window and the clock
        // still exist. Deleting a child also takes it out of its parent, so the window does not
        // delete it a second time, and null pointers are fine here when open() never ran or a test
        // has already torn the panes down.
        delete list;
        delete profile;
    }
    void open()
    {
        // This has to come first, since the panes below bind to *c. A test that resets c can call
        // open() again to get a fresh container.
        start();
        window.resize(1000, 700);
        applyTheme(&window, false);
        // The overlay gets the fake clock before anything can be shown in it, so a later
        // clock.advance(3s) ends a toast without real waiting.
        WindowOverlay::setTimeSource(&window, clock);
        auto* row = new QHBoxLayout(&window);
        list = new ContactsListPane(*c, &window);
        profile = new ContactProfilePane(*c, &window);
        row->addWidget(list);
        row->addWidget(profile, 1);
        window.show();
        // Gives the first loads time to answer, so a test may read rows() right after open(). A
        // route scripted with a longer delay needs a runUntil of its own.
        runFor(100ms);
    }
    // Flattens the friend model into one string per row, in the order shown: a row without a
    // friend is a section header and becomes "[B]", a friend becomes the display name, with "*" in
    // front when the row is highlighted. Selecting Bob thus gives "[B]", "*Bob".
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        const auto* model = ListAccess::friendModel(*list);
        for (int i = 0; i < model->rowCount(); ++i) {
            const auto& r = model->row(i);
            out.push_back(r.friend_ ? (r.highlighted ? "*" : "") + r.friend_->displayName().toStdString()
                                    : "[" + r.header.toStdString() + "]");
        }
        return out;
    }
    // Sends a real mouse click to the middle of the first row with exactly this display name. A
    // missing name fails the test but does not stop it, so the lines after the call still run.
    void clickRow(const QString& name)
    {
        const auto* model = ListAccess::friendModel(*list);
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->row(i).friend_ && model->row(i).friend_->displayName() == name) {
                // visualRect answers in the viewport's coordinates, which is why the click goes to
                // the viewport and not to the list widget itself.
                const QRect r = ListAccess::friendList(*list)->visualRect(model->index(i));
                QTest::mouseClick(ListAccess::friendList(*list)->viewport(), Qt::LeftButton, {}, r.center());
                return;
            }
        ADD_FAILURE() << "no row " << name.toStdString();
    }
    // Gives an empty string when no toast is up, so tests can wait for a text to appear and can
    // also check that nothing was reported.
    QString toast()
    {
        auto* card = detail::visibleToast(&window);
        return card ? card->messageLabel()->text() : QString();
    }
    // Null whenever the pane shows something other than a profile card. Ask again after each
    // change instead of keeping the pointer, because the pane may have built a new card.
    ProfileCard* card() { return qobject_cast<ProfileCard*>(PaneAccess::content(*profile)); }
};

TEST(ContactsRules, SectionLettersAndBadgeTexts)
{
    // Leading blanks are skipped (" zed" files under Z) and case is ignored, but only plain A to Z
    // make a section: "élan" is not folded to E and lands under "#", as do digits, Chinese names,
    // emoji and a name of nothing but blanks.
    const struct {
        const char* name;
        const char* letter;
    } letters[] = {{"Bear", "B"}, {"bird", "B"}, {"老虎", "#"}, {"3D", "#"},
                   {"  ", "#"},   {"élan", "#"}, {" zed", "Z"}, {"👍🏽 ok", "#"}};
    for (const auto& l : letters)
        EXPECT_EQ(_initial(QString::fromUtf8(l.name)), QString::fromUtf8(l.letter)) << l.name;
    // Zero gives no text at all rather than "0". 99 is the last count written out, and 100 is the
    // first to become "99+".
    EXPECT_EQ(badgeText(0), QString());
    EXPECT_EQ(badgeText(1), QStringLiteral("1"));
    EXPECT_EQ(badgeText(99), QStringLiteral("99"));
    EXPECT_EQ(badgeText(100), QStringLiteral("99+"));
}

TEST_F(ContactsUi, FriendsAreSectionedAndTheSearchFiltersThemIgnoringCase)
{
    // The friends arrive unsorted, so the order expected below is the pane's own work. The last
    // one has an empty name and is therefore shown by its id, "90", which files it under "#".
    service.on(
        "GET /v1/friends",
        friends({person("1", "Bear"), person("2", "bird"), person("3", "Apple"), person("4", "老虎"), person("5", "3D"),
                 person("6", "Zebra"), person("7", "Annex"), person("8", "Banana"), person("90", "")}));
    open();
    // Inside a section the case is ignored, which puts "bird" after "Bear", and "#" comes last,
    // after Z.
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"[A]", "Annex", "Apple", "[B]", "Banana", "Bear", "bird", "[Z]", "Zebra", "[#]",
                                        "3D", "90", "老虎"}));

    // The blanks around the typed text are trimmed before it reaches the provider, while its case
    // is kept. Matching is by substring and ignores case: "an" is found in "Annex" and in the
    // middle of "Banana", and sections left without a match lose their header too.
    QTest::keyClicks(ListAccess::searchField(*list), QStringLiteral(" aN "));
    EXPECT_EQ(c->read(contactSearchProvider), QStringLiteral("aN"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"[A]", "Annex", "[B]", "Banana"}));
    EXPECT_TRUE(ListAccess::searchField(*list)->actions().back()->isVisible()) << "the clear button";

    ListAccess::searchField(*list)->setText(QStringLiteral("nobody"));
    // With no match left the friend area swaps the list for a widget holding a label, so the hint
    // is looked up there and not in the model.
    auto* hint = ListAccess::friendArea(*list)->findChild<QLabel*>();
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), QStringLiteral("没有找到匹配的好友"));
    // The clear button is the last action of the field. Triggering it empties the provider as well
    // as the field, and the full list is back: nine friends and four headers make 13 rows.
    ListAccess::searchField(*list)->actions().back()->trigger();
    EXPECT_EQ(c->read(contactSearchProvider), QString());
    EXPECT_EQ(rows().size(), 13u);
}

TEST_F(ContactsUi, AnOfficialFriendsRowCarriesTheOfficialChip)
{
    // The id "18" is what the official account has both here and in the card's test, under two
    // different names. Bear is the ordinary row to compare with.
    service.on("GET /v1/friends", friends({person("18", "澜珀团队"), person("2", "Bear")}));
    open();
    // Accent pixels right of the avatar: only the chip's seal and text are in the accent there.
    auto accentPixels = [&](const QString& name) {
        const auto* model = ListAccess::friendModel(*list);
        for (int i = 0; i < model->rowCount(); ++i) {
            if (!model->row(i).friend_ || model->row(i).friend_->displayName() != name)
                continue;
            const QRect r = ListAccess::friendList(*list)->visualRect(model->index(i));
            // The picture starts 64 pixels into the row, which leaves the avatar out. Its colours
            // could otherwise be counted as accent.
            const QImage img = ListAccess::friendList(*list)->viewport()->grab(r.adjusted(64, 0, 0, 0)).toImage();
            int n = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QColor px = img.pixelColor(x, y);
                    // Strong green and blue with weak red picks out the teal accent. A grey pixel
                    // has three equal channels, so it can never have green above 150 and red below
                    // 90 at once, and grey text adds nothing to the count.
                    n += (px.green() > 150 && px.red() < 90 && px.blue() > 120) ? 1 : 0;
                }
            return n;
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        // Minus one fails both checks below, the one for more than 40 pixels and the one for
        // exactly none, so a missing row cannot pass as a row without a chip.
        return -1;
    };
    EXPECT_GT(accentPixels(QStringLiteral("澜珀团队")), 40);
    EXPECT_EQ(accentPixels(QStringLiteral("Bear")), 0);
}

TEST_F(ContactsUi, AnEmptyListAndAFailedLoadShowTheirHintsAndRetryLoadsAgain)
{
    service.on("GET /v1/friends", Json{{"message", "网络不可用"}}, 503);
    open();
    // The retry view takes the place of the whole friend area, so comparing the two pointers tells
    // that it is what the user sees.
    ASSERT_EQ(ListAccess::friendArea(*list), static_cast<QWidget*>(ListAccess::retryView(*list)));
    // The list pane passes on the service's own message. The blocklist page, tested at the end,
    // shows a fixed text of its own instead.
    EXPECT_EQ(ListAccess::retryView(*list)->messageLabel()->text(), QStringLiteral("网络不可用"));

    // The good answer is scripted before the button is pressed, so the reload that the press
    // starts already finds it.
    service.on("GET /v1/friends", friends({}));
    QTest::mouseClick(ListAccess::retryView(*list)->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(
        runUntil([&] { return ListAccess::friendArea(*list) != static_cast<QWidget*>(ListAccess::retryView(*list)); }));
    // The wait above proves no more than that the retry view is gone. The extra 50 ms let the
    // answer settle before the hint is read.
    runFor(50ms);
    auto* hint = ListAccess::friendArea(*list)->findChild<QLabel*>();
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), QStringLiteral("暂无好友"));
}

TEST_F(ContactsUi, TappingAFriendSelectsItAndTheEntriesSwitchTheRightPane)
{
    // One pending request is enough to give the new-friends entry the badge "1" checked below.
    service.on("GET /v1/friend-requests/received",
               Json{{"items", {{{"id", "fr1"}, {"requester", person("u3", "Carol")}, {"status", "pending"}}}}});
    open();
    EXPECT_EQ(EntryAccess::badge(*ListAccess::newFriendsEntry(*list)), QStringLiteral("1"));
    // Nobody is selected yet, so the right pane holds the empty state and card() would be null.
    EXPECT_TRUE(qobject_cast<NalvoEmptyState*>(PaneAccess::content(*profile)));

    clickRow(QStringLiteral("Bob"));
    ASSERT_TRUE(c->read(selectedFriendProvider));
    EXPECT_EQ(c->read(selectedFriendProvider)->id, QStringLiteral("u2"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"[B]", "*Bob"}));
    ASSERT_TRUE(card());
    EXPECT_EQ(CardAccess::nameLabel(*card())->text(), QStringLiteral("Bob"));

    // The loads so far are counted before the click, so the check below is about the one reload
    // that the click causes, however many the start needed.
    const int fetches = service.count("GET /v1/friend-requests/received");
    QTest::mouseClick(ListAccess::newFriendsEntry(*list), Qt::LeftButton);
    EXPECT_EQ(c->read(contactsViewProvider), ContactsView::newFriends);
    EXPECT_TRUE(EntryAccess::isActive(*ListAccess::newFriendsEntry(*list)));
    EXPECT_TRUE(qobject_cast<NewFriendsPage*>(PaneAccess::content(*profile)));
    runFor(50ms);
    EXPECT_EQ(service.count("GET /v1/friend-requests/received"), fetches + 1) << "the entry reloads the requests";

    QTest::mouseClick(ListAccess::blocklistEntry(*list), Qt::LeftButton);
    EXPECT_EQ(c->read(contactsViewProvider), ContactsView::blocklist);
    EXPECT_EQ(rows(), (std::vector<std::string>{"[B]", "Bob"})) << "no highlight outside the profile view";
    EXPECT_TRUE(qobject_cast<BlocklistPage*>(PaneAccess::content(*profile)));
}

TEST(ContactsRules, AVipFriendIsListedInTheVipSectionAndUnderTheirLetter)
{
    auto made = [](const char* id, const char* name, bool vip) {
        // Builds a friend record directly, without the service: friendRows is a plain function
        // from a list and a selected id to rows, so no window or container is needed here.
        return std::make_shared<const Friend>(Friend{.id = id, .nickname = QString::fromUtf8(name), .isVip = vip});
    };
    auto names = [](const std::vector<FriendRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(r.friend_ ? (r.highlighted ? "*" : "") + r.friend_->displayName().toStdString()
                                    : "[" + r.header.toStdString() + "]");
        return out;
    };
    const FriendList list{made("1", "Zebra", true), made("2", "apple", false), made("3", "Yak", true)};
    // VIP friends come first in a section of their own, sorted by name, and are then listed again
    // under their letters. The selected id "1" is highlighted in both places, so code that looks
    // for the highlighted row has to expect two of them.
    EXPECT_EQ(names(friendRows(list, QStringLiteral("1"))),
              (std::vector<std::string>{"[VIP好友]", "Yak", "*Zebra", "[A]", "apple", "[Y]", "Yak", "[Z]", "*Zebra"}));
    // Without a VIP friend the section leaves no empty header behind.
    EXPECT_EQ(names(friendRows({made("2", "apple", false)}, QString())), (std::vector<std::string>{"[A]", "apple"}));
}

// ---- the profile card ---------------------------------------------------------------------------

TEST(ContactsRules, InfoRowsShowPlaceholdersAndHideTheCityWhenAsked)
{
    // One moment is taken for both calls, so nothing in the rows can differ because time passed
    // between them.
    const QDateTime now = QDateTime::currentDateTime();
    Friend f{.id = "u2",
             .nickname = QStringLiteral("  "),
             .signature = QStringLiteral("你好"),
             .remark = QStringLiteral(" "),
             .ipCity = QStringLiteral("杭州"),
             .isOnline = true,
             .hideIp = true};
    std::vector<std::string> shown;
    // Each row is written as label=value, with "?" behind a value that is marked as a placeholder.
    // Blank text counts as unset, so the remark and the nickname fall back to placeholders. The
    // hidden city reads "未知" but is not marked as one.
    for (const auto& r : personCardRows(f, PersonCard::contacts, now))
        shown.push_back(r.label.toStdString() + "=" + r.value.toStdString() + (r.placeholder ? "?" : ""));
    EXPECT_EQ(shown,
              (std::vector<std::string>{"备注=未设置?", "昵称=—?", "描述=你好", "IP属地=未知", "最近在线=在线"}));
    // Only the flag changes, and the city that the record carried all along appears. Index 3
    // relies on the row order checked just above.
    f.hideIp = false;
    EXPECT_EQ(personCardRows(f, PersonCard::contacts, now)[3].value, QStringLiteral("杭州"));
}

TEST_F(ContactsUi, TheCardCopiesTheAccountNumberOpensTheChatAndAnOfficialCardHasNoMenu)
{
    service.on("GET /v1/friends", friends({person("u2", "Bob", {{"nalvo_id", "bob02"}}), person("18", "官方")}));
    open();
    clickRow(QStringLiteral("Bob"));
    // The menu button is null on an official card, so the pointers are checked before they are
    // used. The chip shows a caption before the number, but the copy below must hold the number
    // alone.
    ASSERT_TRUE(card() && CardAccess::chip(*card()) && CardAccess::menuButton(*card()));
    EXPECT_EQ(CardAccess::chip(*card())->text(), QStringLiteral("澜珀聊天号 bob02"));
    QTest::mouseClick(CardAccess::chip(*card()), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("bob02"));
    EXPECT_EQ(toast(), QStringLiteral("已复制澜珀聊天号"));
    // Ends the copy toast. Otherwise it would still be up when the blank card's click is checked
    // for showing no toast.
    clock.advance(3s);

    // The chat is made from the friend: its id is "private_" followed by the friend's id, so "u2"
    // gives "private_u2", and its title is the display name. The same press moves the rail to the
    // messages tab.
    QTest::mouseClick(CardAccess::sendButton(*card()), Qt::LeftButton);
    const ConversationPtr chat = c->read(selectedConversationProvider);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->id, QStringLiteral("private_u2"));
    EXPECT_EQ(chat->targetId, QStringLiteral("u2"));
    EXPECT_FALSE(chat->isGroup);
    EXPECT_EQ(chat->title, QStringLiteral("Bob"));
    EXPECT_EQ(c->read(railTabProvider), RailTab::messages);

    // An account number of blanks (the service trims them; a record may still carry them).
    ProfileCard blank(*c, std::make_shared<const Friend>(Friend{.id = "u5", .tesmarId = QStringLiteral("   ")}),
                      &window);
    // Blanks still give the card a chip, so it is the click that has to refuse. This card lives on
    // the stack with the window as its parent, which works because it is destroyed at the end of
    // the test body, before the fixture's window.
    ASSERT_TRUE(CardAccess::chip(blank));
    // A marker replaces the "bob02" copied earlier. A click that wrongly copied blanks or an empty
    // text would overwrite it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(CardAccess::chip(blank), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << "blanks copy nothing";
    EXPECT_EQ(toast(), QString());

    clickRow(QStringLiteral("官方"));
    ASSERT_TRUE(card());
    // An official account gets its badge but no menu button at all, so there is no way from this
    // card to the delete and block actions.
    EXPECT_FALSE(CardAccess::menuButton(*card()));
    EXPECT_TRUE(CardAccess::officialBadge(*card()));
}

TEST_F(ContactsUi, AReloadWithTheSameRecordKeepsTheCardAndItsOpenMenu)
{
    open();
    clickRow(QStringLiteral("Bob"));
    ASSERT_TRUE(card() && CardAccess::menuButton(*card()));
    // A QPointer turns null when its object is destroyed. A rebuilt card is therefore noticed even
    // if the new one happens to get the old address, which a plain pointer would miss.
    QPointer<ProfileCard> before = card();
    QPointer<QMenu> menu = CardAccess::menu(*card());
    QTest::mouseClick(CardAccess::menuButton(*card()), Qt::LeftButton);
    // The click returns with the menu still open, so the test can go on and reload underneath it.
    ASSERT_TRUE(menu && menu->isVisible());

    // A background reload (a friend event, a resync) brings new records with the same content.
    finish(c->notifier(friendsProvider)->refresh());
    runFor(50ms);
    EXPECT_EQ(card(), before.data());
    ASSERT_TRUE(menu);
    EXPECT_EQ(CardAccess::menu(*card()), menu.data()) << "the card was built again";
    EXPECT_TRUE(menu->isVisible());
    menu->hide();

    // What the card shows changed: it is drawn again.
    service.on("GET /v1/friends", friends({person("u2", "Bobby", {{"nalvo_id", "bob02"}})}));
    finish(c->notifier(friendsProvider)->refresh());
    runFor(50ms);
    ASSERT_TRUE(card());
    EXPECT_EQ(CardAccess::nameLabel(*card())->text(), QStringLiteral("Bobby"));
    // If the old menu was destroyed, the QPointer is null by now, so this also requires that the
    // new card has a menu.
    EXPECT_NE(CardAccess::menu(*card()), menu.data()) << "drawn again, with a new menu";
}

TEST_F(ContactsUi, TheCardsMenuRowsAreFortyPixelsAndTheTintsFadeOverTheirTimes)
{
    open();
    clickRow(QStringLiteral("Bob"));
    // The selected friend's tint takes 200 ms.
    EXPECT_LT(ListAccess::selectionFade(*list)->tintOf(QStringLiteral("u2")), 1);
    // The fake clock has not moved since the click, so the tint was still on its way. One jump of
    // the whole fade time brings it to exactly 1, with no tolerance needed.
    clock.advance(std::chrono::milliseconds(SelectionFade::kFadeMs));
    EXPECT_EQ(ListAccess::selectionFade(*list)->tintOf(QStringLiteral("u2")), 1);
    ASSERT_TRUE(card() && CardAccess::menu(*card()));
    QMenu* menu = CardAccess::menu(*card());
    QTest::mouseClick(CardAccess::menuButton(*card()), Qt::LeftButton);
    ASSERT_TRUE(menu->isVisible());
    for (QAction* a : menu->actions()) {
        EXPECT_EQ(menu->actionGeometry(a).height(), 40) << a->text().toStdString();
        // Comparing the two booleans checks both directions: the block action must be marked as
        // dangerous, and no other action in the menu may be, the delete action included.
        EXPECT_EQ(a->property("danger").toBool(), a->data().toString() == QLatin1String("block"));
    }
    menu->close();
    EXPECT_TRUE(CardAccess::menu(*card())) << "the card's menu opens again";

    // The chip turns teal over 140 ms as the pointer enters and back as it leaves.
    TesmarIdChip* chip = CardAccess::chip(*card());
    // The enter event is made by hand, so the test does not depend on a real pointer. sendEvent
    // delivers it before returning, and as the clock stands still, the tint read next is still 0.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(chip, &enter);
    EXPECT_EQ(ChipAccess::hoverTint(*chip), 0);
    // 70 ms is half of the 140 ms fade, so the tint has to be strictly between grey and teal.
    clock.advance(70ms);
    EXPECT_GT(ChipAccess::hoverTint(*chip), 0);
    EXPECT_LT(ChipAccess::hoverTint(*chip), 1);
    // Now 210 ms have passed since the pointer entered, well beyond the fade's end, and the tint
    // stays at 1 instead of running on.
    clock.advance(std::chrono::milliseconds(TesmarIdChip::kHoverFadeMs));
    EXPECT_EQ(ChipAccess::hoverTint(*chip), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chip, &leave);
    clock.advance(std::chrono::milliseconds(TesmarIdChip::kHoverFadeMs));
    EXPECT_EQ(ChipAccess::hoverTint(*chip), 0);

    // The entries' active tint takes 200 ms.
    EntryRow* entry = ListAccess::blocklistEntry(*list);
    QTest::mouseClick(entry, Qt::LeftButton);
    EXPECT_TRUE(EntryAccess::isActive(*entry));
    // Halfway through the 200 ms the tint is partial although the entry has counted as active
    // since the click. The state switches at once and only the painting follows.
    clock.advance(100ms);
    EXPECT_GT(EntryAccess::activeTint(*entry), 0);
    EXPECT_LT(EntryAccess::activeTint(*entry), 1);
    clock.advance(std::chrono::milliseconds(EntryRow::kActiveFadeMs));
    EXPECT_EQ(EntryAccess::activeTint(*entry), 1);
}

// Painted person rows: where the divider starts and how big the busy mark is, as drawn.
TEST(PersonRows, DividerIndentAndBusyMarkSizeAsPainted)
{
    QWidget window;
    applyTheme(&window, false);
    const Theme& t = Theme::light();
    struct Case {
        const char* name;
        int indent; // 0: the view's own
        int busySize;
        int wantIndent;
    };
    // The first case leaves the indent alone and expects the view's own 76 pixels. The second sets
    // 70, and its smaller busy mark of 18 is the size that the last check of this test ties to
    // blocklistRows.
    const Case cases[] = {{"pages", 0, 20, 76}, {"blocklist dialog", 70, 18, 70}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto* view = new PersonListView(&window);
        view->resize(420, 200);
        if (k.indent)
            view->setDividerIndent(k.indent);
        // Two rows are used so that the first has a neighbour to be divided from. The first one is
        // busy and carries the mark to be measured.
        PersonRow busy;
        busy.key = QStringLiteral("u1");
        busy.name = QStringLiteral("Alice");
        busy.busy = true;
        busy.busySize = k.busySize;
        PersonRow plain = busy;
        plain.key = QStringLiteral("u2");
        plain.busy = false;
        view->personModel()->setRows({busy, plain});
        window.show();
        view->show();
        const QImage image = view->viewport()->grab().toImage();
        const QRect first = view->visualRect(view->personModel()->index(0));
        int dividerStart = -1;
        // Walks the bottom pixel line of the first row from the left until it meets the border
        // colour. If no divider is painted, -1 remains and fails against either expected indent.
        for (int x = 0; x < first.width() && dividerStart < 0; ++x)
            if (image.pixelColor(x, first.bottom()) == t.border)
                dividerStart = x;
        EXPECT_EQ(dividerStart, k.wantIndent);
        // The mark: the rows' right part, everything that is not the background.
        const QColor base = image.pixelColor(first.right() - 2, first.top() + 2);
        // Grows into the box around every pixel in the row's right strip that differs from the
        // background. The vertical loop stops before bottom(), because the divider lies on that
        // line and would stretch the box over the whole strip.
        QRect mark;
        for (int y = first.top(); y < first.bottom(); ++y)
            for (int x = first.right() - 60; x <= first.right(); ++x)
                if (image.pixelColor(x, y) != base)
                    mark |= QRect(x, y, 1, 1);
        // A round mark with soft edges rarely fills its box to the pixel, so a size of 20 accepts
        // 18 to 21 and a size of 18 accepts 16 to 19.
        EXPECT_LE(mark.width(), k.busySize + 1);
        EXPECT_GE(mark.width(), k.busySize - 2);
        EXPECT_LE(mark.height(), k.busySize + 1);
        EXPECT_GE(mark.height(), k.busySize - 2);
        // The next case puts its own view in the same window, so this one has to be out of the way
        // first.
        delete view;
    }
    const std::vector<Friend> users{Friend{.id = "u3", .username = QStringLiteral("carol")}};
    EXPECT_EQ(blocklistRows(users, {QStringLiteral("u3")}).front().busySize, 18) << "the blocklist's own size";
}

TEST(PersonRows, ARequestsButtonsAreReachedByTheKeyboardAndAreTheRowsActions)
{
    QWidget window;
    applyTheme(&window, false);
    auto* column = new QVBoxLayout(&window);
    // The field is created before the view, and Qt's Tab order follows creation, so one Tab from
    // the field leads to the list.
    auto* field = new QLineEdit(&window);
    auto* view = new PersonListView(&window);
    column->addWidget(field);
    column->addWidget(view);
    window.resize(420, 300);
    PersonRow carol{.key = QStringLiteral("fr1"),
                    .name = QStringLiteral("Carol"),
                    .subtitle = QStringLiteral("请求添加你为好友"),
                    .buttons = {{QStringLiteral("拒绝")}, {QStringLiteral("同意"), true}}};
    PersonRow dave = carol;
    dave.key = QStringLiteral("fr2");
    dave.name = QStringLiteral("Dave");
    view->personModel()->setRows({carol, dave});
    window.show();
    // A widget only gets the keyboard focus while its window is the active one, so the window is
    // made active before setFocus below.
    QApplication::setActiveWindow(&window);
    std::vector<std::string> clicked;
    // Each press is written down as row key and button index: "fr1:1" is Carol's second button.
    // Keyboard presses and accessibility actions both have to arrive through this one signal.
    QObject::connect(view, &PersonListView::buttonClicked, [&](const QString& key, int button) {
        clicked.push_back(key.toStdString() + ":" + std::to_string(button));
    });

    field->setFocus();
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(view->hasFocus()) << "the list is a Tab stop";
    EXPECT_EQ(view->currentIndex().row(), 0);
    EXPECT_EQ(ViewAccess::currentButton(*view), 0);
    // Right moves from button 0 to button 1 of Carol, and Space there gives "fr1:1". Down goes to
    // Dave and starts at button 0 again, so Enter gives "fr2:0". If the button index were carried
    // over, Enter would accept Dave instead of refusing him.
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_Space); // 同意 of Carol
    QTest::keyClick(view, Qt::Key_Down); // Dave, on his first button again
    QTest::keyClick(view, Qt::Key_Enter, Qt::KeypadModifier); // 拒绝 of Dave
    EXPECT_EQ(clicked, (std::vector<std::string>{"fr1:1", "fr2:0"}));

    // Qt keeps and owns the interfaces it hands out here, so the test does not delete them. The
    // list has one child for each row.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(view);
    ASSERT_EQ(a->childCount(), 2);
    QAccessibleInterface* row = a->child(0);
    // The keyboard is on Dave's row by now, so Carol's description is just her subtitle, without
    // the name of a current button.
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Carol"));
    EXPECT_EQ(row->text(QAccessible::Description), QStringLiteral("请求添加你为好友"));
    // The row the keyboard is on tells which button Space presses, and follows the arrows.
    EXPECT_EQ(a->child(1)->text(QAccessible::Description), QStringLiteral("请求添加你为好友，当前按钮：拒绝"));
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_EQ(a->child(1)->text(QAccessible::Description), QStringLiteral("请求添加你为好友，当前按钮：同意"));
    ASSERT_TRUE(row->actionInterface());
    const QStringList actions = row->actionInterface()->actionNames();
    EXPECT_TRUE(actions.contains(QStringLiteral("拒绝")) && actions.contains(QStringLiteral("同意")))
        << actions.join(QLatin1Char(',')).toStdString();
    clicked.clear();
    // The action goes by the button's caption and works on a row that is not the current one. It
    // ends in the same signal as a click, and as the record was cleared before, "fr1:1" can only
    // come from here.
    row->actionInterface()->doAction(QStringLiteral("同意"));
    EXPECT_EQ(clicked, (std::vector<std::string>{"fr1:1"}));
}

TEST_F(ContactsUi, DeletingAfterConfirmationClearsTheSelectionAndOnlyThatFriendsChat)
{
    service.on("DELETE /v1/friends/u2", Json{{"ok", true}});
    open();
    clickRow(QStringLiteral("Bob"));
    // A group that happens to have the friend's id as its id is another chat.
    auto group = std::make_shared<const Conversation>(Conversation{.id = "u2", .targetId = "u2", .isGroup = true});
    c->set(selectedConversationProvider, ConversationPtr(group));

    // The action goes on running while its question is open, so the returned handle is kept and
    // waited for below. The panel is already up when start returns and can be read straight away.
    auto cancelled = test::start(card()->_onMenuAction(QStringLiteral("delete")));
    auto* panel = qobject_cast<ConfirmPanel*>(topDialog(&window));
    ASSERT_TRUE(panel);
    // The friend's name is part of this text. As plain text, a name with markup in it is shown as
    // typed and not rendered.
    EXPECT_EQ(panel->textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel->textLabel()->text(),
              QStringLiteral("确定删除好友「Bob」吗？删除后将从通讯录移除，并清空该会话。"));
    // Cancelling has to let the action run to its end as well, without a single delete request
    // reaching the service.
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return cancelled.done(); }));
    EXPECT_EQ(service.count("DELETE /v1/friends/u2"), 0);

    auto confirmed = test::start(card()->_onMenuAction(QStringLiteral("delete")));
    QTest::mouseClick(qobject_cast<ConfirmPanel*>(topDialog(&window))->confirmButton(), Qt::LeftButton);
    // Scripted before the event loop runs on, so a reload of the friends after the delete no
    // longer finds Bob.
    service.on("GET /v1/friends", friends({}));
    ASSERT_TRUE(runUntil([&] { return toast() == QStringLiteral("已删除好友"); }));
    EXPECT_EQ(service.count("DELETE /v1/friends/u2"), 1);
    EXPECT_FALSE(c->read(selectedFriendProvider));
    // The open group chat has the id "u2" and the target "u2", just like the friend, and still
    // stays open: matching ids alone must not close a chat, it also has to be a private one.
    EXPECT_EQ(c->read(selectedConversationProvider), ConversationPtr(group));
    EXPECT_TRUE(qobject_cast<NalvoEmptyState*>(PaneAccess::content(*profile)));
    // Besides letting the action finish, this ends the toast. The second deletion below waits for
    // the same text, and a leftover toast would satisfy that wait at once.
    clock.advance(3s);
    ASSERT_TRUE(runUntil([&] { return confirmed.done(); }));

    // The friend's own chat is cleared.
    service.on("GET /v1/friends", friends({person("u2", "Bob")}));
    finish(c->notifier(friendsProvider)->refresh());
    clickRow(QStringLiteral("Bob"));
    // This chat's id is neither "u2" nor the "private_u2" that the card would give it. What ties
    // it to Bob is the target "u2" on a chat that is not a group.
    c->set(selectedConversationProvider,
           ConversationPtr(std::make_shared<const Conversation>(Conversation{.id = "c-u1-u2", .targetId = "u2"})));
    auto again = test::start(card()->_onMenuAction(QStringLiteral("delete")));
    QTest::mouseClick(qobject_cast<ConfirmPanel*>(topDialog(&window))->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return toast() == QStringLiteral("已删除好友"); }));
    EXPECT_FALSE(c->read(selectedConversationProvider));
    clock.advance(3s);
    ASSERT_TRUE(runUntil([&] { return again.done(); }));
}

TEST_F(ContactsUi, AFailedBlockIsReportedAndChangesNothing)
{
    service.on("PUT /v1/friends/u2/settings", Json{{"message", "对方已注销"}}, 404);
    open();
    clickRow(QStringLiteral("Bob"));
    auto blocking = test::start(card()->_onMenuAction(QStringLiteral("block")));
    auto* panel = qobject_cast<ConfirmPanel*>(topDialog(&window));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->confirmButton()->text(), QStringLiteral("拉黑"));
    QTest::mouseClick(panel->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !toast().isEmpty(); }));
    // The toast puts the service's reason behind the pane's own words, so the user learns which
    // action failed and why.
    EXPECT_EQ(toast(), QStringLiteral("拉黑失败：对方已注销"));
    EXPECT_TRUE(detail::visibleToast(&window)->isError());
    // The selection and the card must survive a failed block, so the user can try again from where
    // they were.
    EXPECT_TRUE(c->read(selectedFriendProvider));
    EXPECT_TRUE(card());
    // An error toast is given 6 s here, where the success toasts get 3 s.
    clock.advance(6s);
    ASSERT_TRUE(runUntil([&] { return blocking.done(); }));
}

// ---- the new-friends page --------------------------------------------------------------------

Json request(const char* id, const char* from, const char* status, const char* message)
{
    // The one value "from" serves as the requester's id and as their name. That is why accepting
    // Carol later adds a friend whose id is also "Carol".
    return Json{{"id", id},
                {"requester", person(from, from)},
                {"status", status},
                {"message", message},
                {"created_at", "2026-03-10T08:00:00Z"}};
}

TEST_F(ContactsUi, RequestRowsShowTheirStateAndAnAnswerShowsBusyThenItsToast)
{
    // One request for each way a row can look: pending, a status the page does not know, accepted
    // and rejected. Dave's message is made of blanks, while the empty ones test the default text.
    service.on("GET /v1/friend-requests/received",
               Json{{"items",
                     {request("fr1", "Carol", "pending", ""), request("fr2", "Dave", "expired", "   "),
                      request("fr3", "Erin", "accepted", "hi"), request("fr4", "Finn", "rejected", "")}}});
    // The 200 ms delay keeps the answer in flight long enough for the busy row to be seen.
    service.routes["POST /v1/friend-requests/fr1/accept"] = {200ms, [](const http::Request&) {
                                                                 return answer(200, Json{{"ok", true}});
                                                             }};
    service.on("POST /v1/friend-requests/fr2/reject", Json{{"message", "申请已失效"}}, 410);
    open();
    c->set(contactsViewProvider, ContactsView::newFriends);
    auto* page = qobject_cast<NewFriendsPage*>(PaneAccess::content(*profile));
    ASSERT_TRUE(page);
    // The page may show something else while its requests load, so the test waits for the list to
    // be its body before it reads any rows.
    ASSERT_TRUE(runUntil([&] { return PageAccess::body(*page) == static_cast<QWidget*>(PageAccess::list(*page)); }));
    EXPECT_EQ(PageAccess::countLine(*page)->text(), QStringLiteral("1 条待处理")) << "an unknown status is not counted";
    // Writes each row as name|subtitle|state. Busy wins over a status and a status wins over the
    // buttons, so one string tells what the right side of the row offers.
    auto view = [&] {
        std::vector<std::string> out;
        for (const auto& r : PageAccess::list(*page)->personModel()->rows())
            out.push_back(r.name.toStdString() + "|" + r.subtitle.toStdString() + "|"
                          + (r.busy                    ? "busy"
                                 : !r.status.isEmpty() ? r.status.toStdString()
                                                       : std::to_string(r.buttons.size()) + " buttons"));
        return out;
    };
    // An empty message gets the default sentence, while Dave's blanks are kept as they came. His
    // unknown status leaves both buttons in place, although the count line above leaves him out.
    EXPECT_EQ(view(),
              (std::vector<std::string>{"Carol|请求添加你为好友|2 buttons", "Dave|   |2 buttons", "Erin|hi|已添加",
                                        "Finn|请求添加你为好友|已拒绝"}));

    // The list that a reload will bring is changed before the click, so the accepted state shown
    // later comes from the service's answer.
    service.on("GET /v1/friend-requests/received",
               Json{{"items",
                     {request("fr1", "Carol", "accepted", ""), request("fr2", "Dave", "expired", "   "),
                      request("fr3", "Erin", "accepted", "hi"), request("fr4", "Finn", "rejected", "")}}});
    PageAccess::list(*page)->clickButton(0, 1); // "同意"
    // Read without letting the event loop run in between: the row has to turn busy within the
    // click itself, which leaves no moment for pressing it a second time.
    EXPECT_EQ(view()[0], "Carol|请求添加你为好友|busy");
    EXPECT_EQ(view()[1], "Dave|   |2 buttons") << "the other rows keep their buttons";
    ASSERT_TRUE(runUntil([&] { return toast() == QStringLiteral("已添加好友"); }));
    EXPECT_EQ(view()[0], "Carol|请求添加你为好友|已添加");
    EXPECT_FALSE(PageAccess::countLine(*page)->isVisible()) << "no waiting request is left";
    // The next wait takes any toast that is not empty, so this one has to be gone first.
    clock.advance(3s);

    PageAccess::list(*page)->clickButton(1, 0); // "拒绝"
    ASSERT_TRUE(runUntil([&] { return !toast().isEmpty(); }));
    EXPECT_EQ(toast(), QStringLiteral("操作失败：申请已失效"));
    // After the refusal failed the row is no longer busy and has both buttons again, so the
    // request can still be answered.
    EXPECT_EQ(view()[1], "Dave|   |2 buttons");
    clock.advance(6s);
}

// The service drops an accepted request from the received list; the friends and conversations
// reloads that follow the answer are slow. The page must not wait for them.
TEST_F(ContactsUi, AcceptingTheLastRequestShowsTheEmptyStateAtOnce)
{
    service.on("GET /v1/friend-requests/received", Json{{"items", {request("fr1", "Carol", "pending", "")}}});
    open();
    c->set(contactsViewProvider, ContactsView::newFriends);
    auto* page = qobject_cast<NewFriendsPage*>(PaneAccess::content(*profile));
    ASSERT_TRUE(page);
    ASSERT_TRUE(runUntil([&] { return PageAccess::body(*page) == static_cast<QWidget*>(PageAccess::list(*page)); }));

    service.on("POST /v1/friend-requests/fr1/accept", Json{{"ok", true}});
    service.on("GET /v1/friend-requests/received", Json{{"items", Json::array()}});
    service.on("GET /v1/friends", friends({person("u2", "Bob"), person("Carol", "Carol")}), 200, 1500ms);
    service.on("GET /v1/conversations", Json{{"items", Json::array()}}, 200, 1500ms);
    const int conversationLoads = service.count("GET /v1/conversations");
    PageAccess::list(*page)->clickButton(0, 1); // "同意"
    // 200 ms is far less than the 1500 ms that the friends and conversations take. Whatever the
    // page shows now cannot have waited for either of them.
    runFor(200ms);
    ASSERT_EQ(PaneAccess::content(*profile), static_cast<QWidget*>(page)) << "the page stays while the friends reload";
    auto* empty = qobject_cast<NalvoEmptyState*>(PageAccess::body(*page));
    ASSERT_TRUE(empty) << "the empty state shows before the friends and conversations have reloaded";
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->titleLabel()->text(), QStringLiteral("暂时没有新朋友"));
    EXPECT_EQ(service.count("GET /v1/conversations"), conversationLoads) << "they have not reloaded yet";
    ASSERT_TRUE(runUntil([&] { return toast() == QStringLiteral("已添加好友"); }));
    // Still the same widget once the slow reloads have landed: they must not make the page build
    // its empty state again.
    EXPECT_EQ(PageAccess::body(*page), static_cast<QWidget*>(empty));
    clock.advance(3s);
}

// What the new-friends pane shows, as a user would read it: the rows, a busy mark, the empty
// text, the retry view, or "blank" for anything else.
std::string paneShows(ContactProfilePane* profile)
{
    // A page or body that exists but is hidden does not count, since the user would see nothing of
    // it. A list without rows and an empty state without a visible title count as blank for the
    // same reason.
    auto* page = qobject_cast<NewFriendsPage*>(PaneAccess::content(*profile));
    if (!page || !page->isVisible())
        return "no page";
    QWidget* body = PageAccess::body(*page);
    if (!body || !body->isVisible())
        return "blank";
    if (body == static_cast<QWidget*>(PageAccess::list(*page))) {
        std::string out;
        for (const auto& r : PageAccess::list(*page)->personModel()->rows())
            out += (out.empty() ? "" : ", ") + r.name.toStdString() + " "
                + (r.busy                    ? "busy"
                       : !r.status.isEmpty() ? r.status.toStdString()
                                             : "buttons");
        return out.empty() ? "blank" : out;
    }
    if (auto* empty = qobject_cast<NalvoEmptyState*>(body))
        return empty->titleLabel()->isVisible() ? empty->titleLabel()->text().toStdString() : "blank";
    if (body == static_cast<QWidget*>(PageAccess::retryView(*page)))
        return "retry";
    if (auto* spinner = body->findChild<Spinner*>(); spinner && spinner->isVisible())
        return "spinner";
    return "blank";
}

// Accepting the only request, with every call after the answer in flight for a while (the
// answer, the requests' reload, the friends' and the conversations'), and the service's
// friend event arriving meanwhile: at every step of 10 ms the pane shows the busy row until
// the reload lands, then what the service says, and never nothing.
TEST_F(ContactsUi, AcceptingTheOnlyRequestNeverLeavesThePaneBlank)
{
    struct Case {
        const char* name;
        Json afterwards; // the received list once the answer was taken
        int eventAtMs; // when the service's friend event comes (-1: never)
        std::vector<std::string> seen;
    };
    const Json dropped{{"items", Json::array()}};
    const Case cases[] = {
        {"the service drops the request", dropped, -1, {"Carol busy", "暂时没有新朋友"}},
        {"the service keeps it as accepted",
         Json{{"items", {request("fr1", "Carol", "accepted", "")}}},
         -1,
         {"Carol busy", "Carol 已添加"}},
        // The event's reload reads the list before the answer arrives.
        {"a friend event before the answer", dropped, 100, {"Carol busy", "暂时没有新朋友"}},
        {"a friend event during the reload", dropped, 400, {"Carol busy", "暂时没有新朋友"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Scripted anew for each case, because the case before left its own later answer on this
        // route.
        service.on("GET /v1/friend-requests/received", Json{{"items", {request("fr1", "Carol", "pending", "")}}});
        open();
        c->set(contactsViewProvider, ContactsView::newFriends);
        ASSERT_TRUE(runUntil([&] { return paneShows(profile) == "Carol buttons"; })) << paneShows(profile);
        auto* page = qobject_cast<NewFriendsPage*>(PaneAccess::content(*profile));

        // The delays lay the steps out in time: the answer comes at about 300 ms and the reload it
        // starts ends near 1000 ms. An event at 100 ms thus falls before the answer and one at 400
        // ms into the reload, while the friends and conversations come well after both.
        service.on("POST /v1/friend-requests/fr1/accept", Json{{"ok", true}}, 200, 300ms);
        service.on("GET /v1/friend-requests/received", k.afterwards, 200, 700ms);
        service.on("GET /v1/friends", friends({person("u2", "Bob"), person("Carol", "Carol")}), 200, 1500ms);
        service.on("GET /v1/conversations", Json{{"items", Json::array()}}, 200, 1500ms);
        const int conversationLoads = service.count("GET /v1/conversations");
        PageAccess::list(*page)->clickButton(0, 1); // "同意"
        // Starts with what the pane shows right after the click, and from then on a text is added
        // only when it changes. A single step of blank, spinner or returned buttons adds an entry
        // and breaks the comparison with the expected two.
        std::vector<std::string> seen{paneShows(profile)};
        bool toasted = false;
        // 600 steps of 10 ms allow 6 s on the fake clock. Even if the four calls ran one after
        // another, 300 + 700 + 1500 + 1500 makes 4000 ms, so the toast has time to come.
        for (int step = 0; step < 600 && !toasted; ++step) {
            if (step * 10 == k.eventAtMs)
                emit socket()->friendEvents();
            // The real event loop gets a short turn before each step of the fake clock, so queued
            // work is delivered and the pane is looked at between any two steps.
            test::spinFor(1ms);
            clock.advance(10ms);
            if (const std::string now = paneShows(profile); now != seen.back())
                seen.push_back(now);
            toasted = toast() == QStringLiteral("已添加好友");
        }
        EXPECT_TRUE(toasted);
        EXPECT_GT(service.count("GET /v1/conversations"), conversationLoads) << "the toast waits for the reloads";
        EXPECT_EQ(seen, k.seen);
        EXPECT_EQ(PaneAccess::content(*profile), static_cast<QWidget*>(page)) << "the page stays throughout";

        // The next case starts over: a new container under new panes.
        runFor(6s);
        // The panes go before the container they were built on. The pointers are then cleared,
        // because the fixture's destructor deletes them again if the test ends before the next
        // open().
        delete list;
        delete profile;
        list = nullptr;
        profile = nullptr;
        // A widget can have only one layout, and open() creates a new one on the same window, so
        // the old one has to be removed first.
        delete window.layout();
        c.reset();
    }
}

TEST_F(ContactsUi, NoRequestsShowTheEmptyState)
{
    // Nothing is scripted here: the fixture's own empty list of requests is the case under test.
    open();
    c->set(contactsViewProvider, ContactsView::newFriends);
    auto* page = qobject_cast<NewFriendsPage*>(PaneAccess::content(*profile));
    ASSERT_TRUE(runUntil([&] { return qobject_cast<NalvoEmptyState*>(PageAccess::body(*page)) != nullptr; }));
    EXPECT_EQ(qobject_cast<NalvoEmptyState*>(PageAccess::body(*page))->titleLabel()->text(),
              QStringLiteral("暂时没有新朋友"));
    // With nobody waiting the count line is hidden rather than showing a zero.
    EXPECT_FALSE(PageAccess::countLine(*page)->isVisible());
}

// ---- the blocklist page -----------------------------------------------------------------------

TEST_F(ContactsUi, UnblockingTheLastUserReloadsToTheEmptyStateAndAFailedLoadOffersRetry)
{
    service.on("GET /v1/friends/blocked", Json{{"message", "down"}}, 500);
    open();
    c->set(contactsViewProvider, ContactsView::blocklist);
    auto* page = qobject_cast<BlocklistPage*>(PaneAccess::content(*profile));
    ASSERT_TRUE(page);
    ASSERT_TRUE(
        runUntil([&] { return BlockAccess::body(*page) == static_cast<QWidget*>(BlockAccess::retryView(*page)); }));
    // The service's "down" is not shown. This page words a failed load in its own way.
    EXPECT_EQ(BlockAccess::retryView(*page)->messageLabel()->text(), QStringLiteral("黑名单加载失败"));

    // Gus has an account number and Hal's is made of blanks, so only Gus gets a subtitle below.
    // Blanks must not leave the caption standing without a number.
    service.on(
        "GET /v1/friends/blocked",
        Json{{"items", {person("u6", "Gus", {{"nalvo_id", "gus06"}}), person("u7", "Hal", {{"nalvo_id", "  "}})}}});
    QTest::mouseClick(BlockAccess::retryView(*page)->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return BlockAccess::body(*page) == static_cast<QWidget*>(BlockAccess::list(*page)); }));
    const auto& rows = BlockAccess::list(*page)->personModel()->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].subtitle, QStringLiteral("澜珀聊天号：gus06"));
    EXPECT_EQ(rows[1].subtitle, QString());

    service.on("DELETE /v1/friends/blocked/u6", Json{{"ok", true}});
    service.on("DELETE /v1/friends/blocked/u7", Json{{"ok", true}}, 200, 300ms);
    // Presses the button of row 1, Hal. The 300 ms scripted for his answer leave time to see his
    // row busy while Gus's row still has its button.
    BlockAccess::list(*page)->clickButton(1, 0);
    EXPECT_TRUE(BlockAccess::list(*page)->personModel()->rows()[1].busy);
    EXPECT_FALSE(BlockAccess::list(*page)->buttonRect(0, 0).isEmpty()) << "the other row stays usable";
    // The reload names nobody, although only Hal was unblocked. The page shows what the service
    // says and does not merely take Hal's row out of its own list.
    service.on("GET /v1/friends/blocked", Json{{"items", Json::array()}});
    ASSERT_TRUE(runUntil([&] { return toast() == QStringLiteral("已移出黑名单"); }));
    // The toast and the reloaded list are waited for separately, so the test does not depend on
    // which of them comes first.
    ASSERT_TRUE(runUntil([&] { return qobject_cast<NalvoEmptyState*>(BlockAccess::body(*page)) != nullptr; }));
    EXPECT_EQ(qobject_cast<NalvoEmptyState*>(BlockAccess::body(*page))->titleLabel()->text(),
              QStringLiteral("黑名单是空的"));
    EXPECT_EQ(service.count("DELETE /v1/friends/blocked/u7"), 1);
    clock.advance(3s);
}

} // namespace
} // namespace nalvo
