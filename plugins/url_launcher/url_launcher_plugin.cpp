#include "plugins/url_launcher/url_launcher_plugin.h"

#include <QDesktopServices>
#include <QUrl>

namespace nalvo::plugins {

namespace {

void handle(const MethodCall& call, std::unique_ptr<MethodResult> result)
{
    if (call.method != "launch" && call.method != "canLaunch") {
        result->notImplemented();
        return;
    }
    const QString text = QString::fromStdString(call.arguments["url"].toString()).trimmed();
    const QUrl url(text, QUrl::StrictMode);
    // Only a complete address goes to the desktop: a bare word or path would be taken
    // as a file relative to the current directory.
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        result->error("invalid_url", "not an absolute address");
        return;
    }
    if (call.method == "canLaunch")
        result->success(true);
    else
        result->success(QDesktopServices::openUrl(url));
}

} // namespace

} // namespace nalvo::plugins

extern "C" void nalvo_url_launcher_plugin_register(NalvoPluginRegistrarRef registrar)
{
    using namespace nalvo::plugins;
    registerChannelPlugin(registrar, kUrlLauncherChannel, &handle);
}
