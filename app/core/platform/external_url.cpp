/*
 * Checks an address against a short allow list and hands accepted ones to a replaceable launcher.
 * openExternalUrl runs the check before it reads the launcher slot, so a refused address reaches
 * no launcher. An empty slot means the desktop's own handler.
 */
#include "core/platform/external_url.h"

#include <QDesktopServices>

namespace nalvo {

namespace {

ExternalUrlLauncher& launcherSlot()
{
    static ExternalUrlLauncher launcher;
    return launcher;
}

QCoro::Task<bool> openWithDesktop(QUrl url)
{
    co_return QDesktopServices::openUrl(url);
}

} // namespace

bool isOpenableExternalUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    // The whole encoded address must match; another ms-settings page falls through and fails the
    // scheme test.
    if (url.toString(QUrl::FullyEncoded) == QLatin1String(kNotificationSettingsUrl))
        return true;
    const QString scheme = url.scheme(); // QUrl keeps schemes in lower case
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    return !url.host().isEmpty() && url.userInfo().isEmpty();
}

void setExternalUrlLauncher(ExternalUrlLauncher launcher)
{
    launcherSlot() = std::move(launcher);
}

// Taken by value, since a reference could dangle once the coroutine is suspended.
QCoro::Task<bool> openExternalUrl(QUrl url)
{
    if (!isOpenableExternalUrl(url))
        co_return false;
    // A copy: the slot may be replaced while the launch waits.
    ExternalUrlLauncher launcher = launcherSlot();
    if (!launcher)
        launcher = openWithDesktop;
    const bool opened = co_await launcher(std::move(url));
    co_return opened;
}

} // namespace nalvo
