#include "chat_view_fixture.h"
#include "chat_view_world.h"

#include "core/network/api_endpoints.h"
#include "features/shell/link_state.h"
#include "core/platform/external_url.h"
#include "support/phone_photos.h"
#include "widgets/toast.h"

#include <QToolTip>

#include <QDropEvent>
#include <QLabel>
#include <QToolButton>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>

namespace nalvo::chatviewtest {
namespace {

using namespace std::chrono_literals;
using chattest::messageMap;
using chatview_detail::PaintedRow;

QString toastText(QWidget* w)
{
    auto* card = detail::visibleToast(w);
    return card ? card->messageLabel()->text() : QString();
}

TEST_F(ChatViewFixture, BodyShowsLoadingThenErrorAndRetryLoadsTheList)
{
    backend.seedPrivate("u2", 5);
    backend.failHistory = 1;
    open(QStringLiteral("u2"));
    EXPECT_EQ(view->bodyState(), QStringLiteral("loading"));
    ASSERT_TRUE(runUntil([&] { return view->bodyState() == QLatin1String("error"); }));
    auto* retry = view->findChild<QPushButton*>(QStringLiteral("chatRetryButton"));
    ASSERT_TRUE(retry);
    retry->click();
    ASSERT_TRUE(runUntil([&] { return view->bodyState() == QLatin1String("list"); }));
    EXPECT_EQ(list().rowCount(), 5);
}

// While the link is down the chat says it may lack the newest messages, a chat opened then
// too; once the link is back the reload catches up at once and the notice goes.
TEST_F(ChatViewFixture, AChatSaysItMayBeBehindWhileTheLinkIsDownAndCatchesUpWhenItIsBack)
{
    backend.seedPrivate("u2", 5);
    (void)c->read(linkStateProvider);
    Q_EMIT socket->connectionState(true);
    chat(QStringLiteral("u2")); // loaded while the link was up
    runFor(100ms);
    Q_EMIT socket->connectionState(false);
    runFor(20ms);
    open(QStringLiteral("u2")); // opened during the outage
    ASSERT_TRUE(runUntil([&] { return list().rowCount() == 5; }));
    EXPECT_EQ(view->behindText(), QStringLiteral("连接已断开，这里的消息可能不是最新的"));

    backend.seedPrivate("u2", 40, 6); // stored meanwhile
    Q_EMIT socket->connectionState(true);
    EXPECT_TRUE(runUntil([&] { return list().rowCount() == 45 && view->behindText().isEmpty(); }, 200))
        << "caught up as the link came back: " << list().rowCount() << " rows, notice \""
        << view->behindText().toStdString() << '"';
}

// With the link up but the service failing, a chat shown again says it may be behind, and
// keeps reading the newest page (not three times only): once the service answers, it catches
// up and the notice goes, without waiting for a reconnection.
TEST_F(ChatViewFixture, AChatSaysItMayBeBehindWhileTheServiceFailsAndCatchesUpWhenItAnswers)
{
    backend.seedPrivate("u2", 5);
    (void)c->read(linkStateProvider);
    chat(QStringLiteral("u2"));
    Q_EMIT socket->connectionState(true);
    runFor(100ms);
    backend.failHistory = 5; // the reload on showing, then the retries after 2, 5, 10 and 30 s
    backend.seedPrivate("u2", 3, 6);
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return !view->behindText().isEmpty(); }, 200)) << "no notice while the service fails";
    EXPECT_EQ(view->behindText(), QStringLiteral("服务暂时无法访问，这里的消息可能不是最新的"));
    EXPECT_EQ(list().rowCount(), 5);
    runFor(40s, 50ms);
    EXPECT_FALSE(view->behindText().isEmpty()) << "caught up while the service still failed";
    EXPECT_TRUE(runUntil([&] { return list().rowCount() == 8 && view->behindText().isEmpty(); }, 10000))
        << list().rowCount() << " rows, notice \"" << view->behindText().toStdString() << '"';
}

TEST_F(ChatViewFixture, EmptyChatSaysSo)
{
    open(QStringLiteral("u9"));
    ASSERT_TRUE(runUntil([&] { return view->bodyState() == QLatin1String("empty"); }));
}

TEST_F(ChatViewFixture, OnePageLoadWithin300PixelsOfTheOldestEndAndThePositionStays)
{
    backend.seedPrivate("u2", 1000);
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return list().rowCount() == 600; })); // first page and prefetch
    runFor(200ms);
    const int before = historyCalls();

    list().setOffset(list().maxOffset() - 301);
    runFor(100ms);
    EXPECT_EQ(historyCalls(), before);

    backend.delay = 200ms;
    list().setOffset(list().maxOffset() - 299);
    list().setOffset(list().maxOffset() - 200); // more scrolling while the page loads
    list().setOffset(list().maxOffset());
    // What the user sees: a row in the middle of the viewport.
    const QPoint probe(400, list().viewport()->height() / 2);
    const MessagePtr seen = list().messageAt(probe);
    ASSERT_TRUE(seen);
    const auto rectBefore = list().rowRect(seen->id);
    const int offsetBefore = list().offset();
    ASSERT_TRUE(runUntil([&] { return list().rowCount() == 700; }));
    EXPECT_EQ(historyCalls(), before + 1);
    EXPECT_EQ(list().offset(), offsetBefore);
    EXPECT_EQ(list().rowRect(seen->id), rectBefore);
    EXPECT_EQ(list().messageAt(probe), seen);
}

TEST_F(ChatViewFixture, NewMessagesScrollToTheBottomOnlyNearItOrForOwnSends)
{
    backend.seedPrivate("u2", 100);
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return list().rowCount() == 100; }));
    EXPECT_EQ(list().offset(), 0);

    list().setOffset(500);
    socket->messages(messageMap(false, "u2", "p1", 501, "u2", 1'600'000'900'000, "from the peer"));
    ASSERT_TRUE(runUntil([&] { return list().rowCount() == 101; }));
    EXPECT_EQ(list().offset(), 500);

    list().setOffset(99);
    socket->messages(messageMap(false, "u2", "p2", 502, "u2", 1'600'000'901'000, "again"));
    ASSERT_TRUE(runUntil([&] { return list().rowCount() == 102; }));
    EXPECT_EQ(list().offset(), 0);

    list().setOffset(800);
    chat(QStringLiteral("u2"))->send(QStringLiteral("mine"));
    QCoreApplication::processEvents();
    EXPECT_EQ(list().rowCount(), 103);
    EXPECT_EQ(list().offset(), 0);
}

