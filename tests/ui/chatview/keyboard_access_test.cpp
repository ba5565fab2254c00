// The chat view without a mouse: the message list read through assistive tools row by row
// (sender, text with its line breaks, kind, time, mark, quote), walked with the arrow keys, a
// row's menu opened with the menu key, a picture opened with Enter, the same through the rows'
// actions; the info panel takes the keyboard as it opens and gives it back as it closes.

#include "chat_view_fixture.h"
#include "chat_view_world.h"

#include "widgets/outside_text.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace nalvo::chatviewtest {
namespace {

using namespace std::chrono_literals;

// Adds a fixed conversation and two ways to look at the list as a screen reader would. A test
// calls open() for u2 first, then fills that chat, then reads the rows.
struct ListAccessFixture : ChatViewFixture {
    // Bob's chat: his two-line text, my read answer, my unread reply quoting him, his
    // picture, his file and a notice, a minute apart.
    void showBobsChat(bool replyRead = false)
    {
        // Starting ten minutes back keeps the whole conversation in the past: a1 falls nine
        // minutes before now and a6 four, so a message stamped with the current time sorts after
        // them.
        const qint64 t = clock.nowMs() - 10 * 60'000;
        auto at = [&](Message m, int minute) {
            m.createdAt = QDateTime::fromMSecsSinceEpoch(t + minute * 60'000);
            m.raw = rawOf(Json::object());
            return std::make_shared<const Message>(std::move(m));
        };
        // The ids and times do not depend on replyRead, so a second call while the clock stands
        // still changes nothing but the reply's read mark.
        chat(QStringLiteral("u2"))
            ->_sortAndSet({
                at({.id = QStringLiteral("a1"),
                    .senderId = QStringLiteral("u2"),
                    .content = QStringLiteral("明早见\n带上水")},
                   1),
                at({.id = QStringLiteral("a2"),
                    .senderId = QStringLiteral("u1"),
                    .content = QStringLiteral("好"),
                    .isMine = true,
                    .isRead = true},
                   2),
                at({.id = QStringLiteral("a3"),
                    .senderId = QStringLiteral("u1"),
                    .content = QStringLiteral("收到"),
                    .isMine = true,
                    .isRead = replyRead,
                    .replyToId = QStringLiteral("a1")},
                   3),
                at({.id = QStringLiteral("a4"),
                    .senderId = QStringLiteral("u2"),
                    .type = MessageType::image,
                    .mediaUrl = QStringLiteral("https://files.example.com/p.png"),
                    .localBytes = pngBytes(400, 300, QColor(0xFF6FC2C2), QColor(0xFF3B82F6))},
                   4),
                at({.id = QStringLiteral("a5"),
                    .senderId = QStringLiteral("u2"),
                    .content = QStringLiteral("清单.pdf"),
                    .type = MessageType::file,
                    .mediaUrl = QStringLiteral("https://files.example.com/a.pdf")},
                   5),
                at({.id = QStringLiteral("a6"),
                    .content = QStringLiteral("你已添加了Bob"),
                    .type = MessageType::system},
                   6),
            });
        // Lets work queued by the new state run, so that the rows are up to date before a test
        // reads them.
        QCoreApplication::processEvents();
    }
    QAccessibleInterface* listAccess() { return QAccessible::queryAccessibleInterface(&list()); }
    // Collects the names of all rows that claim focus instead of stopping at the first, so a test
    // comparing with a one-element list also catches a second row claiming it.
    std::vector<QString> focusedRows()
    {
        std::vector<QString> out;
        QAccessibleInterface* a = listAccess();
        for (int i = 0; i < a->childCount(); ++i)
            if (a->child(i)->state().focused)
                out.push_back(a->child(i)->text(QAccessible::Name));
        return out;
    }
};

// Walks the accessible children beside a table of expected rows, then marks the reply as read and
// looks at its row again through the same list interface.
TEST_F(ListAccessFixture, EveryRowReadsAsSenderTextKindTimeMarkAndQuote)
{
    open(QStringLiteral("u2"), false, QStringLiteral("Bob"));
    showBobsChat();
    QAccessibleInterface* a = listAccess();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::List);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("消息列表"));
    // An empty says means the description must end after the time. For a3 it holds two parts, the
    // read mark and then the quote, whose line break has become a space.
    struct Row {
        const char* id;
        QString name;
        QString kind;
        QStringList says; // in the description, after the kind and time
    } rows[] = {
        {"a1", QStringLiteral("Bob：明早见\n带上水"), QStringLiteral("文字"), {}},
        {"a2", QStringLiteral("我：好"), QStringLiteral("文字"), {QStringLiteral("已读")}},
        {"a3",
         QStringLiteral("我：收到"),
         QStringLiteral("文字"),
         {QStringLiteral("未读"), QStringLiteral("回复 Bob：明早见 带上水")}},
        {"a4", QStringLiteral("Bob：[图片]"), QStringLiteral("图片"), {}},
        {"a5", QStringLiteral("Bob：[文件] 清单.pdf"), QStringLiteral("文件"), {}},
        {"a6", QStringLiteral("你已添加了Bob"), QStringLiteral("通知"), {}},
    };
    // Must stop the test on a mismatch, because the loop indexes rows by the child count.
    ASSERT_EQ(a->childCount(), int(std::size(rows)));
    for (int i = 0; i < a->childCount(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.id);
        QAccessibleInterface* child = a->child(i);
        EXPECT_EQ(child->role(), QAccessible::ListItem);
        // Checks the way back too: the list must find a child at the index it was handed out for.
        EXPECT_EQ(a->indexOfChild(child), i);
        EXPECT_EQ(child->text(QAccessible::Name), row.name);
        // The parts are joined by a full-width comma. The reply splits into kind, time, 未读 and 回复
        // Bob：明早见 带上水, so mid(2) leaves the last two. A comma inside the time or a quote would
        // shift the parts and fail the comparison.
        const QStringList description = child->text(QAccessible::Description).split(QStringLiteral("，"));
        ASSERT_GE(description.size(), 2);
        EXPECT_EQ(description[0], row.kind);
        EXPECT_FALSE(description[1].isEmpty()) << "the time";
        EXPECT_EQ(description.mid(2), row.says);
        // Nothing here has given the list the keyboard, so no row may claim focus.
        EXPECT_EQ(child->state().focused, false);
        EXPECT_FALSE(child->rect().isEmpty());
    }
    // Bob reads the reply: the row the tools were given says so.
    showBobsChat(true);
    // The child is fetched anew, but the list interface is the one obtained before the update, so
    // it has to serve the new state.
    EXPECT_TRUE(a->child(2)->text(QAccessible::Description).contains(QStringLiteral("已读")));
}

