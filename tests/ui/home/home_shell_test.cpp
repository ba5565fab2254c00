// The main window over the real conversation list controller and the in-test backend: the
// session's chat controllers and taskbar badge (with the shell and without it), the rail, the tiles, the menu and its
// dialogs, and the search results.

#include "widgets/outside_text.h"
#include "support/client_wiring.h"
#include "core/channels/fake_platform_clients.h"
#include "core/theme/theme.h"
#include "features/contacts/friends_controller.h"
#include "features/home/conversation_list_pane.h"
#include "features/home/home_session.h"
#include "features/home/home_shell.h"
#include "features/chat/unsent_store.h"
#include "widgets/toast.h"
#include "features/home/search_view.h"
#include "features/shell/link_state.h"
#include "features/shell/link_state_badge.h"
#include "features/chat/view/chat_view.h"
#include "widgets/confirm_panel.h"
#include "widgets/retry_view.h"
#include "features/search/message_search_controller.h"
#include "widgets/avatar.h"
#include "widgets/dialog_host.h"
#include "widgets/image_cache.h"

#include "unit/chat/chat_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QPainter>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace nalvo {
namespace {

using namespace std::chrono_literals;
using namespace home_detail;
using chattest::conversationMap;

// The id is the target with a prefix for its kind, so entry("u2", false, …) is looked up later as
// "c-u2" and entry("g7", true, …) as "g-g7".
Json entry(const std::string& target, bool isGroup, std::int64_t ms, std::int64_t unread)
{
    return conversationMap((isGroup ? "g-" : "c-") + target, isGroup, target, ms, unread);
}

// The fixture overrides shellNoticesProvider with a provider that watches this one, so a test
// changes the title bar's notices by setting this list.
const StateProvider<std::vector<ShellNotice>> testNotices{[](Ref) { return std::vector<ShellNotice>{}; }};

// Both notices of a test share one target and body, so the id and the title are what tell them
// apart.
ShellNotice notice(const char* id, const char* title)
{
    return ShellNotice{.id = QString::fromUtf8(id),
                       .targetId = QStringLiteral("u2"),
                       .title = QString::fromUtf8(title),
                       .body = QStringLiteral("你好")};
}

// The real widgets run over fakes for the window manager and the taskbar. A test acts on the shell
// or on the backend, lets the event loop run, then reads what the fakes recorded.
struct ShellTest : chattest::ChatFixture {
    // Both fakes are shared with the container through the overrides below, so the objects the
    // tests read are the ones the shell calls.
    std::shared_ptr<FakeWindowManager> wm = std::make_shared<FakeWindowManager>();
    std::shared_ptr<FakeTaskbar> taskbar = std::make_shared<FakeTaskbar>();
    std::unique_ptr<QWidget> window;

    ShellTest()
    {
        ImageLoaderOptions images;
        images.cacheDir = dir.filePath(QStringLiteral("images"));
        c = std::make_unique<ProviderContainer>(
            test::wiredClient({prefs, &clock, api, friendApi, socket},
                              {
                                  signedInUserIdProvider.overrideWithValue(QStringLiteral("u1")),
                                  windowManagerProvider.overrideWithValue(std::shared_ptr<WindowManager>(wm)),
                                  taskbarProvider.overrideWithValue(std::shared_ptr<Taskbar>(taskbar)),
                                  imageLoaderProvider.overrideWithValue(std::make_shared<ImageLoader>(images)),
                                  shellNoticesProvider.overrideWith([](Ref ref) { return ref.watch(testNotices); }),
                              }));
    }
    // The shell was built on the container and refers to it, so the window and everything in it
    // goes first, while the container still stands.
    ~ShellTest() override { window.reset(); }