TEST_F(ChatViewFixture, JumpLoadsAnUnloadedMessageAlignsItAndHighlightsItFor1400Ms)
{
    backend.seedPrivate("u2", 1500);
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return list().rowCount() == 600; }));
    runFor(100ms);
    ASSERT_FALSE(list().rowRect(QStringLiteral("m100")));

    view->jumpToMessage(QStringLiteral("m100"));
    ASSERT_TRUE(runUntil([&] { return view->highlightId().has_value(); }));
    EXPECT_EQ(*view->highlightId(), QStringLiteral("m100"));
    clock.advance(350ms); // the 300 ms scroll
    QCoreApplication::processEvents();
    EXPECT_EQ(list().offset(), *list().offsetToReveal(QStringLiteral("m100"), 0.4));
    const QRect row = *list().rowRect(QStringLiteral("m100"));
    const int vh = list().viewport()->height();
    EXPECT_NEAR(vh - row.bottom() - 1, 0.4 * (vh - row.height()), 1.0);
    clock.advance(1000ms); // 1350 ms after the highlight
    EXPECT_EQ(view->highlightId(), std::optional<QString>(QStringLiteral("m100")));
    clock.advance(60ms);
    EXPECT_FALSE(view->highlightId());

    // A second jump replaces the highlight; the first's timer leaves it alone.
    view->jumpToMessage(QStringLiteral("m200"));
    ASSERT_TRUE(runUntil([&] { return view->highlightId().has_value(); }));
    clock.advance(700ms);
    view->jumpToMessage(QStringLiteral("m300"));
    ASSERT_TRUE(runUntil([&] { return view->highlightId() == std::optional<QString>(QStringLiteral("m300")); }));
    clock.advance(750ms); // past the first jump's 1400 ms
    EXPECT_EQ(view->highlightId(), std::optional<QString>(QStringLiteral("m300")));

    // A message the service does not have: a toast and no highlight.
    view->jumpToMessage(QStringLiteral("missing"));
    ASSERT_TRUE(runUntil([&] { return !toastText(view.get()).isEmpty(); }));
    EXPECT_EQ(toastText(view.get()), QStringLiteral("原消息尚未加载或已被移除"));
    EXPECT_FALSE(view->highlightId());
}

TEST_F(ChatViewFixture, PendingJumpSetDuringTheFirstLoadIsTakenUpOnceAfterIt)
{
    backend.seedPrivate("u2", 50);
    backend.delay = 100ms;
    c->set(
        pendingJumpProvider,
        std::optional<PendingJump>(PendingJump{.messageId = QStringLiteral("m10"), .targetId = QStringLiteral("u2")}));
    // Another chat's jump stays for that chat.
    open(QStringLiteral("u2"));
    EXPECT_TRUE(c->read(pendingJumpProvider).has_value());
    ASSERT_TRUE(runUntil([&] { return view->highlightId().has_value(); }));
    EXPECT_EQ(*view->highlightId(), QStringLiteral("m10"));
    EXPECT_FALSE(c->read(pendingJumpProvider).has_value());

    c->set(pendingJumpProvider,
           std::optional<PendingJump>(PendingJump{.messageId = QStringLiteral("x"), .targetId = QStringLiteral("u3")}));
    runFor(300ms);
    EXPECT_TRUE(c->read(pendingJumpProvider).has_value());
}

TEST_F(ChatViewFixture, RowsAreLaidOutOnceAndOnlyVisibleOnesPainted)
{
    backend.seedPrivate("u2", 600);
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return list().rowCount() == 600; }));
    const int laid = list().layoutsMade();
    EXPECT_LE(laid, 100); // the rows near the newest end, not the prefetched pages
    socket->messages(messageMap(false, "u2", "p1", 601, "u2", 1'600'000'900'000, "one more"));
    ASSERT_TRUE(runUntil([&] { return list().rowCount() == 601; }));
    // The pushed row, and at most one older row it brings into reach at the top.
    const int afterPush = list().layoutsMade();
    EXPECT_GE(afterPush, laid + 1);
    EXPECT_LE(afterPush, laid + 2);
    view->startSelection(QStringLiteral("m600"));
    view->setSelection({QStringLiteral("m599"), QStringLiteral("m600")});
    EXPECT_EQ(list().layoutsMade(), afterPush);
    list().viewport()->repaint();
    EXPECT_GT(list().rowsPainted(), 3);
    EXPECT_LT(list().rowsPainted(), 20);
}

// Rows whose estimated heights miss by far: wide and narrow letters wrapping, many short
// lines, tall and wide pictures, quotes, with a time separator now and then.
std::vector<MessagePtr> unevenChat(const QString& peer, qint64 nowMs, int n)
{
    const QByteArray tall = pngBytes(300, 900, QColor(0xFF6FC2C2), QColor(0xFF3B82F6));
    const QByteArray wide = pngBytes(900, 300, QColor(0xFFFFC857), QColor(0xFFFF6F61));
    std::vector<MessagePtr> out;
    for (int i = 0; i < n; ++i) {
        Message m;
        m.id = QStringLiteral("e%1").arg(i);
        m.isMine = i % 3 == 0;
        m.senderId = m.isMine ? QStringLiteral("u1") : peer;
        m.receiverId = m.isMine ? peer : QStringLiteral("u1");
        m.isRead = true;
        m.createdAt = QDateTime::fromMSecsSinceEpoch(nowMs - qint64(n - i) * 120'000 - qint64((n - i) / 7) * 600'000);
        m.raw = rawOf(Json::object());
        switch (i % 5) {
        case 0:
            m.content = QString(40 + i % 7 * 30, QLatin1Char('W'));
            break;
        case 1:
            m.content = QString(60 + i % 5 * 40, QLatin1Char('i'));
            break;
        case 2:
            m.content = QStringLiteral("一\n二\n三\n四\n五\n").repeated(1 + i % 3);
            break;
        case 3:
            m.type = MessageType::image;
            m.localBytes = i % 2 ? tall : wide;
            break;
        default:
            m.content = QStringLiteral("ok");
            m.replyToId = QStringLiteral("e%1").arg(i - 4);
            break;
        }
        out.push_back(std::make_shared<const Message>(std::move(m)));
    }
    return out;
}

