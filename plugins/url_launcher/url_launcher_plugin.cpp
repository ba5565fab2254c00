#include "plugins/url_launcher/url_launcher_plugin.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace nalvo::plugins {

namespace {

// How long the desktop's opener may take to say that no program takes an address. An opener
// still running after it has handed the address to a program (some run that program in the
// foreground until it is closed).
constexpr int kOpenerVerdictMs = 2500;

// The toolkit's own launch answers true as soon as the desktop's opener has started, even when
// that opener then finds no program for the address: the user would be told nothing. The
// opener is run here instead, and its exit status is the answer.
void openWithDesktopOpener(const QString& opener, const QUrl& url, std::unique_ptr<MethodResult> result)
{
    auto answer = std::make_shared<std::unique_ptr<MethodResult>>(std::move(result));
    auto reply = [answer](bool opened) {
        if (*answer) {
            (*answer)->success(opened);
            answer->reset();
        }
    };
    // No parent: a program the opener runs in the foreground outlives this call and is not
    // ended with it; the object goes once the opener has ended.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, reply](int code, QProcess::ExitStatus status) {
        reply(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, reply](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        reply(false);
        process->deleteLater();
    });
    QTimer::singleShot(kOpenerVerdictMs, process, [reply] { reply(true); });
    process->start();
}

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
    if (call.method == "canLaunch") {
        result->success(true);
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!opener.isEmpty()) {
            openWithDesktopOpener(opener, url, std::move(result));
            return;
        }
    }
    result->success(QDesktopServices::openUrl(url));
}

} // namespace

} // namespace nalvo::plugins

extern "C" void nalvo_url_launcher_plugin_register(NalvoPluginRegistrarRef registrar)
{
    using namespace nalvo::plugins;
    registerChannelPlugin(registrar, kUrlLauncherChannel, &handle);
}
