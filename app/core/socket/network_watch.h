#pragma once

// The platform's network-connectivity changes, as the socket service consumes them: the list
// of current connection kinds at each change, the current state once right after subscribing.

#include <QList>

#include <functional>
#include <memory>

namespace nalvo {

enum class ConnectionKind { none, wifi, ethernet, mobile, bluetooth, other };

class NetworkSubscription {
public:
    virtual ~NetworkSubscription() = default;
};

class NetworkWatch {
public:
    using Listener = std::function<void(const QList<ConnectionKind>&)>;
    virtual ~NetworkWatch() = default;
    // Delivery stops when the subscription is destroyed.
    virtual std::unique_ptr<NetworkSubscription> subscribe(Listener listener) = 0;
};

// QNetworkInformation when a backend loads; without one, a watch that never reports.
std::shared_ptr<NetworkWatch> platformNetworkWatch();

} // namespace nalvo