    HomeShell* makeShell()
    {
        // Assigning a new window deletes the one before it together with its shell, so a pointer
        // from an earlier makeShell() must not be used after this.
        window = std::make_unique<QWidget>();
        applyTheme(window.get(), false);
        window->resize(1180, 760);
        // The window is the shell's parent and owns it. Callers get a plain pointer that is good
        // until the next makeShell() or the end of the test.
        auto* shell = new HomeShell(*c, window.get());
        // No layout ties the shell to the window, so its size is set by hand here and again in
        // tests that resize the window.
        shell->resize(window->size());
        window->show();
        QCoreApplication::processEvents();
        return shell;
    }
    void loadList(std::vector<Json> entries)
    {
        backend.conversations = std::move(entries);
        (void)list()->refresh();
        // ASSERT_TRUE needs a function that returns void, which is why this helper hands nothing
        // back, and a failure leaves the helper rather than the test that called it.
        ASSERT_TRUE(runUntil([&] { return c->read(conversationsProvider).isData(); }));
        // One more pass of the event loop lets the widgets and listeners take in the list before
        // the test looks at them.
        QCoreApplication::processEvents();
    }
    std::vector<Json> many(int n, std::int64_t unreadEach = 0)
    {
        // Row p0 is the newest and each later one is a second older, so the number in a name is
        // also its place in a list sorted by time.
        std::vector<Json> out;
        for (int i = 0; i < n; ++i)
            out.push_back(entry("p" + std::to_string(i), false, 1'600'000'100'000 - i * 1000LL, unreadEach));
        return out;
    }
    int controllers(int upTo)
    {
        // The count asks exists() instead of reading the providers, so counting doesn't itself
        // create the controllers: asking for 20 keys still finds 8.
        int n = 0;
        for (int i = 0; i < upTo; ++i)
            n += c->exists(chatControllerProvider(ChatKey{false, QStringLiteral("p%1").arg(i)})) ? 1 : 0;
        return n;
    }
};

TEST_F(ShellTest, ListenerCreatesTheFirstEightControllersAndSetsTheOverlay)
{
    makeShell();
    loadList(many(3));
    EXPECT_EQ(controllers(3), 3);
    EXPECT_EQ(taskbar->overlay, QString());

    // Twenty chats give eight controllers, p0 to p7, and p8 is the first one left out.
    loadList(many(20));
    EXPECT_EQ(controllers(20), 8);
    EXPECT_FALSE(c->exists(chatControllerProvider(ChatKey{false, QStringLiteral("p8")})));

    // A new chat at the top: only it is new among the first eight.
    auto next = many(20);
    // The insertion moves p7 from eighth to ninth place and p8 to tenth, so "fresh" is the one
    // chat among the first eight that has no controller yet.
    next.insert(next.begin(), entry("fresh", false, 1'600'000'900'000, 0));
    loadList(next);
    EXPECT_TRUE(c->exists(chatControllerProvider(ChatKey{false, QStringLiteral("fresh")})));
    EXPECT_EQ(controllers(20), 8); // p7 was already made; none beyond it

    // Unread sums over the whole list, set again on every loaded list.
    const std::vector<std::tuple<int, std::int64_t, const char*, const char*>> sums = {
        {1, 0, "", ""},
        {1, 1, "assets/icons/badge_1.ico", "有 1 条未读消息"},
        {1, 9, "assets/icons/badge_9.ico", "有 9 条未读消息"},
        {2, 5, "assets/icons/badge_more.ico", "有 10 条未读消息"},
        {10, 25, "assets/icons/badge_more.ico", "有 250 条未读消息"},
    };
    // The number of chats times the unread messages in each gives the sum: 1 × 9 = 9 still has an
    // icon of its own, while 2 × 5 = 10 is the first to use badge_more.ico.
    for (const auto& [n, each, icon, tip] : sums) {
        // The first row expects an overlay that is empty already, so its text proves nothing. The
        // rising call count shows that the list did set it again.
        const int before = taskbar->overlayCalls;
        loadList(many(n, each));
        EXPECT_GT(taskbar->overlayCalls, before);
        // A null and an empty QString compare equal, so the "" of the zero row also matches an
        // overlay that was cleared with QString().
        EXPECT_EQ(taskbar->overlay, QString::fromUtf8(icon)) << n * each;
        EXPECT_EQ(taskbar->overlayTooltip, QString::fromUtf8(tip));
        // The exact count too, for a launcher that shows a number.
        EXPECT_EQ(taskbar->overlayCount.value_or(0), n * each);
    }
    // A failing plug-in is ignored and the next list still runs.
    taskbar->failWith = QStringLiteral("boom");
    // This list is loaded while the fake taskbar is set to fail. The one after it has another sum,
    // 3, so badge_3.ico can come from nowhere but the later call.
    loadList(many(1, 2));
    taskbar->failWith.clear();
    loadList(many(1, 3));
    EXPECT_EQ(taskbar->overlay, QStringLiteral("assets/icons/badge_3.ico"));
}

// No shell: whoever listens keeps the session, and its last listener leaving ends it on the
// next loop turn as an auto-disposed entry, clearing the badge without anyone invalidating it.
TEST_F(ShellTest, TheSessionAloneWarmsTheFirstChatsAndItsEndClearsTheBadge)
{
    // This subscription is the one thing that holds the session here, because no shell is made.
    // The callback is empty, as the test watches the session's effects and not its value.
    Subscription session = c->listen(homeSessionProvider, [](const bool*, const bool&) {});
    auto list = many(10);
    // One chat carries all four unread messages, so the sum is 4 and the expected icon is
    // badge_4.ico.
    list[0] = entry("p0", false, 1'600'000'100'000, 4);
    loadList(list);
    EXPECT_EQ(controllers(10), 8);
    EXPECT_FALSE(c->exists(chatControllerProvider(ChatKey{false, QStringLiteral("p8")})));
    ASSERT_EQ(taskbar->overlay, QStringLiteral("assets/icons/badge_4.ico"));

    session.close();
    // Closing the subscription doesn't end the session on the spot. The loop has to turn once
    // before the entry is disposed of and the badge cleared.
    runFor(20ms);
    EXPECT_FALSE(c->exists(homeSessionProvider));
    EXPECT_EQ(taskbar->overlay, QString()) << "the signed-out account's count is gone";
    // The calls are counted as well as the overlay read, since a late list that set the badge and
    // then cleared it would leave the same empty overlay.
    const int calls = taskbar->overlayCalls;
    loadList(many(1, 7));
    EXPECT_EQ(taskbar->overlayCalls, calls) << "no list reaches an ended session";
    EXPECT_EQ(taskbar->overlay, QString());
}

// The title bar tells at once that nothing arrives any more, and stops when the link is back;
// signed out there is no link to tell of, whatever the socket says.
// Messages kept unsent from an earlier session: the shell says how many, and their chats
// (listed or not) hold them again at once.
TEST_F(ShellTest, KeptUnsentMessagesAreToldOfAndTheirChatsHoldThemAgain)
{
    // The store is filled before the shell exists, which makes these entries look like leftovers
    // of an earlier run when the shell starts.
    const auto store = c->read(unsentStoreProvider);
    for (const char* id : {"c1", "c2"})
        store->put(UnsentEntry{.clientMessageId = QString::fromLatin1(id),
                               .chat = ChatKey{false, QStringLiteral("u7")},
                               .type = QStringLiteral("text"),
                               .content = QStringLiteral("没发出去的"),
                               .createdMs = 1'600'000'000'000});
    // Both entries belong to chat u7, so the toast's 2 counts messages and not chats.
    HomeShell* shell = makeShell();
    // visibleToast() gives null until a toast is up, so the condition checks the pointer before it
    // compares the text.
    ASSERT_TRUE(runUntil([&] {
        auto* card = detail::visibleToast(shell);
        return card
            && card->messageLabel()->text() == QStringLiteral("有 2 条消息上次未发出，已放回原来的聊天，可重发");
    }));
    // This test loads no conversation list, so the controller for u7 can't come from the warming
    // of the first eight chats. It exists because of the kept messages.
    const ChatKey key{false, QStringLiteral("u7")};
    ASSERT_TRUE(c->exists(chatControllerProvider(key)));
    const auto& held = c->notifier(chatControllerProvider(key))->state().messages;
    ASSERT_EQ(held.size(), 2u);
    // A restored message is held as failed, not as still being sent, in line with the toast's
    // offer to send it again.
    EXPECT_EQ(held[0]->sendStatus, SendStatus::failed);
}

TEST_F(ShellTest, TheTitleBarSaysWhileTheLinkIsDown)
{
    makeShell();
    auto* badge = window->findChild<LinkStateBadge*>();
    ASSERT_NE(badge, nullptr);
    EXPECT_FALSE(badge->isVisible()) << "nothing said before the link says anything";
    Q_EMIT socket->connectionState(false);
    // A short run of the loop lets the socket's signal pass through the link state provider to the
    // badge.
    runFor(1ms);
    EXPECT_TRUE(badge->isVisible());
    Q_EMIT socket->connectionState(true);
    runFor(1ms);
    EXPECT_FALSE(badge->isVisible());

    // This second container shares the socket of the first but has no user id, so the same signal
    // reaches both and only the sign-in differs.
    ProviderContainer signedOut({socketServiceProvider.overrideWithValue(socket),
                                 currentUserIdProvider.overrideWithValue(std::optional<QString>())});
    // Listening builds the provider before the signal below goes out. A Qt signal isn't stored for
    // receivers that connect later, so in the other order the test would prove nothing.
    Subscription link = signedOut.listen(linkStateProvider, [](const LinkState*, const LinkState&) {});
    Q_EMIT socket->connectionState(false);
    runFor(1ms);
    EXPECT_EQ(signedOut.read(linkStateProvider), LinkState::unknown);
}

TEST_F(ShellTest, RailBadgesTabsAndClamping)
{
    HomeShell* shell = makeShell();
    SideRail* rail = shell->sideRail();
    EXPECT_EQ(rail->item(RailTab::messages)->badgeText(), QString()); // first load: no badge
    // 60 + 39 = 99 is the largest sum written out in full. The next list makes it 100, which the
    // badge shortens to "99+" while the accessible description keeps the exact number.
    loadList({entry("a", false, 1'600'000'100'000, 60), entry("b", false, 1'600'000'000'000, 39)});
    EXPECT_EQ(rail->item(RailTab::messages)->badgeText(), QStringLiteral("99"));
    loadList({entry("a", false, 1'600'000'100'000, 60), entry("b", false, 1'600'000'000'000, 40)});
    EXPECT_EQ(rail->item(RailTab::messages)->badgeText(), QStringLiteral("99+"));
    EXPECT_EQ(rail->item(RailTab::messages)->accessibleDescription(), QStringLiteral("100 条未读"));

    QTest::mouseClick(rail->item(RailTab::contacts), Qt::LeftButton);
    EXPECT_EQ(c->read(railTabProvider), RailTab::contacts);
    // The main area's pages are in the order of the tabs, messages at 0 and contacts at 1, so the
    // index shows which page is up.
    EXPECT_EQ(shell->mainArea()->currentIndex(), 1);
    QTest::mouseClick(rail->item(RailTab::groups), Qt::LeftButton);
    EXPECT_EQ(c->read(railTabProvider), RailTab::groups);
    QTest::mouseClick(rail->item(RailTab::messages), Qt::LeftButton);
    EXPECT_EQ(shell->mainArea()->currentIndex(), 0);

    // A value outside the enum's range is brought back into 0 to 2 for the page: 5 shows page 2
    // and -1 shows page 0. The rail does no such thing, and with -1 none of its items is selected.
    c->set(railTabProvider, RailTab(5));
    QCoreApplication::processEvents();
    EXPECT_EQ(shell->mainArea()->currentIndex(), 2);
    c->set(railTabProvider, RailTab(-1));
    QCoreApplication::processEvents();
    EXPECT_EQ(shell->mainArea()->currentIndex(), 0);
    for (RailTab tab : {RailTab::messages, RailTab::contacts, RailTab::groups})
        EXPECT_FALSE(rail->item(tab)->isSelected());
}

// On every tab the list pane ends in a divider, from its search bar down past its list.
TEST_F(ShellTest, EveryTabsListPaneEndsInADivider)
{
    HomeShell* shell = makeShell();
    const QColor border = Theme::of(shell).border;
    for (RailTab tab : {RailTab::messages, RailTab::contacts, RailTab::groups}) {
        c->set(railTabProvider, tab);
        QCoreApplication::processEvents();
        // The whole main area is grabbed as an image, so the test sees what is painted in the end
        // and not just what a widget was told to draw.
        const QImage image = shell->mainArea()->grab().toImage();
        for (int y : {30, 200, image.height() - 20}) {
            // Column 299 is the last of a 300 pixel wide pane. Its neighbour 298 must differ, or a
            // larger area filled with the border colour would pass as a divider.
            EXPECT_EQ(image.pixelColor(299, y).rgb(), border.rgb()) << "tab " << int(tab) << " y " << y;
            EXPECT_NE(image.pixelColor(298, y).rgb(), border.rgb()) << "tab " << int(tab) << " y " << y;
        }
    }
}

// Pixels of a painted tile, right of x0, that a colour test picks.
template <typename Pick>
int tilePixels(const Conversation& conv, bool official, ProviderContainer& c, QWidget* themed, int x0, Pick pick)
{
    QImage img(300, kTileHeight, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is filled first. White passes neither of the two
    // colour tests used with this function.
    img.fill(Qt::white);
    QPainter p(&img);
    AvatarPainter avatars(c, [] {});
    // The two flags before the official mark stay false, so a tile differs between calls just by
    // its conversation and that mark.
    paintConversationTile(p, img.rect(), conv, false, false, official, avatars, themed);
    // The painter is ended before the pixels are read, so everything it had to draw is in the
    // image by then.
    p.end();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = x0; x < img.width(); ++x)
            n += pick(img.pixelColor(x, y)) ? 1 : 0;
    return n;
}

// The unread pill is the only red in a tile.
int redPixels(const Conversation& conv, ProviderContainer& c, QWidget* themed)
{
    // Counting starts at x 150, well right of the avatar, so a reddish avatar can't be taken for
    // the pill. The limits on green and blue leave out white and grey, whose red is high too.
    return tilePixels(conv, false, c, themed, 150,
                      [](const QColor& px) { return px.red() > 200 && px.green() < 90 && px.blue() < 90; });
}

TEST_F(ShellTest, OfficialRowsCarryTheOfficialChipAfterTheName)
{
    makeShell();
    Conversation conv;
    conv.id = QStringLiteral("c1");
    conv.targetId = QStringLiteral("u9");
    conv.title = QStringLiteral("澜珀团队");
    conv.lastMessage = QStringLiteral("hi");
    // The chip's seal and text are in the accent; right of the avatar nothing else is.
    auto accent = [](const QColor& px) { return px.green() > 150 && px.red() < 90 && px.blue() > 120; };
    // The same row without the mark gives the baseline of 0, so the pixels counted in the second
    // call can come from the chip alone.
    EXPECT_EQ(tilePixels(conv, false, *c, window.get(), 70, accent), 0);
    EXPECT_GT(tilePixels(conv, true, *c, window.get(), 70, accent), 40);
}

TEST_F(ShellTest, MutedRowsShowOnlyTheGreyDot)
{
    makeShell();
    Conversation conv;
    conv.id = QStringLiteral("c1");
    conv.targetId = QStringLiteral("u9");
    conv.title = QStringLiteral("Nine");
    conv.lastMessage = QStringLiteral("hi");
    conv.unreadCount = 5;
    // The plain unread row comes first to show that the count does find a pill. Without that, the
    // zeros for the muted and the read row could just mean the test looks in the wrong place.
    EXPECT_GT(redPixels(conv, *c, window.get()), 20);
    conv.isMuted = true;
    EXPECT_EQ(redPixels(conv, *c, window.get()), 0);
    conv.isMuted = false;
    conv.unreadCount = 0;
    EXPECT_EQ(redPixels(conv, *c, window.get()), 0);
}

// A row's texts are shaped when the row first paints and kept: painting again at the same
// width shapes nothing; a new conversation object, another width, the official mark or a
// font change make them again.
TEST_F(ShellTest, RowTextsAreMadeOnceUntilTheirDataWidthOrFontsChange)
{
    makeShell();
    // The model and the avatar painter are declared before the view, so they outlive it and the
    // delegate, which hold their addresses.
    ConversationListModel model;
    AvatarPainter avatars(*c, [] {});
    ConversationListView view(window.get());
    // setItemDelegate() doesn't take ownership, so the view is also passed as the delegate's
    // parent.
    auto* delegate = new ConversationTileDelegate(&model, &avatars, &view);
    view.setItemDelegate(delegate);
    Conversation first;
    first.id = QStringLiteral("c1");
    first.targetId = QStringLiteral("u9");
    first.title = QStringLiteral("Nine 😀");
    first.lastMessage = QStringLiteral("a last message with an emoji 😀 and more");
    first.unreadCount = 3;
    auto one = std::make_shared<const Conversation>(first);
    model.setConversations({one});
    QImage img(300, kTileHeight, QImage::Format_ARGB32);
    // Each call paints over a fresh white image, so nothing of the last picture shows through.
    // Only the row's rectangle takes the given width, while the image stays 300 wide.
    auto paint = [&](int width) {
        img.fill(Qt::white);
        QPainter p(&img);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, width, kTileHeight);
        option.widget = &view;
        delegate->paint(&p, option, model.index(0));
    };
    // made() counts how often texts were shaped and isn't reset when the cache is emptied, so each
    // step below can be checked as the last number plus one.
    const TileTextCache& texts = delegate->texts();
    paint(300);
    EXPECT_EQ(texts.made(), 1);
    paint(300);
    paint(300);
    EXPECT_EQ(texts.made(), 1);
    // This copy shares its pixels with img until img is painted on again, when the two part, so it
    // keeps the picture as it is now.
    const QImage kept = img;
    // One width is kept per row: 280 replaces the texts made for 300, and going back to 300 shapes
    // them a third time, with the same pixels as before.
    paint(280);
    EXPECT_EQ(texts.made(), 2);
    paint(300);
    EXPECT_EQ(texts.made(), 3);
    EXPECT_EQ(img, kept);

