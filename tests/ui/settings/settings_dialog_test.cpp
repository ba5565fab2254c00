// The settings dialog offscreen over a real window: its size within the window, the
// navigation highlight against scrolling, every switch reaching its store or the privacy
// controller, the test notification's outcomes and log lines, cache clearing and the update
// check with its badge.

#include "core/channels/desktop_notification_service.h"
#include "core/platform/notification_diagnostics.h"
#include "core/storage/settings_store.h"
#include "core/theme/theme.h"
#include "features/contacts/blocklist_page.h"
#include "features/settings/blocklist_dialog.h"
#include "features/settings/settings_dialog.h"
#include "features/settings/settings_widgets.h"
#include "features/update/update_service.h"
#include "libs/images/image_loader.h"
#include "providers.h"
#include "widgets/dialog_host.h"
#include "widgets/image_cache.h"
#include "widgets/toast.h"
#include "widgets/window_overlay.h"

#include "support/coro.h"
#include "support/fake_update_service.h"
#include "unit/settings/privacy_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

using namespace settings_detail;
using settingstest::GatedPrivacyService;

// Without LOCALAPPDATA the path is relative to the working directory.
QString logPath()
{
    return QDir(qEnvironmentVariable("LOCALAPPDATA")).filePath(QStringLiteral("NalvoChat/notifications.log"));
}

// Waits for queued log writes first, so an event recorded just before the call is included. A
// missing file gives an empty list, which is what a case that logs nothing expects after the file
// was removed.
QStringList logLines()
{
    NotificationDiagnostics::waitForPendingWrites();
    QFile f(logPath());
    QStringList events;
    if (!f.open(QIODevice::ReadOnly))
        return events;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "<time> pid=<n> <event>"
        const int pid = line.indexOf(QStringLiteral(" pid="));
        // Starting one past the match skips the blank that opens " pid=", so this finds the blank
        // after the number. "<time> pid=42 test_toast_failed type=PlatformError" becomes
        // "test_toast_failed type=PlatformError", later blanks included.
        const int space = line.indexOf(QLatin1Char(' '), pid + 1);
        events << line.mid(space + 1);
    }
    return events;
}

// Runs the real dialog on a real container, with the outside world replaced by parts the tests
// answer by hand: privacy writes, the update fetch, the native notification and its chime. Each of
// these stays pending until a test completes it, which is how the states in between are checked.
// The window's time moves only through clock, while posted events need settle().
struct SettingsDialogTest : ::testing::Test {
    QTemporaryDir dir;
    FakeTimeSource clock;
    test::FakeTokenStore tokens;
    DioClient client{[] {}, tokens, DioClientSettings{QUrl("https://service.test"), nullptr}};
    std::shared_ptr<GatedPrivacyService> privacyService = std::make_shared<GatedPrivacyService>();
    std::shared_ptr<test::FakeUpdateService> updates = std::make_shared<test::FakeUpdateService>();
    std::shared_ptr<ImageLoader> images;
    std::shared_ptr<PreferenceStore> prefs;

    // The desktop notification service's native side, as the test scripts it.
    LocalNotification* shown = nullptr; // alive while the dialog holds it
    QString shownTitle;
    QString shownBody;
    std::optional<std::exception_ptr> showFailure; // set: show fails with it
    // Playing the sound suspends on this, so the notification test keeps running until it is
    // completed. Assign a fresh one before a run that should wait again.
    Completion<bool> chime;
    int chimes = 0;
    std::unique_ptr<DesktopNotificationService> notifier;
    // What the privacy load returns; empty makes the load throw. open() copies it, so it must be
    // set before that call.
    std::optional<Json> privacyAnswer = Json{{"searchByPhone", true}};

    std::unique_ptr<ProviderContainer> c;
    std::unique_ptr<QWidget> window;
    // Closing may delete the dialog, so check this for null before using it after reject().
    QPointer<SettingsDialog> d;

