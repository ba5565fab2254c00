// The toast_bridge client and DesktopNotificationService against a stand-in native side on
// the channel that records every call and answers as each test tells it.

#include "core/channels/desktop_notification_service.h"
#include "notifier_fixture.h"

#include <QRegularExpression>

#include <deque>

using namespace nalvo;
using channel::PlatformError;
using channel::Value;
using channel::ValueMap;

namespace {

// The failure texts name Windows only where Windows shows the notifications.
#ifdef Q_OS_WIN
const QString kSendFailedText = QStringLiteral("桌面通知发送失败，请重试或检查 Windows 通知设置");
const QString kDisabledText = QStringLiteral("Windows 已关闭桌面通知，请在系统通知设置中启用澜珀聊天");
#else
const QString kSendFailedText = QStringLiteral("桌面通知发送失败，请重试或检查系统的通知设置");
const QString kDisabledText = QStringLiteral("桌面已关闭通知，请在系统的通知设置中启用澜珀聊天");
#endif

// The handler captures this and reads the answer fields when a call arrives, so a test can change
// them between two calls. The object must stay in place while its channel is registered.
class FakeNative {
public:
    explicit FakeNative(NalvoMessengerRef messenger) : channel_(messenger, kToastBridgeChannel)
    {
        channel_.setMethodCallHandler(
            [this](const channel::MethodCall& call, std::unique_ptr<channel::MethodResult> r) {
                calls.push_back(call);
                // Moving the result out and returning leaves the caller of "setup" suspended until
                // the test answers through held. The call is already recorded by then, so
                // methods() shows it while it is pending.
                if (holdSetup && call.method == "setup") {
                    held.push_back(std::move(r));
                    return;
                }
                // The last branch is a temporary, so the whole expression yields a copy that the
                // reference keeps alive to the end of the handler. Methods other than "setup" and
                // "notify" are answered with null.
                const Value& answer = call.method == "setup" ? setupAnswer
                    : call.method == "notify"                ? notifyAnswer
                                                             : Value();
                // A non-empty error text wins over the prepared answer, so setupAnswer has no
                // effect while setupError is set.
                if (call.method == "close" && !closeError.empty())
                    r->error(closeError);
                else if (call.method == "setup" && !setupError.empty())
                    r->error(setupError);
                else
                    r->success(answer);
            });
    }
    std::vector<std::string> methods() const
    {
        std::vector<std::string> m;
        for (const auto& c : calls)
            m.push_back(c.method);
        return m;
    }
    // Calls from the native side to the application.
    QCoro::Task<Value> send(std::string method, ValueMap args)
    {
        // Method and arguments are taken by value and so live in the coroutine frame, where a
        // temporary passed by a test survives the suspension below.
        Value arguments(std::move(args));
        Value v = co_await channel_.invokeMethod(std::move(method), std::move(arguments));
        co_return v;
    }

    Value setupAnswer = Value(true);
    std::string setupError;
    Value notifyAnswer = Value(true);
    std::string closeError;
    bool holdSetup = false;
    std::vector<std::unique_ptr<channel::MethodResult>> held;
    std::vector<channel::MethodCall> calls;

private:
    channel::MethodChannel channel_;
};

class ServiceTest : public test::NotifierEngineTest {
protected:
    void SetUp() override
    {
        // The base comes first: it makes the engine that platform() asks for a messenger and
        // points the toast bridge at it.
        NotifierEngineTest::SetUp();
        native = std::make_unique<FakeNative>(platform("notifier_plugin"));
        DesktopNotificationService::Operations ops;
        // Tests compare log as a whole, so an additional or missing line fails them as well as a
        // wrong one.
        ops.record = [this](const QString& e) { log.push_back(e); };
        service = std::make_unique<DesktopNotificationService>(ops);
    }
    void TearDown() override
    {
        // The channel sits on the engine's messenger, so it goes before the base shuts the engine
        // down.
        native.reset();
        NotifierEngineTest::TearDown();
    }
    std::unique_ptr<FakeNative> native;
    std::unique_ptr<DesktopNotificationService> service;
    std::vector<QString> log;
};

} // namespace

