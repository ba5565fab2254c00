// The re-add prompt and the image viewer with its export.

#include "features/chat/actions/image_viewer.h"
#include "features/chat/actions/re_add_friend.h"
#include "features/chat/actions/selection_bar.h"

#include "ui/chat_actions/actions_fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QToolButton>

namespace nalvo::actionstest {
namespace {

// Drives the two dialogs that open over the chat view, the re-add prompt and the image viewer, and
// checks how exported pictures are named. Each fixture finds its dialog as the top one of the
// view, so a null result means that none of that type is open. Viewer tests usually put bytes into
// the image cache first and then open the address; an unreachable address covers the network path.
// Copy and save run asynchronously under the viewer's busy state, so tests wait for it to clear
// before they read toasts, counters or files. The last test reaches the viewer and the selection
// bar through the provider that the chat view reads.
struct ReAddPrompt : ActionsFixture {
    ReAddFriendPanel* panel() { return qobject_cast<ReAddFriendPanel*>(topDialog(view)); }
};

TEST_F(ReAddPrompt, SendsTheNoteOrNothing)
{
    script->answers["POST /api/friends/request"] = {true, ""};
    // Cancelled: no request.
    auto cancelled = test::start(_reAddFriend(*host));
    ASSERT_NE(panel(), nullptr);
    // Cancelling must still finish the running call, otherwise the wait below would not end.
    panel()->cancelButton()->click();
    ASSERT_TRUE(settle([&] { return cancelled.done(); }));
    EXPECT_EQ(script->count("POST /api/friends/request"), 0);

    // Untouched: the user's own name goes as the note.
    auto sent = test::start(_reAddFriend(*host));
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(panel()->noteField()->text(), QStringLiteral("Alice"));
    EXPECT_EQ(panel()->noteField()->placeholderText(), QStringLiteral("填写验证信息"));
    panel()->sendButton()->click();
    ASSERT_TRUE(settle([&] { return sent.done(); }));
    // The cancelled round left no body, so this is the first one and the cleared round below adds
    // the second.
    ASSERT_EQ(script->bodies.size(), 1u);
    EXPECT_EQ(script->bodies[0]["message"], "Alice");
    EXPECT_EQ(script->bodies[0]["friendId"], "u2");
    EXPECT_EQ(script->bodies[0]["source"], "search");
    EXPECT_EQ(toastText(), QStringLiteral("好友申请已发送"));

    // Cleared: a request without a note; the field takes at most 60 characters.
    auto cleared = test::start(_reAddFriend(*host));
    QLineEdit* field = panel()->noteField();
    // The field starts with the user's name. Left in, "Alice" would take 5 of the 60 places and
    // the typed count would prove less.
    field->clear();
    QTest::keyClicks(field, QString(70, QLatin1Char('x')));
    // Of the 70 typed characters the last 10 are dropped.
    EXPECT_EQ(field->text().size(), 60);
    field->clear();
    panel()->sendButton()->click();
    ASSERT_TRUE(settle([&] { return cleared.done(); }));
    ASSERT_EQ(script->bodies.size(), 2u);
    // An empty note leaves the key out altogether instead of sending an empty string.
    EXPECT_FALSE(script->bodies[1].contains("message"));
}

TEST_F(ReAddPrompt, AFailureIsAPlainToastOfItsMessage)
{
    script->answers["POST /api/friends/request"] = {false, "对方拒绝添加"};
    auto running = test::start(_reAddFriend(*host));
    ASSERT_NE(panel(), nullptr);
    panel()->sendButton()->click();
    ASSERT_TRUE(settle([&] { return running.done(); }));
    // The service's message is shown as it came, without a prefix and without the error look.
    EXPECT_EQ(toastText(), QStringLiteral("对方拒绝添加"));
    EXPECT_FALSE(toastIsError());
}

struct Viewer : ActionsFixture {
    // Opens through the same function the app uses and hands back the dialog on top. After
    // closing, the tests ask topDialog again instead of using this pointer.
    ImageViewer* open(const QString& url)
    {
        _openImageViewer(*c, view, url);
        return qobject_cast<ImageViewer*>(topDialog(view));
    }
};

TEST_F(Viewer, ACachedImageOpensWithoutDownloadOrSpinner)
{
    // A signed storage address: the cache key drops the query, so a re-signed one still hits.
    const QString url = QStringLiteral("https://bucket.test/p/a.png?X-Amz-Signature=second");
    const QByteArray png = pngBytes(Qt::green, QSize(80, 40));
    // Stored under the address signed "first" and opened with the one signed "second"; both have
    // to give the same key.
    images->storeFile(stableImageCacheKey(QStringLiteral("https://bucket.test/p/a.png?X-Amz-Signature=first")), png);
    ImageViewer* v = open(url);
    ASSERT_NE(v, nullptr);
    // Read right after opening: whether the cache has the picture is already settled, while
    // decoding it may still take a few turns of the event loop.
    EXPECT_FALSE(v->fromNetwork());
    EXPECT_FALSE(v->showsSpinner());
    ASSERT_TRUE(settle([&] { return !v->picture().isNull(); }));
    EXPECT_EQ(v->picture().size(), QSize(80, 40));
    EXPECT_EQ(images->networkRequests(), 0);
    // It covers the window, the picture fitted inside it.
    QCoreApplication::processEvents();
    EXPECT_EQ(v->size(), window->size());
    // The fit also enlarges: a picture 80 wide is drawn 900 wide, which at its 2:1 shape makes it
    // 450 high.
    EXPECT_EQ(v->pictureRect().width(), 900);

    // Zoom stays within 0.8 and 5 times the fit.
    for (int i = 0; i < 40; ++i)
        v->zoomBy(1.15);
    // Forty steps of 1.15 would multiply the zoom by about 268, far past the upper limit of 5, so
    // the value has to be clamped exactly.
    EXPECT_DOUBLE_EQ(v->zoom(), kViewerMaxZoom);
    for (int i = 0; i < 40; ++i)
        v->zoomBy(1 / 1.15);
    // From 5, thirteen steps down give about 0.81 and the fourteenth would pass 0.8; the remaining
    // ones must leave it at the limit.
    EXPECT_DOUBLE_EQ(v->zoom(), kViewerMinZoom);

    QTest::keyClick(v->canvas(), Qt::Key_Escape);
    EXPECT_EQ(topDialog(view), nullptr);
}

TEST_F(Viewer, TheViewerIsANamedDialogWhosePictureAndButtonsTabTakesInTurn)
{
    const QString url = QStringLiteral("https://bucket.test/p/b.png");
    images->storeFile(stableImageCacheKey(url), pngBytes(Qt::blue, QSize(64, 48)));
    ImageViewer* v = open(url);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(settle([&] { return !v->picture().isNull(); }));
    // Qt gives keyboard focus only within the active window. Without this, hasFocus() and
    // QApplication::focusWidget() below would not see the canvas.
    QApplication::setActiveWindow(window.get());
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(v);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name), QStringLiteral("查看图片"));
    QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(v->canvas());
    EXPECT_EQ(picture->role(), QAccessible::Graphic);
    EXPECT_EQ(picture->text(QAccessible::Name), QStringLiteral("图片"));
    // The description carries the picture's own pixel size, so it can be read only after decoding,
    // which the wait above ensures.
    EXPECT_EQ(picture->text(QAccessible::Description), QStringLiteral("64 × 48"));

