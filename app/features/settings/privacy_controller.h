#pragma once

// The account's privacy switches, which live on the service: loaded once per sign-in and held
// as one map of booleans under the client's own keys. A change is shown at once and written in
// the background; writes leave strictly one after another in the order they were made. A
// failed write takes the switch back to what the service last confirmed and fails its caller.
// A generation counter makes every answer that lands after a reload (retry, sign-out) harmless.

#include "core/utils/json.h"
#include "libs/async/completion.h"
#include "libs/reactive/providers.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <string>

namespace nalvo {

// One switch: its key, the value shown while the map holds no boolean for it, and its label.
struct PrivacySwitch {
    const char* key;
    bool fallback;
    const char* label; // UTF-8
};
extern const std::array<PrivacySwitch, 5> kPrivacySwitches;

// The map's value for the switch when it is a boolean, else the switch's default.
bool privacySwitchValue(const Json& map, const PrivacySwitch& entry);

class PrivacyController final : public AsyncNotifier<Json> {
public:
    // Loads through fetch instead of SettingsApi.getPrivacy (scenes with fixed settings).
    using Fetch = std::function<QCoro::Task<Json>()>;
    explicit PrivacyController(Fetch fetch = {});

    QCoro::Task<Json> build(Ref ref) override;

    // Shows value at once, then writes it after every earlier write. Completes when the service
    // accepted it, or at once when a reload made it moot; fails with the write's failure.
    QCoro::Task<> set(std::string key, bool value);

private:
    friend struct PrivacyControllerTestAccess;

    Json published() const;
    void writeSucceeded(const std::string& key, bool value, quint64 generation, int number, const Json& answer);
    void writeFailed(const std::string& key, quint64 generation, int number);

    Fetch fetch_;
    ProviderContainer* container_ = nullptr;
    Json confirmed_ = Json::object(); // what the service last returned
    std::map<std::string, bool> pending_; // set, and not yet answered
    std::map<std::string, int> writeNumbers_;
    // Values the service accepted while a load ran: its answer may predate them.
    std::map<std::string, Json> acceptedDuringLoad_;
    bool loading_ = false;
    Completion<bool> queueTail_; // done when the last queued write has finished
    quint64 generation_ = 0;
};

extern const AsyncNotifierProvider<PrivacyController> privacyProvider;

} // namespace nalvo