TEST_F(ChatViewFixture, RowsGettingTheirRealHeightNeverMoveWhatIsOnScreen)
{
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return view->bodyState() == QLatin1String("empty"); }));
    chat(QStringLiteral("u2"))->_sortAndSet(unevenChat(QStringLiteral("u2"), clock.nowMs(), 240));
    QCoreApplication::processEvents();
    ASSERT_EQ(list().rowCount(), 240);
    EXPECT_LT(list().layoutsMade(), 60); // only the rows near the newest end
    const int estimatedMax = list().maxOffset();

    // One step of scrolling moves the row under the probe by exactly the step (a positive
    // delta goes towards the oldest end, so the rows move down), also when the rows coming
    // near get heights other than their estimates.
    const int step = 90;
    const QPoint probe(400, list().viewport()->height() / 2);
    auto scroll = [&](int delta) {
        for (int guard = 0; guard < 2000; ++guard) {
            const MessagePtr seen = list().messageAt(probe);
            if (!seen)
                return ::testing::AssertionFailure() << "no row under the probe at offset " << list().offset();
            const QRect before = *list().rowRect(seen->id);
            const int room = list().offset();
            list().setOffset(list().offset() + delta);
            const int moved = list().rowRect(seen->id)->top() - before.top();
            if (delta < 0 && list().offset() == 0)
                return moved == -room
                    ? ::testing::AssertionSuccess()
                    : ::testing::AssertionFailure() << "the last step moved " << moved << " of " << -room;
            if (delta > 0 && list().offset() >= list().maxOffset())
                return ::testing::AssertionSuccess(); // the oldest end: the last step may be short
            if (moved != delta)
                return ::testing::AssertionFailure() << seen->id.toStdString() << " moved " << moved
                                                     << " for a step of " << delta << " at offset " << list().offset();
        }
        return ::testing::AssertionFailure() << "never reached the end";
    };

    // From the newest end to the oldest.
    EXPECT_TRUE(scroll(step));
    EXPECT_NE(list().maxOffset(), estimatedMax); // the estimates did miss

    // Another chat, every row estimated: a jump far up lands on its row, then back down to
    // the newest end.
    open(QStringLiteral("u3"));
    ASSERT_TRUE(runUntil([&] { return view->bodyState() == QLatin1String("empty"); }));
    chat(QStringLiteral("u3"))->_sortAndSet(unevenChat(QStringLiteral("u3"), clock.nowMs(), 240));
    QCoreApplication::processEvents();
    ASSERT_EQ(list().rowCount(), 240);
    view->jumpToMessage(QStringLiteral("e60"));
    ASSERT_TRUE(runUntil([&] { return view->highlightId().has_value(); }));
    clock.advance(350ms);
    QCoreApplication::processEvents();
    const QRect row = *list().rowRect(QStringLiteral("e60"));
    const int vh = list().viewport()->height();
    EXPECT_NEAR(vh - row.bottom() - 1, 0.4 * (vh - row.height()), 1.0);
    ASSERT_TRUE(list().messageAt(row.center()));
    EXPECT_EQ(list().messageAt(row.center())->id, QStringLiteral("e60"));
    EXPECT_TRUE(scroll(-step));
    const QRect newest = *list().rowRect(QStringLiteral("e239"));
    EXPECT_EQ(newest.bottom() + 1, vh - 8); // the bottom padding under the newest row
}

TEST_F(ChatViewFixture, SecondaryPressOpensTheMenuOfTheStateMessageAndSelectionTogglesByTap)
{
    backend.seedPrivate("u2", 20);
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return list().rowCount() == 20; }));
    const QRect last = *list().rowRect(QStringLiteral("m20"));
    QTest::mousePress(list().viewport(), Qt::RightButton, {}, last.center());
    ASSERT_EQ(rec->menus.size(), 1u);
    EXPECT_EQ(rec->menus[0].first, chat(QStringLiteral("u2"))->state().messages.back()); // the state's object

    view->startSelection(QStringLiteral("m20"));
    ASSERT_TRUE(rec->bar);
    EXPECT_TRUE(rec->compose->isHidden());
    EXPECT_EQ(rec->bar->count, 1);
    // The selection bar is lower than the compose area: the rows moved down with the bottom.
    const QRect other = *list().rowRect(QStringLiteral("m19"));
    const QRect newest = *list().rowRect(QStringLiteral("m20"));
    EXPECT_GT(newest.top(), last.top());
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, other.center());
    EXPECT_EQ(view->selectedIds(), (std::vector<QString>{QStringLiteral("m20"), QStringLiteral("m19")}));
    EXPECT_EQ(rec->bar->count, 2);
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, newest.center());
    EXPECT_EQ(view->selectedIds(), (std::vector<QString>{QStringLiteral("m19")}));
    QTest::mousePress(list().viewport(), Qt::RightButton, {}, newest.center());
    EXPECT_EQ(rec->menus.size(), 1u); // no menu while selecting
    view->exitSelect();
    EXPECT_FALSE(rec->compose->isHidden());
    EXPECT_TRUE(view->selectedIds().empty());
}