    SettingsDialogTest()
    {
        tokens.access = QStringLiteral("at-valid");
        auto& chain = client.mainClient().interceptors();
        // Goes in just ahead of the chain's last interceptor. The chain must not be empty, or
        // end() - 1 has nothing to point at.
        chain.insert(chain.end() - 1, privacyService);
        images = std::make_shared<ImageLoader>(ImageLoaderOptions{.cacheDir = dir.filePath(QStringLiteral("images"))});
        prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        notifier = std::make_unique<DesktopNotificationService>(DesktopNotificationService::Operations{
            .setupNative = []() -> QCoro::Task<void> { co_return; },
            .showNative = [this](LocalNotification& n) -> QCoro::Task<void> {
                // Borrowed from the dialog's notification, so it dangles once the dialog lets go
                // of that object. The title and body are copied for this reason.
                shown = &n;
                shownTitle = n.title().value_or(QString());
                shownBody = n.body().value_or(QString());
                // Thrown only after the notification was recorded, so a refused show can still be
                // checked for its title and text. Inside the coroutine the exception goes to
                // whoever awaits the task.
                if (showFailure)
                    std::rethrow_exception(*showFailure);
                co_return;
            },
            .playSound = [this]() -> QCoro::Task<bool> {
                ++chimes;
                const bool played = co_await chime.wait();
                co_return played;
            },
            .record = [](const QString&) {},
        });
        // The log lies outside the temporary directory and would otherwise carry lines over from
        // an earlier test.
        QFile::remove(logPath());
    }
    // Order matters. Everything that may still be awaited is answered first, while the dialog, its
    // window and the container exist for the resumed code to use. The window then goes with its
    // dialog, the events this leaves are processed, and the container goes last because the dialog
    // was opened on it. Tests have often completed some of these already, so completing twice has
    // to stay harmless.
    ~SettingsDialogTest() override
    {
        chime.complete(false);
        updates->fetchAnswer.complete(std::make_exception_ptr(std::runtime_error("test over")));
        for (const auto& call : privacyService->calls)
            call->answer.complete(std::nullopt);
        window.reset();
        QApplication::processEvents();
        c.reset();
    }