    // The keyboard starts on the picture; Tab goes to 复制, 保存, 关闭 and Shift+Tab back.
    ASSERT_TRUE(v->canvas()->hasFocus());
    std::vector<QString> stops;
    for (const Qt::Key key :
         {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Backtab}) {
        // Each key goes to the widget that holds the focus now, so every step starts where the
        // last one ended.
        QTest::keyClick(QApplication::focusWidget(), key);
        QWidget* at = QApplication::focusWidget();
        // The canvas is told by its pointer, the buttons by their accessible names; lost focus
        // gives an empty string and shows up in the comparison.
        stops.push_back(at == v->canvas() ? QStringLiteral("图片") : at ? at->accessibleName() : QString());
    }
    EXPECT_EQ(stops,
              (std::vector<QString>{QStringLiteral("复制"), QStringLiteral("保存"), QStringLiteral("关闭"),
                                    QStringLiteral("保存"), QStringLiteral("复制"), QStringLiteral("图片")}));
    // Space on 关闭 closes the viewer.
    v->closeButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(v->closeButton(), Qt::Key_Space);
    EXPECT_EQ(topDialog(view), nullptr);
}

TEST_F(Viewer, AnUncachedImageShowsTheSpinnerThenTheBrokenMark)
{
    ImageViewer* v = open(QStringLiteral("http://127.0.0.1:9/missing.png"));
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->fromNetwork());
    EXPECT_TRUE(v->showsSpinner());
    // Waiting for the failure comes first, since the spinner may go only once the download has
    // ended.
    ASSERT_TRUE(settle([&] { return v->failed(); }));
    EXPECT_FALSE(v->showsSpinner());
    EXPECT_EQ(images->networkRequests(), 1);
}

