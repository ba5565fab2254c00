// The settings dialog over the main window, scrolled to each of its sections, in a narrow
// window, and with the blocklist dialog above it.

#include "scene_registry.h"

#include "core/theme/theme.h"
#include "features/contacts/blocklist_page.h"
#include "features/settings/blocklist_dialog.h"
#include "features/settings/privacy_controller.h"
#include "features/settings/settings_dialog.h"
#include "features/update/update_dialog.h"
#include "features/update/update_service.h"
#include "providers.h"
#include "widgets/dialog_host.h"
#include "widgets/window_overlay.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace nalvo::screens {
namespace {

// Answers every check with a newer version.
class NewerVersion final : public UpdateService {
public:
    // The base gets a null first argument, which fetch() below does not use. The .test domain is
    // reserved, so the address cannot name a real host.
    NewerVersion() : UpdateService(nullptr, UpdateSettings::fromBuild(QUrl(QStringLiteral("https://update.test")))) {}
    QCoro::Task<UpdateInfo> fetch() override
    {
        UpdateInfo info;
        info.hasUpdate = true;
        info.latestVersion = QStringLiteral("1.6.0");
        info.downloadUrl = QStringLiteral("https://update.test/NalvoChat-Setup-1.6.0.exe");
        // The blanks at both ends and the line break are part of the example: they let the picture
        // show what becomes of them.
        info.releaseNotes = QStringLiteral("  会话列表滚动更流畅\n修复通知偶尔不弹出的问题  ");
        co_return info;
    }
};

// Builds one blocklist entry from UTF-8 literals. A null account leaves tesmarId at its default,
// as for "u9" below.
Friend blocked(const char* id, const char* name, const char* account)
{
    Friend f;
    f.id = QString::fromUtf8(id);
    f.nickname = QString::fromUtf8(name);
    if (account)
        f.tesmarId = QString::fromUtf8(account);
    return f;
}

// Opens the dialog over a fresh window and returns it, or null when the top dialog is of another
// type. The window comes back through the reference, has no parent and belongs to the caller. The
// overrides have to be in place before ctx.providers() is called further down, because that call
// fixes them.
SettingsDialog* settingsScene(SceneContext& ctx, QWidget*& window, QSize size)
{
    User me;
    me.id = QStringLiteral("u1");
    me.nickname = QStringLiteral("Alice 🌸");
    me.tesmarId = QStringLiteral("alice01");
    me.phone = QStringLiteral("+8613800001111");
    me.avatar = demoImageUrl(QColor(0x14B8A6), QColor(0x0E7490));
    ctx.addOverride(accountUserProvider.overrideWithValue(std::make_shared<const User>(me)));
    // One of the three values is false, so the section has both states to show.
    ctx.addOverride(privacyProvider.overrideWith([](Ref) {
        return std::make_shared<PrivacyController>([]() -> QCoro::Task<Json> {
            co_return Json{{"searchByPhone", true}, {"searchByAccount", false}, {"showOnlineStatus", true}};
        });
    }));
    ctx.addOverride(
        updateServiceProvider.overrideWithValue(std::shared_ptr<UpdateService>(std::make_shared<NewerVersion>())));
    // The three entries differ on purpose: a plain name with an account, a Chinese name without
    // one, and a name with an emoji.
    ctx.addOverride(blocklistLoaderProvider.overrideWithValue(BlocklistLoader([]() -> QCoro::Task<std::vector<Friend>> {
        co_return std::vector<Friend>{blocked("u8", "Spam Bot", "spam88"), blocked("u9", "陌生人", nullptr),
                                      blocked("u10", "广告号 📢", "ad_2024")};
    })));
    window = new QWidget;
    // main() themes the widget only after the builder has returned, which is too late for a dialog
    // that opens here.
    applyTheme(window, ctx.dark());
    window->resize(size);
    // Set before the dialog opens, so that the overlay runs on the fake clock from its start.
    WindowOverlay::setTimeSource(window, ctx.time());
    auto* col = new QVBoxLayout(window);
    auto* behind = new QLabel(QStringLiteral("主窗口内容"), window);
    col->addWidget(behind);
    col->addStretch(1);
    window->show();
    SettingsDialog::open(ctx.providers(), window);
    // Turns the loop a few times so that posted layouts and the answers of the overrides above
    // arrive. The fake clock does not move here.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    return qobject_cast<SettingsDialog*>(topDialog(window));
}

// Sections count from 0, the account, to 6, the about section.
QWidget* scrolledTo(SceneContext& ctx, int section, bool checkUpdate = false)
{
    QWidget* window = nullptr;
    SettingsDialog* d = settingsScene(ctx, window, QSize(1180, 760));
    // Comes before the jump, with event turns in between, because the answer can change the height
    // of the content that is scrolled.
    if (checkUpdate)
        (void)d->_checkVersion();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    d->_jumpTo(section);
    // Moves the fake clock by the whole length of the jump, so the picture shows its end and not a
    // point on the way.
    ctx.time().advance(std::chrono::milliseconds(SettingsDialog::kJumpMs));
    return window;
}

} // namespace

