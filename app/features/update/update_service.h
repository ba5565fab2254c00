#pragma once

// The update check, the installer download and the hand-over to the installer. The check has
// an HTTP client of its own: it needs no signed-in user and takes no part in the access
// layer's token refresh or error mapping.

#include "features/update/update_info.h"

#include "core/utils/user_facing_error.h"
#include "libs/async/time_source.h"
#include "libs/http/http_types.h"
#include "libs/reactive/providers.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace nalvo {

class TokenStore;

// A failed check or download; what() is the user's text.
class UpdateError final : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

struct UpdateSettings {
    QUrl origin; // the service's HTTPS origin
    qint64 maxInstallerBytes = 0; // 0: the build's limit
    TimeSource* time = nullptr; // null: the system clock
    // The stall limit of a download: no byte for this long ends it.
    std::chrono::milliseconds downloadStall{60000};
    // Tests only (the fake service listens on loopback): downloads may come from loopback,
    // link-local and private addresses. The build's settings never set it.
    bool allowLocalHosts = false;

    // The build's settings for this origin.
    static UpdateSettings fromBuild(QUrl origin);
};

class UpdateService {
public:
    // The three version addresses, tried in this order while the answer is 404.
    static const char* const kVersionPaths[3];

    // tokens may be null (then no Authorization is ever sent).
    UpdateService(std::shared_ptr<TokenStore> tokens, UpdateSettings settings);
    virtual ~UpdateService();

    virtual QCoro::Task<UpdateInfo> fetch();
    // Opens the address in the system's browser; never fails.
    virtual QCoro::Task<> openInBrowser(QString url);
    // Downloads the installer to its fixed path in the temporary folder and returns the path.
    // onProgress gets received / total while the total is known. UpdateError or http::Error.
    virtual QCoro::Task<QString> download(UpdateInfo info, http::CancelToken cancel,
                                          std::function<void(double)> onProgress);
    // Verifies and starts the installer, waits for its confirmation, then ends the process with
    // code 0. Returns only by failing.
    virtual QCoro::Task<> runInstaller(QString path);
    // Whether this platform can run the installer (otherwise: the browser download).
    virtual bool canInstallHere() const;

    // "<temp>/NalvoChat-Setup-<version>.exe", every character of the version that is not an
    // ASCII letter, digit, '.', '_' or '-' replaced by '_'.
    static QString installerPath(const QString& temporaryFolder, const QString& version);
    // https, with a host and without user info, and not on this machine or its networks
    // (loopback, link-local, private, unique-local addresses, "localhost"): an address the
    // service names must not make the client fetch from the computers around it. Otherwise any
    // host: the installer is trusted by the key of its signer, not by where it came from. A
    // host name is also looked up before the download and before every redirect, and refused
    // when one of its addresses is such a one.
    bool isAllowedDownloadUrl(const QUrl& url) const;
    // An address of the public internet (not loopback, link-local, private, shared, unique-local,
    // multicast, documentation, benchmarking, reserved or unspecified; IPv6 only in global
    // unicast; an IPv4 address carried in IPv6, mapped, NAT64 or 6to4, as the IPv4 one).
    static bool isPublicAddress(const QHostAddress& address);

    // Seams. The starter verifies and runs the installer (Windows: the signature check and the
    // ready-file wait; elsewhere it fails); the exit handler ends the process.
    using InstallerStarter = std::function<QCoro::Task<>(QString path)>;
    void setInstallerStarter(InstallerStarter starter) { starter_ = std::move(starter); }
    static void setExitHandler(std::function<void(int)> handler);
    // Ends the process with this code through the exit handler (QCoreApplication::exit by
    // default).
    static void exitProcess(int code);

private:
    std::shared_ptr<TokenStore> tokens_;
    UpdateSettings settings_;
    InstallerStarter starter_;
};

extern const Provider<std::shared_ptr<UpdateService>> updateServiceProvider;

} // namespace nalvo