TEST_F(ChatViewFixture, ReplyTargetAndDropsGoToTheComposeAreaAndInfoButtonToggles)
{
    backend.seedPrivate("u2", 3);
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return list().rowCount() == 3; }));
    const MessagePtr m = chat(QStringLiteral("u2"))->state().messages.front();
    view->setReplyTo(m);
    EXPECT_EQ(rec->compose->replyTo, m);
    view->setReplyTo(nullptr);
    EXPECT_FALSE(rec->compose->replyTo);
    // The compose area drops its target on its own (the reply bar's close button, a send):
    // quoting the same message again must bring the bar back.
    view->setReplyTo(m);
    rec->compose->replyTo = nullptr;
    view->setReplyTo(m);
    EXPECT_EQ(rec->compose->replyTo, m);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(view.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(view.get(), &drop);
    EXPECT_EQ(rec->compose->dropped, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))});

    auto* info = view->findChild<QToolButton*>(QStringLiteral("chatInfoButton"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->toolTip(), QStringLiteral("聊天信息"));
    info->click();
    EXPECT_TRUE(view->infoOpen());
    auto* panel = view->findChild<QWidget*>(QStringLiteral("fakeInfoPanel"));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->geometry().right(), view->width() - 1);
    EXPECT_EQ(panel->height(), view->height());
    info->click();
    EXPECT_FALSE(view->infoOpen());
}

TEST_F(ChatViewFixture, BubbleLinksCallTheHostedParts)
{
    open(QStringLiteral("u2"), false, QStringLiteral("Alice"));
    ASSERT_TRUE(runUntil([&] { return view->bodyState() == QLatin1String("empty"); }));
    auto controller = chat(QStringLiteral("u2"));
    controller->_sortAndSet(everyKind(false, QStringLiteral("u2"), clock.nowMs()));
    QCoreApplication::processEvents();
    ASSERT_EQ(view->bodyState(), QStringLiteral("list"));

    // The failed message with the peer's deletion offers the re-add link, below its bubble.
    const QRect failed = *list().rowRect(QStringLiteral("temp_f2"));
    bool clicked = false;
    for (int y = failed.top(); y < failed.bottom() && !clicked; y += 2) {
        QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, QPoint(failed.right() - 60, y));
        clicked = rec->reAdds > 0;
    }
    EXPECT_TRUE(clicked);

    // A tap on a peer's avatar (the oldest row, scrolled to) opens the peer's profile.
    list().setOffset(list().maxOffset());
    const QRect quoted = *list().rowRect(QStringLiteral("q1"));
    ASSERT_GE(quoted.top(), 0);
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, QPoint(12 + 14, quoted.top() + 6 + 14));
    EXPECT_EQ(rec->profiles, std::vector<QString>{QStringLiteral("u2")});
}

// --- What the rows draw ------------------------------------------------------------------------

MessagePtr made(Message m, qint64 ms)
{
    m.createdAt = QDateTime::fromMSecsSinceEpoch(ms);
    if (!m.raw)
        m.raw = rawOf(Json::object());
    return std::make_shared<const Message>(std::move(m));
}

std::optional<PaintedRow> painted(chatview_detail::MessageListView& list, const QString& id)
{
    list.viewport()->repaint();
    for (PaintedRow& row : list.paintedRows())
        if (row.id == id)
            return std::move(row);
    return std::nullopt;
}

// A chat of u2 showing these messages, newest at the bottom.
void show(ChatViewFixture& f, std::vector<MessagePtr> messages)
{
    f.chat(f.view->args().targetId, f.view->args().isGroup)->_sortAndSet(std::move(messages));
    QCoreApplication::processEvents();
}

// A file whose upload failed says why, offers "重发" as a text does, and has nothing to open:
// a tap on its tile does nothing (no "文件地址不可用" hint that cannot help).
TEST_F(ChatViewFixture, AFailedFileSaysWhyAndIsResentFromItsLink)
{
    open(QStringLiteral("u2"), false, QStringLiteral("Alice"));
    ASSERT_TRUE(runUntil([&] { return view->bodyState() == QLatin1String("empty"); }));
    auto controller = chat(QStringLiteral("u2"));
    backend.failUploads = 1;
    controller->sendMedia(QByteArray("%PDF-1.4"), std::nullopt, QStringLiteral("report.pdf"), true, false,
                          QStringLiteral("application/pdf"));
    ASSERT_TRUE(runUntil([&] { return controller->state().messages.back()->sendStatus == SendStatus::failed; }));
    const QString id = controller->state().messages.back()->id;
    runFor(50ms);
    const auto row = painted(list(), id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, QStringLiteral("文件太大，服务器拒绝接收"));
    EXPECT_EQ(row->link, QStringLiteral("重发"));

    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, row->body.center());
    runFor(50ms);
    EXPECT_EQ(toastText(view.get()), QString());

    // The link stands under the tile, at its right edge (own messages are on the right).
    bool resent = false;
    for (int y = row->body.bottom(); y < row->rect.bottom() && !resent; y += 2) {
        QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, QPoint(row->body.right() - 6, y));
        resent = backend.count("POST /api/upload") == 2;
    }
    EXPECT_TRUE(resent);
    ASSERT_TRUE(runUntil([&] { return controller->state().messages.back()->sendStatus == SendStatus::sent; }));
}