    // The same fields in a new object (every change makes one) shape again, and show the change.
    auto renamed = std::make_shared<const Conversation>(one->copyWith({.title = QStringLiteral("Ten")}));
    model.setConversations({renamed});
    paint(300);
    EXPECT_EQ(texts.made(), 4);
    EXPECT_NE(img, kept);

    // The id is the conversation's targetId, not its id. The conversation object is unchanged, so
    // it is the mark alone that makes the texts stale.
    model.setOfficialIds({QStringLiteral("u9")});
    paint(300);
    EXPECT_EQ(texts.made(), 5);

    QEvent fonts(QEvent::ApplicationFontChange);
    // sendEvent() delivers before it returns, so the cache can be checked as empty at once. The
    // texts are made again at the next paint, not by the event.
    QCoreApplication::sendEvent(&view, &fonts);
    EXPECT_EQ(texts.size(), 0);
    paint(300);
    EXPECT_EQ(texts.made(), 6);
}

// Kept texts are drawn in the fonts they were shaped in: the time ends at the row's right
// padding, as drawn into its box, whatever font the painter had before.
TEST_F(ShellTest, KeptTextsAreDrawnInTheirOwnFonts)
{
    makeShell();
    ConversationListModel model;
    AvatarPainter avatars(*c, [] {});
    ConversationTileDelegate delegate(&model, &avatars, nullptr);
    Conversation conv;
    conv.id = QStringLiteral("c1");
    conv.title = QStringLiteral("Nine");
    // A day long past keeps the time text from being the clock or "昨天", so what is drawn doesn't
    // depend on when the test runs.
    conv.updatedAt = QDateTime(QDate(2001, 12, 28), QTime(10, 0), Qt::LocalTime);
    model.setConversations({std::make_shared<const Conversation>(conv)});
    QImage img(300, kTileHeight, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // A large font is left on the painter on purpose. Texts drawn with it instead of their own
    // font would come out at another width and run into the padding.
    p.setFont(themeFont(24));
    QStyleOptionViewItem option;
    option.rect = img.rect();
    option.widget = window.get();
    delegate.paint(&p, option, model.index(0));
    p.end();
    int inked = 0, pastPadding = 0;
    // The rows and columns searched hold the time at the tile's upper right. Any pixel darker than
    // grey 200 counts as ink.
    for (int y = 14; y < 34; ++y)
        for (int x = 200; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 200)
                ++(x > img.width() - 1 - 14 ? pastPadding : inked);
    EXPECT_GT(inked, 20);
    EXPECT_EQ(pastPadding, 0);
}

// Kept texts follow the calendar: the time reads as the clock until midnight, "昨天" after it.
TEST(TileTexts, TheTimeTextIsMadeAgainWhenTheLocalDayHasPassed)
{
    // The time is passed in as a number, so midnight can be crossed without waiting. The dates are
    // in local time because the change of day is that of the machine's own zone.
    const QDateTime sent(QDate(2024, 3, 5), QTime(22, 30), Qt::LocalTime);
    Conversation c;
    c.id = QStringLiteral("c1");
    c.title = QStringLiteral("Nine");
    c.updatedAt = sent;
    const TileFonts fonts = TileFonts::make();
    TileTexts t;
    const qint64 evening = sent.addSecs(3600).toMSecsSinceEpoch();
    // The return value tells whether the texts were made again. It is true here because t is still
    // empty.
    EXPECT_TRUE(updateTileTexts(t, c, 300, false, evening, fonts));
    EXPECT_EQ(t.time, QStringLiteral("22:30"));
    // Sent at 22:30, first drawn at 23:30 and now at 23:31: still the same local day, so nothing
    // is shaped.
    EXPECT_FALSE(updateTileTexts(t, c, 300, false, evening + 60'000, fonts));
    // One second past midnight is enough: the calendar day decides, not the hours gone by, which
    // are only about one and a half.
    const qint64 justAfterMidnight = QDateTime(QDate(2024, 3, 6), QTime(0, 0, 1), Qt::LocalTime).toMSecsSinceEpoch();
    EXPECT_TRUE(updateTileTexts(t, c, 300, false, justAfterMidnight, fonts));
    EXPECT_EQ(t.time, QStringLiteral("昨天"));
}

// Rows of conversations that are gone are dropped when the list changes.
TEST_F(ShellTest, RowTextsOfGoneConversationsAreDroppedWithTheList)
{
    makeShell();
    ConversationListModel model;
    AvatarPainter avatars(*c, [] {});
    ConversationTileDelegate delegate(&model, &avatars, nullptr);
    Conversation once;
    once.id = QStringLiteral("gone");
    once.title = QStringLiteral("Gone");
    // The list changes by a whole new set, and the second set below lacks the id "gone", which is
    // what drops its texts.
    model.setConversations({std::make_shared<const Conversation>(once)});
    QImage img(300, kTileHeight, QImage::Format_ARGB32);
    QPainter p(&img);
    QStyleOptionViewItem option;
    option.rect = img.rect();
    delegate.paint(&p, option, model.index(0));
    EXPECT_EQ(delegate.texts().size(), 1);
    once.id = QStringLiteral("next");
    model.setConversations({std::make_shared<const Conversation>(once)});
    // The new row hasn't been painted yet, so it has no texts either and the cache is empty, not
    // at 1.
    EXPECT_EQ(delegate.texts().size(), 0);
}

// However long the list, the texts of a bounded number of rows are kept: those used last.
TEST(TileTexts, ALongListKeepsABoundedNumberOfRows)
{
    // The bound is 40 rows against a list of 100, so at least 60 rows must have been dropped by
    // the end of the loop.
    TileTextCache cache(40);
    std::vector<ConversationPtr> rows;
    for (int i = 0; i < 100; ++i) {
        Conversation conv;
        conv.id = QStringLiteral("c%1").arg(i);
        conv.title = QStringLiteral("Row %1").arg(i);
        rows.push_back(std::make_shared<const Conversation>(conv));
        // Width, mark and time are the same in each call, so a row is shaped again for one reason
        // only: its texts were dropped.
        cache.textsFor(rows.back(), 300, false, 0);
        EXPECT_LE(cache.size(), 40);
    }
    EXPECT_EQ(cache.made(), 100);
    // The last row was used a moment ago and must still be kept, so the count stays at 100. The
    // first row went long before, and asking for it shapes it anew, which makes 101.
    cache.textsFor(rows.back(), 300, false, 0);
    EXPECT_EQ(cache.made(), 100);
    cache.textsFor(rows.front(), 300, false, 0);
    EXPECT_EQ(cache.made(), 101);
}

// Each test starts with the same two rows and goes through the menu as a user would: open it on a
// row, choose an entry, then wait for the write or look for the dialog.
struct MenuTest : ShellTest {
    HomeShell* shell = nullptr;
    ConversationListPane* pane = nullptr;

    void SetUp() override
    {
        shell = makeShell();
        pane = shell->conversationPane();
        // The private chat is the newer one, so it is row 0 with nothing unread, and the group is
        // row 1 with 3 unread. The tests rely on these row numbers.
        loadList({entry("u2", false, 1'600'000'100'000, 0), entry("g7", true, 1'600'000'000'000, 3)});
    }
    QMenu* openMenuOnRow(int row)
    {
        QListView* view = pane->listView();
        const QRect r = view->visualRect(view->model()->index(row, 0));
        // Item views take mouse input on their viewport, so the press goes there, in the
        // viewport's coordinates. The press alone opens the menu, with no release needed.
        QTest::mousePress(view->viewport(), Qt::RightButton, {}, r.center());
        QCoreApplication::processEvents();
        return pane->openMenu();
    }
    QStringList labels(QMenu* menu)
    {
        QStringList out;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                out << a->text();
        return out;
    }
    void choose(QMenu* menu, const char* value)
    {
        // Entries are found by their data and not by their text, since the text changes with the
        // conversation: "unread" is the entry that reads "标为未读" or "标为已读". A value that isn't in
        // the menu triggers nothing.
        for (QAction* a : menu->actions())
            if (a->data().toString() == QLatin1String(value)) {
                a->trigger();
                break;
            }
        runFor(100ms);
    }
    // Marks go through the preference writer's thread: real time, however loaded the machine.
    bool landed(const std::function<bool()>& pred) { return runUntil(pred, 20000); }
    template <typename T>
    T* dialog()
    {
        // qobject_cast gives null when no dialog is up or the top one is of another type, so
        // callers check the pointer before use.
        return qobject_cast<T*>(topDialog(pane));
    }
};

TEST_F(MenuTest, LabelsAndActionsFollowTheConversationAsItWasWhenOpened)
{
    QMenu* menu = openMenuOnRow(0);
    ASSERT_TRUE(menu);
    EXPECT_EQ(labels(menu), QStringList({"置顶", "标为未读", "消息免打扰", "设置备注", "删除该聊天"}));
    // Pinned meanwhile by someone else: the open menu still pins (not unpins) what it showed.
    (void)list()->setPinned(QStringLiteral("c-u2"), true);
    // The menu is open while the pin arrives from elsewhere, so from here on the menu and the list
    // disagree about the conversation.
    ASSERT_TRUE(landed([&] { return conversation("c-u2")->isPinned; }));
    EXPECT_EQ(labels(menu).first(), QStringLiteral("置顶"));
    choose(menu, "pin");
    // The chat is pinned before the choice already, so waiting for isPinned would return at once.
    // A fixed wait gives a wrong unpin the time to land and be seen.
    runFor(2000ms); // the menu's write lands
    EXPECT_TRUE(conversation("c-u2")->isPinned);

    QMenu* groupMenu = openMenuOnRow(1);
    ASSERT_TRUE(groupMenu);
    // A remark belongs to a friend, so the group's menu has no such entry. Its 3 unread messages
    // turn the other entry into "标为已读".
    EXPECT_FALSE(labels(groupMenu).contains(QStringLiteral("设置备注")));
    EXPECT_TRUE(labels(groupMenu).contains(QStringLiteral("标为已读")));
    choose(groupMenu, "unread"); // 3 unread: marks read
    EXPECT_TRUE(landed([&] { return conversation("g-g7")->unreadCount == 0; }));

    // Closed without a choice: nothing happens.
    QMenu* third = openMenuOnRow(0);
    ASSERT_TRUE(third);
    third->close();
    runFor(50ms);
    EXPECT_TRUE(conversation("c-u2")->isPinned);
}

TEST_F(MenuTest, TheKeyboardOpensARowAndItsMenu)
{
    QListView* view = pane->listView();
    // The focus event is sent by hand with the Tab reason, so the test doesn't depend on the
    // window being active on the desktop.
    QFocusEvent tabbedIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(view, &tabbedIn);
    ASSERT_TRUE(view->currentIndex().isValid()) << "Tab lands on the first row";
    // Tab has landed on row 0, so one step down reaches the group, and Return opens that one.
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Return);
    const ConversationPtr opened = c->read(selectedConversationProvider);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->targetId, QStringLiteral("g7"));

    QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    QMenu* menu = pane->openMenu();
    ASSERT_TRUE(menu) << "the menu key opens the current row's menu";
    // The missing remark entry shows that the menu belongs to the group in row 1 and not to the
    // first row.
    EXPECT_FALSE(labels(menu).contains(QStringLiteral("设置备注"))) << "the group's menu";
    menu->close();
    runFor(50ms);
}

// A peer's name and a megabyte last message reach the tools as the row shows them: inert and
// bounded, the time and the unread count still after the preview.
TEST_F(MenuTest, AssistiveToolsReadAPeersNameAndHugeLastMessageAsTheRowShowsThem)
{
    Json hostile = entry("u3", false, 1'600'000'200'000, 2);
    // U+202E makes the text after it run from right to left, so a file name could be shown with
    // its ending in another place.
    hostile["target"]["nickname"] = QString::fromUtf16(u"Eve\u202Egnp.exe").toStdString();
    // Seven UTF-16 units repeated 100,000 times give 700,000, and each repeat carries an override
    // character of its own.
    hostile["lastMessage"] = QString::fromUtf16(u"hi\u202Eyou ").repeated(100'000).toStdString();
    loadList({hostile});
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(pane->listView());
    ASSERT_TRUE(a);
    ASSERT_EQ(a->childCount(), 1);
    const QString name = a->child(0)->text(QAccessible::Name);
    EXPECT_EQ(name, outsideText(QString::fromUtf16(u"Eve\u202Egnp.exe")));
    const QString description = a->child(0)->text(QAccessible::Description);
    EXPECT_FALSE(description.contains(QChar(0x202E)));
    // The 40 characters beyond the preview's limit leave room for the time and the unread count
    // that follow it.
    EXPECT_LE(description.size(), kOneLineChars + 40);
    EXPECT_TRUE(description.endsWith(QStringLiteral("2 条未读"))) << description.right(40).toStdString();
}

TEST_F(MenuTest, AssistiveToolsReadARowOpenItAndAskForItsMenu)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(pane->listView());
    ASSERT_TRUE(a);
    ASSERT_EQ(a->childCount(), 2);
    QAccessibleInterface* bob = a->child(0);
    QAccessibleInterface* group = a->child(1);
    EXPECT_EQ(bob->role(), QAccessible::ListItem);
    EXPECT_EQ(bob->text(QAccessible::Name), QStringLiteral("name of u2"));
    // The parts are joined with a full-width comma: the last message, the time, then the unread
    // count. The time depends on the clock, so it is just checked for not being empty.
    const QStringList said = group->text(QAccessible::Description).split(QStringLiteral("，"));
    ASSERT_EQ(said.size(), 3) << said.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(said[0], QStringLiteral("last"));
    EXPECT_FALSE(said[1].isEmpty()) << "the time";
    EXPECT_EQ(said[2], QStringLiteral("3 条未读"));
    ASSERT_TRUE(group->actionInterface());
    const QStringList actions = group->actionInterface()->actionNames();
    // value(0) gives an empty string for an empty list, so a row without actions fails the check
    // instead of reading out of bounds.
    EXPECT_EQ(actions.value(0), QAccessibleActionInterface::pressAction()) << "opening is the default action";
    EXPECT_TRUE(actions.contains(QAccessibleActionInterface::showMenuAction()));
    EXPECT_FALSE(actions.contains(QAccessibleActionInterface::toggleAction()));

    group->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    ASSERT_TRUE(c->read(selectedConversationProvider));
    EXPECT_EQ(c->read(selectedConversationProvider)->targetId, QStringLiteral("g7"));
    // The row is asked for again after the press, so the state read is the one that follows the
    // selection.
    EXPECT_TRUE(a->child(1)->state().selected);
    EXPECT_FALSE(a->child(0)->state().selected);

    // The menu is found in the tree while it is open, as a child of the application.
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    // The count is taken before the menu opens. The menu is then the one child more, and its index
    // equals the old count.
    const int windows = app->childCount();
    a->child(0)->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    QCoreApplication::processEvents();
    QMenu* menu = pane->openMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(labels(menu).contains(QStringLiteral("设置备注"))) << "Bob's menu";
    ASSERT_EQ(app->childCount(), windows + 1);
    EXPECT_EQ(app->child(windows)->object(), menu);
    EXPECT_EQ(app->child(windows)->role(), QAccessible::PopupMenu);
    menu->close();
    runFor(50ms);
    EXPECT_EQ(app->childCount(), windows);
}

TEST_F(MenuTest, MarkUnreadAndDeleteClearALocallyBuiltSelectionOfTheSameChat)
{
    // The chat was opened from a search as a locally built entry, not the listed one.
    Conversation local = *conversation("c-u2");
    // The id differs from the listed "c-u2" while the target and the kind stay the same, so the
    // selection can be recognised only by the chat it stands for and not by its id.
    local.id = QStringLiteral("private_u2");
    c->set(selectedConversationProvider, std::make_shared<const Conversation>(local));
    QCoreApplication::processEvents();

    // The chat has nothing unread, so the entry marks it unread: the count becomes 1, and the
    // selection is dropped so that the chat isn't open any more.
    choose(openMenuOnRow(0), "unread");
    EXPECT_FALSE(c->read(selectedConversationProvider));
    EXPECT_TRUE(landed([&] { return conversation("c-u2")->unreadCount == 1; }));

    // Marking unread has cleared the selection, so it is set again before the delete is tried.
    c->set(selectedConversationProvider, std::make_shared<const Conversation>(local));
    choose(openMenuOnRow(0), "delete");
    auto* confirm = dialog<ConfirmPanel>();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->titleLabel()->text(), QStringLiteral("删除该聊天"));
    confirm->cancelButton()->click(); // dismissed: nothing deleted
    // After a cancel there is no change to wait for, so the test lets a fixed time pass and then
    // checks that both the chat and the selection are still there.
    runFor(50ms);
    EXPECT_TRUE(conversation("c-u2"));
    EXPECT_TRUE(c->read(selectedConversationProvider));

    choose(openMenuOnRow(0), "delete");
    // The first dialog was dismissed and a new one opened, so the pointer has to be fetched again.
    confirm = dialog<ConfirmPanel>();
    ASSERT_TRUE(confirm);
    confirm->confirmButton()->click();
    EXPECT_TRUE(landed([&] { return !conversation("c-u2"); }));
    EXPECT_TRUE(landed([&] { return !c->read(selectedConversationProvider); }));
}

