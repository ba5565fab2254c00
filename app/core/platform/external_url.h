#pragma once

// Opening a link with the system's default handler, always outside the application.

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>

namespace nalvo {

// The one system-settings address the settings dialog opens.
inline constexpr char kNotificationSettingsUrl[] = "ms-settings:notifications";

// Addresses handed to the system: http and https with a host and without user info, and the
// settings address above. Anything else (file:, javascript:, custom protocols, relative or
// host-less addresses) would launch whatever the system associates with it, and the addresses
// come from the service and from other users (update downloads, attachment links, links in
// messages). User info is refused because it reads as the host: "https://www.bank.example@
// phish.example/" opens phish.example.
bool isOpenableExternalUrl(const QUrl& url);

// Hands an address to the system; true when it reports that it opened it. The default
// opens it with the desktop's URL handler (QDesktopServices).
using ExternalUrlLauncher = std::function<QCoro::Task<bool>(QUrl)>;
// Replaces the launcher (the URL plug-in client, a test's recorder); empty restores the
// default.
void setExternalUrlLauncher(ExternalUrlLauncher launcher);

// False, without launching anything, for an address isOpenableExternalUrl refuses; otherwise
// the launcher's answer. A failure of the launcher is passed on.
QCoro::Task<bool> openExternalUrl(QUrl url);

} // namespace nalvo