TEST_F(ChatViewFixture, TextBubblesAndNoticesDrawEveryLineOfTheirText)
{
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return view->bodyState() == QLatin1String("empty"); }));
    const QString longNotice = QStringLiteral("群主已开启全员禁言，").repeated(12) + QStringLiteral("请遵守群规。");
    struct Case {
        const char* id;
        Message message;
        QStringList lines; // empty: only that the text is all there, in more than one line
    } cases[] = {
        {"typed",
         {.senderId = QStringLiteral("u2"), .content = QStringLiteral("line one\nline two\nline three")},
         {QStringLiteral("line one"), QStringLiteral("line two"), QStringLiteral("line three")}},
        {"mine",
         {.senderId = QStringLiteral("u1"), .content = QStringLiteral("上\n\n下 😀"), .isMine = true},
         {QStringLiteral("上"), QString(), QStringLiteral("下 😀")}},
        {"pasted",
         {.senderId = QStringLiteral("u2"), .content = QStringLiteral("a\r\nb\rc")},
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {"notice", {.content = longNotice, .type = MessageType::system}, {}},
        {"twoLineNotice",
         {.content = QStringLiteral("第一行\n第二行"), .type = MessageType::system},
         {QStringLiteral("第一行"), QStringLiteral("第二行")}},
        // Direction controls would reorder what is drawn ("invoice_exe.pdf"): they show as marks.
        {"override",
         {.senderId = QStringLiteral("u2"), .content = QString::fromUtf16(u"invoice_\u202Efdp.exe")},
         {QString::fromUtf16(u"invoice_\u2039U+202E\u203Afdp.exe")}},
        {"isolateNotice",
         {.content = QString::fromUtf16(u"\u2067\u202B你已被移出群聊\u2069"), .type = MessageType::system},
         {QString::fromUtf16(u"\u2039U+2067\u203A\u2039U+202B\u203A你已被移出群聊\u2039U+2069\u203A")}},
        {"quotesOverride",
         {.senderId = QStringLiteral("u1"),
          .content = QStringLiteral("ok"),
          .isMine = true,
          .replyToId = QStringLiteral("override")},
         {QStringLiteral("ok")}},
    };
    std::vector<MessagePtr> messages;
    qint64 t = clock.nowMs() - 60'000;
    for (const Case& c : cases) {
        Message m = c.message;
        m.id = QString::fromLatin1(c.id);
        messages.push_back(made(m, t += 1000));
    }
    show(*this, messages);
    for (const Case& c : cases) {
        const auto row = painted(list(), QString::fromLatin1(c.id));
        ASSERT_TRUE(row) << c.id;
        if (c.lines.isEmpty()) {
            EXPECT_GT(row->lines.size(), 1) << c.id;
            EXPECT_EQ(row->lines.join(QString()), c.message.content) << c.id;
            EXPECT_GE(row->rect.height(), 8 + row->lines.size() * 17 + 8) << c.id;
        } else {
            EXPECT_EQ(row->lines, c.lines) << c.id;
        }
    }
    EXPECT_EQ(painted(list(), QStringLiteral("quotesOverride"))->quoteText,
              QString::fromUtf16(u"invoice_\u2039U+202E\u203Afdp.exe"));
    // A double click selects the whole text; the copy keeps its breaks.
    list().setOffset(0);
    const QRect typed = *list().rowRect(QStringLiteral("typed"));
    QTest::mouseDClick(list().viewport(), Qt::LeftButton, {},
                       QPoint(12 + 28 + 6 + 6 + 12 + 8, typed.top() + 6 + 9 + 8));
    EXPECT_EQ(list().selectedText(), QStringLiteral("line one\nline two\nline three"));
}

TEST_F(ChatViewFixture, AHugeWordIsCutAndLaidOutOnlyWhereItIsOnScreen)
{
    // Half a million letters without a break opportunity: laid out whole, one line after the
    // other, this took tens of seconds and the row's picture hundreds of megabytes.
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return view->bodyState() == QLatin1String("empty"); }));
    QString word(500'000, Qt::Uninitialized);
    for (int i = 0; i < word.size(); ++i)
        word[i] = QLatin1Char(char('a' + i % 26));
    const qint64 t = clock.nowMs() - 60'000;
    show(*this,
         {made({.id = QStringLiteral("before"), .senderId = QStringLiteral("u2"), .content = QStringLiteral("前")}, t),
          made({.id = QStringLiteral("word"), .senderId = QStringLiteral("u2"), .content = word}, t + 1000),
          made({.id = QStringLiteral("after"), .senderId = QStringLiteral("u2"), .content = QStringLiteral("后")},
               t + 2000)});

    // The newest end shows the bubble's end: the word broken into lines, cut, marked so, and
    // only the lines near the screen made.
    const auto end = painted(list(), QStringLiteral("word"));
    ASSERT_TRUE(end);
    ASSERT_FALSE(end->lines.isEmpty());
    EXPECT_LT(end->lines.size(), 400);
    EXPECT_TRUE(end->lines.last().endsWith(QChar(0x2026))) << end->lines.last().toStdString();
    for (const QString& line : end->lines)
        EXPECT_LT(line.size(), 80) << "a line wider than the bubble";
    EXPECT_GT(list().maxOffset(), 50'000); // a few hundred thousand letters stand there, in lines

    // From the top of the bubble to its end, a step at a time: what is on screen moves by the
    // step exactly while the pieces coming near get their real heights.
    list().setOffset(list().maxOffset());
    const auto top = painted(list(), QStringLiteral("word"));
    ASSERT_TRUE(top && !top->lines.isEmpty());
    EXPECT_TRUE(word.startsWith(top->lines.first())) << top->lines.first().toStdString();
    const QPoint probe(200, list().viewport()->height() / 2);
    int steps = 0;
    while (list().offset() > 0 && steps < 5000) {
        const MessagePtr seen = list().messageAt(probe);
        ASSERT_TRUE(seen) << "offset " << list().offset();
        const QRect before = *list().rowRect(seen->id);
        const int room = list().offset();
        list().setOffset(list().offset() - 500);
        const int moved = list().rowRect(seen->id)->top() - before.top();
        ASSERT_EQ(moved, -std::min(500, room)) << seen->id.toStdString() << " at offset " << list().offset();
        ++steps;
    }
    EXPECT_EQ(list().offset(), 0);
    EXPECT_GT(steps, 100);
}

TEST_F(ChatViewFixture, OwnUploadsShowTheReadMarkInPrivateChatsAndSendingTextsTheSpinner)
{
    for (const bool group : {false, true}) {
        open(group ? QStringLiteral("g1") : QStringLiteral("u2"), group);
        const qint64 now = clock.nowMs();
        show(*this,
             {made({.id = QStringLiteral("temp_img"),
                    .senderId = QStringLiteral("u1"),
                    .type = MessageType::image,
                    .isMine = true,
                    .sendStatus = SendStatus::sending,
                    .localBytes = pngBytes(40, 30, Qt::red, Qt::blue),
                    .uploadProgress = 0.3},
                   now - 3000),
              made({.id = QStringLiteral("temp_file"),
                    .senderId = QStringLiteral("u1"),
                    .content = QStringLiteral("a.pdf"),
                    .type = MessageType::file,
                    .isMine = true,
                    .sendStatus = SendStatus::sending},
                   now - 2000),
              made({.id = QStringLiteral("temp_text"),
                    .senderId = QStringLiteral("u1"),
                    .content = QStringLiteral("hi"),
                    .isMine = true,
                    .sendStatus = SendStatus::sending},
                   now - 1000)});
        for (const char* id : {"temp_img", "temp_file"}) {
            const auto row = painted(list(), QString::fromLatin1(id));
            ASSERT_TRUE(row) << id;
            EXPECT_EQ(row->status, group ? QString() : QStringLiteral("未读")) << id << group;
            EXPECT_FALSE(row->sending) << id;
        }
        const auto text = painted(list(), QStringLiteral("temp_text"));
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->sending);
        EXPECT_EQ(text->status, QString());
        view.reset();
    }
}