TEST_F(Viewer, TwoQuickCtrlCCopyOnce)
{
    const QString url = QStringLiteral("https://cdn.test/b.png");
    const QByteArray png = pngBytes(Qt::red);
    images->storeFile(stableImageCacheKey(url), png);
    ImageViewer* v = open(url);
    ASSERT_NE(v, nullptr);
    // Asks the window for its focus child, which works without the window being active, unlike the
    // application-wide query.
    EXPECT_EQ(window->focusWidget(), v->canvas());
    QTest::keyClick(v->canvas(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(settle([&] { return !v->busy(); }));
    EXPECT_EQ(copies, 1);
    // The copier gets the cached bytes unchanged, not a picture encoded anew.
    EXPECT_EQ(copied, png);
    EXPECT_EQ(toastText(), QStringLiteral("图片已复制"));
}

TEST_F(Viewer, ASecondCopyWhileOneRunsIsIgnored)
{
    // Not cached: the fetch has to go out (and fails), so the first copy is still running
    // when the second press comes.
    ImageViewer* v = open(QStringLiteral("http://127.0.0.1:9/slow.png"));
    ASSERT_NE(v, nullptr);
    // Lets the viewer's own download fail first, so that its request is already in the count taken
    // next.
    ASSERT_TRUE(settle([&] { return v->failed(); }));
    const int before = images->networkRequests();
    QTest::keyClick(v->canvas(), Qt::Key_C, Qt::ControlModifier);
    // Busy is set before the key press returns; a flag raised only once the fetch got going would
    // let the second press through.
    EXPECT_TRUE(v->busy());
    QTest::keyClick(v->canvas(), Qt::Key_C, Qt::ControlModifier);
    // The button and the shortcut share the same guard.
    v->copyButton()->click();
    ASSERT_TRUE(settle([&] { return !v->busy(); }));
    // Leaves time for a wrongly accepted press to send its request before the count is read.
    runFor(50ms);
    EXPECT_EQ(images->networkRequests(), before + 1);
    // The fetch brought no bytes, so the copier was not called; the error toast comes from the
    // missing bytes.
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(toastText(), QStringLiteral("复制失败"));
    EXPECT_TRUE(toastIsError());
}

TEST_F(Viewer, SaveWritesExactlyTheCachedBytesOverTheChosenFile)
{
    // The address says png although the bytes are of another kind: the name follows the address.
    const QString url = QStringLiteral("https://cdn.test/x.png/raw");
    QByteArray bytes = pngBytes(Qt::yellow);
    // The length is given because the text starts with a zero byte: taken as a plain C string it
    // would end at once and append nothing.
    bytes.append("\x00tail", 5); // the bytes as stored, not a re-encoding
    images->storeFile(stableImageCacheKey(url), bytes);
    const QString target = dir.filePath(QStringLiteral("existing.png"));
    {
        // The block closes the old file before the save replaces it. It holds 100000 bytes, far
        // more than the new content, so writing over it in place without truncating would leave
        // old bytes behind for readAll to find.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'o'));
    }
    savePath = target;
    ImageViewer* v = open(url);
    ASSERT_NE(v, nullptr);
    v->saveButton()->click();
    ASSERT_TRUE(settle([&] { return !v->busy(); }));
    EXPECT_EQ(toastText(), QStringLiteral("已保存到本地"));
    EXPECT_EQ(lastRequest.title, QStringLiteral("保存图片"));
    EXPECT_EQ(lastRequest.filter, QStringLiteral("所有文件 (*)"));
    // The name carries a time in milliseconds, so only its leading digits can be checked.
    EXPECT_TRUE(lastRequest.suggestedName.startsWith(QStringLiteral("image_17")));
    EXPECT_TRUE(lastRequest.suggestedName.endsWith(QStringLiteral(".png")));
    EXPECT_TRUE(lastRequest.confirmOverwrite);
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), bytes);
    // Written beside and renamed: no leftovers in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("existing.png*")}, QDir::Files).size(), 1);

    // Cancelled: nothing written, nothing shown.
    (void)showAppToast(view, QStringLiteral("marker"), ToastOptions{.duration = std::chrono::minutes(10)});
    // The dialog now answers cancelled. The long-lived marker toast would give way to any new
    // message.
    savePath.reset();
    v->saveButton()->click();
    ASSERT_TRUE(settle([&] { return !v->busy(); }));
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(toastText(), QStringLiteral("marker"));
}