    // Builds a new container and window and opens the dialog in it; without a user it signs in
    // Alice. A test may call it repeatedly, but the old container is replaced before the old
    // window, so reject the previous dialog and settle first. Preferences, images and the
    // notification service are shared by all the openings of one test, so a setting changed in one
    // carries over to the next.
    void open(QSize windowSize = QSize(1180, 760), UserPtr user = nullptr)
    {
        if (!user) {
            User me;
            me.id = QStringLiteral("u1");
            me.nickname = QStringLiteral("Alice");
            me.tesmarId = QStringLiteral("alice01");
            me.phone = QStringLiteral("+86 13800001111");
            user = std::make_shared<const User>(me);
        }
        // Copied into the loader, so a retry gets the same answer as the first load, whatever the
        // member holds by then.
        auto answer = privacyAnswer;
        c = std::make_unique<ProviderContainer>(std::vector<Override>{
            sharedPreferencesProvider.overrideWithValue(prefs),
            settingsApiProvider.overrideWithValue(std::make_shared<SettingsApi>(client)),
            accountUserProvider.overrideWithValue(user),
            privacyProvider.overrideWith([answer](Ref) {
                return std::make_shared<PrivacyController>([answer]() -> QCoro::Task<Json> {
                    if (!answer)
                        throw std::runtime_error("offline");
                    co_return *answer;
                });
            }),
            desktopNotificationServiceProvider.overrideWithValue(notifier.get()),
            updateServiceProvider.overrideWithValue(std::shared_ptr<UpdateService>(updates)),
            imageLoaderProvider.overrideWithValue(images),
        });
        window = std::make_unique<QWidget>();
        applyTheme(window.get(), false);
        window->resize(windowSize);
        // Puts the jump animation and the toasts' lifetime on the fake clock. It has to be set
        // before the dialog opens.
        WindowOverlay::setTimeSource(window.get(), clock);
        window->show();
        SettingsDialog::open(*c, window.get());
        d = qobject_cast<SettingsDialog*>(topDialog(window.get()));
        ASSERT_TRUE(d);
        settle();
    }
    // Several rounds, because handling one event can post another, as when a finished task resumes
    // the code waiting for it. The fake clock does not move here.
    static void settle()
    {
        for (int i = 0; i < 6; ++i)
            QApplication::processEvents();
    }
    // A missing widget is reported by name and returned as null. It uses EXPECT because
    // GoogleTest's fatal assertions need a function returning void.
    template <typename T = QWidget>
    T* find(const char* name)
    {
        auto* w = d->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    SwitchControl* toggle(const char* name) { return find<SwitchRow>(name)->control(); }
    QString subtitle(const char* rowName) { return find<Row>(rowName)->subtitleLabel()->text(); }
    // Text of the last card among the window's children, or an empty string when there is none.
    // Cards are sought under the window, not the dialog, so this also works after the dialog has
    // closed.
    QString toast()
    {
        const auto cards = window->findChildren<detail::ToastCard*>();
        return cards.isEmpty() ? QString() : cards.back()->messageLabel()->text();
    }
    bool toastIsError()
    {
        const auto cards = window->findChildren<detail::ToastCard*>();
        return !cards.isEmpty() && cards.back()->isError();
    }
    // Moves the window's clock past the toast's time, then deletes the card for real.
    // processEvents() alone leaves deleteLater() objects in place when no event loop is running,
    // and toast() would go on finding the old card. Call this before expecting a further toast or
    // none, above all when the next one has the same text.
    void dismissToasts()
    {
        clock.advance(std::chrono::seconds(6));
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
};

TEST_F(SettingsDialogTest, KeepsTwentyFourPixelsFromTheWindowAndNarrowsItsNavigation)
{
    struct Case {
        QSize window;
        QSize dialog;
        int navigation;
    };
    // The first window has room for the full 900 by 620. The others leave 24 pixels on each side,
    // 48 per axis: 850 - 48 = 802 and 600 - 48 = 552, then 700 - 48 = 652 and 500 - 48 = 452. The
    // navigation narrows to 160 only for the last.
    for (const Case& k :
         {Case{{1180, 760}, {900, 620}, 200}, Case{{850, 600}, {802, 552}, 200}, Case{{700, 500}, {652, 452}, 160}}) {
        SCOPED_TRACE(k.window.width());
        open(k.window);
        EXPECT_EQ(d->size(), k.dialog);
        EXPECT_GE(d->x(), 24);
        EXPECT_GE(d->y(), 24);
        EXPECT_EQ(d->navigationWidth(), k.navigation);
        // The items sit 24 pixels narrower than their column: 176 in the wide one, 136 in the
        // narrow one.
        EXPECT_EQ(d->navItem(0)->width(), k.navigation - 24);
        d->reject();
        settle();
    }
}

TEST_F(SettingsDialogTest, HighlightFollowsJumpsAndScrolling)
{
    open();
    QScrollBar* bar = d->scrollArea()->verticalScrollBar();
    // Without anything to scroll the checks below would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(d->activeSection(), 0);
    EXPECT_TRUE(d->navItem(0)->active()); // shown active from the start, not only after a scroll

    d->navItem(5)->click();
    EXPECT_EQ(d->activeSection(), 5); // at once
    EXPECT_TRUE(d->navItem(5)->active());
    // Stands in for a scroll event in mid-jump. By position the highlight would fall back to
    // section 0, so staying at 5 shows that the jump's target holds until it ends.
    bar->setValue(0); // scroll events during the animation move nothing
    EXPECT_EQ(d->activeSection(), 5);
    clock.advance(std::chrono::milliseconds(SettingsDialog::kJumpMs));
    EXPECT_FALSE(d->jumping());
    // A section near the end cannot reach the top of the view, so the jump stops at the scroll
    // bar's maximum.
    EXPECT_EQ(bar->value(), std::min(d->section(5)->y(), bar->maximum()));

    // By hand: the last section whose top is within 72 pixels of the view's top.
    bar->setValue(d->section(3)->y() - 60);
    EXPECT_EQ(d->activeSection(), 3);
    bar->setValue(d->section(3)->y() - 80);
    EXPECT_EQ(d->activeSection(), 2);
    bar->setValue(0);
    EXPECT_EQ(d->activeSection(), 0);
    // The very end is the about card, even though its top never reaches the view's top.
    ASSERT_GT(d->section(6)->y(), bar->maximum() + 72);
    // Three pixels short of the end still counts as the end.
    bar->setValue(bar->maximum() - 3);
    EXPECT_EQ(d->activeSection(), 6);
}

// The jump eases in and out over 260 ms of the window's clock: slow at first, half-way at half
// the time, slow at the end, and at the section once the time is up, down the sheet and back up.
TEST_F(SettingsDialogTest, AJumpScrollsOnTheWindowClockWithItsEasing)
{
    open();
    QScrollBar* bar = d->scrollArea()->verticalScrollBar();
    struct Step {
        int atMs; // since the click
        double low, high; // the share of the way covered
    };
    // The bounds are ranges around the curve, not exact values; only the start and the end are
    // exact. A linear scroll would cover a quarter of the way at 65 ms and fail the 0.15 limit.
    const Step steps[] = {{0, 0, 0}, {65, 0, 0.15}, {130, 0.4, 0.6}, {195, 0.85, 1}, {SettingsDialog::kJumpMs, 1, 1}};
    // The second jump starts where the first one ended, so it runs upwards.
    for (const int section : {5, 1}) {
        SCOPED_TRACE(section);
        const int from = bar->value();
        const int to = std::min(d->section(section)->y(), bar->maximum());
        // A long enough way keeps the bar's whole pixels from blurring the share: over 200 pixels,
        // one pixel is less than half a percent.
        ASSERT_GT(std::abs(to - from), 200);
        d->navItem(section)->click();
        int elapsed = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE(s.atMs);
            // The steps count from the click, so the clock moves only by the difference, such as
            // 130 - 65.
            clock.advance(std::chrono::milliseconds(s.atMs - elapsed));
            elapsed = s.atMs;
            settle(); // real time passing moves nothing
            // Works in both directions, since both differences change sign together: from 1000 to
            // 200 with the bar at 600 gives -400 / -800 = 0.5.
            const double share = double(bar->value() - from) / (to - from);
            EXPECT_GE(share, s.low);
            EXPECT_LE(share, s.high);
            EXPECT_EQ(d->jumping(), s.atMs < SettingsDialog::kJumpMs);
        }
        EXPECT_EQ(bar->value(), to);
        EXPECT_EQ(d->activeSection(), section);
    }
}

TEST_F(SettingsDialogTest, LocalSwitchesReachTheSettingsStore)
{
    open();
    toggle("switch:notifyDetail")->click();
    EXPECT_FALSE(c->read(appSettingsProvider).notifyDetail());
    toggle("switch:notify")->click();
    EXPECT_FALSE(c->read(appSettingsProvider).notify());
    // With notifications off the two others show but cannot change.
    EXPECT_FALSE(toggle("switch:notifyDetail")->isEnabled());
    EXPECT_FALSE(toggle("switch:notifySound")->isEnabled());
    // The click must be dropped: the sound setting is still on afterwards, and only the click
    // after notifications are back on turns it off.
    toggle("switch:notifySound")->click();
    EXPECT_TRUE(c->read(appSettingsProvider).notifySound());
    toggle("switch:notify")->click();
    ASSERT_TRUE(toggle("switch:notifySound")->isEnabled());
    toggle("switch:notifySound")->click();

    // The drop-down opens the client's pop-up menu (rows of 36 px, the current option ticked)
    // and choosing in it sets the key.
    auto* key = find<QComboBox>("sendKey");
    // The menu is looked up only after this call, which opens it as a child of the combo box.
    key->showPopup();
    auto* list = key->findChild<QMenu*>();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->actions().size(), 2);
    EXPECT_EQ(list->actions()[0]->text(), QStringLiteral("Enter"));
    EXPECT_TRUE(list->actions()[0]->property("iconKind").isValid()) << "the current option";
    EXPECT_FALSE(list->actions()[1]->property("iconKind").isValid());
    EXPECT_EQ(list->actionGeometry(list->actions()[1]).height(), 36);
    EXPECT_FALSE(list->mask().isEmpty()) << "rounded like every menu";
    list->actions()[1]->trigger();
    EXPECT_EQ(key->currentIndex(), 1);
    EXPECT_FALSE(c->read(appSettingsProvider).sendWithEnter());
    EXPECT_EQ(subtitle("sendKeyRow"), QStringLiteral("Ctrl+Enter 发送，Enter 换行"));

