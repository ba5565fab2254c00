// The message menu: its entries by message and time, and what each entry does.

#include "features/chat/actions/message_menu.h"

#include "ui/chat_actions/actions_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

namespace nalvo::actionstest {
namespace {

// Checks the message menu on three levels: the plain functions that pick entries, names and
// failure texts, one choice run to its end, and the popped-up menu itself. The first group
// compares tables of cases against fixed expectations, with entries reduced to their action names
// so that a mismatch prints readably. The rest drives asynchronous actions through the fixture's
// host and reads what they left behind: the reply target, selection, clipboard, toasts and
// recorded requests. State set on the fixture, such as a scripted answer or a save path, has to be
// in place before the choice that uses it starts.
std::vector<std::string> valuesOf(const std::vector<MessageMenuEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(messageActionName(e.action).toStdString());
    return out;
}

TEST(MessageMenuEntries, ByOwnerAgeKindAndSendState)
{
    // The time is fixed and handed to messageMenuEntries, so ages are exact to the millisecond
    // whatever the clock says: at(120'900) lies exactly 120.9 s back.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    auto at = [&](qint64 msAgo) { return now.addMSecs(-msAgo); };
    const QString image = QStringLiteral("https://cdn.test/a.png");
    struct Case {
        const char* name;
        MessagePtr message;
        std::vector<std::string> values;
    };
    // Only a second old and by u1, so its age would allow revoke; the sending state together with
    // the temporary id takes forward, quote and revoke away.
    auto temp = [&] {
        Message m = *message("x", "u1", at(1000));
        m.id = QStringLiteral("temp_c1");
        m.sendStatus = SendStatus::sending;
        return std::make_shared<const Message>(m);
    };
    // Keeps its ordinary id, unlike temp above, so the failed status alone has to shorten the
    // menu.
    auto failedSend = [&] {
        Message m = *message("x", "u1", at(1000));
        m.sendStatus = SendStatus::failed;
        return std::make_shared<const Message>(m);
    };
    auto mineFlagOnly = [&] {
        // The flag says mine, the sender id says otherwise: the sender id decides.
        Message m = *message("x", "u2", at(1000));
        m.isMine = true;
        return std::make_shared<const Message>(m);
    };
    // Without a time there is no age to measure, and the entry falls back to delete even for the
    // sender's own message.
    auto noTime = [&] {
        Message m = *message("x", "u1", now);
        m.createdAt.reset();
        return std::make_shared<const Message>(m);
    };
    // Revoke and delete share one place and do not appear together in these cases. The age is cut
    // to whole seconds before it is compared with 120: 120.9 s counts as 120 and still allows
    // revoke, 121 s does not. Save needs both a picture type and an address, which is why the
    // image without an address and the file with one both lack it.
    const std::vector<Case> cases{
        {"own text at 120 s", message("a", "u1", at(120'000)), {"forward", "copy", "quote", "revoke", "multi"}},
        {"own text at 120.9 s (whole seconds)",
         message("a", "u1", at(120'900)),
         {"forward", "copy", "quote", "revoke", "multi"}},
        {"own text at 121 s", message("a", "u1", at(121'000)), {"forward", "copy", "quote", "delete", "multi"}},
        {"another's text at 5 s", message("a", "u2", at(5000)), {"forward", "copy", "quote", "delete", "multi"}},
        {"own flag without own id", mineFlagOnly(), {"forward", "copy", "quote", "delete", "multi"}},
        {"own, no time", noTime(), {"forward", "copy", "quote", "delete", "multi"}},
        {"being sent", temp(), {"copy", "delete", "multi"}},
        {"failed send", failedSend(), {"copy", "delete", "multi"}},
        {"image with an address",
         message("a", "u2", at(1000), MessageType::image, image),
         {"forward", "copy", "save", "quote", "delete", "multi"}},
        {"sticker with an address",
         message("a", "u1", at(1000), MessageType::sticker, image),
         {"forward", "copy", "save", "quote", "revoke", "multi"}},
        {"image without an address",
         message("a", "u2", at(1000), MessageType::image, QString()),
         {"forward", "copy", "quote", "delete", "multi"}},
        {"file with an address",
         message("a", "u2", at(1000), MessageType::file, image),
         {"forward", "copy", "quote", "delete", "multi"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(valuesOf(messageMenuEntries(*k.message, QStringLiteral("u1"), now)), k.values);
    }
    // Signed out: nothing is mine.
    EXPECT_EQ(valuesOf(messageMenuEntries(*message("a", "", at(1000)), QString(), now)).at(3), "delete");

    // Another's text gives forward, copy, quote, delete, multi, so index 0 is forward and index 3
    // is delete.
    const auto entries = messageMenuEntries(*message("a", "u2", at(1000)), QStringLiteral("u1"), now);
    EXPECT_EQ(entries[0].text, QStringLiteral("转发"));
    EXPECT_TRUE(entries[0].flip);
    EXPECT_EQ(entries[3].text, QStringLiteral("删除"));
    EXPECT_TRUE(entries[3].danger);
}

TEST(MessageMenuEntries, EachActionIsReadBackFromItsOwnName)
{
    QStringList names;
    for (const MessageAction a : kMessageActions) {
        names << messageActionName(a);
        // An unknown name gives an empty optional, which compares unequal to any action, so a name
        // that cannot be read back fails here too.
        EXPECT_EQ(messageActionNamed(names.back()), a) << names.back().toStdString();
    }
    // The joined string pins the order of kMessageActions as well as the names, so adding,
    // removing or moving an action shows up here.
    EXPECT_EQ(names.join(QLatin1Char(',')), QStringLiteral("forward,copy,save,quote,revoke,delete,multi"));
    // The lookup is exact: "Copy" fails although "copy" is a name, and an empty name matches
    // nothing.
    for (const char* unknown : {"remove", "", "Copy"})
        EXPECT_FALSE(messageActionNamed(QString::fromUtf8(unknown))) << unknown;
}

TEST(MessageMenuEntries, RecallFailureTexts)
{
    // The wording decides, not the exception type: a mention of the recall limit or of status 400
    // gives the time limit text, from an ApiException or a plain runtime_error alike. The thrown
    // 42 is no std::exception and has no message to read, so it ends in the general text.
    const std::vector<std::pair<std::exception_ptr, const char*>> cases{
        {std::make_exception_ptr(ApiException(QStringLiteral("超过撤回时限"))), "超过 2 分钟撤回时限"},
        {std::make_exception_ptr(ApiException(QStringLiteral("HTTP 400"))), "超过 2 分钟撤回时限"},
        {std::make_exception_ptr(std::runtime_error("status 400 from server")), "超过 2 分钟撤回时限"},
        {std::make_exception_ptr(ApiException(QStringLiteral("连接超时"))), "网络异常"},
        {std::make_exception_ptr(42), "网络异常"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(_revokeErr(error), QString::fromUtf8(text));
}

struct MessageMenuActions : ActionsFixture {
    // Runs one action to its end without opening the menu. A failed ASSERT leaves only this
    // helper, so the calling test goes on to its own checks.
    void choose(MessagePtr m, const char* value)
    {
        const std::optional<MessageAction> action = messageActionNamed(QString::fromUtf8(value));
        ASSERT_TRUE(action) << value;
        auto running = test::start(runMessageMenuChoice(*host, std::move(m), *action));
        ASSERT_TRUE(settle([&] { return running.done(); }));
        running.get();
    }
};

TEST_F(MessageMenuActions, PopsUpAtThePointerAndRunsTheChoice)
{
    const MessagePtr m = message("m1", "u2", now());
    // The call stays pending until the menu is answered, so it is started rather than awaited and
    // the menu is looked up by object name meanwhile.
    auto running = test::start(_showMessageMenu(*host, m, QPoint(100, 120)));
    QMenu* menu = view->findChild<QMenu*>(QStringLiteral("messageMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return menu->isVisible(); }));
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    EXPECT_EQ(texts, (QStringList{"转发", "复制", "引用", "删除", "多选"}));
    EXPECT_GE(menu->width(), 120);
    // Index 2 is 引用 in the list checked above. Triggering the action stands for the click, and the
    // reply target must then be the very same message object.
    menu->actions().at(2)->trigger();
    running.get();
    EXPECT_EQ(host->replyTo, m);

    // Dismissed: nothing happens.
    auto again = test::start(_showMessageMenu(*host, m, QPoint(100, 120)));
    QMenu* second = view->findChild<QMenu*>(QStringLiteral("messageMenu"));
    ASSERT_NE(second, nullptr);
    second->close();
    again.get();
    EXPECT_TRUE(host->log.empty());

    // A recalled message opens none.
    Message revoked = *m;
    // The message is shared as const, so the recalled variant is made from a copy.
    revoked.isRevoked = true;
    test::await(_showMessageMenu(*host, std::make_shared<const Message>(revoked), QPoint(100, 120)));
    // A menu given to deleteLater stays a child of the view until its deferred delete runs.
    // Without this flush, one from the earlier rounds could still be found below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->findChild<QMenu*>(QStringLiteral("messageMenu")), nullptr);
}

TEST_F(MessageMenuActions, CopyTextOrImageWithItsToast)
{
    choose(message("m1", "u2", now()), "copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("content of m1"));
    EXPECT_EQ(toastText(), QStringLiteral("已复制"));
    // Text goes to the clipboard directly; this counter moves only when picture bytes reach the
    // fixture's image copier.
    EXPECT_EQ(copies, 0);

    // An image without an address copies its content as text.
    choose(message("m2", "u2", now(), MessageType::image, QString()), "copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("content of m2"));
    EXPECT_EQ(copies, 0);

    const QString url = QStringLiteral("https://cdn.test/pic.png");
    const QByteArray png = pngBytes(Qt::red);
    // Stored under the stable key, the bytes are found in the cache and the copy needs no request.
    images->storeFile(stableImageCacheKey(url), png);
    choose(message("m3", "u2", now(), MessageType::image, url), "copy");
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(copied, png);
    EXPECT_EQ(toastText(), QStringLiteral("图片已复制"));
    EXPECT_FALSE(toastIsError());

    // The copier now reports failure. It is still called, so the counter reaches 2 here.
    copyAnswer = false;
    choose(message("m3", "u2", now(), MessageType::image, url), "copy");
    EXPECT_EQ(toastText(), QStringLiteral("复制失败"));
    EXPECT_TRUE(toastIsError());

    // Not in the cache and not reachable: no bytes, the same failure.
    copyAnswer = true;
    choose(message("m4", "u2", now(), MessageType::image, QStringLiteral("http://127.0.0.1:9/none.png")), "copy");
    // Still 2: one accepted copy and one refused copy of m3. For m4 there were no bytes, so the
    // copier was not asked.
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(toastText(), QStringLiteral("复制失败"));
    // The single request belongs to m4; both copies of m3 came from the cache.
    EXPECT_EQ(images->networkRequests(), 1);
}

TEST_F(MessageMenuActions, SaveToastsOnlyWhenAFileWasWritten)
{
    const QString url = QStringLiteral("https://cdn.test/photo.jpg");
    images->storeFile(stableImageCacheKey(url), pngBytes(Qt::blue));
    // The fixture's save dialog answers with this path; an empty optional stands for a cancelled
    // dialog.
    savePath = dir.filePath(QStringLiteral("saved.jpg"));
    choose(message("m1", "u2", now(), MessageType::image, url), "save");
    EXPECT_EQ(toastText(), QStringLiteral("已保存到本地"));
    EXPECT_TRUE(QFile::exists(*savePath));

    (void)showAppToast(view, QStringLiteral("marker"), ToastOptions{.duration = std::chrono::minutes(10)});
    savePath.reset();
    choose(message("m1", "u2", now(), MessageType::image, url), "save");
    // The second dialog did open, so the unchanged marker toast shows that cancelling is silent,
    // not that nothing ran.
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(toastText(), QStringLiteral("marker"));
}

TEST_F(MessageMenuActions, QuoteForwardSelectRecallAndDelete)
{
    const MessagePtr m = message("m1", "u1", now());
    choose(m, "quote");
    EXPECT_EQ(host->replyTo, m);

    choose(m, "multi");
    EXPECT_TRUE(host->selecting());
    EXPECT_EQ(host->selected, std::vector<QString>{QStringLiteral("m1")});

    // Recall: the controller's failure, as the user reads it.
    runFor(100ms);
    // The answer's text holds the recall limit wording, so _revokeErr turns it into the two minute
    // text. The next answer lacks it and becomes the general network text.
    script->answers["DELETE /api/messages/m1/revoke"] = {false, "已超过撤回时限"};
    choose(m, "revoke");
    EXPECT_EQ(toastText(), QStringLiteral("撤回失败：超过 2 分钟撤回时限"));
    EXPECT_TRUE(toastIsError());
    script->answers["DELETE /api/messages/m1/revoke"] = {false, "服务暂不可用"};
    choose(m, "revoke");
    EXPECT_EQ(toastText(), QStringLiteral("撤回失败：网络异常"));

    script->answers["POST /api/messages/delete-for-me"] = {false, "当前电脑端暂不支持此操作"};
    choose(message("m2", "u2", now()), "delete");
    // Unlike a recall, a failed delete shows the service's own message after its prefix.
    EXPECT_EQ(toastText(), QStringLiteral("删除失败：当前电脑端暂不支持此操作"));
    EXPECT_EQ(script->count("POST /api/messages/delete-for-me"), 1);
}

} // namespace
} // namespace nalvo::actionstest