// A peer's megabyte of text reaches the tools as the bubble shows it: bounded, its direction
// controls as visible marks, and a quote's text as its one line.
TEST_F(ListAccessFixture, APeersHugeTextIsReadAsTheBoundedInertTextOnScreen)
{
    // The direction control U+202E sits in the peer's name as well as in the text, since both end
    // up in the row's accessible name.
    open(QStringLiteral("u2"), false, QString::fromUtf16(u"Bob\u202Egnp.exe"));
    // Each repeat is eight UTF-16 units, or ten bytes in UTF-8, so 100,000 repeats make 800,000
    // units and 1,000,000 bytes.
    const QString huge = QString::fromUtf16(u"abc\u202Edef\n").repeated(100'000); // a megabyte
    // Both messages share this one time, yet the checks below need h1 as row 0 and h2 as row 1.
    const qint64 t = clock.nowMs();
    auto at = [&](Message m) {
        m.createdAt = QDateTime::fromMSecsSinceEpoch(t);
        m.raw = rawOf(Json::object());
        return std::make_shared<const Message>(std::move(m));
    };
    chat(QStringLiteral("u2"))
        ->_sortAndSet({at({.id = QStringLiteral("h1"), .senderId = QStringLiteral("u2"), .content = huge}),
                       at({.id = QStringLiteral("h2"),
                           .senderId = QStringLiteral("u1"),
                           .content = QStringLiteral("嗯"),
                           .isMine = true,
                           .replyToId = QStringLiteral("h1")})});
    QCoreApplication::processEvents();
    QAccessibleInterface* a = listAccess();
    ASSERT_EQ(a->childCount(), 2);
    const QString name = a->child(0)->text(QAccessible::Name);
    // The extra 40 leave room for the sender and the separator around the bounded text.
    EXPECT_LE(name.size(), chatview_detail::kShownChars + 40);
    EXPECT_FALSE(name.contains(QChar(0x202E)));
    // The expected text comes from the function that prepares the bubble's text, so the two cannot
    // drift apart unnoticed. Its line separators become plain newlines, the form the accessible
    // name uses.
    const QString shown = chatview_detail::shownBodyText(huge).replace(QChar::LineSeparator, QLatin1Char('\n'));
    const QString sender = outsideText(QString::fromUtf16(u"Bob\u202Egnp.exe"));
    EXPECT_EQ(name, sender + QStringLiteral("：") + shown);
    // The closing ellipsis shows that the text really was cut; without it the bound above might
    // hold for some other reason.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    const QString quote = a->child(1)->text(QAccessible::Description);
    // A quote is held to the one-line limit, not the bubble's. The 80 spare characters cover the
    // kind, the time, the read mark and the quote's lead-in.
    EXPECT_LE(quote.size(), kOneLineChars + 80);
    EXPECT_FALSE(quote.contains(QChar(0x202E)));
}

// One pass over Bob's chat in which the steps build on each other: the current row left by one key
// is where the next key acts, and the recorded viewers and menus add up to the end.
TEST_F(ListAccessFixture, ArrowsWalkTheRowsTheMenuKeyOpensAMenuAndEnterAPicture)
{
    open(QStringLiteral("u2"), false, QStringLiteral("Bob"));
    // A second focus holder, owned by the view, so the test can move the keyboard into the list
    // and out again.
    auto* before = new QLineEdit(view.get());
    before->show();
    showBobsChat();
    // Qt gives widgets keyboard focus only inside the active window, so this has to come before
    // the setFocus calls.
    QApplication::setActiveWindow(view.get());
    EXPECT_TRUE(list().focusPolicy() & Qt::TabFocus);
    before->setFocus();
    EXPECT_TRUE(focusedRows().empty());

    // Reached with the keyboard: on the newest row, told as focused, only it.
    list().setFocus(Qt::TabFocusReason);
    EXPECT_EQ(list().currentId(), QStringLiteral("a6"));
    EXPECT_EQ(focusedRows(), std::vector<QString>{QStringLiteral("你已添加了Bob")});

    // Two steps up from a6 pass the file a5 and land on the picture a4.
    QTest::keyClick(&list(), Qt::Key_Up);
    QTest::keyClick(&list(), Qt::Key_Up);
    EXPECT_EQ(list().currentId(), QStringLiteral("a4"));
    EXPECT_EQ(focusedRows(), std::vector<QString>{QStringLiteral("Bob：[图片]")});
    // Key_Enter is the key on the number pad; the main Return key is tried further down.
    QTest::keyClick(&list(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(rec->viewers.size(), 1u);
    EXPECT_EQ(rec->viewers[0]->id, QStringLiteral("a4"));

    // Shift+F10 asks for the menu of a4, the row still current. Home then moves to a1 before the
    // menu key, so the two recorded menus must name different messages.
    QTest::keyClick(&list(), Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(&list(), Qt::Key_Home);
    QTest::keyClick(&list(), Qt::Key_Menu);
    ASSERT_EQ(rec->menus.size(), 2u);
    EXPECT_EQ(rec->menus[0].first->id, QStringLiteral("a4"));
    EXPECT_EQ(rec->menus[1].first->id, QStringLiteral("a1"));
    // The menu opens at the row's bubble.
    EXPECT_TRUE(list().viewport()->rect().contains(list().viewport()->mapFromGlobal(rec->menus[1].second)));
    // Sent while a1 is current. The viewer count staying at 1 shows that the key did nothing
    // there.
    QTest::keyClick(&list(), Qt::Key_Return); // a text has nothing to open
    EXPECT_EQ(rec->viewers.size(), 1u);
    QTest::keyClick(&list(), Qt::Key_End);
    EXPECT_EQ(list().currentId(), QStringLiteral("a6"));

    // Away from the list, no row keeps the focus.
    before->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(focusedRows().empty());
}

// Replaces a sending message by its confirmed form and checks that the row, its accessible object
// and the keyboard position all carry over although the id changes.
TEST_F(ListAccessFixture, ASentMessageStaysTheSameRowOnceConfirmed)
{
    open(QStringLiteral("u2"), false, QStringLiteral("Bob"));
    QApplication::setActiveWindow(view.get());
    // Both calls use the same clientMessageId, c1, while the id goes from temp_c1 to m9. That
    // shared value is what ties the two together as one message. Each call hands over a list with
    // just this message.
    auto mine = [&](const char* id, SendStatus status) {
        Message m{.id = QString::fromLatin1(id),
                  .senderId = QStringLiteral("u1"),
                  .content = QStringLiteral("好的"),
                  .createdAt = QDateTime::fromMSecsSinceEpoch(clock.nowMs()),
                  .isMine = true,
                  .sendStatus = status,
                  .clientMessageId = QStringLiteral("c1")};
        m.raw = rawOf(Json::object());
        chat(QStringLiteral("u2"))->_sortAndSet({std::make_shared<const Message>(std::move(m))});
        QCoreApplication::processEvents();
    };
    mine("temp_c1", SendStatus::sending);
    list().setFocus(Qt::TabFocusReason);
    // Kept across the update on purpose: the checks below compare this very pointer and go on
    // reading through it.
    QAccessibleInterface* row = listAccess()->child(0);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->text(QAccessible::Description).contains(QStringLiteral("发送中")));
    mine("m9", SendStatus::sent);
    EXPECT_EQ(listAccess()->child(0), row) << "the object a screen reader holds stays valid";
    EXPECT_TRUE(row->isValid());
    // The confirmed message has isRead unset, so its mark moves from 发送中 to 未读.
    EXPECT_TRUE(row->text(QAccessible::Description).contains(QStringLiteral("未读")));
    EXPECT_EQ(list().currentId(), QStringLiteral("m9")) << "the keyboard stays on it";
    EXPECT_TRUE(row->state().focused);
}

TEST_F(ListAccessFixture, AMessageThatArrivesIsReadOutButNotOnesOwnNorTheFirstFill)
{
    open(QStringLiteral("u2"), false, QStringLiteral("Bob"));
    QApplication::setActiveWindow(view.get());
    showBobsChat();
    // Reads the last polite announcement from the view's live region; a region that does not exist
    // yet counts as nothing said.
    auto said = [&] {
        QWidget* region = liveRegion(view.get(), Urgency::polite);
        return region ? region->accessibleName() : QString();
    };
    EXPECT_EQ(said(), QString()) << "the history as it opens is read by moving through it, not announced";
    // Copies the current messages, appends one and sets the whole list again, so the rows already
    // there stay. The current time puts the new message after Bob's chat, whose last entry is four
    // minutes old.
    auto add = [&](const char* id, const char* sender, const char* text, bool mine) {
        std::vector<MessagePtr> now = chat(QStringLiteral("u2"))->state().messages;
        Message m{.id = QString::fromLatin1(id),
                  .senderId = QString::fromLatin1(sender),
                  .content = QString::fromUtf8(text),
                  .createdAt = QDateTime::fromMSecsSinceEpoch(clock.nowMs()),
                  .isMine = mine};
        m.raw = rawOf(Json::object());
        now.push_back(std::make_shared<const Message>(std::move(m)));
        chat(QStringLiteral("u2"))->_sortAndSet(now);
        QCoreApplication::processEvents();
    };
    add("b1", "u2", "记得带伞", false);
    EXPECT_EQ(said(), QStringLiteral("Bob：记得带伞"));
    QWidget* region = liveRegion(view.get(), Urgency::polite);
    ASSERT_TRUE(region);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(region)->role(), QAccessible::Notification);
    // The region exists to be read out and must not become a stop for the Tab key.
    EXPECT_EQ(region->focusPolicy(), Qt::NoFocus);
    add("b2", "u1", "好的", true);
    // The region keeps its earlier text, so silence shows as Bob's line still standing there, not
    // as an empty string.
    EXPECT_EQ(said(), QStringLiteral("Bob：记得带伞")) << "one's own message is not announced";
}

// Covers the route of tools that trigger a row's actions directly, with no key press and no focus
// on the list. Rows 0 and 3 are the text a1 and the picture a4.
TEST_F(ListAccessFixture, RowActionsOpenTheMenuAndThePicture)
{
    open(QStringLiteral("u2"), false, QStringLiteral("Bob"));
    showBobsChat();
    QAccessibleInterface* a = listAccess();
    auto actions = [&](int row) { return a->child(row)->actionInterface(); };
    ASSERT_TRUE(actions(0));
    // A row offers the press action only if it has something to open, which matches Return doing
    // nothing on a text.
    EXPECT_FALSE(actions(0)->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_TRUE(actions(3)->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions(0)->doAction(QAccessibleActionInterface::showMenuAction());
    actions(3)->doAction(QAccessibleActionInterface::pressAction());
    // No events are processed between doAction and these checks, so the actions must take effect
    // at once. One entry in each record also shows that neither action set off the other.
    ASSERT_EQ(rec->menus.size(), 1u);
    EXPECT_EQ(rec->menus[0].first->id, QStringLiteral("a1"));
    ASSERT_EQ(rec->viewers.size(), 1u);
    EXPECT_EQ(rec->viewers[0]->id, QStringLiteral("a4"));
}

// Opens the panel twice, with Space and with Return, and closes it once by call and once by
// Escape. Both ways must hand the keyboard back to the info button.
TEST_F(ListAccessFixture, TheInfoPanelTakesTheKeyboardAndGivesItBack)
{
    open(QStringLiteral("u2"), false, QStringLiteral("Bob"));
    // Without an active window the hasFocus checks below could not hold.
    QApplication::setActiveWindow(view.get());
    auto* info = view->findChild<QToolButton*>(QStringLiteral("chatInfoButton"));
    ASSERT_TRUE(info);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(info)->text(QAccessible::Name), QStringLiteral("聊天信息"));
    info->setFocus(Qt::TabFocusReason);
    QTest::keyClick(info, Qt::Key_Space);
    ASSERT_TRUE(view->infoOpen());
    auto* close = view->findChild<QPushButton*>(QStringLiteral("fakeInfoClose"));
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->hasFocus()) << "the panel that opened has the keyboard";
    view->setInfoOpen(false);
    EXPECT_TRUE(info->hasFocus()) << "back on the button that opened it";

    // Return opens it too; Tab and Shift+Tab go round the panel only (what it covers is no
    // stop); Escape closes it, back on the button.
    QTest::keyClick(info, Qt::Key_Return);
    ASSERT_TRUE(view->infoOpen());
    auto* search = view->findChild<QPushButton*>(QStringLiteral("fakeInfoSearch"));
    ASSERT_TRUE(search);
    std::vector<QString> stops;
    // Focus starts on the close button, where opening put it. Tab goes to search, the next Tab
    // wraps round to close and Shift+Tab wraps back to search, so the panel's ring has two stops
    // in both directions.
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab}) {
        // Each key goes to whatever has focus at that moment, as real typing would, so a stop
        // outside the panel would show up in the recorded names.
        QTest::keyClick(QApplication::focusWidget(), key);
        stops.push_back(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    EXPECT_EQ(stops,
              (std::vector<QString>{QStringLiteral("fakeInfoSearch"), QStringLiteral("fakeInfoClose"),
                                    QStringLiteral("fakeInfoSearch")}));
    // Search is where the loop above left the focus, so Escape starts from a button inside the
    // panel and not from the panel itself.
    QTest::keyClick(search, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->infoOpen());
    EXPECT_TRUE(info->hasFocus());
}

} // namespace
} // namespace nalvo::chatviewtest
