#include "features/settings/privacy_controller.h"

#include "providers.h"

namespace nalvo {

const NotifierProvider<PrivacyController> privacyProvider{[](Ref ref) {
    auto api = ref.read(settingsApiProvider);
    return PrivacyController::started(std::make_shared<PrivacyController>([api]() -> QCoro::Task<Json> {
        Json settings = co_await api->getPrivacy();
        co_return settings.is_object() ? settings : Json::object();
    }));
}};

} // namespace nalvo