    // Saving finishes later than the click, so this polls. It reads through a second SettingsStore
    // on the same preferences, which checks what was stored and not what the provider holds.
    // Notifications went off and on again; the other three settings end up off.
    ASSERT_TRUE(test::spinUntil([&] {
        const AppSettings stored = SettingsStore(*prefs).load();
        return stored == AppSettings(true, false, false, false);
    }));
}

TEST_F(SettingsDialogTest, PrivacySwitchesWriteThroughTheControllerAndReportFailures)
{
    open();
    // Page 2 holds the loaded switches, page 1 the failure row with its retry button.
    ASSERT_EQ(find<QStackedWidget>("privacyBody")->currentIndex(), 2);
    EXPECT_TRUE(toggle("switch:searchByPhone")->isChecked());
    EXPECT_FALSE(toggle("switch:searchByGroup")->isChecked()); // its default

    toggle("switch:searchByGroup")->click();
    settle();
    // The switch shows the new value while the request is still unanswered.
    EXPECT_TRUE(toggle("switch:searchByGroup")->isChecked());
    ASSERT_EQ(privacyService->log(), (std::vector<std::string>{"PUT {\"searchByGroup\":true}"}));
    // An empty answer makes the write fail.
    privacyService->calls[0]->answer.complete(std::nullopt);
    settle();
    EXPECT_FALSE(toggle("switch:searchByGroup")->isChecked()); // back to the confirmed value
    EXPECT_EQ(toast(), QStringLiteral("设置保存失败，请检查网络"));
    EXPECT_TRUE(toastIsError());
    // Clears the failure toast, so the empty toast expected at the end can only mean that the
    // second failure stayed silent.
    dismissToasts();

    // A write that fails after the dialog closed shows nothing.
    toggle("switch:showOnlineStatus")->click();
    settle();
    ASSERT_EQ(privacyService->calls.size(), 2u);
    // The dialog closes while its write is pending; the answer comes only afterwards.
    d->reject();
    settle();
    privacyService->calls[1]->answer.complete(std::nullopt);
    settle();
    EXPECT_EQ(toast(), QString());
}