TEST_F(ChatViewFixture, PicturesAreDecodedAndCachedAtTheSizeTheyAreShown)
{
    // The loader's memory cache holds each picture at its bubble's size, never the photo: a
    // tall photo's size follows its own aspect, a sticker fills its square.
    struct Case {
        const char* id;
        MessageType type;
        QSize photo;
        QSize shown;
    };
    const Case cases[] = {
        {"wide", MessageType::image, QSize(640, 480), QSize(240, 180)},
        {"tall", MessageType::image, QSize(300, 900), QSize(100, 300)},
        {"sticker", MessageType::sticker, QSize(400, 300), QSize(120, 120)},
    };
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return view->bodyState() == QLatin1String("empty"); }));
    const std::shared_ptr<ImageLoader> loader = c->read(imageLoaderProvider);
    std::vector<MessagePtr> messages;
    qint64 ms = clock.nowMs() - 10'000;
    for (const Case& k : cases) {
        const QString url = QStringLiteral("https://files.example.com/%1.png").arg(QLatin1String(k.id));
        loader->storeFile(stableImageCacheKey(url), pngBytes(k.photo.width(), k.photo.height(), Qt::red, Qt::blue));
        messages.push_back(
            made({.id = QLatin1String(k.id), .senderId = QStringLiteral("u2"), .type = k.type, .mediaUrl = url},
                 ms += 1000));
    }
    show(*this, messages);
    for (const Case& k : cases) {
        const QString id = QLatin1String(k.id);
        ASSERT_TRUE(runUntil([&] {
            const auto row = painted(list(), id);
            return row && row->pictureLoaded;
        })) << k.id;
        const QString url = QStringLiteral("https://files.example.com/%1.png").arg(id);
        const QString key = stableImageCacheKey(url);
        const auto cached = loader->peek(ImageRequest{QUrl(url), key, k.shown * list().devicePixelRatioF()});
        ASSERT_TRUE(cached) << k.id;
        EXPECT_EQ(cached->size(), k.shown * list().devicePixelRatioF()) << k.id;
        EXPECT_FALSE(loader->peek(ImageRequest{QUrl(url), key, QSize()})) << k.id;
    }
}

// Phone photos as people send and receive them: a portrait stored sideways (EXIF 6 or 8)
// gets a portrait bubble and is drawn upright, from the bytes being sent and from the network
// alike; a 48 Mpx photo is drawn, not broken.
TEST_F(ChatViewFixture, PhonePhotosAreDrawnUprightInBubblesOfTheirShape)
{
    const test::PhonePhotos photos;
    ASSERT_TRUE(photos.error().isEmpty()) << photos.error().toStdString();
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return view->bodyState() == QLatin1String("empty"); }));
    const std::shared_ptr<ImageLoader> loader = c->read(imageLoaderProvider);
    struct Case {
        const char* id;
        const char* file;
        bool sending; // the own copy being sent, from its bytes; else received by address
        QSize bubble;
    };
    const Case cases[] = {
        {"sent6", "portrait6.jpg", true, QSize(225, 300)}, {"got8", "portrait8.jpg", false, QSize(225, 300)},
        {"got6", "portrait6.jpg", false, QSize(225, 300)}, {"sent48", "photo48.jpg", true, QSize(240, 180)},
        {"got48", "photo48.jpg", false, QSize(240, 180)},
    };
    std::vector<MessagePtr> messages;
    qint64 ms = clock.nowMs() - 10'000;
    for (const Case& k : cases) {
        const QByteArray bytes = photos.bytes(QString::fromLatin1(k.file));
        Message m{.id = QLatin1String(k.id), .senderId = QStringLiteral("u2"), .type = MessageType::image};
        if (k.sending) {
            m.senderId = QStringLiteral("u1");
            m.isMine = true;
            m.sendStatus = SendStatus::sending;
            m.localBytes = bytes;
        } else {
            m.mediaUrl = QStringLiteral("https://files.example.com/%1.jpg").arg(QLatin1String(k.id));
            loader->storeFile(stableImageCacheKey(*m.mediaUrl), bytes);
        }
        messages.push_back(made(m, ms += 1000));
    }
    show(*this, messages);
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 90;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        const QString id = QLatin1String(k.id);
        if (const auto reveal = list().offsetToReveal(id, 0.5))
            list().setOffset(*reveal);
        ASSERT_TRUE(runUntil([&] {
            const auto row = painted(list(), id);
            return row && row->pictureLoaded;
        }));
        runFor(1100ms); // the placeholder's fade
        if (const auto reveal = list().offsetToReveal(id, 0.5)) // rows above may have grown
            list().setOffset(*reveal);
        const auto row = painted(list(), id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->body.size(), k.bubble);
        ASSERT_TRUE(list().viewport()->rect().contains(row->body)) << row->body.top();
        if (QByteArray(k.file).startsWith("portrait")) {
            const QImage shot = list().viewport()->grab().toImage();
            const qreal dpr = shot.devicePixelRatio();
            const auto at = [&](double x, double y) {
                return shot.pixelColor(QPoint(int((row->body.left() + x * row->body.width()) * dpr),
                                              int((row->body.top() + y * row->body.height()) * dpr)));
            };
            // (What is being sent lies under the upload's dark veil: compared by its hues.)
            EXPECT_TRUE(k.sending || near(at(0.5, 0.1), QColor(230, 20, 20))) << at(0.5, 0.1).name().toStdString();
            EXPECT_TRUE(at(0.5, 0.1).red() > at(0.5, 0.1).blue() + 40) << at(0.5, 0.1).name().toStdString();
            EXPECT_TRUE(at(0.2, 0.85).blue() > at(0.2, 0.85).red() + 40) << at(0.2, 0.85).name().toStdString();
            EXPECT_TRUE(at(0.8, 0.85).green() > at(0.8, 0.85).blue() + 40) << at(0.8, 0.85).name().toStdString();
        }
    }
}