NALVO_SCENE("settings_account", 1180, 760)
{
    return scrolledTo(ctx, 0);
}
NALVO_SCENE("settings_notifications", 1180, 760)
{
    return scrolledTo(ctx, 1);
}
// The notification section as it reads on Linux, after a test toast that no notification
// server took (the scenes have none): no text names Windows and the system settings row says
// what the client cannot do instead of offering a button.
NALVO_SCENE("settings_notifications_linux", 1180, 760)
{
    QWidget* window = scrolledTo(ctx, 1);
    if (auto* d = qobject_cast<SettingsDialog*>(topDialog(window))) {
        // Sound is turned off before the test notification below is sent.
        ctx.providers().notifier(appSettingsProvider)->setNotifySound(false);
        (void)d->_testDesktopNotification();
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
    }
    return window;
}
NALVO_SCENE("settings_shortcuts", 1180, 760)
{
    return scrolledTo(ctx, 2);
}
// The send-key drop-down open, as a child so that the picture holds it (a popup is a window
// of its own).
NALVO_SCENE("settings_send_key_menu", 1180, 760)
{
    QWidget* window = scrolledTo(ctx, 2);
    // Found by object name; when no such box exists the picture is the plain section.
    auto* box = window->findChild<QComboBox*>(QStringLiteral("sendKey"));
    if (!box)
        return window;
    box->showPopup();
    if (auto* menu = box->findChild<QMenu*>()) {
        // Worked out while the box is still the reference: 4 pixels below its lower edge, in the
        // window's coordinates, which are also the menu's after the new parent is set.
        const QPoint at = box->mapTo(window, QPoint(0, box->height() + 4));
        menu->setParent(window);
        // Drops the popup type, so the menu is painted as part of the window. Changing the parent
        // or the flags hides a widget, hence the show() below.
        menu->setWindowFlags(Qt::Widget);
        menu->move(at);
        menu->show();
        // Puts the menu above its new siblings, the dialog's overlay among them.
        menu->raise();
    }
    return window;
}
NALVO_SCENE("settings_privacy", 1180, 760)
{
    return scrolledTo(ctx, 3);
}
NALVO_SCENE("settings_general", 1180, 760)
{
    return scrolledTo(ctx, 4);
}
NALVO_SCENE("settings_update", 1180, 760)
{
    // The only section scene that runs the version check first, so it shows the answer of
    // NewerVersion.
    return scrolledTo(ctx, 5, true);
}
NALVO_SCENE("settings_about", 1180, 760)
{
    return scrolledTo(ctx, 6);
}

NALVO_SCENE("settings_narrow", 760, 560)
{
    QWidget* window = nullptr;
    // The returned dialog is not needed: nothing is scrolled, so the picture shows it as it opens.
    settingsScene(ctx, window, QSize(760, 560));
    return window;
}

NALVO_SCENE("settings_blocklist", 1180, 760)
{
    QWidget* window = nullptr;
    SettingsDialog* d = settingsScene(ctx, window, QSize(1180, 760));
    (void)showDialog<bool>(d, new settings_detail::BlocklistDialog(ctx.providers()));
    // Gives the loader's answer time to fill the list before the grab.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    return window;
}

// The update offer over a plain window, optional and forced.
QWidget* updateScene(SceneContext& ctx, bool force)
{
    // Keeps the dialog's service local as well, although the offer shown comes from the info built
    // below and not from a check.
    ctx.addOverride(
        updateServiceProvider.overrideWithValue(std::shared_ptr<UpdateService>(std::make_shared<NewerVersion>())));
    auto* window = new QWidget;
    applyTheme(window, ctx.dark());
    window->resize(900, 640);
    WindowOverlay::setTimeSource(window, ctx.time());
    window->show();
    UpdateInfo info;
    info.hasUpdate = true;
    // The one value in which the two update scenes differ.
    info.force = force;
    info.latestVersion = QStringLiteral("1.6.0");
    info.downloadUrl = QStringLiteral("https://update.test/NalvoChat-Setup-1.6.0.exe");
    info.releaseNotes =
        QStringLiteral("会话列表滚动更流畅，长列表不再卡顿\n修复通知偶尔不弹出的问题\n设置里可以一键清除图片缓存");
    (void)UpdateDialog::show(window, ctx.providers(), info);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    return window;
}

NALVO_SCENE("update_dialog", 900, 640)
{
    return updateScene(ctx, false);
}
NALVO_SCENE("update_dialog_forced", 900, 640)
{
    return updateScene(ctx, true);
}

} // namespace nalvo::screens
