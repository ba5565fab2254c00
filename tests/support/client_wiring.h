#pragma once

// The wiring the fixtures of the chat and shell screens share: a client's container with what
// the client's root hands the widgets (features/widget_sources.h), the preferences, the
// service's settings (a fake origin, a closed realtime port, the fixture's clock), the message
// and friend APIs, the socket and the signed-in user. A fixture's own overrides come after
// these and win. Header only: built into the test programs that link
// the client's code.

#include "features/auth/auth_controller.h"
#include "features/widget_sources.h"
#include "providers.h"
#include "libs/protect/secret_protector.h"

#include <QFileInfo>

#include <memory>
#include <optional>
#include <vector>

namespace nalvo::test {

struct ClientWiring {
    std::shared_ptr<PreferenceStore> prefs;
    TimeSource* clock = nullptr;
    std::shared_ptr<MessageApi> messageApi;
    std::shared_ptr<FriendApi> friendApi;
    std::shared_ptr<SocketService> socket;
    QString userId = QStringLiteral("u1");
};

inline std::vector<Override> wiredClient(const ClientWiring& w, std::vector<Override> own = {})
{
    std::vector<Override> all = widgetSourceOverrides();
    const std::vector<Override> wiring{
        sharedPreferencesProvider.overrideWithValue(w.prefs),
        serviceSettingsProvider.overrideWithValue(ServiceSettings{QUrl(QStringLiteral("https://service.test")),
                                                                  RealtimeEndpoint{"127.0.0.1", 9, ""}, w.clock}),
        messageApiProvider.overrideWithValue(w.messageApi),
        friendApiProvider.overrideWithValue(w.friendApi),
        socketServiceProvider.overrideWithValue(w.socket),
        currentUserIdProvider.overrideWithValue(std::optional<QString>(w.userId)),
        // Secrets sealed with a key file beside the preferences, never the user's keyring.
        secretProtectorProvider.overrideWith([folder = QFileInfo(w.prefs->filePath()).absolutePath()](Ref) {
            return std::shared_ptr<SecretProtector>(
                std::make_shared<LinuxSecretProtector>(folder, LinuxSecretProtector::KeySource::FileOnly));
        }),
    };
    all.insert(all.end(), wiring.begin(), wiring.end());
    for (Override& o : own)
        all.push_back(std::move(o));
    return all;
}

} // namespace nalvo::test