TEST_F(MenuTest, DeletingAnotherChatKeepsTheSelection)
{
    // The selected group is row 1 and the deleted chat is row 0, so clearing the selection after
    // any delete would fail here.
    c->set(selectedConversationProvider, conversation("g-g7"));
    choose(openMenuOnRow(0), "delete");
    auto* confirm = dialog<ConfirmPanel>();
    ASSERT_TRUE(confirm);
    confirm->confirmButton()->click();
    EXPECT_TRUE(landed([&] { return !conversation("c-u2"); }));
    ASSERT_TRUE(c->read(selectedConversationProvider));
    EXPECT_EQ(c->read(selectedConversationProvider)->id, QStringLiteral("g-g7"));
}

TEST_F(MenuTest, RemarkDialogSendsTheTrimmedTextAndCancelChangesNothing)
{
    choose(openMenuOnRow(0), "remark");
    auto* panel = dialog<RemarkPanel>();
    ASSERT_TRUE(panel);
    // The field starts with the name the row shows, so the user edits it instead of typing it from
    // nothing.
    EXPECT_EQ(panel->field()->text(), QStringLiteral("name of u2"));
    panel->cancelButton()->click();
    runFor(50ms);
    // The fake backend counts requests by method and path, so a 0 here means that cancelling sent
    // nothing.
    EXPECT_EQ(backend.count("PUT /api/friends"), 0);

    // With the chat open and the friend list loaded, the new name is the friend's name in the
    // open chat's header as in the list, and the friend list (contacts, profiles) is reloaded.
    c->set(selectedConversationProvider, conversation("c-u2"));
    (void)c->read(friendsProvider);
    runFor(100ms);
    // The count before the remark is the baseline: the check at the end asks for exactly one more
    // load of the friend list.
    const int friendLoads = backend.count("GET /api/friends");
    choose(openMenuOnRow(0), "remark");
    panel = dialog<RemarkPanel>();
    ASSERT_TRUE(panel);
    panel->field()->setText(QStringLiteral("  小王  "));
    // Return in the field confirms like the button would, and the spaces around the name are gone
    // from the title afterwards.
    QTest::keyClick(panel->field(), Qt::Key_Return);
    runFor(100ms);
    EXPECT_EQ(conversation("c-u2")->title, QStringLiteral("小王"));
    ASSERT_TRUE(c->read(selectedConversationProvider));
    EXPECT_EQ(c->read(selectedConversationProvider)->title, QStringLiteral("小王"));
    auto* view = qobject_cast<ChatView*>(shell->chatPane()->chatView());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->headerTitle(), QStringLiteral("小王"));
    EXPECT_EQ(backend.count("GET /api/friends"), friendLoads + 1);
}