TEST_F(SettingsDialogTest, AFailedPrivacyLoadOffersARetry)
{
    // Has to come before open(), which copies the answer. The retry therefore fails too.
    privacyAnswer.reset();
    open();
    EXPECT_EQ(find<QStackedWidget>("privacyBody")->currentIndex(), 1);
    find<TextButton>("privacyRetry")->click();
    settle();
    // The retry fails the same way; while it ran, the failure row stayed.
    EXPECT_EQ(find<QStackedWidget>("privacyBody")->currentIndex(), 1);
}

// Each case opens a new dialog and runs one test notification from click to result. The run shows
// the notification, then plays the chime if sound is on, and the outcome ends up in the row's
// subtitle. The cases differ in where it goes wrong: at the show, at the chime, or by a delivery
// error reported while the chime plays.
TEST_F(SettingsDialogTest, TestNotificationOutcomes)
{
    struct Case {
        const char* name;
        bool sound;
        std::optional<bool> chimePlayed; // none: not asked for
        bool showFails;
        bool deliveryFailsDuringChime;
        // Key for the expected text: "ok", "noChime" or "disabled"; anything else selects the
        // general failure text.
        const char* result;
        QStringList log;
    };
    const QString ok = QStringLiteral("已提交测试通知，请查看桌面弹出的通知");
    const QString noChime = QStringLiteral("通知已提交，提示音播放失败，请检查应用音量和输出设备");
    // Both failure texts are taken from the service itself, so this test checks which one is shown
    // and not its wording.
    const QString disabled = DesktopNotificationService::errorMessage(
        std::make_exception_ptr(channel::PlatformError("NOTIFICATIONS_DISABLED")));
    const QString other = DesktopNotificationService::errorMessage(std::make_exception_ptr(std::runtime_error("x")));
    const std::vector<Case> cases{
        {"chime played", true, true, false, false, "ok", {}},
        {"chime failed", true, false, false, false, "noChime", {}},
        {"sound off", false, std::nullopt, false, false, "ok", {}},
        {"show refused",
         true,
         std::nullopt,
         true,
         false,
         "disabled",
         {QStringLiteral("test_toast_failed type=PlatformError")}},
        {"delivery failed while the chime plays",
         true,
         true,
         false,
         true,
         "other",
         {QStringLiteral("test_toast_failed type=PlatformError")}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QFile::remove(logPath());
        chimes = 0;
        // The previous case may have completed the old one, and the chime would then not wait.
        chime = {};
        // Still points at the last case's notification, which went with its dialog. Cleared, it
        // also proves below that this case showed its own.
        shown = nullptr;
        showFailure.reset();
        if (k.showFails)
            showFailure = std::make_exception_ptr(channel::PlatformError("NOTIFICATIONS_DISABLED"));
        open();
        // Set in every case because the preferences outlive the dialog: the "sound off" case would
        // otherwise mute the ones after it.
        c->notifier(appSettingsProvider)->setNotifySound(k.sound);
        settle();

        auto* button = find<TextButton>("testNotification");
        button->click();
        settle();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shownTitle, QStringLiteral("澜珀聊天"));
        EXPECT_EQ(shownBody, QStringLiteral("桌面通知测试：收到新消息时会在这里提醒你。"));
        if (k.chimePlayed) { // still waiting for the chime
            EXPECT_FALSE(button->isEnabled());
            EXPECT_EQ(button->text(), QStringLiteral("正在测试…"));
            button->click(); // a second start while one runs does nothing
            EXPECT_EQ(chimes, 1);
        }
        // Reported after the show succeeded but before the chime ends. The chime then plays
        // successfully, and the result must still be the failure.
        if (k.deliveryFailsDuringChime)
            shown->onError(channel::PlatformError("notification_display_failed"));
        if (k.chimePlayed)
            chime.complete(*k.chimePlayed);
        settle();
        // The chime comes after the show, so a refused show plays none even with sound on.
        EXPECT_EQ(chimes, k.sound && !k.showFails ? 1 : 0);
        const QString want = QString::fromLatin1(k.result) == QLatin1String("ok") ? ok
            : QString::fromLatin1(k.result) == QLatin1String("noChime")           ? noChime
            : QString::fromLatin1(k.result) == QLatin1String("disabled")          ? disabled
                                                                                  : other;
        // The result replaces the row's subtitle.
        EXPECT_EQ(subtitle("desktopNotificationRow"), want);
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(logLines(), k.log);
        // A failed test releases its toast; a delivered one is kept until it is closed.
        EXPECT_EQ(d->liveTestNotifications(), k.showFails || k.deliveryFailsDuringChime ? 0u : 1u);
        d->reject();
        settle();
    }
}