// Two shows and one initialize wait on the same unanswered "setup". They must share it, and both
// toasts must follow once it succeeds.
TEST_F(ServiceTest, ShowsDuringOneSetUpShareItAndSendTheToastMaps)
{
    native->holdSetup = true;
    LocalNotification a(QStringLiteral("张三"), QStringLiteral("你好"));
    LocalNotification b(std::nullopt, std::nullopt);
    test::Running<void> first(service->show(a));
    test::Running<void> second(service->show(b));
    test::Running<void> startup(service->initialize());
    ASSERT_TRUE(test::spinUntil([&] { return native->held.size() == 1; }));
    // One held result does not yet prove that a second "setup" is not on its way, so the loop runs
    // a little longer before the calls are compared.
    test::spinFor(std::chrono::milliseconds(20));
    ASSERT_EQ(native->methods(), std::vector<std::string>{"setup"});
    // This one answer has to release the three waiting tasks; if one of them waited on a set-up of
    // its own, its get() would not finish.
    native->held[0]->success(true);
    first.get();
    second.get();
    startup.get();

    EXPECT_EQ(native->methods(), (std::vector<std::string>{"setup", "notify", "notify"}));
    EXPECT_EQ(native->calls[0].arguments,
              Value(ValueMap{{"appName", Value("澜珀聊天")},
                             {"appUserModelId", Value(NALVO_APP_USER_MODEL_ID)},
                             {"shortcutPolicy", Value("requireCreate")}}));
    // The test set just title and body. The empty subtitle, the silent flag and the empty action
    // list are what a toast sends without being told.
    EXPECT_EQ(native->calls[1].arguments,
              Value(ValueMap{{"identifier", Value(a.identifier().toStdString())},
                             {"title", Value("张三")},
                             {"subtitle", Value("")},
                             {"body", Value("你好")},
                             {"silent", Value(true)},
                             {"actions", Value(channel::ValueList{})},
                             {"appName", Value("澜珀聊天")}}));
    // Absent title and body are left out.
    const Value& bare = native->calls[2].arguments;
    EXPECT_TRUE(bare["title"].isNull());
    EXPECT_TRUE(bare["body"].isNull());
    // Unlike title and body, the subtitle is sent as an empty string even for a toast without
    // texts.
    EXPECT_EQ(bare["subtitle"], Value(""));
    // A version 4 UUID in lower case without braces: the third group starts with 4, and the fourth
    // with 8, 9, a or b for the variant.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
            .match(a.identifier())
            .hasMatch());
    EXPECT_NE(a.identifier(), b.identifier());
    // Three callers waited for the set-up, yet it is logged once, and initialize adds no line of
    // its own.
    EXPECT_EQ(log, (std::vector<QString>{"setup_success", "toast_accepted", "toast_accepted"}));
}

TEST_F(ServiceTest, FailedSetUpReachesTheCallerAndTheNextShowTriesAgain)
{
    // An empty error means that answer is used; otherwise the call fails with error and answer is
    // ignored. The code is expected both in the exception and in the log line.
    struct Case {
        Value answer;
        std::string error;
        std::string code;
    };
    const Case cases[] = {
        {Value(false), "", "notification_setup_failed"},
        {Value(), "NOTIFICATIONS_DISABLED", "NOTIFICATIONS_DISABLED"}, // the plug-in's own error passes through
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        log.clear();
        native->calls.clear();
        native->setupAnswer = c.answer;
        native->setupError = c.error;
        LocalNotification n(QStringLiteral("t"), QStringLiteral("b"));
        EXPECT_EQ(failure<PlatformError>(service->show(n)).code, c.code);
        // In the second round the bridge was left set up by the round before, so a failing set-up
        // has to leave it marked as not set up, whatever it was earlier.
        EXPECT_FALSE(toastBridge().isSetUp());
        EXPECT_EQ(log, std::vector<QString>{QString::fromStdString("setup_failed code=" + c.code)});

        // The same toast object is shown again, so a failed show must leave it usable.
        native->setupAnswer = Value(true);
        native->setupError.clear();
        await(service->show(n));
        // The first "setup" is the failed one, with no "notify" after it; the second belongs to
        // the retry.
        EXPECT_EQ(native->methods(), (std::vector<std::string>{"setup", "setup", "notify"}));
        // Fresh service state for the next case.
        service = std::make_unique<DesktopNotificationService>(
            DesktopNotificationService::Operations{{}, {}, {}, [this](const QString& e) { log.push_back(e); }});
    }
}