TEST_F(MenuTest, SearchSectionsAndOpeningAHit)
{
    // A loaded history, so the message search has something to find.
    backend.chat(false, "u2")
        .messages.push_back(chattest::messageMap(false, "u2", "m5", 5, "u2", 1'600'000'050'000, "see the Movie"));
    (void)chat("u2");
    // The chat's controller needs some turns of the loop to fetch its history. The search looks
    // through loaded messages only.
    runFor(100ms);

    SearchField* field = pane->searchField();
    field->setText(QStringLiteral("  movie "));
    // The provider gets the text without its outer spaces. The hit below is "Movie", so case makes
    // no difference either.
    EXPECT_EQ(c->read(conversationSearchProvider), QStringLiteral("movie"));
    EXPECT_EQ(pane->body(), static_cast<QWidget*>(pane->resultsView()));
    // Each row becomes its kind as a number, a colon and its text, so one comparison checks the
    // order, the kinds and the words.
    auto rows = [&] {
        QStringList out;
        const auto* m = pane->resultsView()->resultsModel();
        for (int i = 0; i < m->rowCount(); ++i)
            out << QString::number(int(m->row(i).kind)) + QLatin1Char(':')
                    + m->data(m->index(i), Qt::DisplayRole).toString();
        return out;
    };
    EXPECT_EQ(rows(), QStringList({"0:聊天记录 · 仅搜索已加载内容", "2:"})); // searching: the spinner
    // The message search answers with a delay, so the results are read after 300 ms and the
    // spinner right after typing.
    runFor(300ms);
    EXPECT_EQ(rows(), QStringList({"0:聊天记录 · 仅搜索已加载内容", "4:共 1 条相关记录", "5:see the Movie"}));

    field->setText(QStringLiteral("u2")); // no title matches; "name of u2" does
    runFor(300ms);
    EXPECT_EQ(rows().first(), QStringLiteral("0:联系人 / 群聊"));
    EXPECT_EQ(rows()[1], QStringLiteral("1:name of u2"));

    field->setText(QStringLiteral("movie"));
    runFor(300ms);
    // Another tab is chosen first, so the check for the messages tab below shows that opening a
    // hit switches back to it.
    c->set(railTabProvider, RailTab::groups);
    // The opened chat's view takes the jump up (and clears it): catch it on its way.
    std::optional<PendingJump> jump;
    // The subscription is kept in a variable so that it lives through the activation. The callback
    // leaves out the empty value that follows when the jump is cleared.
    auto handed =
        c->listen(pendingJumpProvider, [&](const std::optional<PendingJump>*, const std::optional<PendingJump>& j) {
            if (j)
                jump = j;
        });
    // Row 0 is the heading and row 1 the number of results, so row 2 is the message that was
    // found.
    pane->resultsView()->activateRow(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(c->read(railTabProvider), RailTab::messages);
    ASSERT_TRUE(c->read(selectedConversationProvider));
    EXPECT_EQ(c->read(selectedConversationProvider)->targetId, QStringLiteral("u2"));
    ASSERT_TRUE(jump);
    EXPECT_EQ(jump->messageId, QStringLiteral("m5"));
    EXPECT_EQ(jump->targetId, QStringLiteral("u2"));
    EXPECT_FALSE(jump->isGroup);
    // Opening a hit also ends the search: the provider and the field are emptied, and the list is
    // back in place of the results.
    EXPECT_EQ(c->read(conversationSearchProvider), QString());
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(pane->body(), static_cast<QWidget*>(pane->listView()));
}

TEST_F(ShellTest, BodyPrecedenceSpinnerErrorEmptyAndSearch)
{
    // The failure is set before the shell is made, because building the shell starts the first
    // load.
    backend.failConversations = true;
    HomeShell* shell = makeShell();
    ConversationListPane* pane = shell->conversationPane();
    EXPECT_EQ(pane->body(), pane->spinner());
    runFor(100ms);
    EXPECT_EQ(pane->body(), static_cast<QWidget*>(pane->errorView()));
    EXPECT_EQ(pane->errorView()->messageLabel()->text(), QStringLiteral("会话列表暂时不可用"));
    // The error is still there while the search text is set, so seeing the results shows that a
    // search comes before an error.
    c->set(conversationSearchProvider, QStringLiteral("x"));
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->body(), static_cast<QWidget*>(pane->resultsView()));
    // The search is cleared before the retry, since the results would otherwise hide what the
    // retry brings.
    c->set(conversationSearchProvider, QString());
    backend.failConversations = false;
    pane->errorView()->retryButton()->click();
    runFor(100ms);
    // The retry succeeds with no conversations, which gives the empty view and neither an error
    // nor a list without rows.
    EXPECT_EQ(pane->body(), pane->emptyView());
}