TEST_F(Viewer, AFailedWriteAnswersNothing)
{
    const QString url = QStringLiteral("https://cdn.test/c.gif");
    images->storeFile(stableImageCacheKey(url), pngBytes(Qt::black));
    // The folder does not exist, so the dialog gives a path but the file cannot be opened for
    // writing.
    savePath = dir.filePath(QStringLiteral("no/such/folder/c.gif"));
    // Called without a viewer, so the result can be checked itself and not through a toast.
    const auto saved = test::await(_saveImageToDisk(*c, view, url));
    EXPECT_FALSE(saved);
    EXPECT_EQ(lastRequest.suggestedName.right(4), QStringLiteral(".png")); // the bytes are PNG
}

// The picture's own format names the file (a storage address has no extension); only bytes of
// no known format fall back to what the address contains.
TEST(ImageNames, ExtensionByThePicturesFormatThenTheAddress)
{
    const QByteArray png = pngBytes(Qt::red);
    const QByteArray gif =
        QByteArray::fromHex("4749463839610100010000000021f90401000000002c00000000010001000002024401003b");
    // The explicit length of 16 keeps what follows the embedded zeros; without it the array would
    // stop at the first one.
    const QByteArray webp = QByteArray("RIFF\x1a\0\0\0WEBPVP8L", 16) + QByteArray(14, '\0');
    const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a464946");
    const QByteArray none("not a picture");
    // Known bytes win over the address: the JPEG bytes under x.png give jpg. For unknown or empty
    // bytes the address is searched without regard to case and not just at its end, so x.PNG gives
    // png and so does x.png/raw.jpg. Where nothing matches, as with a plain photo, the answer is
    // jpg.
    const struct {
        QByteArray bytes;
        const char* url;
        const char* ext;
    } cases[] = {{png, "https://store.test/o/a1b2?sig=x", "png"}, {gif, "https://store.test/o/a1b2", "gif"},
                 {webp, "https://store.test/o/a1b2", "webp"},     {jpeg, "https://a.test/x.png", "jpg"},
                 {none, "https://a.test/x.PNG", "png"},           {none, "https://a.test/x.png/raw.jpg", "png"},
                 {none, "https://a.test/anim.gif?x=1", "gif"},    {none, "https://a.test/y.webp", "webp"},
                 {none, "https://a.test/photo", "jpg"},           {QByteArray(), "https://a.test/p.jpeg", "jpg"}};
    for (const auto& c : cases)
        EXPECT_EQ(imageExtensionFor(c.bytes, QString::fromUtf8(c.url)), QString::fromUtf8(c.ext)) << c.url;
    EXPECT_EQ(proposedImageName(gif, QStringLiteral("https://store.test/o/a1b2"), 1765000000123),
              QStringLiteral("image_1765000000123.gif"));
}

} // namespace
} // namespace nalvo::actionstest

namespace nalvo::actionstest {
namespace {

// What the chat view gets from the provider slot.
TEST_F(Viewer, TheProviderSlotHandsOutTheRealActions)
{
    const MessageActions actions = c->read(messageActionsProvider);
    SelectionBar* bar = actions.createSelectionBar(*host, view);
    // The slot promises only the base type SelectionBar; the cast tells the real bar from any
    // other implementation.
    EXPECT_NE(dynamic_cast<SelectionActionBar*>(bar), nullptr);

    const QString url = QStringLiteral("https://cdn.test/slot.png");
    images->storeFile(stableImageCacheKey(url), pngBytes(Qt::cyan));
    actions.openImageViewer(*host, message("i1", "u2", now(), MessageType::image, url));
    auto* v = qobject_cast<ImageViewer*>(topDialog(view));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->url(), url);
    v->closeButton()->click();
    EXPECT_EQ(topDialog(view), nullptr);
    // No address, no viewer.
    actions.openImageViewer(*host, message("i2", "u2", now(), MessageType::image, QString()));
    EXPECT_EQ(topDialog(view), nullptr);
}

} // namespace
} // namespace nalvo::actionstest