// Linux has no notification settings page the client could open: the section says so, and no
// text of it sends the user to a Windows corner or setting.
TEST_F(SettingsDialogTest, OnLinuxTheNotificationSectionOffersNoDeadButton)
{
    open();
    Row* system = find<Row>("systemNotificationRow");
    ASSERT_TRUE(system);
    EXPECT_EQ(system->titleLabel()->text(), QStringLiteral("系统通知设置"));
    // The row has no trailing control at all, and the lookup below confirms that no such button
    // sits elsewhere in the dialog.
    EXPECT_EQ(system->trailing(), nullptr);
    EXPECT_EQ(d->findChild<TextButton*>(QStringLiteral("openSystemSettings")), nullptr);
    EXPECT_EQ(system->subtitleLabel()->text(),
              QStringLiteral("此系统无法从这里打开通知设置，请在桌面环境的设置中检查通知和勿扰模式"));
    // One failure with a known code and one of an unknown kind, so the specific and the general
    // text are both covered.
    const QStringList failures{
        DesktopNotificationService::errorMessage(
            std::make_exception_ptr(channel::PlatformError("NOTIFICATIONS_DISABLED"))),
        DesktopNotificationService::errorMessage(std::make_exception_ptr(std::runtime_error("x")))};
    for (const QString& text : failures)
        EXPECT_FALSE(text.contains(QStringLiteral("Windows"))) << text.toStdString();
    // Searching from the row's parent takes in the labels of its sibling rows too.
    for (const QLabel* label : system->parentWidget()->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("Windows"))) << label->text().toStdString();
}