TEST_F(ShellTest, CaptionButtonsGoThroughTheWindowManager)
{
    HomeShell* shell = makeShell();
    TitleBar* bar = shell->titleBar();
    QTest::mouseClick(bar->pinButton(), Qt::LeftButton);
    // The calls to the window manager finish on later turns of the loop, so each click is followed
    // by a short run before the fake is read.
    runFor(20ms);
    EXPECT_TRUE(wm->alwaysOnTop);
    EXPECT_TRUE(bar->pinButton()->isActive());
    QTest::mouseClick(bar->minimizeButton(), Qt::LeftButton);
    runFor(20ms);
    EXPECT_TRUE(wm->minimizedNow);

    // Maximised by a double click: the button still shows "最大化", and its click restores.
    QTest::mouseDClick(bar->dragArea(), Qt::LeftButton);
    runFor(20ms);
    EXPECT_TRUE(wm->maximizedNow);
    EXPECT_EQ(bar->maximizeButton()->toolTip(), QStringLiteral("最大化"));
    QTest::mouseClick(bar->maximizeButton(), Qt::LeftButton);
    runFor(20ms);
    EXPECT_FALSE(wm->maximizedNow);
    // The button's state is read from the bar as well as from the fake, since the two could go
    // apart after a double click that the button doesn't show.
    EXPECT_FALSE(bar->maximised());
    EXPECT_EQ(bar->maximizeButton()->icon(), IconKind::maximize);

    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    runFor(20ms);
    EXPECT_TRUE(wm->closed);
}

