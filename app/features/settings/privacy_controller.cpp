/*
 * Keeps two layers for the switches: confirmed_, taken from the service's answers, and pending_,
 * the user's changes that are not answered yet; published() lays the second over the first and is
 * what listeners get. build() fills the lower layer from a load, set() adds to the upper one and
 * queues the write, and writeSucceeded() or writeFailed() settles it. Two counters sort out late
 * answers: generation_ for a reload or disposal, writeNumbers_ for a newer change to the same key.
 */
#include "features/settings/privacy_controller.h"

#include "core/config/app_config.h"
#include "data/api/settings_api.h"
#include "providers.h"

#include <memory>

namespace nalvo {

const std::array<PrivacySwitch, 5> kPrivacySwitches{{
    {"searchByPhone", true, "允许通过手机号找到我"},
    {"searchByAccount", true, "允许通过" NALVO_PRODUCT_NAME "号找到我"},
    {"searchByGroup", false, "允许通过群聊找到我"},
    {"friendRequestNeedVerify", true, "加我为好友时需要验证"},
    {"showOnlineStatus", true, "向好友展示在线状态"},
}};

bool privacySwitchValue(const Json& map, const PrivacySwitch& entry)
{
    // A null map, a missing key and a value of another type all end at the fallback:
    // {"searchByGroup": 1} reads as false because 1 is not a boolean.
    if (map.is_object())
        if (auto it = map.find(entry.key); it != map.end() && it->is_boolean())
            return it->get<bool>();
    return entry.fallback;
}

PrivacyController::PrivacyController(Fetch fetch) : fetch_(std::move(fetch))
{
    // Starts completed, or the first set() would wait forever for a write that does not exist.
    queueTail_.complete(true);
}

Json PrivacyController::published() const
{
    Json map = confirmed_;
    for (const auto& [key, value] : pending_)
        map[key] = value;
    return map;
}

QCoro::Task<Json> PrivacyController::build(Ref ref)
{
    auto self = std::static_pointer_cast<PrivacyController>(shared_from_this());
    container_ = &ref.container();
    const quint64 generation = ++generation_;
    std::weak_ptr<PrivacyController> weak = self;
    ref.onDispose([weak] {
        if (auto me = weak.lock())
            ++me->generation_;
    });
    // Everything set before this load is answered by it; what is set while it runs is laid
    // over its answer, so a change the service accepts meanwhile is not undone by an answer
    // read before that change.
    pending_.clear();
    // Numbers start again from 1, so an old write can carry the same number as a new one; the
    // generation check keeps them apart.
    writeNumbers_.clear();
    acceptedDuringLoad_.clear();
    loading_ = true;

    Fetch fetch = fetch_;
    if (!fetch) {
        auto api = ref.read(settingsApiProvider);
        fetch = [api]() { return api->getPrivacy(); };
    }
    Json answer;
    try {
        answer = co_await fetch();
    } catch (...) {
        // A newer build() has raised loading_ for itself, so a stale failure leaves the flag
        // alone.
        if (self->generation_ == generation)
            self->loading_ = false;
        throw;
    }
    if (self->generation_ != generation)
        co_return answer; // a newer load or a disposal took over; the container drops this
    self->loading_ = false;
    self->confirmed_ = answer.is_object() ? answer : Json::object();
    for (const auto& [key, value] : self->acceptedDuringLoad_)
        self->confirmed_[key] = value;
    self->acceptedDuringLoad_.clear();
    co_return self->published();
}

QCoro::Task<> PrivacyController::set(std::string key, bool value)
{
    auto self = std::static_pointer_cast<PrivacyController>(shared_from_this());
    const quint64 generation = generation_;
    const int number = ++writeNumbers_[key];
    pending_[key] = value;
    setState(AsyncValue<Json>::data(published()));
    std::shared_ptr<SettingsApi> api = container_ ? container_->read(settingsApiProvider) : nullptr;

    // A write waits for the one queued before it and leaves its own completion as the new tail.
    // That completion is set whether the write succeeds, fails or is skipped; otherwise later
    // writes would hang.
    const Completion<bool> before = queueTail_;
    const Completion<bool> mine;
    queueTail_ = mine;
    co_await before.wait();

    std::exception_ptr failure;
    if (self->generation_ == generation && self->mounted()) {
        try {
            if (!api)
                throw std::logic_error("privacy settings written before they were loaded");
            Json change = Json::object();
            change[key] = value;
            const Json answer = co_await api->updatePrivacy(std::move(change));
            self->writeSucceeded(key, value, generation, number, answer);
        } catch (...) {
            failure = std::current_exception();
            self->writeFailed(key, generation, number);
        }
    }
    mine.complete(true);
    if (failure)
        std::rethrow_exception(failure);
}

void PrivacyController::writeSucceeded(const std::string& key, bool value, quint64 generation, int number,
                                       const Json& answer)
{
    if (generation_ != generation)
        return;
    if (answer.is_object())
        for (const auto& [k, v] : answer.items())
            confirmed_[k] = v;
    // An answer that leaves the key out still counts as acceptance of the value sent.
    if (!answer.is_object() || !answer.contains(key))
        confirmed_[key] = value;
    if (loading_)
        acceptedDuringLoad_[key] = confirmed_[key];
    // Say a key is set to true, then to false. The answer to the first write makes confirmed_ true
    // but leaves pending_ at false, so the switch does not flicker; if the second write fails, it
    // goes back to true.
    if (writeNumbers_[key] != number)
        return; // a newer value for this key is still on its way
    pending_.erase(key);
    setState(AsyncValue<Json>::data(published()));
}

void PrivacyController::writeFailed(const std::string& key, quint64 generation, int number)
{
    if (generation_ != generation || writeNumbers_[key] != number)
        return;
    pending_.erase(key);
    setState(AsyncValue<Json>::data(published()));
}

const AsyncNotifierProvider<PrivacyController> privacyProvider;

} // namespace nalvo