// A false answer to "notify" counts as a failure and also discards the set-up, so the following
// toast starts with "setup" although the first one had succeeded.
TEST_F(ServiceTest, RefusedToastIsLoggedAndTheNextToastSetsUpFirst)
{
    native->notifyAnswer = Value(false);
    LocalNotification n(QStringLiteral("t"), QStringLiteral("b"));
    const PlatformError e = failure<PlatformError>(service->show(n));
    EXPECT_EQ(e.code, "notification_display_failed");
    // This code has no text of its own and falls back to the general one.
    EXPECT_EQ(DesktopNotificationService::errorMessage(e), kSendFailedText);
    EXPECT_EQ(log, (std::vector<QString>{"setup_success", "toast_failed code=notification_display_failed"}));

    native->notifyAnswer = Value(true);
    await(service->show(n));
    EXPECT_EQ(native->methods(), (std::vector<std::string>{"setup", "notify", "setup", "notify"}));
}

// Both shows wait on one held "setup" when the first toast is destroyed. After the answer, that
// show must finish without an error and without a "notify".
TEST_F(ServiceTest, AToastReleasedWhileTheSetUpRunsNeverReachesTheNotifier)
{
    native->holdSetup = true;
    LocalNotification released(QStringLiteral("张三"), QStringLiteral("你好"));
    LocalNotification kept(QStringLiteral("李四"), QStringLiteral("在吗"));
    test::Running<void> first(service->show(released));
    test::Running<void> second(service->show(kept));
    ASSERT_TRUE(test::spinUntil([&] { return native->held.size() == 1; }));
    // The fake answers "close" at once even while "setup" is held, so destroy completes here and
    // "close" lands between "setup" and "notify".
    await(released.destroy());
    native->held[0]->success(true);
    first.get();
    second.get();
    ASSERT_EQ(native->methods(), (std::vector<std::string>{"setup", "close", "notify"}));
    EXPECT_EQ(native->calls[2].arguments["identifier"], Value(kept.identifier().toStdString()));
    // The released toast leaves no line at all: dropping it counts neither as accepted nor as
    // failed.
    EXPECT_EQ(log, (std::vector<QString>{"setup_success", "toast_accepted"}));
    // Nor does the bridge send it when asked directly.
    await(toastBridge().notify(released));
    // The direct notify returned without an error, so the proof is that the count stays at the
    // three calls from above once a late one has had time to arrive.
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(native->methods().size(), 3u);
    EXPECT_FALSE(toastBridge().isShown(released.identifier()));
}

// The fixture has reset the bridge and nothing has called setup, so notify must fail before it
// touches the channel.
TEST_F(ServiceTest, NotifyBeforeSetUpSendsNothing)
{
    LocalNotification n(QStringLiteral("t"), std::nullopt);
    try {
        await(toastBridge().notify(n));
        ADD_FAILURE() << "notify did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not initialized, please call `toastBridge.setup` first to initialize");
    }
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(native->calls.empty());
}