TEST_F(ShellTest, TheBadgeAndThePinEndWithTheSignedInPage)
{
    HomeShell* shell = makeShell();
    QTest::mouseClick(shell->titleBar()->pinButton(), Qt::LeftButton);
    runFor(20ms);
    ASSERT_TRUE(wm->alwaysOnTop);
    loadList(many(1, 5));
    // The badge and the pin are both on before the page ends, or their absence afterwards would
    // show nothing.
    ASSERT_EQ(taskbar->overlay, QStringLiteral("assets/icons/badge_5.ico"));

    // The sign-out: the root view ends the page before it deletes it later.
    endPage(shell);
    // The shell object still exists here. Ending the page, not deleting it, is what must clear the
    // badge and undo the pin.
    runFor(20ms);
    EXPECT_EQ(taskbar->overlay, QString()) << "the old account's unread count is gone";
    EXPECT_FALSE(wm->alwaysOnTop) << "the login page has no pin to undo it";
    loadList(many(1, 7));
    EXPECT_EQ(taskbar->overlay, QString()) << "a list arriving after the end sets nothing";

    // The next sign-in: a new title bar, unpinned like the window, and its first click pins.
    shell = makeShell();
    EXPECT_FALSE(shell->titleBar()->alwaysOnTop());
    EXPECT_FALSE(wm->alwaysOnTop);
    // A bar that still believed it was pinned would unpin with this click, and alwaysOnTop would
    // stay false.
    QTest::mouseClick(shell->titleBar()->pinButton(), Qt::LeftButton);
    runFor(20ms);
    EXPECT_TRUE(wm->alwaysOnTop);
    loadList(many(1, 2));
    EXPECT_EQ(taskbar->overlay, QStringLiteral("assets/icons/badge_2.ico"));
}

TEST_F(ShellTest, ANewerNoticeFadesAndSlidesInWhileTheOldOneLeaves)
{
    // The notice is in place before the shell is built, so its pill is there from the start and
    // doesn't fade in.
    c->set(testNotices, std::vector<ShellNotice>{notice("n1", "Alice")});
    HomeShell* shell = makeShell();
    TitleBar* bar = shell->titleBar();
    ASSERT_TRUE(bar->noticePill());
    NoticePill* first = bar->noticePill();
    EXPECT_EQ(first->opacity(), 1.0) << "what is listed at the start is simply there";
    // The resting place is kept for comparison: a smaller y later on means that the pill has moved
    // up.
    const QPoint home = first->pos();

    // The last notice in the list counts as the newest, so n2 takes the pill's place although n1
    // is still listed.
    c->set(testNotices, std::vector<ShellNotice>{notice("n1", "Alice"), notice("n2", "Bob")});
    QCoreApplication::processEvents();
    NoticePill* second = bar->noticePill();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->notice().id, QStringLiteral("n2"));
    EXPECT_EQ(bar->leavingPill(), first);
    // Half way through the motion both pills must lie strictly between hidden and shown, which a
    // plain swap of the two would fail.
    runFor(TitleBar::kNoticeMotion / 2);
    EXPECT_GT(second->opacity(), 0.0);
    EXPECT_LT(second->opacity(), 1.0);
    EXPECT_GT(first->opacity(), 0.0);
    EXPECT_LT(first->opacity(), 1.0);
    // A pill at rest is centred in the bar's height. The arriving one has a larger y than that, so
    // it is still below its place.
    EXPECT_GT(second->y(), (bar->height() - second->height()) / 2) << "coming up from below";
    EXPECT_LT(first->y(), home.y()) << "leaving upwards";
    // With this run one and a half times the motion's length has passed, so both animations are
    // over and the old pill is gone.
    runFor(TitleBar::kNoticeMotion);
    EXPECT_EQ(bar->leavingPill(), nullptr);
    EXPECT_EQ(second->opacity(), 1.0);
    EXPECT_EQ(second->y(), (bar->height() - second->height()) / 2);

    // The newest dismissed while an older one is listed: the older one's pill comes back.
    c->set(testNotices, std::vector<ShellNotice>{notice("n1", "Alice")});
    QCoreApplication::processEvents();
    ASSERT_TRUE(bar->noticePill());
    EXPECT_EQ(bar->noticePill()->notice().id, QStringLiteral("n1"));
    // The dismissed pill is the same object that was shown before, now on its way out, and not a
    // copy made for the animation.
    EXPECT_EQ(bar->leavingPill(), second);
    // The list empties: the last pill leaves the same way.
    c->set(testNotices, std::vector<ShellNotice>{});
    // No time is run since the last change, so the list empties while the motion before it is
    // still going on.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->noticePill(), nullptr);
    EXPECT_TRUE(bar->leavingPill());
    runFor(TitleBar::kNoticeMotion + 20ms);
    EXPECT_EQ(bar->leavingPill(), nullptr);
}