TEST_F(SettingsDialogTest, ATimedOutTestToastStaysUntilTheDialogCloses)
{
    open();
    find<TextButton>("testNotification")->click();
    chime.complete(true);
    settle();
    ASSERT_TRUE(shown);
    // The test plays the native side here and reports the close itself. A timeout does not release
    // the notification, while a cancel by the user does.
    shown->onClose(LocalNotificationCloseReason::timedOut);
    EXPECT_EQ(d->liveTestNotifications(), 1u);
    find<TextButton>("testNotification")->click();
    settle();
    // By now shown points at the second notification, so the first one is not touched.
    shown->onClose(LocalNotificationCloseReason::userCanceled);
    EXPECT_EQ(d->liveTestNotifications(), 1u); // the second one is gone, the timed-out one stays
    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("test_toast_dismissed reason=timedOut"),
                           QStringLiteral("test_toast_dismissed reason=userCanceled")}));
    d->reject();
    settle();
    // The dialog may already be deleted or may only be closed; either way nothing must be left
    // alive.
    EXPECT_EQ(d ? d->liveTestNotifications() : 0u, 0u);
}

TEST_F(SettingsDialogTest, ClearingTheCacheEmptiesMemoryAndDisk)
{
    open();
    // The files are written straight to the cache's own paths without any download, so the
    // directory may not exist yet.
    QDir().mkpath(images->options().cacheDir);
    for (const char* key : {"https://a.test/1.png", "https://a.test/2.png"}) {
        QFile f(images->cacheFileFor(QString::fromLatin1(key)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("cached");
    }
    auto* row = find<Row>("clearCacheRow");
    auto* trailing = row->findChild<QStackedWidget*>();
    (void)d->_clearCache();
    // Clearing may take longer than a fixed number of event rounds, so this waits for the toast
    // that ends it.
    ASSERT_TRUE(test::spinUntil([&] { return !toast().isEmpty(); }));
    EXPECT_EQ(toast(), QStringLiteral("缓存已清理"));
    EXPECT_FALSE(toastIsError());
    // The row's trailing stack is back on its first page once the clearing is done.
    EXPECT_EQ(trailing->currentIndex(), 0);
    EXPECT_TRUE(QDir(images->options().cacheDir).entryList(QDir::Files).isEmpty());
    // The second run ends with the same text, so a card left over from the first would satisfy the
    // wait below at once.
    dismissToasts();

    // The row itself starts it too.
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    ASSERT_TRUE(test::spinUntil([&] { return toast() == QStringLiteral("缓存已清理"); }));
    EXPECT_FALSE(d->isFinished()); // a click on a row is no click on the barrier
}

TEST_F(SettingsDialogTest, VersionCheckBadgeAndNotes)
{
    open();
    auto* status = find<QLabel>("versionStatus");
    EXPECT_EQ(status->text(), QStringLiteral("v1.5.1"));
    EXPECT_EQ(updates->fetches, 0); // nothing runs on opening
    find<TextButton>("checkUpdate")->click();
    settle();
    // The fetch has not been answered yet, so the first check is still running and the count stays
    // at 1.
    find<TextButton>("checkUpdate")->click(); // ignored while one runs
    EXPECT_EQ(updates->fetches, 1);

    UpdateInfo info;
    info.hasUpdate = true;
    info.latestVersion = QStringLiteral("1.6.0");
    info.downloadUrl = QStringLiteral("https://update.test/setup.exe");
    // The blanks and the line break around the notes must not reach the label, which shows the
    // trimmed text.
    info.releaseNotes = QStringLiteral("  修复若干问题 \n");
    updates->fetchAnswer.complete(info);
    settle();
    EXPECT_EQ(status->text(), QStringLiteral("发现新版本 v1.6.0"));
    EXPECT_EQ(d->navItem(5)->badge(), QStringLiteral("有新版本"));
    EXPECT_TRUE(find<Row>("releaseNotesRow")->isVisible());
    EXPECT_EQ(find<QLabel>("releaseNotes")->text(), QStringLiteral("修复若干问题"));
    EXPECT_TRUE(find<TextButton>("updateNow")->isVisible());
    EXPECT_EQ(toast(), QStringLiteral("发现新版本 v1.6.0"));
    dismissToasts();

    // A failed check afterwards: the status says so, the badge stays, the notes go.
    updates->fetchAnswer = {};
    // Needs the fresh completion assigned above, since the old one already holds the 1.6.0 result.
    find<TextButton>("checkUpdate")->click();
    updates->fetchAnswer.complete(std::make_exception_ptr(std::runtime_error("offline")));
    settle();
    EXPECT_EQ(status->text(), QStringLiteral("检查失败，请重试"));
    // A failed check says nothing about the update found earlier, so the badge stays until a check
    // finds none.
    EXPECT_EQ(d->navItem(5)->badge(), QStringLiteral("有新版本"));
    EXPECT_FALSE(find<Row>("releaseNotesRow")->isVisible());
    EXPECT_EQ(toast(), QStringLiteral("检查更新失败，请稍后再试"));
    EXPECT_TRUE(toastIsError());
    dismissToasts();

    // Up to date.
    updates->fetchAnswer = {};
    find<TextButton>("checkUpdate")->click();
    updates->fetchAnswer.complete(UpdateInfo::none());
    settle();
    EXPECT_EQ(status->text(), QStringLiteral("v1.5.1（已是最新）"));
    // The successful check without an update is what removes the badge.
    EXPECT_EQ(d->navItem(5)->badge(), QString());
    EXPECT_EQ(toast(), QStringLiteral("当前已是最新版本"));
}

TEST_F(SettingsDialogTest, AccountCardAndLogout)
{
    open();
    EXPECT_EQ(find<QLabel>("accountName")->text(), QStringLiteral("Alice"));
    // The country code and the blank after it are dropped both on the label and in the copied
    // text.
    EXPECT_EQ(find<QLabel>("phone")->text(), QStringLiteral("手机号：13800001111"));
    find<QAbstractButton>("phoneCopy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("13800001111"));
    EXPECT_EQ(toast(), QStringLiteral("已复制"));
    d->reject();
    settle();

    User noPhone;
    noPhone.id = QStringLiteral("u2");
    // Nothing remains of this number once the country code and blanks are gone, so the line has to
    // be hidden.
    noPhone.phone = QStringLiteral(" +86 ");
    open(QSize(1180, 760), std::make_shared<const User>(noPhone));
    // Asks whether the label would show if the dialog did, which leaves the state of the dialog
    // and its window out of the check.
    EXPECT_FALSE(find<QLabel>("phone")->isVisibleTo(d));

    // Gives the logout something to clear; with nothing selected the check below would pass
    // without it.
    c->set(selectedConversationProvider, std::make_shared<const Conversation>());
    find<QAbstractButton>("logout")->click();
    settle();
    EXPECT_FALSE(c->read(selectedConversationProvider));
    EXPECT_TRUE(!d || d->isFinished()); // closed before the sign-out is awaited
}

TEST_F(SettingsDialogTest, BlocklistDialogLoadsRetriesAndShowsEmpty)
{
    open();
    // Shared, so the count holds even if the loader is copied: the first load throws and the next
    // returns an empty list.
    auto attempts = std::make_shared<int>(0);
    // The list comes from a container of its own, scripted to fail once.
    ProviderContainer lists(
        {blocklistLoaderProvider.overrideWithValue(BlocklistLoader([attempts]() -> QCoro::Task<std::vector<Friend>> {
             if ((*attempts)++ == 0)
                 throw std::runtime_error("offline");
             co_return std::vector<Friend>{};
         })),
         imageLoaderProvider.overrideWithValue(images)});
    // Runs on its own container, so the loader override does not affect the settings dialog
    // underneath.
    auto* blocklist = new BlocklistDialog(lists);
    (void)showDialog<bool>(d, blocklist);
    settle();
    // After a failed load the retry button itself is the dialog's body; the successful retry swaps
    // in the empty view.
    EXPECT_EQ(blocklist->body(), blocklist->retryButton());
    blocklist->retryButton()->click();
    settle();
    EXPECT_EQ(blocklist->body(), blocklist->emptyView());
    EXPECT_EQ(blocklist->emptyView()->findChild<QLabel*>()->text(), QStringLiteral("黑名单是空的"));
    EXPECT_EQ(topDialog(window.get()), blocklist); // above the settings dialog
    blocklist->reject();
    settle();
    // Closing the inner dialog must leave the settings dialog open and on top again.
    EXPECT_EQ(topDialog(window.get()), d.data());
}

} // namespace
} // namespace nalvo