// Reports are routed by notificationId. A second toast with its own click callback writes to the
// same list, so a report that reaches the wrong toast shows up in the comparison.
TEST_F(ServiceTest, NativeReportsReachTheirToastsCallbacks)
{
    await(service->initialize());
    LocalNotification n(QStringLiteral("t"), QStringLiteral("b"));
    LocalNotification other(QStringLiteral("o"), QStringLiteral("o"));
    await(service->show(n));
    await(service->show(other));
    std::vector<QString> seen;
    n.onCloseCallback = [&](LocalNotificationCloseReason r) { seen.push_back(closeReasonText(r)); };
    n.onClickCallback = [&] { seen.push_back(QStringLiteral("click")); };
    // The error text joins code and numeric details, which lets one string check both: errorCode 7
    // without a code gives "notification_delivery_failed 7", while a code without a number gives
    // that code and 0.
    n.onErrorCallback = [&](const PlatformError& e) {
        seen.push_back(QString::fromStdString("error " + e.code + " " + std::to_string(e.details.toInt())));
    };
    other.onClickCallback = [&] { seen.push_back(QStringLiteral("other click")); };
    const Value id(n.identifier().toStdString());

    struct Case {
        std::string method;
        ValueMap extra;
        QString expected; // empty: nothing happens
    };
    // A close reason the application does not know becomes unknown instead of failing. The show
    // and action reports are answered normally but leave nothing in seen, as the test sets no
    // callback for them.
    const Case cases[] = {
        {"onLocalNotificationClose",
         {{"closeReason", Value("userCanceled")}},
         "LocalNotificationCloseReason.userCanceled"},
        {"onLocalNotificationClose", {{"closeReason", Value("timedOut")}}, "LocalNotificationCloseReason.timedOut"},
        {"onLocalNotificationClose",
         {{"closeReason", Value("applicationHidden")}},
         "LocalNotificationCloseReason.unknown"},
        {"onLocalNotificationClick", {}, "click"},
        {"onLocalNotificationError", {{"errorCode", Value(std::int32_t(7))}}, "error notification_delivery_failed 7"},
        {"onLocalNotificationError", {{"code", Value("NOTIFICATIONS_DISABLED")}}, "error NOTIFICATIONS_DISABLED 0"},
        {"onLocalNotificationShow", {}, ""},
        {"onLocalNotificationClickAction", {{"actionIndex", Value(std::int32_t(0))}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        seen.clear();
        ValueMap args = c.extra;
        args["notificationId"] = id;
        // The list is checked right after the answer with no extra wait, so the callback has to
        // run before the report is answered.
        await(native->send(c.method, args));
        EXPECT_EQ(seen, c.expected.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.expected});
    }

    // Malformed reports fail; an unknown method for a shown toast is not implemented.
    seen.clear();
    // The identifier has the wrong type here, a number instead of a string. In the next check the
    // identifier is valid and the action index is the text "x".
    EXPECT_THROW(await(native->send("onLocalNotificationClick", {{"notificationId", Value(std::int32_t(1))}})),
                 PlatformError);
    EXPECT_THROW(
        await(native->send("onLocalNotificationClickAction", {{"notificationId", id}, {"actionIndex", Value("x")}})),
        PlatformError);
    // The toast is known, so the failure comes from the method name, and it has an error type
    // distinct from that of malformed arguments.
    EXPECT_THROW(await(native->send("onSomethingElse", {{"notificationId", id}})), channel::NotImplementedError);
    EXPECT_TRUE(seen.empty());

    // Once destroyed, reports for the toast are answered and ignored.
    await(n.destroy());
    EXPECT_FALSE(toastBridge().isShown(n.identifier()));
    // A report can still be under way when the toast goes, so a late one has to succeed quietly
    // rather than come back as an error.
    EXPECT_NO_THROW(await(native->send("onLocalNotificationClick", {{"notificationId", id}})));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(native->calls.back().method, "close");
    // The "close" map carries no appName, unlike the one for "notify"; reading the missing key
    // gives null.
    EXPECT_TRUE(native->calls.back().arguments["appName"].isNull());
}

TEST_F(ServiceTest, CallbackThatDeletesItsToastEndsTheDispatchSafely)
{
    await(service->initialize());
    // The toast is on the heap so that its callback can delete it, which also destroys the
    // onClickCallback member during the dispatch.
    auto* n = new LocalNotification(QStringLiteral("t"), QStringLiteral("b"));
    await(service->show(*n));
    const Value id(n->identifier().toStdString());
    int clicks = 0;
    n->onClickCallback = [&] {
        // Counting comes before the delete, because the lambda's captures may be gone along with
        // the toast afterwards.
        ++clicks;
        delete n; // the owner releases it from inside its own callback
    };
    await(native->send("onLocalNotificationClick", {{"notificationId", id}}));
    // The second report names a toast that no longer exists: it must be answered without an error
    // and leave the count at 1.
    await(native->send("onLocalNotificationClick", {{"notificationId", id}}));
    EXPECT_EQ(clicks, 1);
    // No destroy() was awaited, so the destructor alone has to take the toast off the bridge's
    // listeners.
    EXPECT_TRUE(toastBridge().listeners().empty());
}

TEST_F(ServiceTest, DestroyForgetsTheToastEvenWhenCloseFails)
{
    await(service->initialize());
    LocalNotification n(QStringLiteral("t"), QStringLiteral("b"));
    await(service->show(n));
    // Set after the show, so that the toast is known to the bridge when its "close" fails.
    native->closeError = "close_broke";
    // The caller still gets the native error; forgetting the toast does not depend on the answer
    // to "close".
    EXPECT_EQ(failure<PlatformError>(n.destroy()).code, "close_broke");
    EXPECT_FALSE(toastBridge().isShown(n.identifier()));
    EXPECT_TRUE(toastBridge().listeners().empty());
}

// A player that returns false and one that throws must look the same to the caller: a false result
// and the line "sound_failed".
TEST_F(ServiceTest, ChimeOutcomesAreLoggedAndNeverThrow)
{
    struct Case {
        std::function<QCoro::Task<bool>()> play;
        bool result;
        QString line;
    };
    const Case cases[] = {
        {[]() -> QCoro::Task<bool> { co_return true; }, true, "sound_accepted"},
        {[]() -> QCoro::Task<bool> { co_return false; }, false, "sound_failed"},
        {[]() -> QCoro::Task<bool> {
             // The unreachable co_return below makes this lambda a coroutine, so the exception
             // travels in the task and surfaces when playSound awaits it, not when play is called.
             throw std::runtime_error("no speaker");
             co_return true;
         },
         false, "sound_failed"},
    };
    for (const Case& c : cases) {
        log.clear();
        // The player is the third operation and the log the fourth; the empty braces leave the
        // first two unset.
        DesktopNotificationService s(
            DesktopNotificationService::Operations{{}, {}, c.play, [this](const QString& e) { log.push_back(e); }});
        EXPECT_EQ(await(s.playSound()), c.result);
        EXPECT_EQ(log, std::vector<QString>{c.line});
    }
}

// These functions are static and need neither engine nor channel, hence a plain TEST.
TEST(DesktopNotificationErrors, MessagesAndCodes)
{
    EXPECT_EQ(DesktopNotificationService::errorMessage(PlatformError("NOTIFICATIONS_DISABLED")), kDisabledText);
    // Errors other than NOTIFICATIONS_DISABLED get the general text, whatever their type.
    EXPECT_EQ(DesktopNotificationService::errorMessage(std::runtime_error("x")), kSendFailedText);
    EXPECT_EQ(DesktopNotificationService::_code(PlatformError("notification_setup_failed")),
              QStringLiteral("notification_setup_failed"));
    // An exception without a code of its own is logged under its C++ type name.
    EXPECT_EQ(DesktopNotificationService::_code(std::runtime_error("x")), QStringLiteral("std::runtime_error"));
    EXPECT_EQ(closeReasonText(LocalNotificationCloseReason::timedOut),
              QStringLiteral("LocalNotificationCloseReason.timedOut"));
}