TEST_F(ShellTest, ChatPaneFollowsTheChatKey)
{
    HomeShell* shell = makeShell();
    ChatPane* pane = shell->chatPane();
    EXPECT_FALSE(pane->chatView());
    Conversation a;
    a.id = QStringLiteral("c-42");
    a.targetId = QStringLiteral("42");
    c->set(selectedConversationProvider, std::make_shared<const Conversation>(a));
    QCoreApplication::processEvents();
    QWidget* first = pane->chatView();
    ASSERT_TRUE(first);
    // The chat just opened is written in: the keyboard is in its compose box.
    ASSERT_TRUE(window->focusWidget());
    EXPECT_TRUE(first->isAncestorOf(window->focusWidget()));
    EXPECT_EQ(window->focusWidget()->accessibleName(), QStringLiteral("输入消息…"));
    Conversation renamed = a;
    renamed.title = QStringLiteral("Forty-two");
    c->set(selectedConversationProvider, std::make_shared<const Conversation>(renamed));
    QCoreApplication::processEvents();
    // A new conversation object with the same target and kind is the same chat, so the view stays,
    // and with it whatever is being typed there.
    EXPECT_EQ(pane->chatView(), first); // the same chat keeps its view
    EXPECT_EQ(static_cast<ChatView*>(first)->headerTitle(), QStringLiteral("Forty-two")); // with its new title
    Conversation g = a;
    // Only the kind changes here, the target is still 42. That is enough for another chat and
    // another view, whose key reads "true_42".
    g.isGroup = true;
    c->set(selectedConversationProvider, std::make_shared<const Conversation>(g));
    QCoreApplication::processEvents();
    EXPECT_NE(pane->chatView(), first);
    EXPECT_EQ(pane->chatView()->property("chatKey").toString(), QStringLiteral("true_42"));
}

// Tab walks the window top to bottom: the title bar's buttons, the rail, the list, then the open
// chat down to its compose box and send control, and from there back round to the title bar.
TEST_F(ShellTest, TabRunsFromTheTitleBarDownToTheComposeBoxAndRoundAgain)
{
    HomeShell* shell = makeShell();
    loadList(many(3));
    Conversation a;
    a.id = QStringLiteral("c-42");
    a.targetId = QStringLiteral("42");
    c->set(selectedConversationProvider, std::make_shared<const Conversation>(a));
    QCoreApplication::processEvents();
    ASSERT_TRUE(shell->chatPane()->chatView());
    QStringList order;
    // Opening the chat has put the focus in the compose box, so the walk begins there, in the
    // middle of the window's order.
    QWidget* start = window->focusWidget();
    ASSERT_TRUE(start);
    QWidget* w = start;
    // The focus chain is a ring through all of the window's widgets, including those Tab passes
    // over, so each one is tested for a Tab policy and for being visible and enabled.
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled())
            order << (w->accessibleName().isEmpty() ? QString::fromUtf8(w->metaObject()->className())
                                                    : w->accessibleName());
        w = w->nextInFocusChain();
    } while (w && w != start && order.size() < 200);
    const QString all = order.join(QStringLiteral(" | "));
    // A name that isn't found gives -1. The checks below ask for rising positions that start above
    // 0, so a missing button fails them too.
    const auto at = [&](const char* name) { return order.indexOf(QString::fromUtf8(name)); };
    // The walk starts in the compose box; what follows it is its send control, then the top.
    ASSERT_EQ(at("输入消息…"), 0) << all.toStdString();
    const int pin = at("置顶");
    const int close = at("关闭");
    const int search = at("搜索联系人与聊天");
    ASSERT_GT(pin, 0) << all.toStdString();
    EXPECT_LT(pin, close) << all.toStdString();
    EXPECT_LT(close, search) << all.toStdString();
    // What stands between the compose box and the first title bar button must be the send control,
    // so a widget of the list or the rail in that stretch fails.
    for (int i = 1; i < pin; ++i)
        EXPECT_TRUE(order[i].contains(QStringLiteral("发送"))) << "after the compose box: " << all.toStdString();
}

// The info panel in the whole window: along its right edge, below the title bar, at full
// height, and its own close button reachable, whatever the window's width and the chat's kind.
TEST_F(ShellTest, TheInfoPanelLiesAlongTheWindowsRightEdgeAtEveryWidth)
{
    HomeShell* shell = makeShell();
    // Both rounds use the target "7", so switching from the private chat to the group also checks
    // that the view is fetched anew for the other kind.
    for (const bool group : {false, true}) {
        Conversation chatOf;
        chatOf.id = group ? QStringLiteral("g-7") : QStringLiteral("c-7");
        chatOf.targetId = QStringLiteral("7");
        chatOf.isGroup = group;
        chatOf.title = group ? QStringLiteral("周末徒步群") : QStringLiteral("Alice");
        c->set(selectedConversationProvider, std::make_shared<const Conversation>(chatOf));
        QCoreApplication::processEvents();
        auto* view = qobject_cast<ChatView*>(shell->chatPane()->chatView());
        ASSERT_TRUE(view);
        for (const int width : {900, 1180, 1920}) {
            // The trace adds the width and the kind to each failure message, as the same checks
            // run six times.
            SCOPED_TRACE(testing::Message() << width << (group ? " group" : " private"));
            window->resize(width, 760);
            shell->resize(window->size());
            QCoreApplication::processEvents();
            view->findChild<QToolButton*>(QStringLiteral("chatInfoButton"))->click();
            runFor(50ms);
            QWidget* panel = view->infoPanel();
            ASSERT_TRUE(panel);
            // The panel's position is turned into window coordinates, because its own geometry is
            // relative to its parent.
            const QRect r(panel->mapTo(window.get(), QPoint(0, 0)), panel->size());
            // The panel is 340 wide and starts below the 44 pixel title bar: in a window of 900 it
            // lies at x 560, in one of 1180 at x 840, and its height is 760 - 44 = 716 in each.
            EXPECT_EQ(r, QRect(width - 340, 44, 340, 760 - 44));
            QToolButton* close = nullptr;
            // The close button is known by its tooltip, as the panel can hold other tool buttons.
            for (auto* b : panel->findChildren<QToolButton*>())
                if (b->toolTip() == QStringLiteral("收起聊天信息"))
                    close = b;
            ASSERT_TRUE(close);
            const QRect closeRect(close->mapTo(window.get(), QPoint(0, 0)), close->size());
            EXPECT_TRUE(window->rect().contains(closeRect));
            // Closing the panel is checked and also needed: the next width opens it again with the
            // same info button.
            close->click();
            QCoreApplication::processEvents();
            EXPECT_FALSE(view->infoOpen());
        }
    }
}

} // namespace
} // namespace nalvo