TEST_F(ChatViewFixture, ALoadedPicturesPlaceholderFadesOutOverItForASecond)
{
    open(QStringLiteral("u2"));
    ASSERT_TRUE(runUntil([&] { return view->bodyState() == QLatin1String("empty"); }));
    const std::shared_ptr<ImageLoader> loader = c->read(imageLoaderProvider);
    const QString url = QStringLiteral("https://files.example.com/red.png");
    loader->storeFile(stableImageCacheKey(url), pngBytes(640, 480, Qt::red, Qt::red));
    show(*this,
         {made(
             {.id = QStringLiteral("p"), .senderId = QStringLiteral("u2"), .type = MessageType::image, .mediaUrl = url},
             clock.nowMs() - 1000)});
    // The picture comes from the worker while the clock stands still: the fade has not begun.
    ASSERT_TRUE(test::stepUntil(
        [&] {
            const auto row = painted(list(), QStringLiteral("p"));
            return row && row->pictureLoaded;
        },
        [](int) { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }, 4000));
    // Red pixels of the picture, and pixels between the placeholder's grey and red.
    auto count = [&] {
        const QImage shot = list().viewport()->grab().toImage();
        int red = 0, between = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) {
                const QColor px = shot.pixelColor(x, y);
                if (px.red() > 200 && px.green() < 40 && px.blue() < 40)
                    ++red;
                else if (px.red() > 200 && px.green() > 80 && px.green() < 200 && std::abs(px.green() - px.blue()) < 12)
                    ++between;
            }
        return std::pair{red, between};
    };
    EXPECT_EQ(count().first, 0) << "the placeholder still covers the picture";
    runFor(std::chrono::milliseconds(500));
    const auto [redHalfway, betweenHalfway] = count();
    EXPECT_EQ(redHalfway, 0);
    EXPECT_GT(betweenHalfway, 1000) << "halfway the picture shows through the placeholder";
    runFor(std::chrono::milliseconds(600));
    const auto [redAfter, betweenAfter] = count();
    EXPECT_GT(redAfter, 1000) << "after a second only the picture is left";
    EXPECT_LT(betweenAfter, 50) << "left: only the edge pixels of the rounded corners";
}

// Counts the paint events a widget gets while it lives.
class PaintCounter final : public QObject {
public:
    PaintCounter(QWidget* target, int* count) : target_(target), count_(count) { target->installEventFilter(this); }
    ~PaintCounter() override
    {
        if (target_)
            target_->removeEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++*count_;
        return false;
    }

private:
    QPointer<QWidget> target_;
    int* count_;
};

// A picture that was on screen is drawn in the first frame when its chat is opened again (its
// size remembered, the decoded picture from the memory cache): no loading placeholder comes
// back over it, and so no fade waits on the clock.
TEST_F(ChatViewFixture, APictureShownBeforeHasNoPlaceholderWhenItsChatOpensAgain)
{
    const QString url = QStringLiteral("https://files.example.com/shown-before.png");
    c->read(imageLoaderProvider)->storeFile(stableImageCacheKey(url), pngBytes(640, 480, Qt::red, Qt::red));
    const auto message =
        made({.id = QStringLiteral("p"), .senderId = QStringLiteral("u2"), .type = MessageType::image, .mediaUrl = url},
             clock.nowMs() - 1000);
    auto redPixels = [&] {
        const QImage shot = list().viewport()->grab().toImage();
        int red = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) {
                const QColor px = shot.pixelColor(x, y);
                red += px.red() > 200 && px.green() < 40 && px.blue() < 40;
            }
        return red;
    };
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "opened again" : "first opening");
        open(QStringLiteral("u2"));
        ASSERT_TRUE(runUntil([&] { return view->bodyState() != QLatin1String("loading"); }));
        show(*this, {message});
        ASSERT_TRUE(test::stepUntil(
            [&] {
                const auto row = painted(list(), QStringLiteral("p"));
                return row && row->pictureLoaded;
            },
            [](int) { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }, 4000));
        if (again)
            EXPECT_GT(redPixels(), 1000) << "the picture, not a placeholder fading out over it";
        else
            EXPECT_EQ(redPixels(), 0) << "the first time the placeholder was seen and fades";
        runFor(std::chrono::milliseconds(1100));
    }
}

TEST_F(ChatViewFixture, TimeSeparatorsSayYesterdayOnceMidnightHasPassed)
{
    // Santiago's clocks go from 00:00 to 01:00 on 6 September 2026: that day has no midnight,
    // and the list must still wait for the day to change rather than wake at once.
    for (const char* zone : {"Asia/Shanghai", "America/Santiago"}) {
        const QByteArray oldTz = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        const auto restore = qScopeGuard([&] {
            qputenv("TZ", oldTz);
            tzset();
        });
        const QDateTime evening(QDate(2026, 9, 5), QTime(22, 8));
        ASSERT_GT(evening.toMSecsSinceEpoch(), clock.nowMs());
        clock.advance(std::chrono::milliseconds(evening.toMSecsSinceEpoch() - clock.nowMs()));
        open(QStringLiteral("u2"));
        show(*this,
             {made({.id = QStringLiteral("late"), .senderId = QStringLiteral("u2"), .content = QStringLiteral("晚安")},
                   clock.nowMs())});
        ASSERT_EQ(painted(list(), QStringLiteral("late"))->timeText, QStringLiteral("22:08")) << zone;
        int paints = 0;
        PaintCounter counter(list().viewport(), &paints);
        runFor(std::chrono::minutes(60), std::chrono::seconds(10));
        EXPECT_LT(paints, 10) << zone << ": the list kept drawing itself before midnight";
        // Past midnight the open list is drawn again by itself, with the day's words.
        runFor(std::chrono::minutes(120), std::chrono::seconds(10));
        bool found = false;
        for (const PaintedRow& row : list().paintedRows())
            if (row.id == QLatin1String("late")) {
                found = true;
                EXPECT_EQ(row.timeText, QStringLiteral("昨天 22:08")) << zone;
            }
        EXPECT_TRUE(found) << zone;
    }
}

TEST_F(ChatViewFixture, SpinnersStopTickingWhileTheListIsHidden)
{
    open(QStringLiteral("u2"));
    show(*this,
         {made({.id = QStringLiteral("temp_s"),
                .senderId = QStringLiteral("u1"),
                .content = QStringLiteral("hi"),
                .isMine = true,
                .sendStatus = SendStatus::sending},
               clock.nowMs())});
    list().viewport()->repaint();
    ASSERT_TRUE(list().ticking());
    const std::size_t armed = clock.pending();
    view->hide();
    EXPECT_FALSE(list().ticking());
    EXPECT_LT(clock.pending(), armed);
    runFor(500ms);
    EXPECT_FALSE(list().ticking());
    view->show();
    runFor(50ms);
    list().viewport()->repaint();
    EXPECT_TRUE(list().ticking());
}

TEST_F(ChatViewFixture, VoiceBubblesExplainTheirTapAndUnopenableLinksSaySo)
{
    open(QStringLiteral("u2"), false, QStringLiteral("Alice"));
    show(*this, everyKind(false, QStringLiteral("u2"), clock.nowMs()));
    std::vector<QUrl> launched;
    setExternalUrlLauncher([&](QUrl u) -> QCoro::Task<bool> {
        launched.push_back(u);
        co_return false; // no program takes it
    });
    // The voice tile beside the peer's avatar carries the tooltip; the avatar does not.
    list().setOffset(*list().offsetToReveal(QStringLiteral("k7"), 0.5));
    const auto audio = painted(list(), QStringLiteral("k7"));
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->kind, QStringLiteral("audio"));
    const int middle = audio->rect.top() + 6 + 29;
    EXPECT_EQ(list().toolTipAt(QPoint(12 + 14, audio->rect.top() + 6 + 14)), QString());
    EXPECT_EQ(list().toolTipAt(QPoint(12 + 28 + 8 + 60, middle)), QStringLiteral("使用系统播放器打开语音"));
    QHelpEvent help(QEvent::ToolTip, QPoint(12 + 28 + 8 + 60, middle),
                    list().viewport()->mapToGlobal(QPoint(100, middle)));
    QCoreApplication::sendEvent(list().viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("使用系统播放器打开语音"));
    QToolTip::hideText();

    // The link in the oldest message: a click on it, and the reason when nothing opened it.
    list().setOffset(list().maxOffset());
    const QRect first = *list().rowRect(QStringLiteral("q1"));
    for (int y = first.top() + 6 + 9; y < first.bottom() && launched.empty(); y += 4)
        for (int x = 60; x < list().viewport()->width() && launched.empty(); x += 6)
            QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, QPoint(x, y));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], QUrl(QStringLiteral("https://example.com/route")));
    QCoreApplication::processEvents();
    EXPECT_EQ(toastText(view.get()), QStringLiteral("无法打开链接，请检查默认打开程序"));
    setExternalUrlLauncher({});
}

TEST_F(ChatViewFixture, QuotesTakeTheMembersNamesOnceTheyArriveAndTheChatsNewTitle)
{
    membersDelay = 500ms;
    open(QStringLiteral("g1"), true, QStringLiteral("Group"));
    const qint64 now = clock.nowMs();
    show(*this,
         {made({.id = QStringLiteral("said"),
                .senderId = QStringLiteral("u3"),
                .content = QStringLiteral("明天见"),
                .raw = rawOf({{"senderName", "Fallback"}})},
               now - 2000),
          made({.id = QStringLiteral("answer"),
                .senderId = QStringLiteral("u1"),
                .content = QStringLiteral("好"),
                .isMine = true,
                .replyToId = QStringLiteral("said")},
               now - 1000)});
    EXPECT_EQ(painted(list(), QStringLiteral("answer"))->quoteName, QStringLiteral("Fallback"));
    runFor(600ms);
    EXPECT_EQ(painted(list(), QStringLiteral("answer"))->quoteName, QStringLiteral("Carol"));
    EXPECT_EQ(painted(list(), QStringLiteral("answer"))->quoteText, QStringLiteral("明天见"));

    // A private chat's quotes name the peer by the chat's title, which a remark changes.
    view.reset();
    open(QStringLiteral("u2"), false, QStringLiteral("Bob"));
    show(*this,
         {made({.id = QStringLiteral("said"), .senderId = QStringLiteral("u2"), .content = QStringLiteral("hi")},
               now - 2000),
          made({.id = QStringLiteral("answer"),
                .senderId = QStringLiteral("u1"),
                .content = QStringLiteral("hey"),
                .isMine = true,
                .replyToId = QStringLiteral("said")},
               now - 1000)});
    EXPECT_EQ(painted(list(), QStringLiteral("answer"))->quoteName, QStringLiteral("Bob"));
    view->setInfoOpen(true);
    QWidget* panel = view->infoPanel();
    view->setChatArgs(ChatViewArgs{.targetId = QStringLiteral("u2"),
                                   .title = QStringLiteral("老王"),
                                   .avatar = QStringLiteral("https://service.test/a.png")});
    EXPECT_EQ(view->headerTitle(), QStringLiteral("老王"));
    EXPECT_EQ(view->args().avatar, QStringLiteral("https://service.test/a.png"));
    EXPECT_EQ(painted(list(), QStringLiteral("answer"))->quoteName, QStringLiteral("老王"));
    EXPECT_TRUE(view->infoOpen());
    EXPECT_NE(view->infoPanel(), panel); // made again with the new title
}

} // namespace
} // namespace nalvo::chatviewtest
